#pragma once

#include "platform/audio/AudioInputEngine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>

#include <memory>

class QAudioSource;

namespace kestrin {

// The default audio input through QAudioSource in push mode: the source
// writes what it captures into a small device that hands it to the tap.
class QtAudioInputEngine : public AudioInputEngine {
public:
    QtAudioInputEngine();
    explicit QtAudioInputEngine(const QAudioDevice& device);
    ~QtAudioInputEngine() override;

    AudioInputFormat inputFormat() const override;
    void installTap(Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;

private:
    class TapDevice;

    QAudioDevice m_device;
    QAudioFormat m_format;
    std::unique_ptr<TapDevice> m_tapDevice;
    std::unique_ptr<QAudioSource> m_source;
};

} // namespace kestrin
