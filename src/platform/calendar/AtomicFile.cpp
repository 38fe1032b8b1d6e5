#include "platform/calendar/AtomicFile.h"

#include "platform/calendar/CalendarStore.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrin {
namespace {

[[noreturn]] void fail(const QString& path, int error)
{
    throw CalendarStoreError(QStringLiteral("Could not write \"%1\": %2")
                                 .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error))));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    // Hidden and not ending in ".ics", so that calendar tools never read it.
    QByteArray tmpl = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        fail(path, errno);

    if (!writeAll(fd, data) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        fail(path, error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tmpl.constData());
        fail(path, error);
    }
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(tmpl.constData());
        fail(path, error);
    }
    // The rename itself must reach the disk too, or a crash could bring back
    // the old file (or none at all) after the caller was told it was saved.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace kestrin
