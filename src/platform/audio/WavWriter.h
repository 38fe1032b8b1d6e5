#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrin {

// Writes 16-bit little-endian PCM into a canonical 44-byte-header WAVE file.
// The header is written with zero sizes when the file is opened and patched
// with the real sizes when it is closed, so a file that was never closed reads
// as empty rather than as garbage.
class WavWriter {
public:
    static constexpr qint64 kHeaderSize = 44;

    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or truncates `path` (mode 0600) and writes the header. Never
    // follows a symbolic link at `path` and refuses anything that is not a
    // regular file. Throws AudioFileError.
    void open(const QString& path, int sampleRate, int channelCount);

    // Appends interleaved samples. A failed or short write leaves the file as
    // it was before the call (whole frames only) and returns false; the
    // reason is in errorString().
    bool write(const char* data, qint64 bytes);

    // Patches the header and closes the file. False when the header could
    // not be written or the file not closed cleanly (errorString() says why).
    bool close();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    qint64 dataBytes() const { return m_dataBytes; }
    int failedWrites() const { return m_failedWrites; }
    QString errorString() const { return m_error; }

private:
    bool writeAll(const char* data, qint64 bytes);
    bool patchHeader();

    int m_fd = -1;
    QString m_path;
    int m_sampleRate = 0;
    int m_channelCount = 0;
    qint64 m_dataBytes = 0;
    int m_failedWrites = 0;
    QByteArray m_partialFrame;
    QString m_error;
};

} // namespace kestrin
