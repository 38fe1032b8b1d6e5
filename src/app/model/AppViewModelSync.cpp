// Which system stores sync cannot reach, writing every item that is not in
// its store yet, and the actions chosen on a reminder's notification.
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "core/foundation/KestrinError.h"
#include "core/foundation/Logging.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"

#include <QCoroTimer>

namespace kestrin {

void AppViewModel::auditPermissions()
{
    if (!isSyncOn()) {
        setSyncWarning(std::nullopt);
        return;
    }
    setSyncWarning(accessWarning());
    refreshNotificationStatus();
}

OptionalText AppViewModel::accessWarning() const
{
    QStringList missing;
    if (!m_calendarSync->hasEventAccess())
        missing << QStringLiteral("Calendar");
    if (!m_calendarSync->hasReminderAccess())
        missing << QStringLiteral("Reminders");
    if (missing.isEmpty())
        return std::nullopt;
    return missing.join(QStringLiteral(" & ")) + QStringLiteral(" access needed for sync");
}

QCoro::Task<> AppViewModel::refreshNotificationStatus()
{
    QPointer<AppViewModel> self(this);
    const NotificationAuthorizationStatus status = co_await m_notificationScheduler->authorizationStatus();
    if (!self)
        co_return;
    setNotificationAuthorized(status == NotificationAuthorizationStatus::authorized);
    if (status == NotificationAuthorizationStatus::authorized)
        scheduleMissingNotifications();
}

// Reminders that are in the store without a notification: saved while no
// notification server was there (or before permission was given). Their
// reminders entry is not touched: only the notification is missing.
QCoro::Task<> AppViewModel::scheduleMissingNotifications()
{
    if (!m_repository || !hasCompletedOnboarding() || !isSyncOn() || !m_calendarSync->hasReminderAccess())
        co_return;
    if (m_notificationPassRunning) {
        m_notificationPassPending = true;
        co_return;
    }
    QPointer<AppViewModel> self(this);
    m_notificationPassRunning = true;
    bool stored = false;
    do {
        m_notificationPassPending = false;
        if (co_await m_notificationScheduler->authorizationStatus() != NotificationAuthorizationStatus::authorized
            || !self)
            break;
        std::vector<HLVItem> reminders;
        try {
            reminders = m_repository->fetchRemindersWithoutNotification();
        } catch (const std::exception& error) {
            printLine(QStringLiteral("Notification scheduling error: ") + describeError(error));
            break;
        }
        for (const HLVItem& item : reminders) {
            const std::optional<QString> identifier = co_await m_notificationScheduler->schedule(item);
            if (!self)
                co_return;
            if (!identifier || !m_repository)
                continue;
            try {
                m_repository->updateSyncIdentifiers(item.id, std::nullopt, std::nullopt, *identifier);
                stored = true;
            } catch (const std::exception& error) {
                printLine(QStringLiteral("Notification scheduling error: ") + describeError(error));
            }
        }
    } while (m_notificationPassPending);
    if (!self)
        co_return;
    m_notificationPassRunning = false;
    m_notificationPassPending = false;
    if (stored)
        loadItems();
}

void AppViewModel::bulkSyncUnsyncedItems()
{
    if (!m_repository || !isSyncOn())
        return;
    m_calendarSync->refreshStore();
    // One run at a time: a request that arrives while one runs makes one more
    // run after it, which then finds only what the first left unsynced.
    if (m_bulkSyncRunning) {
        m_bulkSyncPending = true;
        return;
    }
    runBulkSync();
}

QCoro::Task<> AppViewModel::runBulkSync()
{
    QPointer<AppViewModel> self(this);
    m_bulkSyncRunning = true;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (self) {
        m_bulkSyncPending = false;
        std::vector<HLVItem> events;
        std::vector<HLVItem> reminders;
        bool fetched = false;
        if (m_repository) {
            try {
                events = m_repository->fetchUnsyncedEvents();
                reminders = m_repository->fetchUnsyncedReminders();
                fetched = true;
            } catch (const std::exception& error) {
                printLine(QStringLiteral("Bulk sync error: ") + describeError(error));
            }
        }
        if (fetched && !(events.empty() && reminders.empty())) {
            printLine(QStringLiteral("Bulk sync: %1 events, %2 reminders to sync").arg(events.size()).arg(reminders.size()));
            int synced = 0;
            int failed = 0;
            std::vector<HLVItem> all = std::move(events);
            all.insert(all.end(), reminders.begin(), reminders.end());
            for (const HLVItem& item : all) {
                const bool ok = co_await syncToExternalServices(item);
                if (!self)
                    co_return;
                if (ok) {
                    ++synced;
                } else {
                    ++failed;
                    m_calendarSync->refreshStore();
                }
            }
            printLine(QStringLiteral("Bulk sync done: %1 synced, %2 failed out of %3")
                          .arg(synced)
                          .arg(failed)
                          .arg(synced + failed));
            // A clean run clears the warnings of earlier failures, but a store
            // the run never had to reach may still be out of bounds.
            if (failed == 0)
                setSyncWarning(accessWarning());
        }
        if (!m_bulkSyncPending || !isSyncOn())
            break;
    }
    if (self) {
        m_bulkSyncRunning = false;
        m_bulkSyncPending = false;
    }
}

void AppViewModel::handleNotificationAction(const QVariantMap& userInfo)
{
    const QVariant idValue = userInfo.value(QStringLiteral("itemId"));
    const QVariant actionValue = userInfo.value(QStringLiteral("action"));
    if (idValue.typeId() != QMetaType::QString || actionValue.typeId() != QMetaType::QString)
        return;
    const QString id = idValue.toString();
    const QString action = actionValue.toString();
    if (action == QLatin1String("markDone")) {
        completeItem(id);
    } else if (action == QLatin1String("snooze15")) {
        if (!m_repository)
            return;
        std::optional<HLVItem> item;
        try {
            item = m_repository->fetchItem(id);
        } catch (const std::exception&) {
            return;
        }
        if (item)
            runSnooze(id, item->title);
    }
}

QCoro::Task<> AppViewModel::runSnooze(QString id, QString title)
{
    co_await m_notificationScheduler->snooze(id, title, 15);
}

} // namespace kestrin
