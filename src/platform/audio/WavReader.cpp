/*
 * Turns a 16-bit PCM WAVE file into its properties alone or into its samples as well. Both entry
 * points open the file and hand it to parse(), which walks the chunks, checks the format and stops
 * at the audio without reading it; readWavFile() then seeks to the offset found there and reads
 * the samples in one go. Failures leave as an AudioFileError naming the path, so a caller never
 * gets a partial result.
 */
#include "platform/audio/WavReader.h"

#include "platform/audio/AudioFileError.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace kestrin {
namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatExtensible = 0xFFFE;

[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw AudioFileError(QStringLiteral("Could not read the audio file %1: %2").arg(path, reason));
}

// What parse() hands on. dataBytes covers whole frames only and does not reach past the file size
// measured when parsing began.
struct Layout {
    WavInfo info;
    qint64 dataOffset = 0;
    qint64 dataBytes = 0;
};

// Walks the RIFF chunks up to "data"; "fmt " must come before it.
Layout parse(QFile& file, const QString& path)
{
    const qint64 size = file.size();
    char riff[12];
    if (file.read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        fail(path, QStringLiteral("not a WAVE file"));

    Layout layout;
    bool haveFormat = false;
    while (true) {
        char chunk[8];
        if (file.read(chunk, 8) != 8)
            fail(path, QStringLiteral("no audio data"));
        const qint64 chunkSize = qFromLittleEndian<quint32>(chunk + 4);
        // The next header is found from here, not from where reading stopped, so a partly read
        // body does no harm: a 5-byte body at offset 20 puts the next header at 26.
        const qint64 bodyStart = file.pos();
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16)
                fail(path, QStringLiteral("malformed format chunk"));
            // The cap keeps a huge declared size from being read into memory; the fields used end
            // at byte 26.
            const QByteArray fmt = file.read(qMin<qint64>(chunkSize, 40));
            if (fmt.size() < 16)
                fail(path, QStringLiteral("malformed format chunk"));
            const char* f = fmt.constData();
            quint16 tag = qFromLittleEndian<quint16>(f);
            const int channels = qFromLittleEndian<quint16>(f + 2);
            const qint64 rate = qFromLittleEndian<quint32>(f + 4);
            const int bits = qFromLittleEndian<quint16>(f + 14);
            if (tag == kFormatExtensible && fmt.size() >= 26)
                tag = qFromLittleEndian<quint16>(f + 24); // the sub-format's leading two bytes
            if (tag != kFormatPcm || bits != 16)
                fail(path, QStringLiteral("only 16-bit integer PCM is supported"));
            // Keeps the cast to int in range and the frame size, a divisor below, above zero.
            if (channels <= 0 || rate <= 0 || rate > 1'000'000)
                fail(path, QStringLiteral("malformed format chunk"));
            layout.info.sampleRate = int(rate);
            layout.info.channelCount = channels;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                fail(path, QStringLiteral("audio data before its format"));
            layout.dataOffset = bodyStart;
            // With 1003 bytes of stereo left, 1003 / 4 gives 250 frames, so dataBytes becomes 1000
            // and the last 3 bytes are ignored.
            layout.dataBytes = qMin(chunkSize, size - bodyStart);
            const qint64 frameBytes = qint64(layout.info.channelCount) * 2;
            layout.info.frameCount = layout.dataBytes / frameBytes;
            layout.dataBytes = layout.info.frameCount * frameBytes;
            return layout;
        }
        // Chunks are padded to an even length.
        if (!file.seek(bodyStart + chunkSize + (chunkSize & 1)))
            fail(path, QStringLiteral("no audio data"));
    }
}


} // namespace

WavInfo readWavInfo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    return parse(file, path).info;
}

PcmAudio readWavFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    const Layout layout = parse(file, path);
    PcmAudio audio;
    audio.info = layout.info;
    audio.samples.resize(size_t(layout.dataBytes / 2));
    if (!file.seek(layout.dataOffset)
        || file.read(reinterpret_cast<char*>(audio.samples.data()), layout.dataBytes) != layout.dataBytes)
        fail(path, file.errorString());
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (auto& s : audio.samples)
            s = qFromLittleEndian(s);
    }
    return audio;
}

} // namespace kestrin
