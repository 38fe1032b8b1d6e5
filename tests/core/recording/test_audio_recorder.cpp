/*
 * Follows a recording's WAV file from startRecording() through stopRecording() to
 * cleanupTempFile() or the recorder's destruction. Some tests feed audio to a PulseAudio daemon
 * shared by the whole fixture and wait for it to reach the file; others use a scripted input that
 * pushes its buffers into the tap from inside start(). Expected sizes are a 44-byte WAV header
 * plus two bytes for each mono sample. The file name carries the process id, so the tests share
 * one path within a process, and each has to leave that path clear for the next.
 */
#include "PulseAudioServer.h"

#include "foundation/Settings.h"
#include "core/recording/AudioRecorder.h"
#include "core/recording/AudioRecorderError.h"
#include "core/speech/AppleSpeechRecognizer.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/PrivateRuntimeDirectory.h"
#include "platform/audio/WavReader.h"
#include "platform/permissions/PermissionStore.h"
#include "platform/speech/PocketSphinxEngine.h"
#include "support/FestivalSpeech.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using kestrin::Permission;
using kestrin::PermissionState;
using kestrin::test::PulseAudioServer;
using kestrin::test::waitUntil;

namespace {

// Created by the fixture's SetUpTestSuite and deleted by the environment below, so the daemon
// outlives each single test.
PulseAudioServer* g_server = nullptr;
// Empty means the daemon started. SetUp checks it before each test, so a failed start is reported
// with its reason.
QString g_serverError;

// Stops the daemon once every test has run.
class PulseAudioEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Still null when a filter ran none of the fixture's tests; deleting null does nothing.
        // Resetting the pointer lets a repeated run start a new daemon.
        delete g_server;
        g_server = nullptr;
    }
};
// GoogleTest takes ownership of the environment and deletes it. Registering from a static
// initializer puts it in place before the tests run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PulseAudioEnvironment);

// Builds a new QFileInfo for each call, so a polling wait sees the file grow instead of a cached
// size. A missing file counts as 0.
qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

// Runs the event loop for `ms` so that the audio input delivers what it has.
void pump(int ms)
{
    QEventLoop loop;
    // The timer can fire only once exec() is running, so the quit cannot come too early and be
    // lost.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Root mean square, as a measure of loudness: samples 3 and 4 give sqrt(25 / 2), about 3.5. The
// sum is kept in double because two full-scale squares of 2^30 already overflow a 32-bit int.
// Empty input gives 0 instead of dividing by zero.
double rms(const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    for (auto s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// A stand-in input that hands the tap exactly the buffers it is given when
// it starts, for file sizes and failures a real microphone cannot be made to
// produce on cue.
class ScriptedInput : public kestrin::AudioInputEngine {
public:
    // With `startFails` set, start() throws before it hands over any buffer.
    explicit ScriptedInput(QList<QByteArray> buffers, bool startFails = false)
        : m_buffers(std::move(buffers)), m_startFails(startFails) {}
    // At one channel of 16-bit samples a frame is two bytes, which the size checks of the scripted
    // tests rely on.
    kestrin::AudioInputFormat inputFormat() const override { return {16000, 1}; }
    void installTap(Tap tap) override { m_tap = std::move(tap); }
    void removeTap() override { m_tap = {}; }
    void start() override
    {
        if (m_startFails)
            throw kestrin::AudioInputError(QStringLiteral("The microphone could not be started"));
        // The buffers go out synchronously, so they have all been offered to the tap when start()
        // returns and the tests need no event loop. The tap is checked before each buffer, so
        // nothing is called once it has been removed.
        for (const QByteArray& buffer : m_buffers)
            if (m_tap)
                m_tap(QByteArrayView(buffer));
    }
    // Nothing is left to stop: start() has already delivered everything.
    void stop() override {}

private:
    QList<QByteArray> m_buffers;
    bool m_startFails;
    Tap m_tap;
};

class AudioRecorderTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The null check keeps a daemon that is already
    // running, and the error is stored instead of asserted so that SetUp can report it for each
    // test.
    static void SetUpTestSuite()
    {
        if (!g_server) {
            g_server = new PulseAudioServer;
            g_serverError = g_server->start();
        }
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a
        // daemon that did not start.
        ASSERT_TRUE(g_serverError.isEmpty()) << g_serverError.toStdString();
        permissions.setState(Permission::microphone, PermissionState::granted);
    }

    // The order of these three matters: the settings path comes from `dir`, and the permission
    // store is built on `settings`. Destruction runs the other way round, so the directory goes
    // last.
    kestrin::test::ScopedTempDir dir;
    kestrin::Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    kestrin::PermissionStore permissions{settings};
};

TEST_F(AudioRecorderTest, RecordsSpokenAudioThroughTheSoundServer)
{
    const QByteArray speech = kestrin::test::spokenPcm16k(QStringLiteral("remind me to call mom at five"));
    // 16000 bytes are 8000 samples, half a second at 16 kHz; less would mean that the synthesizer
    // produced next to nothing.
    ASSERT_GT(speech.size(), 16000);

    AudioRecorder recorder(permissions);
    const QUrl url = recorder.startRecording();
    EXPECT_TRUE(recorder.isRecording());
    const QString path = url.toLocalFile();
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("hlv-recording-%1.wav").arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(kestrin::isPrivateDirectory(QFileInfo(path).path()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask 077 picks out the group and other bits, so only the owner may have access to the
    // recording.
    EXPECT_EQ(st.st_mode & 077, 0u);

    ASSERT_TRUE(g_server->feed(speech));
    // The file grows while the recording runs, so its size shows when the speech has arrived: the
    // header plus each byte that was fed.
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) >= 44 + speech.size(); }, 15000))
        << "recorded " << fileSize(path) << " of " << 44 + speech.size();

    // A second start leaves the running recording alone.
    const qint64 before = fileSize(path);
    // Caught by hand, since EXPECT_THROW would not let the kind and the description be examined.
    try {
        recorder.startRecording();
        ADD_FAILURE() << "second start did not throw";
    } catch (const AudioRecorderError& e) {
        EXPECT_EQ(e.kind(), AudioRecorderError::Case::alreadyRecording);
        EXPECT_EQ(e.description(), QStringLiteral("Already recording"));
    }
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(g_server->feed(QByteArray(3200, '\0')));
    // Growth past `before` shows that the first recording is still attached to its input after the
    // refused start.
    EXPECT_TRUE(waitUntil([&] { return fileSize(path) > before; }, 5000));

    const std::optional<QUrl> stopped = recorder.stopRecording();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, url);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.lastWriteError().has_value());

    // The header is patched to the real sizes and describes the input's format.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GT(bytes.size(), 44 + speech.size() - 1);
    // WAV stores its numbers in little-endian order, whatever the host uses.
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    EXPECT_EQ(bytes.left(4), "RIFF");
    // The RIFF size leaves out the first 8 bytes and the data size leaves out all 44 of the
    // header: a file of 1044 bytes holds 1036 here and 1000 at offset 40.
    EXPECT_EQ(u32(4), quint32(bytes.size() - 8));
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1); // integer PCM
    EXPECT_EQ(u16(22), 1);
    EXPECT_EQ(u32(24), quint32(PulseAudioServer::kRate));
    // Bytes per second are rate times one channel times two bytes; the block size below is the
    // same product without the rate.
    EXPECT_EQ(u32(28), quint32(PulseAudioServer::kRate * 2));
    EXPECT_EQ(u16(32), 2);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(bytes.mid(36, 4), "data");
    EXPECT_EQ(u32(40), quint32(bytes.size() - 44));

    // What was spoken arrived, not just silence.
    const kestrin::PcmAudio audio = kestrin::readWavFile(path);
    // Pure silence would give 0, so a level above 300 needs real sound in the file.
    EXPECT_GT(rms(audio.samples), 300.0);

    // Kept for the speech engine until cleaned up; cleaning twice is harmless.
    EXPECT_TRUE(QFileInfo::exists(path));
    recorder.cleanupTempFile();
    EXPECT_FALSE(QFileInfo::exists(path));
    recorder.cleanupTempFile();
}

TEST_F(AudioRecorderTest, AStopBeforeAnyAudioDeletesTheBareHeader)
{
    // An input that delivers nothing: the sound server's microphone always
    // sounds, and a stop takes in what it already holds.
    AudioRecorder recorder(permissions, [] { return std::make_unique<ScriptedInput>(QList<QByteArray>{}); });
    const QString path = recorder.startRecording().toLocalFile();
    // The header is written at the start, before any audio, so an untouched recording is exactly
    // 44 bytes long.
    EXPECT_EQ(fileSize(path), 44);
    EXPECT_FALSE(recorder.stopRecording().has_value());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(recorder.isRecording());

    // Nothing is remembered any more: a file that appears later is not ours to delete.
    QFile planted(path);
    // Uses the very path of the deleted recording, so a recorder that still remembered it would
    // delete this file.
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    recorder.cleanupTempFile();
    EXPECT_TRUE(QFileInfo::exists(path));
    // The recorder has rightly left the file alone, so the test removes it.
    QFile::remove(path);
}

TEST_F(AudioRecorderTest, StopWithoutRecordingReturnsNothingAndKeepsTheLastFile)
{
    AudioRecorder recorder(permissions);
    EXPECT_FALSE(recorder.stopRecording().has_value());

    const QString path = recorder.startRecording().toLocalFile();
    // Two bytes of 0x10 make the sample 0x1010, so this is 3200 samples of constant, non-silent
    // audio.
    ASSERT_TRUE(g_server->feed(QByteArray(6400, '\x10')));
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) > 44; }, 10000));
    ASSERT_TRUE(recorder.stopRecording().has_value());

    // The extra stop has nothing to return, yet it must not forget the finished file: the cleanup
    // below still has to find and delete it.
    EXPECT_FALSE(recorder.stopRecording().has_value());
    EXPECT_TRUE(QFileInfo::exists(path));
    recorder.cleanupTempFile();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AudioRecorderTest, SuccessiveRecordingsReplaceTheSameFile)
{
    AudioRecorder recorder(permissions);
    const QUrl first = recorder.startRecording();
    ASSERT_TRUE(g_server->feed(QByteArray(32000, '\x20')));
    ASSERT_TRUE(waitUntil([&] { return fileSize(first.toLocalFile()) >= 44 + 32000; }, 10000));
    ASSERT_TRUE(recorder.stopRecording().has_value());
    // Taken before the second start, which overwrites this file.
    const qint64 firstSize = fileSize(first.toLocalFile());

    const QUrl second = recorder.startRecording();
    EXPECT_EQ(second, first);
    // A tenth of the first recording's audio. If the second start did not truncate the file, the
    // old tail would keep it at least as long as `firstSize`.
    ASSERT_TRUE(g_server->feed(QByteArray(3200, '\x20')));
    ASSERT_TRUE(waitUntil([&] { return fileSize(second.toLocalFile()) >= 44 + 3200; }, 10000));
    pump(100);
    ASSERT_TRUE(recorder.stopRecording().has_value());
    EXPECT_LT(fileSize(second.toLocalFile()), firstSize);
    recorder.cleanupTempFile();
}

TEST_F(AudioRecorderTest, WithoutTheUsersGrantTheMicrophoneCountsAsMissing)
{
    for (const PermissionState state : {PermissionState::notDetermined, PermissionState::denied, PermissionState::restricted}) {
        permissions.setState(Permission::microphone, state);
        AudioRecorder recorder(permissions);
        // Cleared first, so that a file found after the refused start could only come from that
        // start.
        QFile::remove(AudioRecorder::recordingPath());
        try {
            recorder.startRecording();
            ADD_FAILURE() << "started without access";
        } catch (const AudioRecorderError& e) {
            EXPECT_EQ(e.kind(), AudioRecorderError::Case::noMicrophoneAccess);
            EXPECT_EQ(e.description(),
                      QStringLiteral("No microphone access. Allow the microphone in Kestrin's Settings > "
                                     "Calendar > Permissions."));
        }
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_FALSE(QFileInfo::exists(AudioRecorder::recordingPath()));
    }
}

TEST_F(AudioRecorderTest, AGrantThroughTheConsentPromptOpensTheMicrophone)
{
    // Takes back the grant from SetUp, so that the permission has to come from the prompt's yes.
    permissions.setState(Permission::microphone, PermissionState::notDetermined);
    auto prompt = std::make_shared<kestrin::PresetConsentPrompt>(true);
    permissions.setConsentPrompt(prompt);
    const PermissionState granted = QCoro::waitFor(permissions.request(Permission::microphone));
    EXPECT_EQ(granted, PermissionState::granted);

    AudioRecorder recorder(permissions);
    EXPECT_NO_THROW(recorder.startRecording());
    EXPECT_TRUE(recorder.isRecording());
    // The result is ignored because it depends on whether audio has arrived yet; the cleanup copes
    // with both outcomes.
    recorder.stopRecording();
    recorder.cleanupTempFile();
}

TEST_F(AudioRecorderTest, APlantedLinkIsNeverFollowed)
{
    kestrin::test::ScopedTempDir other;
    const QString victim = other.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();

    const QString path = AudioRecorder::recordingPath();
    // QFile::link fails when the name is taken, so a leftover recording has to go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(victim, path));

    AudioRecorder recorder(permissions);
    // The start has to throw instead of opening the link's target, which would truncate it or
    // write a header into it.
    EXPECT_THROW(recorder.startRecording(), kestrin::AudioFileError);
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "keep me");
    // Removes the link itself, not the file it points to.
    QFile::remove(path);
}

// The whole road of a spoken command below the application: the microphone
// recorded through the sound server, then transcribed by the system backend.
TEST_F(AudioRecorderTest, ARecordedCommandIsTranscribed)
{
    const QByteArray speech = kestrin::test::festivalPcm16k(QStringLiteral("lunch with Sam on Friday at noon"));
    ASSERT_FALSE(speech.isEmpty());
    AudioRecorder recorder(permissions);
    const QString path = recorder.startRecording().toLocalFile();
    ASSERT_TRUE(g_server->feed(speech));
    // Waits until the fed speech has been heard; stopping earlier could cut off the end of the
    // sentence.
    ASSERT_TRUE(g_server->waitUntilHeard());
    const std::optional<QUrl> recorded = recorder.stopRecording();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_GE(fileSize(path), 44 + speech.size());

    // Speech recognition has a grant of its own; the microphone grant from SetUp does not cover
    // it.
    permissions.setState(Permission::speechRecognition, PermissionState::granted);
    AppleSpeechRecognizer recognizer(kestrin::PocketSphinxEngine::forLocale(QLocale::c()), permissions);
    ASSERT_TRUE(recognizer.isReady());
    std::optional<STTResult> result;
    QString failure;
    // Turns an exception into `failure`, so that the wait below ends on either outcome and not
    // just on success.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            result = co_await recognizer.transcribe(recorded->toLocalFile());
        } catch (const kestrin::KestrinError& e) {
            failure = e.description();
        }
    };
    auto task = run();
    ASSERT_TRUE(waitUntil([&] { return result.has_value() || !failure.isEmpty(); }, 60000));
    ASSERT_TRUE(result.has_value()) << failure.toStdString();
    const QStringList words = kestrin::test::wordsOf(result->text);
    // Only the words that carry the meaning are required; a small word misheard does not fail the
    // test.
    for (const char* word : {"lunch", "sam", "friday", "noon"})
        EXPECT_TRUE(words.contains(QLatin1String(word))) << word << " not in \"" << result->text.toStdString() << '"';
    EXPECT_GE(result->confidence, 0.0f);
    EXPECT_LE(result->confidence, 1.0f);
    recorder.cleanupTempFile();
}

// Released as the speech ends, a recording still holds its last word: the
// stop takes in what the sound server holds instead of dropping it. What was
// played before the recording began is not in it.
TEST_F(AudioRecorderTest, AudioPlayedUpToTheStopIsAllInTheFile)
{
    // The sample that two 0x30 bytes make, 12336. It lies above the tone's peak of 8000, so it
    // cannot be mistaken for part of the tone.
    const std::int16_t before = 0x3030;
    ASSERT_TRUE(g_server->feed(QByteArray(8000, '\x30')));
    ASSERT_TRUE(g_server->waitUntilHeard());

    // Starts at its peak, so the first sample that is not silence is the tone's first.
    std::vector<std::int16_t> tone(PulseAudioServer::kRate / 2);
    // Half a second of a 440 Hz cosine; at i = 0 the cosine is 1, so the first sample is 8000.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(8000 * std::cos(2 * M_PI * 440 * double(i) / PulseAudioServer::kRate));
    const QByteArray pcm(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * 2));

    AudioRecorder recorder(permissions);
    // The same recorder is used again, so a later round would also show audio left over from the
    // one before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString path = recorder.startRecording().toLocalFile();
        ASSERT_TRUE(g_server->feed(pcm));
        ASSERT_TRUE(g_server->waitUntilHeard());
        ASSERT_TRUE(recorder.stopRecording().has_value());

        const std::vector<std::int16_t> recorded = kestrin::readWavFile(path).samples;
        // Skips the silence recorded between the start and the first sample of the tone.
        const auto first = std::find_if(recorded.begin(), recorded.end(), [](std::int16_t s) { return s != 0; });
        // Limited by what was recorded and by the tone's length, so trailing silence is ignored
        // and the comparison below never reads past the end. If the tone had 8000 samples and 7900
        // were left, `kept` would be 7900 and the next check would fail.
        const size_t kept = size_t(std::min<std::ptrdiff_t>(recorded.end() - first, std::ptrdiff_t(tone.size())));
        EXPECT_EQ(kept, tone.size()) << "samples of the tone missing at the end";
        EXPECT_TRUE(std::equal(first, first + std::ptrdiff_t(kept), tone.begin()));
        EXPECT_EQ(std::count(recorded.begin(), recorded.end(), before), 0);
        recorder.cleanupTempFile();
    }
}

// The size threshold, at one frame past the bare header.
TEST_F(AudioRecorderTest, OneFramePastTheHeaderIsHandedOn)
{
    // Two bytes are one mono frame, so the file ends at 44 + 2 = 46 bytes, the smallest recording
    // that is kept.
    AudioRecorder recorder(permissions, [] { return std::make_unique<ScriptedInput>(QList<QByteArray>{QByteArray(2, '\x01')}); });
    const QUrl url = recorder.startRecording();
    const std::optional<QUrl> kept = recorder.stopRecording();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(fileSize(url.toLocalFile()), 46);
    recorder.cleanupTempFile();
}

TEST_F(AudioRecorderTest, WriteFailuresAreReportedAndTheFileStaysConsistent)
{
    // Only the first 1000 bytes of a file may be written, as on a disk that
    // fills up: the middle buffer fails, the ones around it fit.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // The old limit is saved so that it can be put back.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    // Only the soft limit drops; the hard limit stays, so the process may raise it again. The
    // header and first buffer reach 444 bytes, the middle one would reach 1244 and fails, and the
    // last then ends at 644.
    limited.rlim_cur = 1000;

    AudioRecorder recorder(permissions, [] {
        return std::make_unique<ScriptedInput>(QList<QByteArray>{QByteArray(400, '\x02'), QByteArray(800, '\x03'),
                                                                 QByteArray(200, '\x04')});
    });
    // The limit holds for the whole process, so it covers just the start and the stop and is
    // lifted before anything else is written.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // A failed write does not make the start throw; it is reported through lastWriteError(), and
    // the recording goes on.
    const QUrl url = recorder.startRecording();
    const std::optional<QUrl> kept = recorder.stopRecording();
    ::setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_TRUE(recorder.lastWriteError().has_value());
    EXPECT_FALSE(recorder.lastWriteError()->isEmpty());
    // The failed buffer left nothing behind; the header counts what is there.
    ASSERT_TRUE(kept.has_value());
    // Up to 556 bytes of the failed buffer would still have fitted under the limit, so this exact
    // size shows that no part of it was kept.
    EXPECT_EQ(fileSize(url.toLocalFile()), 44 + 400 + 200);
    const kestrin::PcmAudio audio = kestrin::readWavFile(url.toLocalFile());
    // 600 bytes are 300 frames. The first sample comes from the first buffer and the last from the
    // third, so the gap closed without shifting a byte.
    EXPECT_EQ(audio.info.frameCount, 300);
    EXPECT_EQ(audio.samples.front(), 0x0202);
    EXPECT_EQ(audio.samples.back(), 0x0404);
    recorder.cleanupTempFile();

    // The next recording starts with a clean slate.
    recorder.startRecording();
    recorder.stopRecording();
    EXPECT_FALSE(recorder.lastWriteError().has_value());
}

TEST_F(AudioRecorderTest, AnInputThatDoesNotStartLeavesTheFileForCleanup)
{
    AudioRecorder recorder(permissions, [] { return std::make_unique<ScriptedInput>(QList<QByteArray>{}, true); });
    const QString path = AudioRecorder::recordingPath();
    EXPECT_THROW(recorder.startRecording(), kestrin::AudioInputError);
    EXPECT_FALSE(recorder.isRecording());
    // The file is made before the input starts, so it survives the failure. The stop below returns
    // nothing and does not delete it; that is left to the cleanup.
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(recorder.stopRecording().has_value());
    EXPECT_TRUE(QFileInfo::exists(path));
    recorder.cleanupTempFile();
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace

namespace {

// Kestrin quits (the tray's Quit, SIGTERM) while a recording runs, or before
// the speech engine is done with the last one: the recorder goes with the
// model, and its file with it.
TEST_F(AudioRecorderTest, ARecordingStillOnDiskWhenTheRecorderGoesIsDeleted)
{
    const QByteArray pcm(3200, '\x11');
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped, not yet cleaned up" : "still recording");
        QString path;
        {
            // The inner scope ends the recorder's life, so its destructor has to delete the file.
            // The factory holds its own copy of `pcm`.
            AudioRecorder recorder(permissions, [pcm] { return std::make_unique<ScriptedInput>(QList<QByteArray>{pcm}); });
            path = recorder.startRecording().toLocalFile();
            if (stopped)
                ASSERT_TRUE(recorder.stopRecording().has_value());
            ASSERT_TRUE(QFileInfo::exists(path));
        }
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// A process id that names no process: a child already reaped.
qint64 goneProcess()
{
    // The child leaves through _exit so that it does not run the parent's exit handlers or flush
    // its buffers twice. Until waitpid has reaped it, its id would still name a process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(AudioRecorderTest, RecordingsThatEarlierRunsLeftAreRemovedAndNothingElse)
{
    const QString folder = QFileInfo(AudioRecorder::recordingPath()).path();
    const qint64 gone = goneProcess();
    const qint64 own = QCoreApplication::applicationPid();
    struct Case {
        QString name;
        bool removed;
    };
    // Only the first name meets every condition: the exact prefix, a purely numeric id, nothing
    // after .wav, and a process that is gone. Each other name breaks one of them.
    const QList<Case> cases = {
        {QStringLiteral("hlv-recording-%1.wav").arg(gone), true},
        // This process's own, and a live process's (the first process is always there).
        {QStringLiteral("hlv-recording-%1.wav").arg(own), false},
        {QStringLiteral("hlv-recording-1.wav"), false},
        {QStringLiteral("hlv-recording-%1.wav.keep").arg(gone), false},
        {QStringLiteral("hlv-recording-x%1.wav").arg(gone), false},
        {QStringLiteral("notes-%1.wav").arg(gone), false},
    };
    for (const Case& c : cases) {
        QFile f(folder + u'/' + c.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'r'));
    }
    // The count is exact, so it also relies on the folder holding no other recording of a process
    // that is gone.
    EXPECT_EQ(AudioRecorder::removeLeftoverRecordings(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(folder + u'/' + c.name), !c.removed);
        // Expectations do not end the test, so each planted file is removed even when its check
        // fails.
        QFile::remove(folder + u'/' + c.name);
    }
}

} // namespace
