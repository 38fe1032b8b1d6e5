#include "platform/hub/FolderLock.h"

#include "platform/hub/ModelHubError.h"

#include <QDir>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

namespace kestrin::hub {
namespace {

// A lock file only excludes other processes reliably, so threads of this
// process queue up on this set first.
QMutex g_mutex;
QWaitCondition g_released;
QSet<QString>& heldFolders()
{
    static QSet<QString> folders;
    return folders;
}

} // namespace

QString FolderLock::lockFileName()
{
    return QStringLiteral(".download.lock");
}

FolderLock::FolderLock(const QString& folder)
    : m_key(QDir::cleanPath(QDir(folder).absolutePath()))
{
    {
        QMutexLocker lock(&g_mutex);
        while (heldFolders().contains(m_key))
            g_released.wait(&g_mutex);
        heldFolders().insert(m_key);
    }
    if (!QDir().mkpath(m_key)) {
        QMutexLocker lock(&g_mutex);
        heldFolders().remove(m_key);
        g_released.wakeAll();
        throw ModelHubError(QStringLiteral("Could not create the folder %1").arg(m_key));
    }
    m_fileLock = std::make_unique<QLockFile>(m_key + u'/' + lockFileName());
    // A download can run far longer than any fixed stale time: only a lock
    // whose owner process is gone counts as stale.
    m_fileLock->setStaleLockTime(0);
    if (!m_fileLock->lock()) {
        m_fileLock.reset();
        QMutexLocker lock(&g_mutex);
        heldFolders().remove(m_key);
        g_released.wakeAll();
        throw ModelHubError(QStringLiteral("Could not lock the folder %1").arg(m_key));
    }
}

FolderLock::~FolderLock()
{
    if (m_fileLock)
        m_fileLock->unlock();
    QMutexLocker lock(&g_mutex);
    // A download that failed before writing anything leaves no empty folder
    // behind (rmdir only removes an empty one).
    QDir().rmdir(m_key);
    heldFolders().remove(m_key);
    g_released.wakeAll();
}

} // namespace kestrin::hub
