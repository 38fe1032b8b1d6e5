#include "foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::AppPaths {
namespace {
QString ensure(const QString& path)
{
    QDir().mkpath(path);
    return path;
}
} // namespace

QString applicationSupport()
{
    return ensure(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString appDataDir()
{
    return applicationSupport() + QStringLiteral("/Kestrin");
}

QString caches()
{
    return ensure(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

QString configDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Kestrin");
}

namespace {
// Clears the group and other bits of an existing path; true when none are left.
bool narrow(const QByteArray& native, mode_t mode)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    return ::chmod(native.constData(), mode) == 0;
}
} // namespace

bool makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return narrow(native, 0700);
}

bool makePrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (QFileInfo::exists(path))
        return narrow(native, 0600);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool restrictToOwner(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    return narrow(native, 0600);
}

} // namespace kestrin::AppPaths
