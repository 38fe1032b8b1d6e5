#include "platform/audio/QtAudioInputEngine.h"

#include "platform/audio/AudioFileError.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace kestrin {

class QtAudioInputEngine::TapDevice : public QIODevice {
public:
    TapDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

    void setTap(Tap tap) { m_tap = std::move(tap); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        if (m_tap && len > 0)
            m_tap(QByteArrayView(data, len));
        // Everything is taken: what the tap cannot store it reports itself.
        return len;
    }

private:
    Tap m_tap;
};

std::unique_ptr<AudioInputEngine> makeDefaultAudioInputEngine()
{
    return std::make_unique<QtAudioInputEngine>();
}

QtAudioInputEngine::QtAudioInputEngine()
    : QtAudioInputEngine(QMediaDevices::defaultAudioInput())
{
}

QtAudioInputEngine::QtAudioInputEngine(const QAudioDevice& device)
    : m_device(device)
    , m_tapDevice(std::make_unique<TapDevice>())
{
    if (m_device.isNull())
        return;
    // The device's own rate and channel count, always as 16-bit integers: the
    // sound server converts the sample format, never the rate or channels.
    const QAudioFormat preferred = m_device.preferredFormat();
    if (preferred.sampleRate() <= 0 || preferred.channelCount() <= 0)
        return;
    m_format.setSampleRate(preferred.sampleRate());
    m_format.setChannelCount(preferred.channelCount());
    m_format.setSampleFormat(QAudioFormat::Int16);
}

QtAudioInputEngine::~QtAudioInputEngine()
{
    stop();
}

AudioInputFormat QtAudioInputEngine::inputFormat() const
{
    if (!m_format.isValid())
        return {};
    return {m_format.sampleRate(), m_format.channelCount()};
}

void QtAudioInputEngine::installTap(Tap tap)
{
    m_tapDevice->setTap(std::move(tap));
}

void QtAudioInputEngine::removeTap()
{
    m_tapDevice->setTap({});
}

void QtAudioInputEngine::start()
{
    if (!m_format.isValid())
        throw AudioInputError(QStringLiteral("No audio input is available"));
    m_source = std::make_unique<QAudioSource>(m_device, m_format);
    m_source->start(m_tapDevice.get());
    if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        const QAudio::Error error = m_source->error();
        m_source.reset();
        throw AudioInputError(error == QAudio::OpenError
                                  ? QStringLiteral("The microphone could not be opened")
                                  : QStringLiteral("The microphone could not be started"));
    }
}

void QtAudioInputEngine::stop()
{
    if (!m_source)
        return;
    m_source->stop();
    m_source.reset();
}

} // namespace kestrin
