// The reminder category and its actions, the delegate callbacks, snooze and
// cancel of NotificationScheduler.
#include "core/notifications/NotificationScheduler.h"

#include "foundation/Logging.h"

#include <QRegularExpression>

namespace kestrin {
namespace {

const QString kSnoozeAction = QStringLiteral("snooze15");
const QString kMarkDoneAction = QStringLiteral("markDone");
const QString kSnoozeSuffix = QStringLiteral("-snooze");

NotificationCategory reminderCategory()
{
    return NotificationCategory{
        NotificationScheduler::categoryIdentifier,
        {NotificationAction{kSnoozeAction, QStringLiteral("Snooze 15 min"), false},
         NotificationAction{kMarkDoneAction, QStringLiteral("Mark Done"), true}},
        // A reminder missed while away must still be there, buttons and all.
        true,
    };
}

} // namespace

void NotificationScheduler::setupCategories()
{
    // Registered even while no notification server is present: the pending
    // requests are Kestrin's own and a server may appear later in the session.
    DesktopNotificationCenter* target = ownCenter();
    target->setNotificationCategories({reminderCategory()});
    target->setDelegate(this);
}

QCoro::Task<std::optional<QString>> NotificationScheduler::snooze(QString itemId, QString title, int minutes)
{
    if (!center())
        co_return std::nullopt;
    const NotificationAuthorizationStatus status = co_await authorizationStatus();
    if (status != NotificationAuthorizationStatus::authorized)
        co_return std::nullopt;
    if (minutes < 1)
        co_return std::nullopt;
    // Its own identifier, so that snoozing a repeating reminder leaves the
    // repeating request in place.
    const QString identifier = QStringLiteral("hlv-") + itemId + kSnoozeSuffix;
    const NotificationRequest request{
        identifier,
        NotificationContent{QStringLiteral("Reminder (snoozed)"), title, kDefaultNotificationSound, categoryIdentifier,
                            QVariantMap{{QStringLiteral("itemId"), itemId}}},
        TimeIntervalNotificationTrigger{qint64(minutes) * 60, false},
    };
    try {
        m_center->add(request);
    } catch (const NotificationError& error) {
        printLine(QStringLiteral("Failed to snooze notification: ") + error.description());
        co_return std::nullopt;
    }
    co_return identifier;
}

QStringList NotificationScheduler::identifiersToCancel(const QString& identifier)
{
    static const QRegularExpression weekdaySuffix(QStringLiteral("-wd\\d$"));
    QString base = identifier;
    base.remove(weekdaySuffix);
    if (base == identifier && base.endsWith(kSnoozeSuffix))
        base.chop(kSnoozeSuffix.size());
    QStringList identifiers{base};
    for (int weekday = 2; weekday <= 6; ++weekday)
        identifiers << base + QStringLiteral("-wd") + QString::number(weekday);
    identifiers << base + kSnoozeSuffix;
    return identifiers;
}

void NotificationScheduler::cancel(const QString& identifier)
{
    // Pending requests are kept by Kestrin itself, so they are removed even
    // while no notification server is present.
    ownCenter()->removePendingNotificationRequests(identifiersToCancel(identifier));
}

void NotificationScheduler::userNotificationCenter(DesktopNotificationCenter*, const NotificationResponse& response,
                                                   std::function<void()> completionHandler)
{
    const QVariant itemIdValue = response.notification.request.content.userInfo.value(QStringLiteral("itemId"));
    const QString itemId =
        itemIdValue.typeId() == QMetaType::QString ? itemIdValue.toString() : QString();
    const QString& action = response.actionIdentifier;
    if (action == kSnoozeAction || action == kMarkDoneAction) {
        const QVariantMap userInfo{{QStringLiteral("itemId"), itemId}, {QStringLiteral("action"), action}};
        // Receivers never run inside the notification callback.
        QMetaObject::invokeMethod(
            this, [this, userInfo] { emit notificationActionReceived(userInfo); }, Qt::QueuedConnection);
    }
    completionHandler();
}

void NotificationScheduler::userNotificationCenter(DesktopNotificationCenter*, const DeliveredNotification&,
                                                   std::function<void(NotificationPresentationOptions)> completionHandler)
{
    completionHandler(NotificationPresentationOption::banner | NotificationPresentationOption::sound);
}

} // namespace kestrin
