// Which system stores sync cannot reach, writing every item that is not in
// its store yet, and the actions chosen on a reminder's notification.
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarRepair.h"
#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>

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
    // Reminders whose time went by while no notification could be set would
    // each be refused at every start: they are named once, in sum.
    QSet<QString> passed;
    do {
        m_notificationPassPending = false;
        // Each co_await a statement of its own (GCC 12 mis-compiles one inside
        // a condition).
        const NotificationAuthorizationStatus status = co_await m_notificationScheduler->authorizationStatus();
        if (status != NotificationAuthorizationStatus::authorized || !self)
            break;
        std::vector<HLVItem> reminders;
        try {
            reminders = m_repository->fetchRemindersWithoutNotification();
        } catch (const std::exception& error) {
            printLine(QStringLiteral("Notification scheduling error: ") + describeError(error));
            break;
        }
        for (const HLVItem& item : reminders) {
            if (m_notificationScheduler->timeHasPassed(item)) {
                passed.insert(item.id);
                continue;
            }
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
    if (!passed.isEmpty())
        printLine(QStringLiteral("Reminders past their time, left without a notification: %1").arg(passed.size()));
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
            for (const HLVItem& listed : all) {
                // The list may be out of date by the time an item's turn
                // comes: a write of it may have been under way, or it may
                // have been deleted or written meanwhile.
                const bool alive = co_await calendarWritesSettled(listed.id);
                if (!alive)
                    co_return;
                std::optional<HLVItem> current;
                try {
                    current = m_repository ? m_repository->fetchItem(listed.id) : std::nullopt;
                } catch (const std::exception&) {
                }
                if (!current
                    || (current->type == HLVItem::ItemType::event ? current->ekEventIdentifier.has_value()
                                                                   : current->ekReminderIdentifier.has_value()))
                    continue;
                const HLVItem& item = *current;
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

void AppViewModel::reconcileStores()
{
    if (m_reconciled || m_reconcileRunning || !m_repository || !hasCompletedOnboarding() || !isSyncOn())
        return;
    runReconciliation();
}

namespace {

struct CalendarCheck {
    std::optional<CalendarRepairPlan> plan;
    QStringList failures;
    int temporaries = 0;
    // Items whose delete a run cut short, to be finished.
    QStringList unfinishedDeletes;
    // Written-down removals now seen through (or no longer wanted).
    QStringList removalsDone;
};

// Removes an entry written down for removal from the store that holds it;
// false when that store is not there to ask.
bool removeWrittenDown(const PendingRemoval& removal, const std::shared_ptr<CalendarStore>& folders,
                       const std::shared_ptr<CalendarStore>& desktop)
{
    const QString prefix = CalendarSyncManager::desktopIdentifierPrefix;
    const bool inDesktop = removal.identifier.startsWith(prefix);
    const std::shared_ptr<CalendarStore>& store = inDesktop ? desktop : folders;
    if (!store)
        return false;
    const QString identifier = inDesktop ? removal.identifier.mid(prefix.size()) : removal.identifier;
    if (removal.event) {
        if (const std::optional<StoredEvent> event = store->event(identifier))
            store->removeEvent(*event, removal.recurring ? CalendarSpan::futureEvents : CalendarSpan::thisEvent);
    } else if (const std::optional<StoredReminder> reminder = store->reminder(identifier)) {
        store->removeReminder(*reminder);
    }
    return true;
}

std::optional<QString>& identifierOf(HLVItem& item, CalendarEntryKind kind)
{
    return kind == CalendarEntryKind::event ? item.ekEventIdentifier : item.ekReminderIdentifier;
}

} // namespace

QCoro::Task<> AppViewModel::runReconciliation()
{
    QPointer<AppViewModel> self(this);
    m_reconcileRunning = true;
    const bool events = m_calendarSync->hasEventAccess();
    const bool reminders = m_calendarSync->hasReminderAccess();
    const std::shared_ptr<CalendarStore> store = m_calendarSync->store();
    const std::shared_ptr<CalendarStore> desktop = m_calendarSync->desktopStore();
    const QDateTime startedAt = m_startedAt;
    // The check owns its copy of the repository and goes to the worker
    // whole: this frame waits on replies later that may never come if the
    // application quits meanwhile, and must not keep the database open then.
    auto check = [store, desktop, repository = *m_repository, startedAt, events, reminders]() {
        CalendarCheck done;
        auto attempt = [&done](auto&& step) {
            try {
                step();
            } catch (const KestrinError& error) {
                done.failures << error.description();
            } catch (const std::exception& error) {
                done.failures << QString::fromUtf8(error.what());
            }
        };
        attempt([&] { done.temporaries = store->removeStaleTemporaries(startedAt); });
        // Removals written down and not seen through: a delete whose item is
        // still there is finished by the model (its entries first); an entry
        // whose item is gone or cancelled, or that an edit replaced, is
        // removed here.
        QSet<QString> deleting;
        attempt([&] {
            for (const PendingRemoval& removal : repository.fetchPendingRemovals()) {
                const std::optional<HLVItem> item = repository.fetchItem(removal.itemId);
                if (item && removal.deletesItem) {
                    if (!deleting.contains(removal.itemId))
                        done.unfinishedDeletes << removal.itemId;
                    deleting.insert(removal.itemId);
                    continue;
                }
                // A cancelled item keeps the identifiers of the entries its
                // cancel removes.
                const bool linked = item && item->status != HLVItem::ItemStatus::cancelled
                    && (removal.event ? item->ekEventIdentifier : item->ekReminderIdentifier) == removal.identifier;
                attempt([&] {
                    if (linked || removeWrittenDown(removal, store, desktop))
                        done.removalsDone << removal.identifier;
                });
            }
        });
        if (!events && !reminders)
            return done;
        // The active items and the completed ones, whose todos a crash may
        // have left open.
        std::vector<HLVItem> items;
        attempt([&] {
            items = repository.fetchAll();
            const std::vector<HLVItem> completed =
                repository.fetchRecentlyCompleted(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
            items.insert(items.end(), completed.begin(), completed.end());
            std::erase_if(items, [&deleting](const HLVItem& item) { return deleting.contains(item.id); });
            done.plan = CalendarRepairPlan();
        });
        if (!done.plan)
            return done;
        // Each store is checked against the items whose entries it holds (an
        // item without an entry against both, since a crash may have kept
        // the identifier of either store's new entry from it).
        const QString prefix = CalendarSyncManager::desktopIdentifierPrefix;
        auto itemsOf = [&items, &prefix](bool inDesktop) {
            std::vector<HLVItem> held;
            for (HLVItem item : items) {
                bool other = false;
                for (std::optional<QString>* id : {&item.ekEventIdentifier, &item.ekReminderIdentifier}) {
                    if (!*id)
                        continue;
                    if ((*id)->startsWith(prefix) != inDesktop)
                        other = true;
                    else if (inDesktop)
                        *id = (*id)->mid(prefix.size());
                }
                if (!other)
                    held.push_back(item);
            }
            return held;
        };
        auto checkStore = [&](const std::shared_ptr<CalendarStore>& s, bool inDesktop) {
            attempt([&] {
                // Without a collection to write to, an identifier that names
                // nothing cannot be written again: that kind waits.
                const bool eventsUsable = events && s->defaultCalendarForNewEvents();
                const bool remindersUsable = reminders && s->defaultCalendarForNewReminders();
                const CalendarInventory inventory = s->inventory();
                CalendarRepairPlan plan = planCalendarRepair(itemsOf(inDesktop), inventory, eventsUsable, remindersUsable);
                done.failures << applyCalendarRepair(*s, plan);
                if (inDesktop) {
                    // Writes to the service are whole, and its identifier is
                    // stored only after it answered: an entry that is gone was
                    // deleted in the desktop's calendar, and is not written
                    // again behind the user's back.
                    plan.dangling.clear();
                    for (QList<CalendarRepairPlan::Link>* links : {&plan.links, &plan.stale}) {
                        for (CalendarRepairPlan::Link& link : *links) {
                            link.identifier = prefix + link.identifier;
                            if (!link.replaced.isEmpty())
                                link.replaced = prefix + link.replaced;
                        }
                    }
                }
                done.plan->links << plan.links;
                done.plan->stale << plan.stale;
                done.plan->dangling << plan.dangling;
                done.plan->surplus << plan.surplus;
                done.plan->completions << plan.completions;
            });
        };
        checkStore(store, false);
        if (desktop)
            checkStore(desktop, true);
        return done;
    };
    QFuture<CalendarCheck> running = QtConcurrent::run(std::move(check));
    const CalendarCheck found = co_await running;
    if (!self)
        co_return;

    // The item side on this thread, each against the item as it is now: a
    // change made meanwhile wins.
    int linked = 0;
    int rewritten = 0;
    if (found.plan && m_repository) {
        for (const CalendarRepairPlan::Link& link : found.plan->links) {
            try {
                std::optional<HLVItem> item = m_repository->fetchItem(link.itemId);
                if (!item || identifierOf(*item, link.kind).value_or(QString()) != link.replaced)
                    continue;
                if (link.kind == CalendarEntryKind::event)
                    m_repository->updateSyncIdentifiers(link.itemId, link.identifier, std::nullopt, std::nullopt);
                else
                    m_repository->updateSyncIdentifiers(link.itemId, std::nullopt, link.identifier, std::nullopt);
                ++linked;
            } catch (const std::exception& error) {
                printLine(QStringLiteral("Start-up check error: ") + describeError(error));
            }
        }
        for (const CalendarRepairPlan::Link& lost : found.plan->dangling) {
            try {
                std::optional<HLVItem> item = m_repository->fetchItem(lost.itemId);
                if (!item || identifierOf(*item, lost.kind) != lost.identifier)
                    continue;
                // Unsynced again: the bulk sync below writes it anew.
                identifierOf(*item, lost.kind).reset();
                m_repository->update(*item);
                ++rewritten;
            } catch (const std::exception& error) {
                printLine(QStringLiteral("Start-up check error: ") + describeError(error));
            }
        }
    }
    for (const QString& failure : found.failures)
        printLine(QStringLiteral("Start-up check error: ") + failure);

    if (m_repository && !found.removalsDone.isEmpty()) {
        try {
            m_repository->dropPendingRemovals(found.removalsDone);
        } catch (const std::exception& error) {
            printLine(QStringLiteral("Start-up check error: ") + describeError(error));
        }
    }
    // Deletes cut short are finished as the user asked, entries first.
    for (const QString& id : found.unfinishedDeletes) {
        QCoro::Task<> deleting = runDelete(id, false);
        co_await deleting;
        if (!self)
            co_return;
    }
    // Entries that no longer say what their items say (an edit whose
    // calendar write never happened or failed) are written again as an edit
    // writes them: the new entry first, then the old one goes.
    int refreshed = 0;
    if (found.plan && m_repository) {
        for (const CalendarRepairPlan::Link& stale : found.plan->stale) {
            std::optional<HLVItem> item;
            try {
                item = m_repository->fetchItem(stale.itemId);
            } catch (const std::exception&) {
                continue;
            }
            if (!item || item->status != HLVItem::ItemStatus::active
                || identifierOf(*item, stale.kind).value_or(QString()) != stale.identifier)
                continue;
            QCoro::Task<> rewriting = resyncEditedItem(stale.itemId);
            co_await rewriting;
            if (!self)
                co_return;
            ++refreshed;
        }
    }

    int requests = 0;
    if (m_repository) {
        // The pending requests are read from their file on a worker.
        co_await m_notificationScheduler->pendingLoaded();
        if (!self)
            co_return;
        std::vector<HLVItem> items;
        QSet<QString> gone;
        bool fetched = false;
        try {
            items = m_repository->fetchAll();
            QSet<QString> known;
            for (const HLVItem& item : items)
                known.insert(item.id);
            // The list holds the active items. Of the others, an item its
            // own look-up finds no more, or finds done, has its requests
            // removed; one that cannot be read here is left alone.
            for (const QString& id : m_notificationScheduler->pendingItemIds()) {
                if (known.contains(id))
                    continue;
                try {
                    const std::optional<HLVItem> item = m_repository->fetchItem(id);
                    if (!item || item->status != HLVItem::ItemStatus::active)
                        gone.insert(id);
                } catch (const std::exception&) {
                }
            }
            fetched = true;
        } catch (const std::exception& error) {
            printLine(QStringLiteral("Start-up check error: ") + describeError(error));
        }
        if (fetched)
            requests = co_await m_notificationScheduler->reconcile(std::move(items), std::move(gone));
        if (!self)
            co_return;
    }
    if (found.plan || found.temporaries > 0 || requests > 0 || !found.removalsDone.isEmpty()) {
        const int surplus = found.plan ? int(found.plan->surplus.size()) : 0;
        const int completed = found.plan ? int(found.plan->completions.size()) : 0;
        const int finished = int(found.unfinishedDeletes.size() + found.removalsDone.size());
        if (linked + rewritten + surplus + completed + found.temporaries + requests + refreshed + finished > 0)
            printLine(QStringLiteral("Start-up check: %1 linked, %2 to write again, %3 extra entries removed, "
                                     "%4 completed, %5 temporary files removed, %6 notifications set right, "
                                     "%7 entries brought up to date, %8 removals finished")
                          .arg(linked)
                          .arg(rewritten)
                          .arg(surplus)
                          .arg(completed)
                          .arg(found.temporaries)
                          .arg(requests)
                          .arg(refreshed)
                          .arg(finished));
    }
    // Reminders whose identifier a crash kept from them are scheduled
    // again (the request, if it reached the queue, is replaced).
    co_await scheduleMissingNotifications();
    if (!self)
        co_return;
    m_reconcileRunning = false;
    m_reconciled = true;
    bulkSyncUnsyncedItems();
    if (linked + rewritten + refreshed > 0 || !found.unfinishedDeletes.isEmpty())
        loadItems();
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
