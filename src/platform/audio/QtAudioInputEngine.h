#pragma once

#include "platform/audio/AudioInputEngine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <memory>

class QAudioSource;
class QIODevice;

namespace kestrin {

// The default audio input through QAudioSource. Kestrin reads the source
// itself (rather than letting it push on its own timer), so that a stop can
// first take in everything the source still holds.
class QtAudioInputEngine : public AudioInputEngine {
public:
    // The source's buffer: small, so that little audio is ever waiting in it.
    static constexpr std::chrono::milliseconds kBufferTime{20};
    // A stop reads on until as much audio has come as time has passed since
    // the start, but no longer than this: an input with a long latency of
    // its own (a sound server's pipe source holds about 130 ms) or a slow
    // clock still ends in good time.
    static constexpr std::chrono::milliseconds kMaxDrainTime{300};

    QtAudioInputEngine();
    explicit QtAudioInputEngine(const QAudioDevice& device);
    ~QtAudioInputEngine() override;

    AudioInputFormat inputFormat() const override;
    void installTap(Tap tap) override;
    void removeTap() override;
    void start() override;
    // Drains the source into the tap, then closes it.
    void stop() override;

private:
    void readAvailable();

    QAudioDevice m_device;
    QAudioFormat m_format;
    Tap m_tap;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_input;
    QElapsedTimer m_running;
    qint64 m_bytesReceived = 0;
};

} // namespace kestrin
