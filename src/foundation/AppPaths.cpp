/*
 * Finds the user's standard folders and keeps the program's own files and folders closed to other
 * users. The permission functions share narrow(), which checks the owner before it changes a mode.
 * keepAside builds on them: it picks a free name, moves or copies the file there, then narrows the
 * result. Failures come back as return values.
 */
#include "foundation/AppPaths.h"

#include "foundation/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFiles, "app.kestrin.Kestrin.files")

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
    // Only the parent is created by this call; the Kestrin folder itself may still be missing.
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
void warnOfOtherOwner(const QByteArray& native, uid_t owner)
{
    static FirstMention firstMention;
    if (!firstMention(QString::fromLatin1(native)))
        return;
    qCWarning(lcFiles).noquote() << QStringLiteral("%1 belongs to another user (%2), not to this one (%3): its "
                                                   "mode is left as it is")
                                        .arg(QFile::decodeName(native))
                                        .arg(owner)
                                        .arg(::geteuid());
}

// Clears the group and other bits of an existing path; true when none are left.
bool narrow(const QByteArray& native, mode_t mode)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if (st.st_uid != ::geteuid()) {
        warnOfOtherOwner(native, st.st_uid);
        return false;
    }
    // Only the group and other bits are tested, so a stricter mode is kept: 0400 & 077 is 0 and
    // nothing changes, while 0644 & 077 is 044 and a file is set to 0600.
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
    // The mode is given at creation, so a new folder is at no moment open to others. EEXIST passes
    // because narrow() then deals with what is already there.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return narrow(native, 0700);
}

bool makePrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (QFileInfo::exists(path))
        return narrow(native, 0600);
    // O_EXCL makes the open fail if something has appeared at the path since the check, and also
    // on a dangling link, which exists() reports as absent.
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
    // lstat looks at the path itself, so a dangling link does not count as missing: it gets past
    // this test and fails in narrow(), whose stat follows links.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    return narrow(native, 0600);
}

QString freeAsidePath(const QString& path)
{
    const QString base = path + QStringLiteral(".unreadable");
    QString candidate = base;
    // exists() is false for a dangling link, so the second test is what marks that name as taken.
    // With .unreadable and .unreadable-2 present, the result ends in .unreadable-3.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + u'-' + QString::number(n);
    return candidate;
}

std::optional<QString> keepAside(const QString& path, Aside how)
{
    const QString aside = freeAsidePath(path);
    if (!(how == Aside::move ? QFile::rename(path, aside) : QFile::copy(path, aside)))
        return std::nullopt;
    restrictToOwner(aside);
    return aside;
}

bool restrictFolderToOwner(const QString& path)
{
    const QFileInfo folder(path);
    if (!folder.exists())
        return !folder.isSymLink();
    bool narrowed = narrow(QFile::encodeName(path), 0700);
    // Links are skipped because narrow() would follow them and change a folder elsewhere. It
    // stands left of &&, so one failure does not keep later folders from being narrowed.
    for (const QFileInfo& inner : QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!inner.isSymLink())
            narrowed = narrow(QFile::encodeName(inner.absoluteFilePath()), 0700) && narrowed;
    return narrowed;
}

} // namespace kestrin::AppPaths
