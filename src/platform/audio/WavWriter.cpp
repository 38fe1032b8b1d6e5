/*
 * Records PCM through a raw file descriptor, in the order open(), any number of write() calls,
 * close(). The count of data bytes ties the steps together: write() raises it only once whole
 * frames are in the file, a failed write cuts the file back to it, and close() turns it into the
 * header's sizes. Bytes that do not yet fill a frame wait in memory for the next write(). Only
 * open() throws; the others return false and leave a reason in m_error, except that closing a
 * writer that is not open sets none.
 */
#include "platform/audio/WavWriter.h"

#include "platform/audio/AudioFileError.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {
namespace {

constexpr int kBytesPerSample = 2;
// The RIFF size fields are 32 bits wide.
constexpr qint64 kMaxDataBytes = 0xFFFFFFFFLL - (WavWriter::kHeaderSize - 8);

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray header(int sampleRate, int channelCount, quint32 dataBytes)
{
    QByteArray h(WavWriter::kHeaderSize, '\0');
    char* p = h.data();
    // Stereo gives 2 * 2 = 4 bytes a frame, and at 48000 Hz a byte rate of 192000 below.
    const quint32 blockAlign = quint32(channelCount * kBytesPerSample);
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36. kMaxDataBytes keeps the
    // sum within 32 bits.
    qToLittleEndian<quint32>(36 + dataBytes, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20); // integer PCM
    qToLittleEndian<quint16>(quint16(channelCount), p + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), p + 24);
    qToLittleEndian<quint32>(quint32(sampleRate) * blockAlign, p + 28);
    qToLittleEndian<quint16>(quint16(blockAlign), p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, p + 40);
    return h;
}

} // namespace

WavWriter::~WavWriter()
{
    // The result is lost here, so a caller who must know whether the header was patched calls
    // close() first.
    if (isOpen())
        close();
}

void WavWriter::open(const QString& path, int sampleRate, int channelCount)
{
    if (isOpen())
        close();
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > 0xFFFF)
        throw AudioFileError(QStringLiteral("Could not create the recording: unusable audio format"));

    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused below.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        throw AudioFileError(QStringLiteral("Could not create the recording: ") + systemError(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw AudioFileError(QStringLiteral("Could not create the recording: not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // Set only once the file is accepted, so an earlier throw leaves the writer closed. writeAll()
    // below needs m_fd.
    m_fd = fd;
    m_path = path;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    m_dataBytes = 0;
    m_failedWrites = 0;
    m_partialFrame.clear();
    m_error.clear();
    const QByteArray h = header(sampleRate, channelCount, 0);
    if (!writeAll(h.constData(), h.size())) {
        const QString reason = m_error;
        ::close(m_fd);
        // Makes isOpen() false, so the destructor does not close the descriptor a second time.
        m_fd = -1;
        throw AudioFileError(QStringLiteral("Could not create the recording: ") + reason);
    }
}

// Loops because ::write may take only part of the data. On false some bytes may already be in the
// file; the caller has to deal with them.
bool WavWriter::writeAll(const char* data, qint64 bytes)
{
    while (bytes > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = systemError(errno);
            return false;
        }
        // Counted as a failure, since retrying without progress could loop forever.
        if (n == 0) {
            m_error = QStringLiteral("nothing could be written");
            return false;
        }
        data += n;
        bytes -= n;
    }
    return true;
}

bool WavWriter::write(const char* data, qint64 bytes)
{
    if (!isOpen()) {
        m_error = QStringLiteral("the recording is not open");
        ++m_failedWrites;
        return false;
    }
    if (bytes <= 0)
        return true;

    // Only whole frames reach the file, so a sample is never split between
    // what was kept and what was lost.
    QByteArray chunk = m_partialFrame;
    // Held bytes go first. In stereo, 2 held and 5 new bytes make 7: 4 are written and 3 are held.
    // The remainder is stored before writing, so even after a failure the next call stays aligned
    // to frames.
    chunk.append(data, bytes);
    const qint64 frameBytes = qint64(m_channelCount) * kBytesPerSample;
    const qint64 whole = chunk.size() - chunk.size() % frameBytes;
    m_partialFrame = chunk.mid(whole);
    if (whole == 0)
        return true;

    if (m_dataBytes + whole > kMaxDataBytes) {
        m_error = QStringLiteral("the recording is too long for a WAVE file");
        ++m_failedWrites;
        return false;
    }
    if (!writeAll(chunk.constData(), whole)) {
        ++m_failedWrites;
        // Cut a partly written chunk off again so the data stays whole frames.
        const off_t good = off_t(kHeaderSize + m_dataBytes);
        // Truncating does not move the file offset; without the seek the next write would leave a
        // gap of zeros.
        if (::ftruncate(m_fd, good) != 0 || ::lseek(m_fd, good, SEEK_SET) != good)
            m_error += QStringLiteral("; the file could not be restored: ") + systemError(errno);
        return false;
    }
    m_dataBytes += whole;
    return true;
}

// Rewrites all 44 bytes at offset 0. The cast is lossless because write() refuses to go past
// kMaxDataBytes.
bool WavWriter::patchHeader()
{
    const QByteArray h = header(m_sampleRate, m_channelCount, quint32(m_dataBytes));
    qint64 done = 0;
    while (done < h.size()) {
        const ssize_t n = ::pwrite(m_fd, h.constData() + done, size_t(h.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? systemError(errno) : QStringLiteral("nothing could be written");
            return false;
        }
        done += n;
    }
    return true;
}

bool WavWriter::close()
{
    if (!isOpen())
        return false;
    bool ok = patchHeader();
    // The descriptor is closed even when patching failed, and the earlier error is then the one
    // kept.
    if (::close(m_fd) != 0 && ok) {
        m_error = systemError(errno);
        ok = false;
    }
    m_fd = -1;
    m_partialFrame.clear();
    return ok;
}

} // namespace kestrin
