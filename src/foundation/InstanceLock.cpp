#include "foundation/InstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {

// A process that holds the lock keeps it with flock(2), as Qt's own lock
// file does: an earlier Kestrin holding it with QLockFile keeps this one out
// too, and the other way round.
bool heldElsewhere(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return false;
    return errno == EWOULDBLOCK || errno == EAGAIN;
}

} // namespace

InstanceLock::InstanceLock(QString path)
    : m_path(std::move(path))
{
}

InstanceLock::~InstanceLock()
{
    // The file stays: removing it would let a start that opened it just
    // before lock a file no one else can find any more.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::tryLock(QString* error)
{
    if (m_fd >= 0)
        return true;
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Could not open %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause != EWOULDBLOCK && cause != EAGAIN && error)
            *error = QStringLiteral("Could not lock %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(cause)));
        return false;
    }
    ::fchmod(fd, 0600);
    // Laid out as Qt's lock files are, so that an earlier Kestrin started
    // beside this one reads a live holder.
    const QByteArray info = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    if (::ftruncate(fd, 0) == 0) {
        qsizetype written = 0;
        while (written < info.size()) {
            const ssize_t n = ::pwrite(fd, info.constData() + written, size_t(info.size() - written), off_t(written));
            if (n <= 0)
                break; // the words are for messages only; the lock holds without them
            written += n;
        }
    }
    m_fd = fd;
    return true;
}

std::optional<qint64> InstanceLock::holderPid() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray first = file.read(64).split('\n').value(0).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

bool InstanceLock::isHeld(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = heldElsewhere(fd);
    ::close(fd); // releases the probe's own lock, if it took one
    return held;
}

} // namespace kestrin
