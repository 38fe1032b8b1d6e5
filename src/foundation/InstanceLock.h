#pragma once

#include <QString>

#include <optional>

namespace kestrin {

// A lock file that says "a live process works in this folder". The lock is
// the operating system's advisory lock on the open file, held for as long
// as the process keeps it (and released by the system when the process ends,
// however it ends), so a file left behind by a crash, an empty one, or one
// naming a process id that was reused never keeps anyone out. What the file
// holds (the holder's process id, application and host, one a line) is only
// for the message that names the holder.
class InstanceLock {
public:
    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock, making the file when needed (readable by its owner
    // alone). False when a live process holds it, or the file cannot be
    // opened (then `error` says why).
    bool tryLock(QString* error = nullptr);

    // The process id the holder wrote, when the file names one.
    std::optional<qint64> holderPid() const;

    // True when a live process holds the lock at `path`; a missing or
    // unreadable file is held by no one.
    static bool isHeld(const QString& path);

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace kestrin
