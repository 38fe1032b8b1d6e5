#pragma once

#include "core/models/HLVItem.h"
#include "platform/notify/DesktopNotificationCenter.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrin {

class PermissionStore;

// Whether Kestrin may show notifications. Only `authorized` lets reminders be
// scheduled or snoozed; `provisional` stands for a limited grant.
enum class NotificationAuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3, ephemeral = 4 };

// The in-process name under which a chosen action is handed to the
// application, with user info "itemId" and "action".
inline const QString notificationActionReceived = QStringLiteral("notificationActionReceived");

// Raises, snoozes and cancels the notifications of reminder items, and hands
// the user's "Snooze 15 min" and "Mark Done" choices to the application.
//
// Request identifiers: "hlv-" + item id; a weekday reminder has five weekly
// requests "hlv-<id>-wd2" .. "-wd6" (2 = Monday .. 6 = Friday); a snooze has
// its own "hlv-<id>-snooze" so that it never replaces a repeating request.
class NotificationScheduler : public QObject, public NotificationCenterDelegate {
    Q_OBJECT
public:
    static inline const QString categoryIdentifier = QStringLiteral("hlv-reminder");

    // Uses the process-wide notification center and permission store.
    explicit NotificationScheduler(QObject* parent = nullptr);
    // For a center and store of the caller's (tests); either may be null to
    // use the process-wide one.
    NotificationScheduler(DesktopNotificationCenter* center, PermissionStore* permissions, QObject* parent = nullptr);
    ~NotificationScheduler() override;

    // Asks the user (through the permission store's prompt) when not yet
    // determined; true when notifications are authorized.
    QCoro::Task<bool> requestAccess();
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus();
    // Adds the item's request(s) and returns the base identifier "hlv-<id>";
    // none when no request will ever be shown.
    QCoro::Task<std::optional<QString>> schedule(HLVItem item);

    // Registers the reminder category with its two actions and becomes the
    // center's delegate.
    void setupCategories();
    // A one-shot notification `minutes` from now; returns its identifier.
    QCoro::Task<std::optional<QString>> snooze(QString itemId, QString title, int minutes = 15);
    // Removes every pending request of the identifier's item.
    void cancel(const QString& identifier);

    void userNotificationCenter(DesktopNotificationCenter* center, const NotificationResponse& response,
                                std::function<void()> completionHandler) override;
    void userNotificationCenter(DesktopNotificationCenter* center, const DeliveredNotification& notification,
                                std::function<void(NotificationPresentationOptions)> completionHandler) override;

    // The identifiers `cancel(identifier)` removes, base first.
    static QStringList identifiersToCancel(const QString& identifier);

signals:
    // "Snooze 15 min" or "Mark Done" was chosen; userInfo holds "itemId" and
    // "action". Always delivered through the event loop, never from inside
    // the notification callback.
    void notificationActionReceived(const QVariantMap& userInfo);
    // A notification server appeared after schedule() had been refused for
    // want of one: the items refused can be scheduled now.
    void notificationServerAppeared();

private:
    // The center when a notification server is present, else null.
    DesktopNotificationCenter* center();
    // The center whether or not a server is present.
    DesktopNotificationCenter* ownCenter();
    PermissionStore& permissions();
    NotificationContent content(const HLVItem& item) const;
    std::optional<CalendarNotificationTrigger> buildTrigger(const HLVItem& item) const;
    static std::optional<int> timeHour(const std::optional<QString>& text);
    static std::optional<int> timeMinute(const std::optional<QString>& text);
    static std::optional<int> weekdayFromDate(const QString& text);

    DesktopNotificationCenter* m_givenCenter = nullptr;
    DesktopNotificationCenter* m_center = nullptr;
    PermissionStore* m_permissions = nullptr;
    bool m_refusedWithoutServer = false;
};

} // namespace kestrin
