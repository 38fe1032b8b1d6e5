#include "platform/audio/QtAudioInputEngine.h"

#include "platform/audio/AudioFileError.h"

#include <QAudioSource>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QThread>

namespace kestrin {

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
    // Closing without a tap: nothing is drained into a recorder that is gone.
    m_tap = {};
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
    m_tap = std::move(tap);
}

void QtAudioInputEngine::removeTap()
{
    m_tap = {};
}

void QtAudioInputEngine::start()
{
    if (!m_format.isValid())
        throw AudioInputError(QStringLiteral("No audio input is available"));
    m_source = std::make_unique<QAudioSource>(m_device, m_format);
    // Left to itself the source buffers about a quarter of a second at 16 kHz
    // mono, all of which a stop would throw away.
    m_source->setBufferSize(m_format.bytesForDuration(qint64(std::chrono::microseconds(kBufferTime).count())));
    m_input = m_source->start();
    if (!m_input || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        const QAudio::Error error = m_source->error();
        m_input = nullptr;
        m_source.reset();
        throw AudioInputError(error == QAudio::OpenError ? QStringLiteral("The microphone could not be opened")
                                                         : QStringLiteral("The microphone could not be started"));
    }
    QObject::connect(m_input, &QIODevice::readyRead, m_input, [this] { readAvailable(); });
    m_bytesReceived = 0;
    m_running.start();
}

void QtAudioInputEngine::readAvailable()
{
    if (!m_source || !m_input)
        return;
    // Read until the source has nothing more: its own count of waiting bytes
    // is only brought up to date on its timer, which a stop does not wait for.
    const qsizetype frameBytes = m_format.bytesPerFrame();
    QByteArray pcm(64 * 1024 - (64 * 1024) % frameBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = m_input->read(pcm.data(), pcm.size());
        if (n <= 0)
            return;
        m_bytesReceived += n;
        if (m_tap)
            m_tap(QByteArrayView(pcm.constData(), n));
    }
}

void QtAudioInputEngine::stop()
{
    if (!m_source)
        return;
    // What the microphone caught up to this moment is still on its way
    // through the sound server, and closing the source would drop it. The
    // input runs on its own clock since the start, so keep taking it in until
    // as much audio has come as time has passed (or a bound is reached).
    if (m_tap) {
        const qint64 due = m_format.bytesForDuration(m_running.elapsed() * 1000);
        QElapsedTimer draining;
        draining.start();
        readAvailable();
        while (m_bytesReceived < due && draining.elapsed() < kMaxDrainTime.count()) {
            QThread::msleep(2);
            readAvailable();
        }
    }
    if (m_input)
        QObject::disconnect(m_input, nullptr, nullptr, nullptr);
    m_input = nullptr; // owned by the source
    m_source->stop();
    m_source.reset();
}

} // namespace kestrin
