#include "support/TestEnvironment.h"

#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace kestrin::test {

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
    return QDateTime(dt.date(), dt.time(), QTimeZone(ianaZone));
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace kestrin::test
