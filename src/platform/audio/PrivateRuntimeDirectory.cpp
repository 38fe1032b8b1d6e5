#include "platform/audio/PrivateRuntimeDirectory.h"

#include "platform/audio/AudioFileError.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {
namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Creates `path` as a private folder, or accepts it when it already is one.
// A folder of ours with loose permissions is tightened; anything else is refused.
bool makePrivate(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return isPrivateDirectory(path);
}

} // namespace

bool isPrivateDirectory(const QString& path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

QString privateRuntimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime)) {
        const QString dir = runtime + QStringLiteral("/kestrin");
        if (makePrivate(dir))
            return dir;
    }

    // The shared temporary folder: the per-user name may already be taken by
    // someone else, in which case this process makes one no one can predict.
    static QMutex mutex;
    static QString fallback;
    QMutexLocker lock(&mutex);
    if (!fallback.isEmpty() && isPrivateDirectory(fallback))
        return fallback;
    const QString named = QDir::tempPath() + QStringLiteral("/kestrin-") + QString::number(::geteuid());
    if (makePrivate(named)) {
        fallback = named;
        return fallback;
    }
    QByteArray pattern = QFile::encodeName(named + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        throw AudioFileError(QStringLiteral("Could not create a private folder for recordings: ") + systemError(errno));
    fallback = QFile::decodeName(pattern);
    return fallback;
}

} // namespace kestrin
