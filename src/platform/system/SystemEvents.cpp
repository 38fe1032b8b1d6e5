/*
 * Reports sleep, waking, time zone changes and the turn of the day as Qt signals. The midnight
 * timer, a wake and a zone change all end in checkDayChange(), which compares today with
 * m_lastDay, so dayChanged() comes once per change however many of them notice it. Each check also
 * starts the timer again for the next midnight.
 */
#include "platform/system/SystemEvents.h"

#include "foundation/Clock.h"

namespace kestrin {

SystemEvents& SystemEvents::instance()
{
    static SystemEvents* events = new SystemEvents(QDBusConnection::systemBus());
    return *events;
}

SystemEvents::SystemEvents(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_lastDay(Clock::today())
{
    m_dayTimer.setSingleShot(true);
    m_dayTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_dayTimer, &QTimer::timeout, this, &SystemEvents::checkDayChange);
    armDayTimer();

    if (m_bus.isConnected()) {
        m_logindConnected = m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                          this, SLOT(onPrepareForSleep(bool)));
        m_bus.connect(QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                      SLOT(onTimedatePropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

void SystemEvents::checkDayChange()
{
    const QDate today = Clock::today();
    const bool changed = today != m_lastDay;
    // The new day is stored and the timer set before the signal, so a slot that leads back here
    // does not cause a second dayChanged().
    m_lastDay = today;
    armDayTimer();
    if (changed)
        emit dayChanged();
}

void SystemEvents::armDayTimer()
{
    const QDateTime now = Clock::now();
    // Asks for the start of the next date and does not add 24 hours, which would miss midnight on
    // days when the clocks change.
    m_nextDayChange = Clock::startOfDay(now.date().addDays(1));
    // A little past midnight so that the date has surely turned when it fires.
    const qint64 ms = std::max<qint64>(0, now.msecsTo(m_nextDayChange)) + 500;
    // At 23:59:59 this waits 1000 + 500 = 1500 ms.
    m_dayTimer.start(std::chrono::milliseconds(ms));
}

void SystemEvents::onPrepareForSleep(bool sleeping)
{
    if (sleeping) {
        emit willSleep();
        return;
    }
    emit didWake();
    // Time spent suspended need not count towards the timer, so midnight may have passed
    // unnoticed.
    checkDayChange();
}

void SystemEvents::onTimedatePropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                               const QStringList& invalidated)
{
    if (interfaceName != QLatin1String("org.freedesktop.timedate1"))
        return;
    // A property can be announced with its new value or by name alone, and either will do because
    // the value is not used.
    if (!changed.contains(QStringLiteral("Timezone")) && !invalidated.contains(QStringLiteral("Timezone")))
        return;
    emit timeZoneChanged();
    checkDayChange();
}

} // namespace kestrin
