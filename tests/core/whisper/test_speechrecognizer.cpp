/*
 * Takes SpeechRecognizer from finding a model folder, through loading, to transcribing, with fake
 * engines in place of a real Whisper runtime. Folders holding one-byte files stand in for
 * downloaded models; the recognizer resolves one, hands its path to the engine loader and moves
 * its state to ready or error. Transcription depends on the engine that a load left behind, not on
 * that state. The resource folder override and the engine loader are shared by the whole process,
 * so a test that changes them has to put them back. Each coroutine is driven to its end by await
 * before the checks that depend on it.
 */
#include "core/whisper/SpeechRecognizer.h"
#include "platform/whisper/WhisperModelStore.h"
#include "platform/whisper/testing/FakeWhisperEngine.h"
#include "platform/hub/AwaitTask.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>


#include <gtest/gtest.h>

// Stands in the global namespace beside QString because GoogleTest finds PrintTo by
// argument-dependent lookup; inside the unnamed namespace below it would not be found.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using kestrin::SpeechRecognizer;
using kestrin::SpeechRecognizerError;
using kestrin::whisper::TranscriptionResult;
using kestrin::whisper::TranscriptionSegment;
using kestrin::whisper::WhisperModelStore;
using ModelState = SpeechRecognizer::ModelState;

const QString kBase = QStringLiteral("openai_whisper-base");
// No test puts this variant on disk, so asking for it reaches the not-found path.
const QString kTurbo = QStringLiteral("openai_whisper-large-v3_turbo");

// A variant folder with the given files of the three that make it usable.
void makeVariant(const QString& folder, const QStringList& files = WhisperModelStore::requiredFiles())
{
    QDir().mkpath(folder);
    for (const QString& name : files) {
        QFile f(folder + '/' + name);
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with an incomplete folder.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte is enough: validation accepts a folder of such files, so a test needs no real
        // weights.
        f.write("x");
    }
}

using kestrin::test::await;

class SpeechRecognizerTest : public ::testing::Test {
protected:
    // Passing std::nullopt is a setting of its own, distinct from clearing the override. A test
    // that wants a resource folder sets one after this has run.
    void SetUp() override { WhisperModelStore::setResourceFolderOverride(std::nullopt); }
    void TearDown() override { WhisperModelStore::clearResourceFolderOverride(); }

    QString modelsDir() const { return temp.filePath("whisper"); }
    // The resolver adds the "models" level itself: tests pass <temp>/whisper and expect
    // <temp>/whisper/models/openai_whisper-base back.
    QString downloaded(const QString& variant) const { return modelsDir() + "/models/" + variant; }

    // GoogleTest builds a new fixture object for each test, so folders made in one are not found
    // by the next.
    kestrin::test::ScopedTempDir temp;
};

TEST_F(SpeechRecognizerTest, ResolutionPrefersTheApplicationResources)
{
    const QString resources = temp.filePath("share/kestrin");
    WhisperModelStore::setResourceFolderOverride(resources);
    makeVariant(resources + "/WhisperModels/" + kBase);
    // Both copies are complete at first, so only the order of preference can decide between them.
    makeVariant(downloaded(kBase));
    EXPECT_EQ(SpeechRecognizer::resolveModelPath(kBase, modelsDir()), resources + "/WhisperModels/" + kBase);

    // An incomplete resource copy is skipped for the downloaded one.
    QFile::remove(resources + "/WhisperModels/" + kBase + "/tokenizer.json");
    EXPECT_EQ(SpeechRecognizer::resolveModelPath(kBase, modelsDir()), downloaded(kBase));
}

TEST_F(SpeechRecognizerTest, AFolderLackingAnyRequiredFileIsNotValid)
{
    for (const QString& missing : WhisperModelStore::requiredFiles()) {
        // A fresh copy of the list in each round, so that exactly one file is missing and the
        // refusal can be laid to that file.
        QStringList files = WhisperModelStore::requiredFiles();
        files.removeAll(missing);
        const QString folder = temp.filePath("without-" + missing);
        makeVariant(folder, files);
        EXPECT_FALSE(SpeechRecognizer::validateModelDirectory(folder)) << missing.toStdString();
    }
    makeVariant(temp.filePath("complete"));
    // Shows that the refusals above came from the missing file and not from the dummy contents.
    EXPECT_TRUE(SpeechRecognizer::validateModelDirectory(temp.filePath("complete")));
    EXPECT_FALSE(SpeechRecognizer::validateModelDirectory(temp.filePath("absent")));
}

// Another model whose folder name contains the variant's name is never
// taken for the variant.
TEST_F(SpeechRecognizerTest, AFolderOfAnotherVariantIsNeverResolved)
{
    makeVariant(modelsDir() + "/models/" + kBase + ".en");
    // One lookalike extends the name at its end and the other at its front, so neither a prefix
    // nor a suffix match would pass.
    makeVariant(modelsDir() + "/models/x" + kBase);
    EXPECT_EQ(SpeechRecognizer::resolveModelPath(kBase, modelsDir()), std::nullopt);
    makeVariant(downloaded(kBase));
    EXPECT_EQ(SpeechRecognizer::resolveModelPath(kBase, modelsDir()), downloaded(kBase));
}

TEST_F(SpeechRecognizerTest, NamesOutsideTheCatalogueNeverReachThePath)
{
    makeVariant(modelsDir() + "/x");                 // what "../x" would name
    makeVariant(modelsDir() + "/models");            // what "" would name
    // A complete folder in the right place, and still not resolved: the name is refused whatever
    // is on disk.
    makeVariant(downloaded("openai_whisper-tiny"));
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral(""), QStringLiteral("openai_whisper-tiny"),
                                QStringLiteral("OPENAI_WHISPER-BASE")})
        EXPECT_EQ(SpeechRecognizer::resolveModelPath(name, modelsDir()), std::nullopt) << name.toStdString();
}

TEST_F(SpeechRecognizerTest, LoadPassesTheFolderAndDoesNotReloadAReadyVariant)
{
    // Constructing the fake is what installs it as the runtime. It is declared before the
    // recognizer so that it is destroyed after it.
    kestrin::whisper::testing::FakeWhisperRuntime runtime;
    makeVariant(downloaded(kBase));
    SpeechRecognizer recognizer;
    EXPECT_EQ(recognizer.modelState(), ModelState::notLoaded());
    await(recognizer.loadModel(kBase, modelsDir()));
    EXPECT_TRUE(recognizer.isReady());
    await(recognizer.loadModel(kBase, modelsDir()));
    // The second load found the variant ready and never reached the engine loader. The ASSERT also
    // keeps first() below from running on an empty list.
    ASSERT_EQ(runtime.loadCount(), 1);
    const auto config = runtime.loadConfigs().first();
    EXPECT_EQ(config.modelFolder, downloaded(kBase));
    EXPECT_FALSE(config.download);
    EXPECT_FALSE(config.verbose);
    EXPECT_EQ(config.logLevel, kestrin::whisper::LogLevel::error);
    EXPECT_EQ(config.prewarm, std::nullopt);
    EXPECT_EQ(config.load, std::nullopt);
}

TEST_F(SpeechRecognizerTest, MissingVariantEndsInErrorButKeepsTheEarlierEngine)
{
    kestrin::whisper::testing::FakeWhisperRuntime runtime;
    runtime.setResults({TranscriptionResult{"hello", {}}});
    makeVariant(downloaded(kBase));
    SpeechRecognizer recognizer;
    await(recognizer.loadModel(kBase, modelsDir()));
    try {
        await(recognizer.loadModel(kTurbo, modelsDir()));
        // FAIL() leaves the test at once, so the state checks below run only after a throw.
        FAIL() << "expected modelNotFound";
    } catch (const SpeechRecognizerError& e) {
        EXPECT_EQ(e.errorCase(), SpeechRecognizerError::Case::modelNotFound);
        EXPECT_EQ(e.description(), "Model 'openai_whisper-large-v3_turbo' not found. Please download it first.");
    }
    // The state carries a shorter text of its own, not the description of the exception thrown.
    EXPECT_EQ(recognizer.modelState(), ModelState::error("Model not downloaded: openai_whisper-large-v3_turbo"));
    EXPECT_FALSE(recognizer.isReady());
    // Only the engine is looked at when transcribing.
    EXPECT_EQ(await(recognizer.transcribe("/tmp/a.wav")).text, "hello");
}

TEST_F(SpeechRecognizerTest, EngineFailuresPassThroughUnchanged)
{
    makeVariant(downloaded(kBase));
    {
        // Scoped ahead of the fake runtime, so this load meets a process with no runtime
        // installed.
        SpeechRecognizer recognizer;
        try {
            await(recognizer.loadModel(kBase, modelsDir()));
            FAIL() << "expected an error";
        } catch (const kestrin::whisper::WhisperError& e) {
            EXPECT_EQ(e.description(), "no Whisper runtime is installed");
        }
        EXPECT_EQ(recognizer.modelState(), ModelState::error("no Whisper runtime is installed"));
    }
    kestrin::whisper::testing::FakeWhisperRuntime runtime;
    runtime.setLoadFailure("weights are damaged");
    SpeechRecognizer recognizer;
    // The engine's own exception type reaches the caller, not wrapped in a SpeechRecognizerError,
    // and its text becomes the error state.
    EXPECT_THROW(await(recognizer.loadModel(kBase, modelsDir())), kestrin::whisper::WhisperError);
    EXPECT_EQ(recognizer.modelState(), ModelState::error("weights are damaged"));

    runtime.setLoadFailure(std::nullopt);
    // An error state does not block another attempt: the same recognizer loads once the failure is
    // lifted.
    await(recognizer.loadModel(kBase, modelsDir()));
    runtime.setTranscribeFailure("audio unreadable");
    try {
        await(recognizer.transcribe("/tmp/a.wav"));
        FAIL() << "expected an error";
    } catch (const kestrin::whisper::WhisperError& e) {
        EXPECT_EQ(e.description(), "audio unreadable");
    }
    // A failed transcription costs only that call; the model stays loaded and ready.
    EXPECT_EQ(recognizer.modelState(), ModelState::ready());
}

TEST_F(SpeechRecognizerTest, TranscribeBeforeLoadThrowsModelNotLoaded)
{
    SpeechRecognizer recognizer;
    try {
        await(recognizer.transcribe("/tmp/a.wav"));
        FAIL() << "expected modelNotLoaded";
    } catch (const SpeechRecognizerError& e) {
        EXPECT_EQ(e.errorCase(), SpeechRecognizerError::Case::modelNotLoaded);
        EXPECT_EQ(e.description(), "Speech recognition model is not loaded");
    }
}

TEST_F(SpeechRecognizerTest, TextAndConfidenceComeFromTheFirstResult)
{
    struct Case {
        const char* name;
        QList<TranscriptionResult> results;
        QString text;
        float confidence;
    };
    // Confidence is e to the mean of the segments' log-probabilities, capped at 1: -0.1 and -0.3
    // average -0.2, giving about 0.8187, while 0.4 would give about 1.49 and is cut to 1. Without
    // segments it is 0.8, without a result 0. Text is trimmed at both ends, and results after the
    // first are ignored.
    const QList<Case> cases{
        {"no result", {}, "", 0.0f},
        {"no segments", {{"  lunch with Sam\n", {}}}, "lunch with Sam", 0.8f},
        {"mean of -0.1 and -0.3", {{"x", {{"a", -0.1f}, {"b", -0.3f}}}}, "x", std::exp(-0.2f)},
        {"positive log-probability", {{"x", {{"a", 0.4f}}}}, "x", 1.0f},
        {"very unsure", {{"x", {{"a", -30.0f}}}}, "x", std::exp(-30.0f)},
        {"first of several", {{"first", {{"a", -0.5f}}}, {"second", {{"b", 0.0f}}}}, "first", std::exp(-0.5f)},
    };
    kestrin::whisper::testing::FakeWhisperRuntime runtime;
    makeVariant(downloaded(kBase));
    SpeechRecognizer recognizer;
    await(recognizer.loadModel(kBase, modelsDir()));
    for (const Case& c : cases) {
        // Set after the load and again for each case, so one loaded engine serves them all.
        runtime.setResults(c.results);
        const STTResult result = await(recognizer.transcribe("/tmp/a.wav"));
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_NEAR(result.confidence, c.confidence, 1e-6) << c.name;
    }
    EXPECT_NEAR(std::exp(-0.2f), 0.8187f, 1e-4);

    // The fake records each call as a pair of audio path and decoding options, in order, so
    // first() belongs to the first case.
    const auto calls = runtime.transcriptions();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first().first, "/tmp/a.wav");
    const auto options = calls.first().second;
    EXPECT_EQ(options.task, kestrin::whisper::DecodingTask::transcribe);
    // No language was passed, so the option stays unset; the call with "de" further down shows a
    // given one handed on.
    EXPECT_EQ(options.language, std::nullopt);
    EXPECT_FLOAT_EQ(options.temperature, 0.0f);
    EXPECT_FLOAT_EQ(options.temperatureIncrementOnFallback, 0.2f);
    // Five steps of 0.2 from 0.0 allow retries at 0.2, 0.4, 0.6, 0.8 and 1.0.
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_EQ(options.topK, 5);
    EXPECT_FALSE(options.withoutTimestamps);
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.logProbThreshold, -1.0f);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    EXPECT_FALSE(options.verbose);

    await(recognizer.transcribe("/tmp/b.wav", QStringLiteral("de")));
    EXPECT_EQ(runtime.transcriptions().last().second.language, QStringLiteral("de"));
}

// An engine that does not come back until the test lets it go.
class StuckEngine : public kestrin::whisper::WhisperEngine {
public:
    QList<TranscriptionResult> transcribe(const QString&, const kestrin::whisper::DecodingOptions&) override
    {
        // Signals before blocking; the other way round, the test could not tell that the call had
        // begun.
        entered.release();
        release.acquire();
        return {TranscriptionResult{"too late", {}}};
    }
    QSemaphore entered;
    // Both semaphores start at zero, so acquire() blocks its thread until the test releases one
    // permit.
    QSemaphore release;
};

// The same rule and message as the system recognizer: a decode that never
// ends on its own does not keep the command transcribing.
TEST_F(SpeechRecognizerTest, AStuckTranscriptionEndsWithTheTimeOutOnce)
{
    // Shared between the test and the loader, so the test can still reach the semaphores while a
    // worker is blocked inside the engine.
    auto stuck = std::make_shared<StuckEngine>();
    kestrin::whisper::WhisperEngines::setEngineLoader([stuck](const kestrin::whisper::EngineConfig&) { return stuck; });
    makeVariant(downloaded(kBase));
    SpeechRecognizer recognizer;
    await(recognizer.loadModel(kBase, modelsDir()));
    EXPECT_EQ(recognizer.timeLimitFor(0), TranscriptionTimeLimit::kBase);
    // The limit grows with the audio: three seconds add three times the per-second share to the
    // base.
    EXPECT_EQ(recognizer.timeLimitFor(3), TranscriptionTimeLimit::kBase + 3 * TranscriptionTimeLimit::kPerAudioSecond);
    // With nothing added per second, the limit is 300 ms whatever the length of the audio.
    recognizer.setTimeLimit(std::chrono::milliseconds(300), std::chrono::milliseconds(0));

    int resumed = 0;
    std::optional<SpeechRecognizerError> failure;
    // The closure is a named local because the coroutine reads its captures through it after
    // suspending; a temporary closure could be gone by then.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await recognizer.transcribe("/tmp/a.wav");
        } catch (const SpeechRecognizerError& e) {
            failure = e;
        }
        // Placed after the try block so that a normal return and a throw both count as one
        // resumption.
        ++resumed;
    };
    await(run());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCase(), SpeechRecognizerError::Case::timedOut);
    EXPECT_EQ(failure->description(), "Speech recognition took too long and was stopped.");
    EXPECT_EQ(failure->description(), TranscriptionTimeLimit::timedOutDescription());
    // Proves that the engine was really entered, so the time-out ended a running decode and not
    // one still waiting to start.
    EXPECT_TRUE(stuck->entered.tryAcquire(1, 5000));

    // The engine finally comes back: nobody is resumed a second time.
    stuck->release.release();
    // Must follow the release, since the worker cannot finish before it.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    // Delivers whatever the late result queued for this thread; a second resumption would raise
    // the count to 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, 1);
    // The loader is process-wide; left in place, it would hand this engine to later loads.
    kestrin::whisper::WhisperEngines::resetEngineLoader();
}

TEST_F(SpeechRecognizerTest, UnloadAndTeardownReturnToNotLoaded)
{
    SpeechRecognizer idle;
    // On a recognizer that never loaded anything, both calls are harmless and leave the state as
    // it was.
    idle.teardown();
    EXPECT_EQ(idle.modelState(), ModelState::notLoaded());
    idle.unloadModel();
    EXPECT_EQ(idle.modelState(), ModelState::notLoaded());

    kestrin::whisper::testing::FakeWhisperRuntime runtime;
    makeVariant(downloaded(kBase));
    SpeechRecognizer recognizer;
    await(recognizer.loadModel(kBase, modelsDir()));
    recognizer.teardown();
    EXPECT_FALSE(recognizer.isReady());
    // Teardown drops the engine itself, unlike a failed load, which keeps the earlier one usable.
    EXPECT_THROW(await(recognizer.transcribe("/tmp/a.wav")), SpeechRecognizerError);
    // After an unload the same variant loads again.
    await(recognizer.loadModel(kBase, modelsDir()));
    // The shortcut for a ready variant no longer applies after teardown, so the loader runs a
    // second time.
    EXPECT_EQ(runtime.loadCount(), 2);
}

} // namespace
