#pragma once

#include <QDate>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

namespace kestrin {

// Sleep, wake, the calendar day change and time-zone changes, as signals on
// the main thread.
//
// Sleep and wake come from logind's PrepareForSleep signal (true before
// suspend, false after resume). The day change is a timer to the next local
// midnight; since a suspended machine does not advance timers, it is re-armed
// after every wake and on every time-zone change (timedate1), and a day that
// passed while asleep is announced at wake.
class SystemEvents : public QObject {
    Q_OBJECT
public:
    // The instance on the system bus, for the application.
    static SystemEvents& instance();

    // `bus` is where logind and timedated are reached: the system bus in the
    // application, a private bus in tests.
    explicit SystemEvents(const QDBusConnection& bus, QObject* parent = nullptr);

    // Announces a day change when the local date differs from the one last
    // seen, then re-arms the midnight timer. Called by the timer, after wake,
    // on zone changes; tests call it after moving the clock.
    void checkDayChange();
    // When the midnight timer will next fire (local time).
    QDateTime nextDayChange() const { return m_nextDayChange; }
    bool isConnectedToLogind() const { return m_logindConnected; }

signals:
    void willSleep();
    void didWake();
    void dayChanged();
    void timeZoneChanged();

private slots:
    void onPrepareForSleep(bool sleeping);
    void onTimedatePropertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);

private:
    void armDayTimer();

    QDBusConnection m_bus;
    QTimer m_dayTimer;
    QDate m_lastDay;
    QDateTime m_nextDayChange;
    bool m_logindConnected = false;
};

} // namespace kestrin
