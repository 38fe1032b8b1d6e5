#include "platform/calendar/CalendarFileReading.h"

#include "foundation/Logging.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {
namespace {

using Outcome = RegularFileRead::Outcome;

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

RegularFileRead readRegularFile(const QString& path, qint64 maxBytes)
{
    RegularFileRead result;
    const QByteArray name = QFile::encodeName(path);
    // A FIFO or a device is never even opened (opening some has effects of
    // its own); what is opened is looked at again, as it may have been
    // swapped in between, and without blocking: opening a FIFO for reading
    // waits for a writer.
    struct stat before {};
    if (::stat(name.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return result;
    if (before.st_size > maxBytes) {
        result.outcome = Outcome::tooLarge;
        return result;
    }
    Descriptor file;
    do {
        file.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0)
        return result;
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return result;
    if (opened.st_size > maxBytes) {
        result.outcome = Outcome::tooLarge;
        return result;
    }
    // One byte past the bound tells a file that grew since from one that
    // fits.
    QByteArray bytes;
    bytes.resize(qsizetype(opened.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) {
                result.outcome = Outcome::tooLarge;
                return result;
            }
            bytes.resize(qsizetype(std::min<qint64>(maxBytes + 1, qint64(bytes.size()) * 2)));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return result;
        }
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > maxBytes) {
        result.outcome = Outcome::tooLarge;
        return result;
    }
    bytes.truncate(filled);
    result.outcome = Outcome::read;
    result.bytes = std::move(bytes);
    return result;
}

qsizetype longestLine(const QByteArray& text)
{
    qsizetype longest = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype nl = text.indexOf('\n', at);
        const qsizetype end = nl < 0 ? text.size() : nl;
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    return longest;
}

void reportCalendarFileOnce(const QString& path, const char* reason, const QString& message)
{
    static FirstMention firstMention;
    if (firstMention(QString::fromLatin1(reason) + u'\n' + path))
        printLine(message);
}

} // namespace kestrin
