#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace kestrin::hub {

// Exclusive right to write into one folder, held for the life of the object.
// Downloads into the same folder, from this process or another one, wait for
// each other instead of writing the same files at once. Blocking.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();

    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The name of the lock file inside a locked folder.
    static QString lockFileName();

private:
    QString m_key;
    std::unique_ptr<QLockFile> m_fileLock;
};

} // namespace kestrin::hub
