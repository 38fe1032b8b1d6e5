#pragma once

// A small filesystem of its own (tmpfs) mounted on a folder, unmounted with
// the object: a full disk made on purpose. Mounting needs the privilege to
// do so (CI runs as root).

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <string>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace kestrin::test {

class SmallFilesystem {
public:
    SmallFilesystem(const QString& path, const char* size)
        : m_path(path.toStdString())
    {
        QDir().mkpath(path);
        const std::string options = std::string("size=") + size;
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        m_error = errno;
    }
    ~SmallFilesystem()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }
    qint64 freeBytes() const
    {
        struct statvfs info {};
        return ::statvfs(m_path.c_str(), &info) == 0 ? qint64(info.f_bavail) * qint64(info.f_frsize) : -1;
    }
    // Takes every byte left with the file `name` in it; true when the disk
    // is then full.
    bool fill(const QString& name) const
    {
        QFile filler(QString::fromStdString(m_path) + u'/' + name);
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) {
        }
        return freeBytes() == 0;
    }

private:
    std::string m_path;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace kestrin::test
