/*
 * Drives a speech recognizer through the CPU Whisper engine, from loading a model folder to the
 * transcript, the confidence and the errors a caller sees. The recognizer's operations are
 * coroutines, so run() turns each one into a blocking call that returns its value or rethrows its
 * exception. The fixture writes a small model with random weights and one recording, so expected
 * text is taken from a direct engine call and not from fixed words. Engine registration and the
 * resource folder override outlive a single test, which is why TearDown resets both.
 */
#include "WhisperTestSupport.h"

#include "core/whisper/SpeechRecognizer.h"
#include "platform/whisper/WhisperModelStore.h"
#include "platform/whisper/engineadapter/CpuWhisperEngine.h"
#include "platform/whisper/engine/WhisperTranscriber.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <optional>

namespace {

using kestrin::SpeechRecognizer;
using kestrin::SpeechRecognizerError;
using kestrin::whisper::CpuWhisperEngine;
using kestrin::whisper::WhisperEngines;
using kestrin::whisper::WhisperError;
using ModelState = SpeechRecognizer::ModelState;

const QString kBase = QStringLiteral("openai_whisper-base");

// Runs the event loop until the task settles; rethrows its failure.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& failure, QEventLoop& loop, bool& done)
{
    try {
        value.emplace(co_await task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

// co_await on a void task yields nothing to store, so this case needs its own coroutine beside the
// template.
QCoro::Task<> settleVoid(QCoro::Task<void> task, std::exception_ptr& failure, QEventLoop& loop, bool& done)
{
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

// The coroutine gets references to these locals. They stay valid because run() returns only once
// done is set, which is the last thing settle() does apart from quitting the loop.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::optional<T> value;
    settle(std::move(task), value, failure, loop, done);
    // A task that finishes without suspending has already called quit(), which has no effect on a
    // loop that isn't running. Entering exec() then would wait forever.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    // With no failure recorded, emplace() has run, so the optional holds a value here. Using an
    // optional also spares T a default constructor.
    return std::move(*value);
}

void run(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    settleVoid(std::move(task), failure, loop, done);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

class CpuWhisperEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WhisperModelStore().setResourceFolderOverride(std::nullopt);
        kestrin::whisper::registerCpuWhisperEngine();
        modelsDir = temp.filePath("whisper");
        // loadModel() is given only modelsDir and the model name, so the files must lie at exactly
        // this path below it. Tests that call the engine directly pass this folder instead.
        variantFolder = modelsDir + "/models/" + kBase;
        kestrin::engine::writeRandomWhisperModel(variantFolder.toStdString(), kestrin::test::tinyWhisperShape());
        wav = temp.filePath("command.wav");
        kestrin::test::writeWav16(wav, kestrin::test::testSignal(3.0, 44100), 44100, 1);
    }
    void TearDown() override
    {
        WhisperEngines::resetEngineLoader();
        WhisperModelStore::clearResourceFolderOverride();
    }

    using WhisperModelStore = kestrin::whisper::WhisperModelStore;
    kestrin::test::ScopedTempDir temp;
    QString modelsDir;
    QString variantFolder;
    QString wav;
};

// Walks one recognizer through its whole life: load, transcribe, unload, refuse, load again. The
// last transcript must equal the first, so nothing left from the first load may alter the result.
TEST_F(CpuWhisperEngineTest, TheRecognizerLoadsTranscribesUnloadsAndReloadsThroughTheEngine)
{
    SpeechRecognizer recognizer;
    run(recognizer.loadModel(kBase, modelsDir));
    EXPECT_EQ(recognizer.modelState(), ModelState::ready());
    EXPECT_TRUE(recognizer.isReady());

    const STTResult first = run(recognizer.transcribe(wav));

    // The same file through the engine directly gives the text and the
    // segments the confidence comes from.
    auto engine = CpuWhisperEngine::load({variantFolder});
    const auto results = engine->transcribe(wav, SpeechRecognizer::decodingOptions(std::nullopt));
    ASSERT_EQ(results.size(), 1);
    // The recognizer trims the text while the engine returns it raw, so the engine's side is
    // trimmed before comparing.
    EXPECT_EQ(first.text, results.front().text.trimmed());
    EXPECT_FLOAT_EQ(first.confidence, SpeechRecognizer::confidence(results.front()));
    // Random weights may produce no segments, and the mean below would then divide by zero.
    if (!results.front().segments.isEmpty()) {
        float mean = 0;
        for (const auto& s : results.front().segments)
            mean += s.avgLogprob;
        mean /= float(results.front().segments.size());
        // Confidence is e raised to the mean log probability: segments at -0.4 and -0.6 average
        // -0.5, giving about 0.607. The clamp caps a positive mean at 1.
        EXPECT_NEAR(first.confidence, std::clamp(std::exp(mean), 0.0f, 1.0f), 1e-6);
    }

    recognizer.unloadModel();
    EXPECT_EQ(recognizer.modelState(), ModelState::notLoaded());
    // ADD_FAILURE records a failure without throwing, so the catch can't swallow it. An exception
    // of another type leaves the test body and fails the test too.
    try {
        run(recognizer.transcribe(wav));
        ADD_FAILURE() << "transcribed without a model";
    } catch (const SpeechRecognizerError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Speech recognition model is not loaded"));
    }

    run(recognizer.loadModel(kBase, modelsDir));
    EXPECT_TRUE(recognizer.isReady());
    EXPECT_EQ(run(recognizer.transcribe(wav)), first) << "greedy decoding is repeatable";
}

TEST_F(CpuWhisperEngineTest, AFolderMissingOneFileIsNotADownloadedModel)
{
    // Each round hides one required file and puts it back, so exactly one is missing at a time.
    // The return move also frees the name "aside", since QFile::rename doesn't overwrite an
    // existing file.
    for (const QString& file : WhisperModelStore::requiredFiles()) {
        SCOPED_TRACE(file.toStdString());
        const QString aside = temp.filePath("aside");
        ASSERT_TRUE(QFile::rename(variantFolder + '/' + file, aside));
        SpeechRecognizer recognizer;
        try {
            run(recognizer.loadModel(kBase, modelsDir));
            ADD_FAILURE() << "loaded an incomplete folder";
        } catch (const SpeechRecognizerError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Model 'openai_whisper-base' not found. Please download it first."));
        }
        // The state's message is worded differently from the exception's, so both are checked.
        EXPECT_EQ(recognizer.modelState(), ModelState::error(QStringLiteral("Model not downloaded: openai_whisper-base")));
        ASSERT_TRUE(QFile::rename(aside, variantFolder + '/' + file));
    }
}

// The weights file keeps its name and only its content is ruined, so the load gets past the check
// for missing files. The engine's own exception must then reach the caller, with its description
// repeated in the recognizer's state.
TEST_F(CpuWhisperEngineTest, ABrokenModelFileFailsTheLoadWithTheEnginesDescription)
{
    QFile weights(variantFolder + "/model.safetensors");
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly | QIODevice::Truncate));
    weights.write("this is not a safetensors file");
    weights.close();

    SpeechRecognizer recognizer;
    try {
        run(recognizer.loadModel(kBase, modelsDir));
        ADD_FAILURE() << "loaded broken weights";
    } catch (const WhisperError& e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("model.safetensors"))) << e.description().toStdString();
        EXPECT_EQ(recognizer.modelState(), ModelState::error(e.description()));
    }
    EXPECT_FALSE(recognizer.isReady());
}

TEST_F(CpuWhisperEngineTest, ABrokenRecordingIsAnErrorNotACrash)
{
    auto engine = CpuWhisperEngine::load({variantFolder});
    QFile bad(temp.filePath("bad.wav"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Sixteen bytes with the RIFF and WAVE tags in place, then a chunk name with no size or data
    // after it. A check of the leading tags alone would accept this file.
    bad.write("RIFF....WAVEjunk");
    bad.close();
    EXPECT_THROW(engine->transcribe(bad.fileName(), {}), WhisperError);
    EXPECT_THROW(engine->transcribe(temp.filePath("absent.wav"), {}), WhisperError);
}

TEST(CpuWhisperEngineOptions, TheRecognizersOptionsReachTheEngineUnchanged)
{
    const auto o = CpuWhisperEngine::engineOptions(SpeechRecognizer::decodingOptions(std::nullopt));
    EXPECT_FALSE(o.language.has_value());
    EXPECT_FALSE(o.translate);
    EXPECT_EQ(o.temperature, 0.0f);
    // EXPECT_FLOAT_EQ tolerates a few units in the last place, while the EXPECT_EQ checks on the
    // other floats demand the identical value.
    EXPECT_FLOAT_EQ(o.temperatureIncrement, 0.2f);
    EXPECT_EQ(o.fallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_FALSE(o.withoutTimestamps);
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    // A given language must arrive as a std::string, whereas nullopt above must stay empty and not
    // become an empty string.
    EXPECT_EQ(CpuWhisperEngine::engineOptions(SpeechRecognizer::decodingOptions(QStringLiteral("de"))).language, std::optional<std::string>("de"));
}

} // namespace
