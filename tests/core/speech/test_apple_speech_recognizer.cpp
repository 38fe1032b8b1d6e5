/*
 * Runs recordings through AppleSpeechRecognizer and, beneath it, PocketSphinxEngine, and checks
 * text, confidence, errors, consent and time limits. Real speech comes from external synthesizers
 * and sox; scripted and stuck engines stand in where an exact answer or a hang is needed.
 * Transcription is a coroutine, so the tests drive it through await(), which runs a nested event
 * loop and passes exceptions on. The fixture grants speech recognition before each test, and tests
 * about consent change that state themselves.
 */
#include "foundation/Settings.h"
#include "core/speech/AppleSpeechError.h"
#include "core/speech/AppleSpeechRecognizer.h"
#include "platform/audio/WavReader.h"
#include "platform/permissions/PermissionStore.h"
#include "platform/speech/PocketSphinxEngine.h"
#include "support/FestivalSpeech.h"
#include "support/TestEnvironment.h"

#include <QEventLoop>
#include <QProcess>
#include <QSemaphore>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

using kestrin::Permission;
using kestrin::PermissionState;
using kestrin::Recognition;
using namespace std::chrono_literals;

namespace kestrin {
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to live in
// the namespace of Recognition.
void PrintTo(const Recognition& r, std::ostream* os)
{
    *os << '"' << r.text.toStdString() << "\" with " << r.segmentConfidences.size() << " word confidences";
    for (float c : r.segmentConfidences)
        *os << ' ' << c;
}
} // namespace kestrin

namespace {

// espeak-ng speech in its own format, where only having some audio matters.
QString spokenWav(const kestrin::test::ScopedTempDir& dir, const QString& text)
{
    // The name is fixed, so a second call with the same directory overwrites the first result.
    const QString wav = dir.filePath(QStringLiteral("espeak.wav"));
    // execute() waits for the program and returns a negative value when it cannot be started or
    // crashes, so a missing program also ends in the empty path.
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text}) != 0)
        return {};
    return wav;
}

// `wav` converted by sox to the given rate and channel count.
QString converted(const QString& wav, int rate, int channels)
{
    // Drops the last four characters, so `wav` has to end in .wav: festival.wav at 44100 Hz in
    // stereo becomes festival-44100-2.wav.
    const QString out = wav.chopped(4) + QStringLiteral("-%1-%2.wav").arg(rate).arg(channels);
    if (QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                                                  QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), out})
        != 0)
        return {};
    return out;
}

// Runs a task to its end in a nested event loop and hands back its result or
// its exception (QCoro::waitFor would wait forever on a task that throws).
template<typename T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    // An optional cannot hold void, so a bool takes its place for tasks without a result.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            // Kept here and rethrown only after the loop has ended, so that the exception reaches
            // the caller of await() and not the event loop.
            error = std::current_exception();
        }
        // Set before quit(), because a task that never suspends gets here before exec() is called,
        // and a quit without a running loop has no effect.
        done = true;
        loop.quit();
    };
    // Held in a local because the coroutine uses this function's variables by reference, and both
    // have to last until it is done.
    QCoro::Task<void> running = runner();
    // Skipped when the task has already finished; entering the loop then would block forever, as
    // the quit has already passed.
    if (!done)
        loop.exec();
    // Comes before the result is read, since `result` is still empty after an exception.
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

void pump(int ms)
{
    // Gives queued events and late resumptions `ms` milliseconds to run, so that a test can show
    // that nothing more happens.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A recognizer that answers with a fixed result, for the confidence and
// text rules that no real recognition can be made to hit on cue.
class ScriptedRecognizer : public kestrin::SpeechRecognitionEngine {
public:
    explicit ScriptedRecognizer(Recognition answer) : m_answer(std::move(answer)) {}
    bool isAvailable() const override { return true; }
    // Ignores both the path and the cancel flag, so the test alone decides the answer.
    Recognition recognizeFile(const QString&, const std::atomic<bool>&) override { return m_answer; }

private:
    Recognition m_answer;
};

// A recognizer that never comes back until the test lets it go, and does
// not listen to cancellation.
class StuckRecognizer : public kestrin::SpeechRecognitionEngine {
public:
    bool isAvailable() const override { return true; }
    // Runs away from the test's thread: it blocks on `release` while the test's event loop goes
    // on.
    Recognition recognizeFile(const QString&, const std::atomic<bool>& cancelled) override
    {
        entered.release();
        release.acquire();
        // Read only after the test has let the worker go, so it shows whether cancellation was
        // requested in the meantime.
        sawCancel = cancelled.load();
        return {QStringLiteral("too late"), {1.0f}};
    }
    // Both semaphores start at zero, so an acquire blocks until the other side has released:
    // `entered` reports to the test, `release` answers the worker.
    QSemaphore entered;
    QSemaphore release;
    // Atomic because the worker writes it and the test's thread reads it.
    std::atomic<bool> sawCancel{false};
};

class AppleSpeechRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override { permissions.setState(Permission::speechRecognition, PermissionState::granted); }

    // Blocks until the transcription ends, and throws what it throws.
    STTResult transcribe(AppleSpeechRecognizer& recognizer, const QString& path)
    {
        return await(recognizer.transcribe(path));
    }

    // Declared in the order they depend on each other: the settings file lies in `dir`, and the
    // permission store uses `settings`.
    kestrin::test::ScopedTempDir dir;
    kestrin::Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    kestrin::PermissionStore permissions{settings};
    // Shared with the recognizers a test builds. forLocale() returns null for a locale without an
    // engine, hence the check in the first test.
    std::shared_ptr<kestrin::PocketSphinxEngine> sphinx = kestrin::PocketSphinxEngine::forLocale(QLocale(QLocale::English, QLocale::UnitedStates));
};

TEST_F(AppleSpeechRecognizerTest, RecognizesTheWordsOfASpokenCommandInEveryFormat)
{
    ASSERT_TRUE(sphinx);
    ASSERT_TRUE(sphinx->isAvailable());
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    EXPECT_TRUE(recognizer.isReady());

    const QString voiced = dir.filePath(QStringLiteral("festival.wav"));
    const QString problem = kestrin::test::speakWithFestival(QStringLiteral("lunch with Sam on Friday at noon"), voiced);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    struct Case {
        int rate;
        int channels;
    };
    // The voice's own 32 kHz mono, a common 44.1 kHz stereo microphone, and
    // the recognizer's native 16 kHz mono.
    for (const Case c : {Case{0, 0}, Case{44100, 2}, Case{16000, 1}}) {
        SCOPED_TRACE(c.rate);
        // A rate of 0 stands for the voice file as it is, without a trip through sox.
        const QString wav = c.rate == 0 ? voiced : converted(voiced, c.rate, c.channels);
        // An empty path means that the conversion failed, which should not look like a recognition
        // error.
        ASSERT_FALSE(wav.isEmpty());
        const STTResult result = transcribe(recognizer, wav);
        const QStringList words = kestrin::test::wordsOf(result.text);
        for (const char* word : {"lunch", "sam", "friday", "noon"})
            EXPECT_TRUE(words.contains(QLatin1String(word))) << word << " not in \"" << result.text.toStdString() << '"';
        EXPECT_EQ(result.text, result.text.trimmed());
        EXPECT_GT(result.confidence, 0.0f);
        EXPECT_LE(result.confidence, 1.0f);
    }
}

// Each command is decoded on its own: what was said before, louder or
// quieter, does not change how a recording is heard.
TEST(PocketSphinxEngineTest, AResultDoesNotDependOnEarlierCommands)
{
    kestrin::test::ScopedTempDir dir;
    // Copies the bytes into samples and scales them. Clamping comes before the cast: a sample of
    // 10000 at gain 4 would be 40000, which does not fit 16 bits, and becomes 32767.
    const auto samplesOf = [](const QByteArray& pcm, double gain) {
        std::vector<std::int16_t> samples(size_t(pcm.size()) / 2);
        std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
        for (auto& s : samples)
            s = std::int16_t(std::clamp(double(s) * gain, -32768.0, 32767.0));
        return samples;
    };
    const auto command = samplesOf(kestrin::test::festivalPcm16k(QStringLiteral("dentist appointment next Tuesday at three")), 1.0);
    const auto other = kestrin::test::festivalPcm16k(QStringLiteral("buy milk and eggs tomorrow morning"));
    ASSERT_FALSE(command.empty());
    ASSERT_FALSE(other.isEmpty());
    std::atomic<bool> cancelled{false};

    // A fresh engine holds a fresh decoder; run one at a time, the second
    // engine reuses its one decoder for every command.
    kestrin::PocketSphinxEngine fresh(kestrin::PocketSphinxEngine::ModelFiles::usEnglish());
    const Recognition first = fresh.recognize(command, cancelled);
    // Pins the exact text, so the comparison at the end cannot pass just because both engines
    // heard nothing.
    EXPECT_EQ(first.text, QStringLiteral("dentist appointment next tuesday at three"));

    kestrin::PocketSphinxEngine used(kestrin::PocketSphinxEngine::ModelFiles::usEnglish());
    // One very quiet and one very loud command, to shift any level estimate that the decoder might
    // carry over to the next one.
    for (const double gain : {0.05, 4.0})
        used.recognize(samplesOf(other, gain), cancelled);
    EXPECT_EQ(used.recognize(command, cancelled), first);
}

TEST_F(AppleSpeechRecognizerTest, SilenceGivesEmptyText)
{
    const QString wav = dir.filePath(QStringLiteral("silence.wav"));
    // With -n sox reads no input file, and trim cuts its endless silence to one second, written as
    // 16 kHz mono with 16 bits.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                                        QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                        QStringLiteral("16"), wav, QStringLiteral("trim"), QStringLiteral("0"),
                                                        QStringLiteral("1")}),
              0);
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    const STTResult result = transcribe(recognizer, wav);
    // Silence is a valid result and not an error: the call returns normally with empty text.
    EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
}

TEST_F(AppleSpeechRecognizerTest, AnUnreadableRecordingFailsWithTheReadersError)
{
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    const QString notWav = dir.filePath(QStringLiteral("notes.wav"));
    QFile f(notWav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not audio");
    f.close();
    // One file that exists but is no WAV, and one that does not exist. Both must fail with an
    // error that names the path.
    for (const QString& path : {notWav, dir.filePath(QStringLiteral("missing.wav"))}) {
        try {
            transcribe(recognizer, path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const kestrin::SpeechRecognitionError& e) {
            EXPECT_TRUE(e.description().contains(path)) << e.description().toStdString();
        }
    }
}

TEST_F(AppleSpeechRecognizerTest, ReadinessNeedsARecognizerConsentAndAModel)
{
    EXPECT_TRUE(AppleSpeechRecognizer(sphinx, permissions).isReady());
    EXPECT_FALSE(AppleSpeechRecognizer(nullptr, permissions).isReady());
    // The three paths lead nowhere in the empty directory. The engine can still be built; the
    // missing model shows only in isReady().
    auto noModel = std::make_shared<kestrin::PocketSphinxEngine>(
        kestrin::PocketSphinxEngine::ModelFiles{dir.filePath(QStringLiteral("hmm")), dir.filePath(QStringLiteral("lm")),
                                                dir.filePath(QStringLiteral("dict"))});
    EXPECT_FALSE(AppleSpeechRecognizer(noModel, permissions).isReady());
    for (const PermissionState state : {PermissionState::notDetermined, PermissionState::denied, PermissionState::restricted}) {
        permissions.setState(Permission::speechRecognition, state);
        EXPECT_FALSE(AppleSpeechRecognizer(sphinx, permissions).isReady());
    }
    // Asked anew at every read.
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    // The recognizer was built while the loop's last state, restricted, still held. Turning ready
    // after this grant shows that the state is not fixed at construction.
    permissions.setState(Permission::speechRecognition, PermissionState::granted);
    EXPECT_TRUE(recognizer.isReady());

    // British English and the C locale also get an engine, while German gets null.
    EXPECT_TRUE(kestrin::PocketSphinxEngine::forLocale(QLocale(QLocale::English, QLocale::UnitedKingdom)));
    EXPECT_TRUE(kestrin::PocketSphinxEngine::forLocale(QLocale::c()));
    EXPECT_FALSE(kestrin::PocketSphinxEngine::forLocale(QLocale(QLocale::German, QLocale::Germany)));
}

TEST_F(AppleSpeechRecognizerTest, ALocaleWithoutRecognizer)
{
    AppleSpeechRecognizer german(kestrin::PocketSphinxEngine::forLocale(QLocale(QLocale::German)), permissions);
    EXPECT_FALSE(german.isReady());
    try {
        // The file does not exist either, so the expected error shows that the missing engine is
        // what gets reported.
        transcribe(german, dir.filePath(QStringLiteral("any.wav")));
        ADD_FAILURE() << "transcribed without a recognizer";
    } catch (const AppleSpeechError& e) {
        EXPECT_EQ(e.kind(), AppleSpeechError::Case::notAvailable);
        EXPECT_EQ(e.description(), QStringLiteral("Speech recognition is not available on this device."));
    }

    // prepare(): missing consent is reported first, then the missing recognizer.
    auto prompt = std::make_shared<kestrin::PresetConsentPrompt>(false);
    // This prompt says no. The state has to be undecided as well, or prepare() would have no
    // reason to ask.
    permissions.setConsentPrompt(prompt);
    permissions.setState(Permission::speechRecognition, PermissionState::notDetermined);
    try {
        await(german.prepare());
        ADD_FAILURE() << "prepared without consent";
    } catch (const AppleSpeechError& e) {
        EXPECT_EQ(e.kind(), AppleSpeechError::Case::notAuthorized);
        EXPECT_EQ(e.description(), QStringLiteral("Speech recognition not authorized. Allow it in Kestrin's "
                                                  "Settings > Calendar > Permissions."));
    }
    // prepare() asked once and the refusal was stored, so the state is now denied and no longer
    // undecided.
    EXPECT_EQ(prompt->timesAsked(Permission::speechRecognition), 1);
    EXPECT_EQ(permissions.state(Permission::speechRecognition), PermissionState::denied);

    // With consent in place, the same recognizer gets past the first check and fails on the
    // missing engine.
    permissions.setState(Permission::speechRecognition, PermissionState::granted);
    try {
        await(german.prepare());
        ADD_FAILURE() << "prepared without a recognizer";
    } catch (const AppleSpeechError& e) {
        EXPECT_EQ(e.kind(), AppleSpeechError::Case::notAvailable);
    }
    AppleSpeechRecognizer english(sphinx, permissions);
    EXPECT_NO_THROW(await(english.prepare()));
}

TEST_F(AppleSpeechRecognizerTest, ConsentIsAskedThroughThePromptOnce)
{
    auto prompt = std::make_shared<kestrin::PresetConsentPrompt>(true);
    permissions.setConsentPrompt(prompt);
    permissions.setState(Permission::speechRecognition, PermissionState::notDetermined);
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    // Reading the readiness does not ask the user; while consent is undecided the answer is simply
    // no.
    EXPECT_FALSE(recognizer.isReady());
    EXPECT_EQ(await(recognizer.requestAuthorization()), PermissionState::granted);
    // Answered from the stored grant, so the prompt's count below stays at one.
    EXPECT_EQ(await(recognizer.requestAuthorization()), PermissionState::granted);
    EXPECT_EQ(prompt->timesAsked(Permission::speechRecognition), 1);
    EXPECT_TRUE(recognizer.isReady());
}

TEST_F(AppleSpeechRecognizerTest, DeniedConsentDoesNotStopATranscription)
{
    permissions.setState(Permission::speechRecognition, PermissionState::denied);
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    // Denied consent turns off readiness only. transcribe() still runs to its end, so callers that
    // care about consent have to ask isReady() first.
    EXPECT_FALSE(recognizer.isReady());
    const QString wav = spokenWav(dir, QStringLiteral("buy milk"));
    EXPECT_NO_THROW(transcribe(recognizer, wav));
}

TEST_F(AppleSpeechRecognizerTest, ConfidenceIsTheMeanOfTheWordsAndTextIsTrimmed)
{
    const QString wav = spokenWav(dir, QStringLiteral("hi"));
    struct Case {
        Recognition answer;
        STTResult expected;
    };
    // Without word confidences the result is 0.8, even for text that trims to nothing. Otherwise
    // it is the plain mean: (0.25 + 0.75 + 1.0) / 3 = 2/3. Trimming touches only the ends, so the
    // double space inside "call  mom" stays.
    const Case cases[] = {
        {{QStringLiteral("call mom"), {}}, {QStringLiteral("call mom"), 0.8f}},
        {{QStringLiteral("call"), {0.5f}}, {QStringLiteral("call"), 0.5f}},
        {{QStringLiteral("call mom"), {0.25f, 0.75f, 1.0f}}, {QStringLiteral("call mom"), 2.0f / 3.0f}},
        {{QStringLiteral(" \n call  mom\t\n"), {1.0f}}, {QStringLiteral("call  mom"), 1.0f}},
        {{QStringLiteral(" \n\t "), {}}, {QString(), 0.8f}},
    };
    for (const Case& c : cases) {
        AppleSpeechRecognizer recognizer(std::make_shared<ScriptedRecognizer>(c.answer), permissions);
        const STTResult result = transcribe(recognizer, wav);
        EXPECT_EQ(result.text, c.expected.text);
        // Compares within a few units of rounding, since a mean such as 2/3 has no exact float
        // value.
        EXPECT_FLOAT_EQ(result.confidence, c.expected.confidence);
    }
}

TEST_F(AppleSpeechRecognizerTest, AStuckRecognitionEndsWithAnErrorOnce)
{
    const QString wav = spokenWav(dir, QStringLiteral("lunch with Sam on Friday"));
    auto stuck = std::make_shared<StuckRecognizer>();
    AppleSpeechRecognizer recognizer(stuck, permissions);
    // Cuts the limit to 300 ms, so that the test does not sit through the normal one.
    recognizer.setTimeLimit(300ms, 0ms);

    // Counts how often the waiting coroutine gets past its co_await; a timeout and a late answer
    // must not both resume it.
    int resumed = 0;
    std::optional<AppleSpeechError::Case> failure;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await recognizer.transcribe(wav);
        } catch (const AppleSpeechError& e) {
            failure = e.kind();
        }
        ++resumed;
    };
    // Returns while the worker is still blocked on `release`, so only the time limit can have
    // ended the wait.
    await(run());
    EXPECT_EQ(resumed, 1);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, AppleSpeechError::Case::timedOut);
    // Shows that the engine was really entered, and that the timeout did not come from a call that
    // never reached it.
    EXPECT_TRUE(stuck->entered.tryAcquire(1, 5000));

    // The worker finally comes back: nobody is resumed a second time, and the
    // worker was told it is no longer wanted.
    stuck->release.release();
    // Time for the worker to return and for a wrong second resumption to arrive, which would raise
    // `resumed` to 2.
    pump(200);
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(stuck->sawCancel.load());
}

TEST_F(AppleSpeechRecognizerTest, TheTimeLimitGrowsWithTheRecording)
{
    AppleSpeechRecognizer recognizer(sphinx, permissions);
    // An empty recording still gets the base time; ten seconds of audio add ten times the share
    // for one second.
    EXPECT_EQ(recognizer.timeLimitFor(0), TranscriptionTimeLimit::kBase);
    EXPECT_EQ(recognizer.timeLimitFor(10), TranscriptionTimeLimit::kBase + 10 * TranscriptionTimeLimit::kPerAudioSecond);
}

TEST(PocketSphinxEngineTest, StopsWhenCancelled)
{
    auto sphinx = kestrin::PocketSphinxEngine::forLocale(QLocale::c());
    // All zeros in spite of its name: 48000 samples, three seconds of silence at 16 kHz.
    const std::vector<std::int16_t> noise(16000 * 3, 0);
    // Set before the call, so the engine has to notice it by itself; no second thread is involved.
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(sphinx->recognize(noise, cancelled), kestrin::SpeechRecognitionError);
    // The decoder is still usable afterwards.
    cancelled = false;
    // The same engine and samples with the flag cleared, so an aborted run must not leave an
    // utterance half open.
    EXPECT_NO_THROW(sphinx->recognize(noise, cancelled));
}

TEST(PocketSphinxEngineTest, ResamplesToSixteenKilohertzMono)
{
    kestrin::PcmAudio stereo;
    // Rate, channels and frames: 4800 frames of two channels are the 9600 interleaved samples
    // allocated below, a tenth of a second.
    stereo.info = {48000, 2, 4800};
    stereo.samples.resize(9600);
    for (size_t i = 0; i < stereo.samples.size(); i += 2) {
        stereo.samples[i] = 8000; // the two channels average to 4000
        stereo.samples[i + 1] = 0;
    }
    const std::vector<std::int16_t> mono = kestrin::toMono16k(stereo);
    // 4800 frames at 48 kHz become 4800 / 3 = 1600 at 16 kHz; the margin of 2 allows for rounding
    // at the ends.
    EXPECT_NEAR(double(mono.size()), 1600.0, 2.0);
    // Taken from the middle, away from any effects at the edges of the resampled signal, and
    // allowed to be off by one percent.
    EXPECT_NEAR(mono[mono.size() / 2], 4000, 40);
}

} // namespace

