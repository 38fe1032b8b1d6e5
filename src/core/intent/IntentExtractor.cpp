#include "core/intent/IntentExtractor.h"

#include "foundation/Logging.h"
#include "core/intent/TextUnits.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <type_traits>

using kestrin::llm::GenerateParameters;
using kestrin::llm::LLMRuntime;
using kestrin::llm::LoadProgress;
using kestrin::llm::ModelContainer;
using kestrin::llm::ProgressHandler;

// The state and the held model live apart from the extractor so that a load
// or an extraction still running on a worker never touches a freed object,
// even when the owner goes away first.
struct IntentExtractor::Shared {
    explicit Shared(std::shared_ptr<LLMRuntime> r) : runtime(std::move(r)) {}
    const std::shared_ptr<LLMRuntime> runtime;
    mutable QMutex mutex;
    ModelState state;
    std::shared_ptr<ModelContainer> model;
};

namespace {

// A 3B model at 4 bits needs little scratch memory between requests; a small
// cap keeps the process from hoarding freed buffers.
constexpr qint64 kCacheLimitBytes = 20 * 1024 * 1024;

const QString& titleInstructions()
{
    static const QString instructions = QStringLiteral(
        "Extract ONLY the short title/task name from this voice command. Reply with just the title, nothing else. "
        "No JSON, no quotes, no explanation.");
    return instructions;
}

GenerateParameters requestParameters(int maxTokens)
{
    GenerateParameters p;
    p.maxTokens = maxTokens;
    p.temperature = 0.1f;
    p.topP = 1.0f;
    p.repetitionPenalty = std::nullopt;
    p.repetitionContextSize = 20;
    p.maxKVSize = std::nullopt;
    p.kvBits = std::nullopt;
    p.kvGroupSize = 64;
    p.quantizedKVStart = 0;
    p.prefillStepSize = 512;
    return p;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const kestrin::KestrinError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Runs blocking runtime work on the shared worker pool and resumes the caller
// on its own thread; the work's exception is rethrown there unchanged.
//
// No co_await in this file has a temporary in its operand: GCC 12 destroys
// such temporaries twice, which frees captured models too early.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work)
{
    using T = std::invoke_result_t<Work>;
    // The result travels through a job of our own rather than the future's
    // result store, which lives on in a watcher until its deferred deletion:
    // a model handed back that way would outlive the owner's unload.
    struct Job {
        std::unique_ptr<Work> work;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto job = std::make_shared<Job>();
    job->work = std::make_unique<Work>(std::move(work));
    QFuture<void> future = QtConcurrent::run([job] {
        try {
            job->value.emplace((*job->work)());
        } catch (...) {
            job->error = std::current_exception();
        }
        // Release what the work captured (a model, a session) before the
        // caller resumes, not whenever the pool deletes its task.
        job->work.reset();
    });
    co_await future;
    if (job->error)
        std::rethrow_exception(job->error);
    T value = std::move(*job->value);
    job->value.reset();
    co_return value;
}

QString trimQuotes(const QString& text)
{
    auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isQuote(text.at(begin)))
        ++begin;
    while (end > begin && isQuote(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

const QString& IntentExtractor::systemPrompt()
{
    static const QString prompt = QStringLiteral(
        "Extract intent from this voice command. Output ONLY compact JSON, no extra whitespace. Omit fields with no value.\n"
        "\n"
        "{\"type\":\"event\"|\"todo\"|\"reminder\"|\"cancel\",\"title\":\"short title\",\"date_raw\":\"raw date mention\","
        "\"time_raw\":\"raw time mention\",\"end_time_raw\":\"end time if mentioned\",\"attendee\":\"person\",\"items\":[...]}\n"
        "\n"
        "Rules:\n"
        "- \"event\": has date AND time (meetings, appointments, calls)\n"
        "- \"todo\": task with optional deadline, NO specific time\n"
        "- \"reminder\": \"remind me\" or \"don't forget\"\n"
        "- \"cancel\": cancel, remove, delete\n"
        "- Keep date_raw/time_raw/end_time_raw exactly as spoken\n"
        "- Only set end_time_raw if an end time is explicitly stated");
    return prompt;
}

QString IntentExtractor::userMessage(const QString& command)
{
    return QStringLiteral("Voice command: \"") + command + u'"';
}

IntentExtractor::IntentExtractor(std::shared_ptr<LLMRuntime> runtime) : m_shared(std::make_shared<Shared>(std::move(runtime))) {}

IntentExtractor::~IntentExtractor() = default;

IntentExtractor::ModelState IntentExtractor::modelState() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->state;
}

QCoro::Task<void> IntentExtractor::loadModel(ProgressHandler progressHandler)
{
    // Everything up to the first suspension runs on the caller's thread, so
    // the caller sees `loading` as soon as this returns.
    const std::shared_ptr<Shared> shared = m_shared;
    {
        QMutexLocker lock(&shared->mutex);
        if (shared->state.kind() == ModelState::Case::ready && shared->model)
            co_return;
        shared->state = ModelState::loading();
    }
    if (!progressHandler)
        progressHandler = [](const LoadProgress&) {};

    std::shared_ptr<ModelContainer> model;
    try {
        auto work = [runtime = shared->runtime, progressHandler] {
            runtime->setCacheLimit(kCacheLimitBytes);
            return runtime->loadContainer(modelId, QStringLiteral("main"), progressHandler);
        };
        auto task = onWorker(std::move(work));
        model = co_await task;
    } catch (...) {
        const QString message = describe(std::current_exception());
        {
            QMutexLocker lock(&shared->mutex);
            shared->state = ModelState::error(message);
        }
        throw;
    }
    QMutexLocker lock(&shared->mutex);
    shared->model = std::move(model);
    shared->state = ModelState::ready();
}

void IntentExtractor::unloadModel()
{
    std::shared_ptr<ModelContainer> dropped;
    {
        QMutexLocker lock(&m_shared->mutex);
        dropped = std::move(m_shared->model);
        m_shared->model.reset();
        m_shared->state = ModelState::notLoaded();
    }
    // `dropped` goes out of scope outside the lock: freeing a model can take a while.
}

QCoro::Task<LLMOutput> IntentExtractor::extract(QString from)
{
    std::shared_ptr<ModelContainer> model;
    {
        QMutexLocker lock(&m_shared->mutex);
        model = m_shared->model;
    }
    if (!model)
        throw IntentExtractorError::modelNotLoaded();

    const QString message = userMessage(from);
    auto work = [model, message] {
        // A fresh session per request, so nothing of an earlier command reaches the model.
        const auto session = model->makeSession(systemPrompt(), requestParameters(512));
        return session->respond(message);
    };
    auto request = onWorker(std::move(work));
    const QString reply = co_await request;

    const bool truncated = !reply.contains(u'}');
    qCInfo(lcIntent).noquote() << QStringLiteral("LLM response (%1 chars, truncated: %2): %3")
                                      .arg(QString::number(kestrin::text::characterCount(reply)),
                                           truncated ? QStringLiteral("true") : QStringLiteral("false"),
                                           kestrin::escapeControls(kestrin::text::prefixCharacters(reply, 200)));

    LLMOutput answer = parseJSON(reply);
    if (answer.title && !answer.title->isEmpty())
        co_return answer;

    qCInfo(lcIntent).noquote() << QStringLiteral("Title missing from first pass, trying second extraction");
    std::optional<QString> title;
    try {
        auto question = extractTitle(from, model);
        title = co_await question;
    } catch (...) {
        // The first answer is still usable; the normalizer has its own title fallback.
        co_return answer;
    }
    if (!title)
        co_return answer;
    qCInfo(lcIntent).noquote() << QStringLiteral("Second pass title: ") + kestrin::escapeControls(*title);
    co_return answer.withTitle(*title);
}

QCoro::Task<std::optional<QString>> IntentExtractor::extractTitle(QString from, std::shared_ptr<ModelContainer> model)
{
    auto work = [model, from] {
        const auto session = model->makeSession(titleInstructions(), requestParameters(50));
        return session->respond(from);
    };
    auto request = onWorker(std::move(work));
    const QString reply = co_await request;
    const QString title = trimQuotes(reply.trimmed()).trimmed();
    if (title.isEmpty())
        co_return std::nullopt;
    co_return title;
}
