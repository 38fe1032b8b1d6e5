#include "platform/llm/engineruntime/EngineModelContainer.h"

#include "platform/compute/EngineError.h"
#include "platform/llm/engine/LlamaEngine.h"

namespace kestrin::llm {

namespace {

engine::GenerationOptions toOptions(const GenerateParameters& p)
{
    engine::GenerationOptions o;
    o.maxTokens = p.maxTokens;
    o.sampling.temperature = p.temperature;
    o.sampling.topP = p.topP;
    o.sampling.repetitionPenalty = p.repetitionPenalty;
    o.sampling.repetitionContextSize = p.repetitionContextSize;
    o.prefillStepSize = p.prefillStepSize > 0 ? p.prefillStepSize : 512;
    if (p.seed)
        o.seed = uint64_t(*p.seed);
    // The key-value cache is kept whole and in full precision: the replies
    // asked for are short, so maxKVSize and kvBits have nothing to save.
    // Drafting by prompt lookup stays off (draftTokens 0): on extraction
    // answers it guesses about two tokens in five, so even checks for free
    // would give at most 1.7 times the speed, and on this CPU a pass that
    // checks guesses costs enough more than a decode step to leave well
    // under 1.5 times (bench_llm_engine measures both).
    return o;
}

class EngineChatSession : public ChatSession {
public:
    EngineChatSession(std::shared_ptr<EngineModelContainer> container, const QString& instructions, const GenerateParameters& parameters)
        : m_container(std::move(container)), m_session(m_container->engine(), instructions.toStdString(), toOptions(parameters))
    {
    }

    QString respond(const QString& message) override
    {
        try {
            return QString::fromUtf8(m_session.respond(message.toStdString()));
        } catch (const engine::EngineError& e) {
            throw LLMRuntimeError(QStringLiteral("The language model failed to answer: %1").arg(QString::fromUtf8(e.what())));
        } catch (const std::bad_alloc&) {
            throw LLMRuntimeError(QStringLiteral("The language model ran out of memory while answering"));
        } catch (const std::exception& e) {
            throw LLMRuntimeError(QStringLiteral("The language model failed to answer: %1").arg(QString::fromUtf8(e.what())));
        }
    }

private:
    std::shared_ptr<EngineModelContainer> m_container; // keeps the model loaded
    engine::EngineSession m_session;
};

} // namespace

EngineModelContainer::EngineModelContainer(QString repositoryId, std::shared_ptr<engine::LlamaEngine> engine)
    : m_repositoryId(std::move(repositoryId)), m_engine(std::move(engine))
{
}

EngineModelContainer::~EngineModelContainer() = default;

std::unique_ptr<ChatSession> EngineModelContainer::makeSession(const QString& instructions, const GenerateParameters& parameters)
{
    return std::make_unique<EngineChatSession>(std::static_pointer_cast<EngineModelContainer>(shared_from_this()), instructions,
                                               parameters);
}

std::shared_ptr<ModelContainer> loadEngineContainer(const QString& folder, const QString& repositoryId)
{
    try {
        auto engine = engine::LlamaEngine::load(folder.toStdString());
        return std::make_shared<EngineModelContainer>(repositoryId, std::move(engine));
    } catch (const engine::EngineError& e) {
        throw LLMRuntimeError(QStringLiteral("The language model %1 could not be loaded: %2").arg(repositoryId, QString::fromUtf8(e.what())));
    } catch (const std::bad_alloc&) {
        throw LLMRuntimeError(QStringLiteral("The language model %1 could not be loaded: out of memory").arg(repositoryId));
    } catch (const std::exception& e) {
        throw LLMRuntimeError(QStringLiteral("The language model %1 could not be loaded: %2").arg(repositoryId, QString::fromUtf8(e.what())));
    }
}

} // namespace kestrin::llm
