/*
 * Plays the part of a language-model runtime from a script held in one mutex-guarded State. The
 * runtime object writes the script and reads the records; loadContainer hands the State on to a
 * container, which hands it to its sessions, so their answers come from the same queues. Loads and
 * responses are recorded first, then wait while held, and only then consult the script. A test can
 * thus see a call arrive, change its outcome and release it.
 */
#include "platform/llm/testing/ScriptedLLMRuntime.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QWaitCondition>

#include <atomic>
#include <utility>

namespace kestrin::llm {
namespace {

// Atomic because containers are created and freed without any State's mutex, possibly on different
// threads.
std::atomic<int> g_liveContainers{0};

// One scripted outcome: `text` is the answer, or the error description when `fails` is set.
struct Reply {
    QString text;
    bool fails = false;
};

} // namespace

// Shared with the containers and sessions, which may outlive the runtime object.
struct ScriptedLLMRuntime::State {
    mutable QMutex mutex;
    // Serves held loads and held responses alike, so releasing must wake all waiters; each then
    // rechecks its own flag.
    QWaitCondition released;
    QHash<QString, QQueue<Reply>> replies; // by instructions; "" is the common queue
    std::optional<QString> loadFailure;
    QList<LoadProgress> progress;
    bool holdLoads = false;
    bool holdResponses = false;
    int waitingLoads = 0;
    int waitingResponses = 0;
    QList<Load> loads;
    QList<Request> requests;
    std::optional<qint64> cacheLimit;

    QString respond(const QString& instructions, const GenerateParameters& parameters, const QString& message)
    {
        QMutexLocker lock(&mutex);
        // Recorded before the wait and before a reply is looked up, so held and failing requests
        // appear in requests() too.
        requests.append({instructions, parameters, message});
        ++waitingResponses;
        // Waiting gives up the mutex, which lets other threads queue replies or release the hold.
        // The loop covers spurious wake-ups and those meant for loads.
        while (holdResponses)
            released.wait(&mutex);
        --waitingResponses;
        // Chosen after the wait, so a reply queued during the hold counts. With one reply under
        // the session's instructions and one in the common queue, the first call takes the former,
        // the second the latter, and a third throws.
        QQueue<Reply>* queue = nullptr;
        if (auto it = replies.find(instructions); it != replies.end() && !it->isEmpty())
            queue = &*it;
        else if (auto common = replies.find(QString()); common != replies.end() && !common->isEmpty())
            queue = &*common;
        if (!queue)
            throw LLMRuntimeError(QStringLiteral("No scripted reply"));
        // Failures are dequeued like answers, so each entry is used once.
        const Reply reply = queue->dequeue();
        if (reply.fails)
            throw LLMRuntimeError(reply.text);
        return reply.text;
    }
};

namespace {

class ScriptedContainer;

class ScriptedSession : public ChatSession {
public:
    ScriptedSession(std::shared_ptr<ModelContainer> container, std::shared_ptr<ScriptedLLMRuntime::State> state,
                    QString instructions, GenerateParameters parameters)
        : m_container(std::move(container)), m_state(std::move(state)), m_instructions(std::move(instructions)),
          m_parameters(parameters)
    {
    }
    QString respond(const QString& message) override { return m_state->respond(m_instructions, m_parameters, message); }

private:
    std::shared_ptr<ModelContainer> m_container; // a session keeps its model alive
    std::shared_ptr<ScriptedLLMRuntime::State> m_state;
    QString m_instructions;
    GenerateParameters m_parameters;
};

class ScriptedContainer : public ModelContainer {
public:
    ScriptedContainer(QString repositoryId, std::shared_ptr<ScriptedLLMRuntime::State> state)
        : m_repositoryId(std::move(repositoryId)), m_state(std::move(state))
    {
        // Matched by the destructor. Sessions own their container, so it stays counted until the
        // last of them is gone.
        ++g_liveContainers;
    }
    ~ScriptedContainer() override { --g_liveContainers; }

    QString repositoryId() const override { return m_repositoryId; }
    std::unique_ptr<ChatSession> makeSession(const QString& instructions, const GenerateParameters& parameters) override
    {
        // shared_from_this() needs a container already owned by a shared_ptr, as loadContainer
        // creates it.
        return std::make_unique<ScriptedSession>(shared_from_this(), m_state, instructions, parameters);
    }

private:
    QString m_repositoryId;
    std::shared_ptr<ScriptedLLMRuntime::State> m_state;
};

} // namespace

ScriptedLLMRuntime::ScriptedLLMRuntime() : m_state(std::make_shared<State>()) {}

ScriptedLLMRuntime::~ScriptedLLMRuntime()
{
    // Never leave a worker waiting on a runtime that is gone.
    holdLoads(false);
    holdResponses(false);
}

void ScriptedLLMRuntime::queueReply(const QString& reply, const QString& instructions)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->replies[instructions].enqueue({reply, false});
}

void ScriptedLLMRuntime::queueFailure(const QString& description, const QString& instructions)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->replies[instructions].enqueue({description, true});
}

void ScriptedLLMRuntime::failNextLoad(const QString& description)
{
    QMutexLocker lock(&m_state->mutex);
    // A single slot, not a queue: a second call before the next load replaces the first
    // description.
    m_state->loadFailure = description;
}

void ScriptedLLMRuntime::setLoadProgress(const QList<LoadProgress>& steps)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->progress = steps;
}

void ScriptedLLMRuntime::holdLoads(bool hold)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->holdLoads = hold;
    // Also sent when a hold begins, which is harmless: waiters see the flag still set and wait
    // again.
    m_state->released.wakeAll();
}

void ScriptedLLMRuntime::holdResponses(bool hold)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->holdResponses = hold;
    m_state->released.wakeAll();
}

QList<ScriptedLLMRuntime::Load> ScriptedLLMRuntime::loads() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->loads;
}

QList<ScriptedLLMRuntime::Request> ScriptedLLMRuntime::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

std::optional<qint64> ScriptedLLMRuntime::cacheLimit() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->cacheLimit;
}

int ScriptedLLMRuntime::waitingLoads() const
{
    QMutexLocker lock(&m_state->mutex);
    // Counts loads stopped at the hold. Without a hold the counter rises and falls under one lock,
    // so other threads see no change.
    return m_state->waitingLoads;
}

int ScriptedLLMRuntime::waitingResponses() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->waitingResponses;
}

int ScriptedLLMRuntime::liveContainers()
{
    return g_liveContainers.load();
}

void ScriptedLLMRuntime::setCacheLimit(qint64 bytes)
{
    QMutexLocker lock(&m_state->mutex);
    // Until this first call the limit is nullopt, which tells "never set" apart from a limit of 0.
    m_state->cacheLimit = bytes;
}

std::shared_ptr<ModelContainer> ScriptedLLMRuntime::loadContainer(const QString& repositoryId, const QString& revision,
                                                                  const ProgressHandler& progress)
{
    QList<LoadProgress> steps;
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->loads.append({repositoryId, revision});
        ++m_state->waitingLoads;
        while (m_state->holdLoads)
            m_state->released.wait(&m_state->mutex);
        --m_state->waitingLoads;
        if (m_state->loadFailure) {
            // Emptied before throwing, so one load fails and the next succeeds. If several loads
            // are held, the first to regain the mutex takes the failure, and it reports no
            // progress.
            const QString description = *std::exchange(m_state->loadFailure, std::nullopt);
            throw LLMRuntimeError(description);
        }
        // A snapshot, so steps set later affect only later loads.
        steps = m_state->progress;
    }
    // Reported outside the lock: a handler may call back into the runtime.
    for (const auto& step : steps)
        if (progress)
            progress(step);
    return std::make_shared<ScriptedContainer>(repositoryId, m_state);
}

} // namespace kestrin::llm
