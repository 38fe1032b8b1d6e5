#pragma once

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>

namespace kestrin::test {

// The folder the whole test process runs in: XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR point below it, set before the Qt
// application starts, so no test touches the user's own files.
QString processRoot();

// A fresh folder for one test, removed with the object.
class ScopedTempDir {
public:
    ScopedTempDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Pins the clock and the zone for the lifetime of the object.
class FixedClock {
public:
    FixedClock(const QDateTime& now, const QTimeZone& zone);
    // Convenience: a local wall-clock time in the given IANA zone.
    FixedClock(const QString& localDateTime, const QByteArray& ianaZone = "America/New_York");
    ~FixedClock();

    static QDateTime local(const QString& localDateTime, const QByteArray& ianaZone = "America/New_York");
};

// Runs the event loop until `predicate` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

// A whole file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Replaces the file with `bytes`; false when it cannot.
bool writeFile(const QString& path, const QByteArray& bytes);
// A process id that names no process: a child already ended and reaped.
qint64 endedProcess();

} // namespace kestrin::test
