/*
 * Helpers for tests: temporary folders below the process's root, a pinned Clock, waiting on the
 * event loop, whole-file access and a process id that is no longer in use.
 */
#include "support/TestEnvironment.h"

#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrin::test {

// processRoot() is filled in by main(), so create this object inside a test, not as a global.
ScopedTempDir::ScopedTempDir()
    : m_dir(processRoot() + QStringLiteral("/tmp-XXXXXX"))
{
}

FixedClock::FixedClock(const QDateTime& now, const QTimeZone& zone)
{
    Clock::setTimeZone(zone);
    Clock::setNow(now);
}

FixedClock::FixedClock(const QString& localDateTime, const QByteArray& ianaZone)
    : FixedClock(local(localDateTime, ianaZone), QTimeZone(ianaZone))
{
}

FixedClock::~FixedClock()
{
    Clock::reset();
}

QDateTime FixedClock::local(const QString& localDateTime, const QByteArray& ianaZone)
{
    QDateTime dt = QDateTime::fromString(localDateTime, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(localDateTime, Qt::ISODate);
    // Only the date and time are kept, and any offset in the text is dropped:
    // "2024-01-15T09:30:00Z" means 09:30 in `ianaZone`.
    return QDateTime(dt.date(), dt.time(), QTimeZone(ianaZone));
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The predicate is tested before the deadline, so it runs at least once and again after the
    // last round of events.
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

qint64 endedProcess()
{
    const pid_t child = ::fork();
    // _exit() skips the exit handlers and buffered output copied from the parent.
    if (child == 0)
        ::_exit(0);
    // Until it is reaped, the ended child would still occupy its process id.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace kestrin::test
