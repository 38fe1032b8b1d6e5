/*
 * Runs the llama engine through the layers the application uses and checks each layer's answer.
 * The fixture writes a tiny model into the folder the fetching runtime searches and registers the
 * engine as its loader. The tests then go in through the runtime's container and session, or
 * through the intent extractor on top of it. The loader is set through static calls, so it
 * outlives each fixture and has to be registered and cleared around every test. Coroutine results
 * pass through small wrappers that turn exceptions into values the assertions can inspect.
 */
#include "EngineTestSupport.h"

#include "core/intent/IntentExtractor.h"
#include "platform/llm/engine/ChatTemplate.h"
#include "platform/llm/engine/LlamaEngine.h"
#include "platform/llm/engineruntime/EngineModelContainer.h"
#include "platform/llm/engineruntime/LlamaEngineRuntime.h"
#include "platform/llm/fetching/FetchingRuntime.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

using namespace kestrin;
using namespace kestrin::llm;

namespace {

// Holds either a value with a null error, or an error with no value; capture() fills it in no
// other way.
struct Outcome {
    std::optional<LLMOutput> value;
    std::exception_ptr error;
};

// Takes the task by value, so the coroutine frame owns it until the await ends. Whatever it throws
// comes back as data, which lets a test look at the error after QCoro::waitFor() returns.
QCoro::Task<Outcome> capture(QCoro::Task<LLMOutput> task)
{
    try {
        LLMOutput value = co_await task;
        co_return Outcome{std::move(value), nullptr};
    } catch (...) {
        co_return Outcome{std::nullopt, std::current_exception()};
    }
}

// A void task has no value to keep, so a null error alone means the load succeeded.
struct LoadOutcome {
    std::exception_ptr error;
};

QCoro::Task<LoadOutcome> captureLoad(QCoro::Task<void> task)
{
    try {
        co_await task;
        co_return LoadOutcome{nullptr};
    } catch (...) {
        co_return LoadOutcome{std::current_exception()};
    }
}

// The application's own path: the fetching runtime finds the model's files
// already in <Caches>/models/<repository id> (the test's private cache
// folder) and hands them to the registered engine.
class EngineRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = FetchingRuntime::modelFolder(IntentExtractor::modelId);
        // TearDown() deletes this folder recursively, so a path outside the test's root must stop
        // the set-up before anything is written. GoogleTest still calls TearDown() after a fatal
        // failure here, which is why the check is repeated there.
        ASSERT_TRUE(folder.startsWith(test::processRoot()));
        ASSERT_TRUE(QDir().mkpath(folder));
        written = test::writeTinyModel(folder, test::tinyShape());
        registerLlamaEngine();
        runtime = std::make_shared<FetchingRuntime>();
    }
    void TearDown() override
    {
        // Clears the loader for the whole process, so the next test starts without one until its
        // own SetUp() registers it.
        FetchingRuntime::setEngineLoader({});
        if (folder.startsWith(test::processRoot()))
            QDir(folder).removeRecursively();
    }

    QString folder;
    engine::WrittenModel written;
    std::shared_ptr<FetchingRuntime> runtime;
};

TEST_F(EngineRuntimeTest, SessionRepliesAsTheEngineDoesWithParametersMapped)
{
    auto container = runtime->loadContainer(IntentExtractor::modelId, QStringLiteral("main"), {});
    EXPECT_EQ(container->repositoryId(), IntentExtractor::modelId);

    GenerateParameters parameters;
    parameters.maxTokens = 9;
    parameters.temperature = 0.7f;
    parameters.topP = 0.9f;
    parameters.seed = 1234;
    // This has no counterpart in the direct options below: the reply is expected to be the same
    // without it.
    parameters.prefillStepSize = 4;
    auto session = container->makeSession(QStringLiteral("Reply in JSON."), parameters);
    // The session keeps the model loaded after the owner lets go of it.
    container.reset();
    const QString reply = session->respond(QStringLiteral("Voice command: \"lunch at noon\""));

    // A second, separate load of the same files. With equal seed, temperature and topP, sampling
    // has to repeat itself, so any parameter lost on the way through the container can show up as
    // a different reply.
    auto engine = engine::LlamaEngine::load(folder.toStdString());
    engine::GenerationOptions options;
    options.maxTokens = 9;
    options.sampling.temperature = 0.7f;
    options.sampling.topP = 0.9f;
    options.seed = 1234;
    engine::EngineSession direct(engine, "Reply in JSON.", options);
    EXPECT_EQ(reply, QString::fromUtf8(direct.respond("Voice command: \"lunch at noon\"")));
    EXPECT_LE(direct.lastReplyTokens().size(), 9u);
}

TEST_F(EngineRuntimeTest, BrokenOrMissingModelsGiveReadableErrors)
{
    // Only the weights go; the folder and its other files stay, so the error has to point at what
    // is absent.
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("model.safetensors"))));
    try {
        runtime->loadContainer(IntentExtractor::modelId, QStringLiteral("main"), {});
        ADD_FAILURE() << "loaded without weights";
    } catch (const LLMRuntimeError& e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("safetensors"))) << e.description().toStdString();
    }
}

TEST_F(EngineRuntimeTest, WithoutTheEngineRegisteredLoadsFail)
{
    FetchingRuntime::setEngineLoader({});
    EXPECT_THROW(runtime->loadContainer(IntentExtractor::modelId, QStringLiteral("main"), {}), LLMRuntimeError);
    registerLlamaEngine();
    // The same runtime object is used again, so the failed load before must leave nothing behind
    // that blocks a later one.
    EXPECT_NO_THROW(runtime->loadContainer(IntentExtractor::modelId, QStringLiteral("main"), {}));
}

TEST_F(EngineRuntimeTest, IntentExtractorLoadsExtractsUnloadsAndLoadsAgain)
{
    IntentExtractor extractor(runtime);
    ASSERT_EQ(QCoro::waitFor(captureLoad(extractor.loadModel())).error, nullptr);
    EXPECT_EQ(extractor.modelState(), IntentExtractor::ModelState::ready());

    // A random model answers gibberish: the extraction either repairs it into
    // an answer or reports invalid JSON, but the runtime itself never fails.
    auto expectAnswered = [&] {
        const Outcome outcome = QCoro::waitFor(capture(extractor.extract(QStringLiteral("lunch with Sam Friday at noon"))));
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const IntentExtractorError& e) {
                EXPECT_EQ(e.kind(), IntentExtractorError::Case::invalidJSON);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "runtime failure: " << e.what();
            }
        }
    };
    expectAnswered();

    extractor.unloadModel();
    EXPECT_EQ(extractor.modelState(), IntentExtractor::ModelState::notLoaded());
    const Outcome unloaded = QCoro::waitFor(capture(extractor.extract(QStringLiteral("x"))));
    // Must be fatal: std::rethrow_exception() on a null pointer is undefined behaviour.
    ASSERT_TRUE(unloaded.error);
    try {
        std::rethrow_exception(unloaded.error);
    } catch (const IntentExtractorError& e) {
        EXPECT_EQ(e.kind(), IntentExtractorError::Case::modelNotLoaded);
    }

    // Reloads through the same extractor, which shows that unloading is not final and that
    // extraction works again afterwards.
    ASSERT_EQ(QCoro::waitFor(captureLoad(extractor.loadModel())).error, nullptr);
    EXPECT_EQ(extractor.modelState(), IntentExtractor::ModelState::ready());
    expectAnswered();
}

TEST_F(EngineRuntimeTest, IntentExtractorReportsABrokenModelAsAnErrorState)
{
    QFile config(QDir(folder).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("{");
    // Closing flushes the lone brace to disk before the extractor reads the file; what is left is
    // JSON that never ends.
    config.close();
    IntentExtractor extractor(runtime);
    // The failure has to arrive twice: thrown from the awaited load, and kept as the extractor's
    // state with a message naming the file.
    const auto error = QCoro::waitFor(captureLoad(extractor.loadModel())).error;
    ASSERT_TRUE(error);
    EXPECT_EQ(extractor.modelState().kind(), IntentExtractor::ModelState::Case::error);
    EXPECT_TRUE(extractor.modelState().message().contains(QStringLiteral("config.json"))) << extractor.modelState().message().toStdString();
}

} // namespace
