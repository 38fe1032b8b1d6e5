#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace kestrin::test {

// A private PulseAudio daemon for one test process. Its only input is a pipe
// source ("testmic", 16 kHz mono 16-bit) fed from a FIFO, set as the default
// source; PULSE_SERVER points this process at it. Start it before anything
// touches Qt Multimedia, which connects to the sound server once.
class PulseAudioServer {
public:
    static constexpr int kRate = 16000;

    PulseAudioServer();
    ~PulseAudioServer();

    // Empty on success, else why the daemon could not run.
    QString start();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Writes raw 16 kHz mono s16le samples into the microphone.
    bool feed(const QByteArray& pcm);
    QString log() const;

private:
    QString m_dir;
    QString m_fifo;
    int m_fifoFd = -1;
    QProcess m_process;
};

// Speech made by espeak-ng, as raw 16 kHz mono s16le samples (sox converts).
// Empty when either tool fails.
QByteArray spokenPcm16k(const QString& text);
// The same as a WAVE file at `path` in espeak-ng's own format.
bool speakToWav(const QString& text, const QString& path);

} // namespace kestrin::test
