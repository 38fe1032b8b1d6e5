#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrin::test {

// A private PulseAudio daemon for one test process. Its only input is a pipe
// source ("testmic", 16 kHz mono 16-bit) fed from a FIFO, set as the default
// source; PULSE_SERVER points this process at it. Like a real microphone it
// runs on its own clock, always sounding (silence when nothing is played),
// and what it plays while nothing records is gone, not kept for the next
// recording. Start it before anything
// touches Qt Multimedia, which connects to the sound server once.
class PulseAudioServer {
public:
    static constexpr int kRate = 16000;

    // What the daemon offers as inputs: the pipe microphone, or nothing but
    // the monitor of its output (a machine without a microphone, whose
    // default source is the speakers' monitor).
    enum class Inputs { microphone, monitorOnly };

    explicit PulseAudioServer(Inputs inputs = Inputs::microphone);
    ~PulseAudioServer();

    // Empty on success, else why the daemon could not run.
    QString start();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Plays raw 16 kHz mono s16le samples into the microphone, in real time
    // after what was fed before.
    bool feed(const QByteArray& pcm);
    // Runs the event loop until everything fed so far has sounded (played
    // out in real time) and been taken from the pipe by the daemon.
    bool waitUntilHeard(int timeoutMs = 10000);
    QString log() const;

private:
    void play();

    Inputs m_inputs;
    QString m_dir;
    QString m_fifo;
    int m_fifoFd = -1;
    QProcess m_process;
    QProcess m_listener;
    std::thread m_player;
    std::atomic<bool> m_stopPlaying{false};
    std::mutex m_mutex;
    QByteArray m_queue;  // guarded by m_mutex
    qint64 m_fed = 0;    // guarded by m_mutex
    std::atomic<qint64> m_played{0};
    std::atomic<std::int64_t> m_soundEndsAt{0}; // steady clock, when the last fed piece has sounded
};

// Speech made by espeak-ng, as raw 16 kHz mono s16le samples (sox converts).
// Empty when either tool fails.
QByteArray spokenPcm16k(const QString& text);
// The same as a WAVE file at `path` in espeak-ng's own format.
bool speakToWav(const QString& text, const QString& path);

} // namespace kestrin::test
