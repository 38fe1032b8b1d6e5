#pragma once

#include "core/models/HLVItem.h"
#include "platform/notify/DesktopNotificationCenter.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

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
    // Adds the item's request(s) and returns the base identifier "hlv-<id>"
    // once they are in the queue file, so that an identifier stored with the
    // item always has its request on disk; none when no request will ever be
    // shown.
    QCoro::Task<std::optional<QString>> schedule(HLVItem item);

    // Brings the pending requests in line with the stored items after a run
    // that ended between two of its writes. Requests of items in
    // `goneItemIds` (deleted, completed or cancelled), or among `items` but
    // not active reminders, go.
    // An active reminder that holds a notification identifier gets what it
    // asks for now: requests that differ are replaced, ones it no longer
    // needs go, and missing ones come back unless they may simply have been
    // shown (a one-shot whose moment passed, or that has no day of its own).
    // Requests of ids in neither are left alone, as are snoozes of active
    // items. Additions need permission and a server, as for schedule().
    // Returns how many requests were added, replaced or removed, once the
    // queue file holds the result.
    QCoro::Task<int> reconcile(std::vector<HLVItem> items, QSet<QString> goneItemIds);
    // Whether every request the item asks for now is pending as asked (none
    // when it asks for none).
    bool isScheduled(const HLVItem& item);
    // Removes the item's pending requests that it no longer asks for: those
    // `cancel` would remove, less the ones the item asks for now.
    void cancelAllBut(const HLVItem& item);
    // The items that have pending requests.
    QSet<QString> pendingItemIds();
    // Whether the item asks for a single notification whose moment went by
    // before the current minute: schedule() would refuse it.
    bool timeHasPassed(const HLVItem& item) const;
    // Whether a notification server is there to show what is scheduled.
    bool hasServer() { return center() != nullptr; }
    // The item a request identifier belongs to ("hlv-<id>", with "-wd2" ..
    // "-wd6" or "-snooze"); empty for identifiers of any other form.
    static QString itemIdOfRequest(const QString& identifier);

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

    // Finishes once the pending requests kept from earlier runs are known;
    // asking for them before waits for them.
    QFuture<void> pendingLoaded() { return ownCenter()->loaded(); }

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
    // The requests the item's notifications are made of (five for weekdays).
    std::vector<NotificationRequest> requestsFor(const HLVItem& item) const;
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
