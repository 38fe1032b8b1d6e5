// Storing a command's items, pushing them to the calendar and reminders
// folders with their notifications, and cancelling what a command names.
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "foundation/StepMarks.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"

#include <QCoroFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace kestrin {

QCoro::Task<AppViewModel::ItemOutcome> AppViewModel::saveAndSync(HLVItem item)
{
    if (!openStore())
        co_return ItemOutcome{storeUnavailableText(), false};
    try {
        m_repository->insert(item);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to insert item: ") + describeError(error));
        co_return ItemOutcome{storeFailureText(QStringLiteral("Save"), error), false};
    }
    markStep("save: item stored");
    if (isSyncOn()) {
        QPointer<AppViewModel> self(this);
        co_await syncToExternalServices(item);
        Q_UNUSED(self);
    }
    co_return ItemOutcome{QStringLiteral("Saved ") + rawValue(item.type) + QStringLiteral(": ") + item.title, true};
}

QCoro::Task<bool> AppViewModel::syncToExternalServices(HLVItem item, std::function<QCoro::Task<>()> entryWritten)
{
    if (!hasCompletedOnboarding())
        co_return true;
    if (!m_repository)
        co_return false;
    QPointer<AppViewModel> self(this);
    try {
        switch (item.type) {
        case HLVItem::ItemType::event: {
            if (!m_calendarSync->hasEventAccess()) {
                setSyncWarning(QStringLiteral("Calendar access needed for sync"));
                co_return false;
            }
            // Each entry carries the item's id, so an entry whose identifier a
            // crash kept from the item is found and linked at the next start.
            // The write waits on a worker (the desktop's service answers over
            // the bus, the folders' files may be large); until the identifier
            // is stored the write counts as under way, and a delete,
            // completion, edit or cancel of the item waits for it rather than
            // miss the entry it is making.
            std::optional<QString> identifier;
            std::shared_ptr<void> writing = beginCalendarWrite(item.id);
            identifier = co_await m_calendarSync->syncEventAsync(item);
            if (!self || !m_repository)
                co_return false;
            if (identifier) {
                markStep("sync: calendar entry written");
                m_repository->updateSyncIdentifiers(item.id, *identifier, std::nullopt, std::nullopt);
                markStep("sync: calendar identifier stored");
            }
            if (entryWritten) {
                // Named: GCC 12 can destroy a temporary inside a co_await twice.
                QCoro::Task<> replacing = entryWritten();
                co_await replacing;
                if (!self)
                    co_return false;
            }
            co_return true;
        }
        case HLVItem::ItemType::todo:
        case HLVItem::ItemType::reminder: {
            if (!m_calendarSync->hasReminderAccess()) {
                setSyncWarning(QStringLiteral("Reminders access needed for sync"));
                co_return false;
            }
            // A reminder rings through Kestrin's own notification, which
            // does not depend on the calendar: it is queued whatever the
            // calendar answers, and a failed write is reported after.
            std::optional<QString> calendarFailure;
            std::shared_ptr<void> writing;
            try {
                std::optional<QString> identifier;
                writing = beginCalendarWrite(item.id);
                identifier = co_await m_calendarSync->syncReminderAsync(item);
                if (!self || !m_repository)
                    co_return false;
                if (identifier) {
                    markStep("sync: calendar entry written");
                    m_repository->updateSyncIdentifiers(item.id, std::nullopt, *identifier, std::nullopt);
                    markStep("sync: calendar identifier stored");
                }
                if (entryWritten) {
                    // Named: GCC 12 can destroy a temporary inside a co_await twice.
                    QCoro::Task<> replacing = entryWritten();
                    co_await replacing;
                    if (!self || !m_repository)
                        co_return false;
                }
            } catch (const std::exception& error) {
                if (!self || !m_repository)
                    co_return false;
                calendarFailure = describeError(error);
            }
            if (item.type == HLVItem::ItemType::reminder) {
                // The scheduler answers once the request is in the queue
                // file: a stored identifier always has its request on disk,
                // and an item without one is scheduled again at the next
                // start. The write counts as under way until then, so that
                // a delete or completion waiting for it finds the request to
                // cancel.
                const std::optional<QString> notification = co_await m_notificationScheduler->schedule(item);
                if (!self)
                    co_return false;
                if (notification && m_repository) {
                    // Deleted, completed or cancelled while the request was
                    // being queued: it is not to ring.
                    const std::optional<HLVItem> now = m_repository->fetchItem(item.id);
                    if (!now || now->status != HLVItem::ItemStatus::active) {
                        m_notificationScheduler->cancel(*notification);
                        co_return true;
                    }
                    markStep("sync: notification queued");
                    m_repository->updateSyncIdentifiers(item.id, std::nullopt, std::nullopt, *notification);
                    markStep("sync: notification identifier stored");
                }
            }
            if (calendarFailure) {
                printLine(QStringLiteral("Sync error: ") + *calendarFailure);
                setSyncWarning(QStringLiteral("Sync failed: ") + *calendarFailure);
                co_return false;
            }
            co_return true;
        }
        case HLVItem::ItemType::cancel: co_return true;
        }
    } catch (const std::exception& error) {
        if (!self)
            co_return false;
        printLine(QStringLiteral("Sync error: ") + describeError(error));
        setSyncWarning(QStringLiteral("Sync failed: ") + describeError(error));
        co_return false;
    }
    co_return true;
}

QCoro::Task<AppViewModel::ItemOutcome> AppViewModel::handleCancelIntent(HLVItem item)
{
    if (!openStore())
        co_return ItemOutcome{storeUnavailableText(), false};
    const QString search = item.target ? *item.target : item.title;
    if (search.isEmpty())
        co_return ItemOutcome{QStringLiteral("Nothing to cancel"), false};
    QPointer<AppViewModel> self(this);
    try {
        std::vector<HLVItem> candidates = m_repository->fuzzySearch(search);
        // The newest match; of two made at the same moment the first found.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const HLVItem& a, const HLVItem& b) { return a.createdAt > b.createdAt; });
        if (candidates.empty())
            co_return ItemOutcome{QStringLiteral("Not found: \"") + search + QStringLiteral("\". Delete manually from the list."),
                                  false};
        // The item's identifiers are read once its calendar write is over.
        const QString foundId = candidates.front().id;
        const bool alive = co_await calendarWritesSettled(foundId);
        if (!alive || !m_repository)
            co_return ItemOutcome{QStringLiteral("Cancel failed"), false};
        const std::optional<HLVItem> settled = m_repository->fetchItem(foundId);
        if (!settled)
            co_return ItemOutcome{QStringLiteral("Not found: \"") + search + QStringLiteral("\". Delete manually from the list."),
                                  false};
        const HLVItem found = *settled;
        // The removals are written down before the item is cancelled, as a
        // delete's are: the start-up check passes cancelled items by, so an
        // entry a run cut short left behind would otherwise stay for good.
        // Only this occurrence of a repeating event goes, which is done
        // again at every start until its note is dropped: the note goes as
        // soon as the entry did.
        std::vector<PendingRemoval> intents;
        if (found.ekEventIdentifier)
            intents.push_back({*found.ekEventIdentifier, found.id, true, false, false});
        if (found.ekReminderIdentifier)
            intents.push_back({*found.ekReminderIdentifier, found.id, false, false, false});
        if (!intents.empty()) {
            m_repository->recordPendingRemovals(intents);
            markStep("cancel: removal recorded");
        }
        m_repository->cancel(found.id);
        markStep("cancel: item cancelled");
        // The entries go on a worker; a later action on the item waits for
        // that.
        std::vector<CalendarEntryChange> removals = pendingRemovalChanges(intents, std::make_shared<QStringList>());
        for (size_t i = 0; i < removals.size(); ++i) {
            removals[i].run = [run = std::move(removals[i].run), repository = *m_repository,
                               identifier = intents[i].identifier] {
                run();
                repository.dropPendingRemovals({identifier});
            };
        }
        std::shared_ptr<void> writing;
        if (!removals.empty())
            writing = beginCalendarWrite(found.id);
        QCoro::Task<EntryChangesDone> removing =
            changeCalendarEntries(std::move(removals), "cancel: calendar entry removed");
        const EntryChangesDone removed = co_await removing;
        if (!self)
            co_return ItemOutcome{QStringLiteral("Cancel failed"), false};
        // The item is cancelled either way: its notification goes with it.
        if (found.notificationIdentifier)
            m_notificationScheduler->cancel(*found.notificationIdentifier);
        if (!removed.failures.isEmpty()) {
            printLine(QStringLiteral("Cancel error: ") + removed.failures.front());
            co_return ItemOutcome{QStringLiteral("Cancel failed: ") + removed.failures.front(), false};
        }
        co_return ItemOutcome{QStringLiteral("Cancelled: ") + found.title, true};
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Cancel error: ") + describeError(error));
        co_return ItemOutcome{QStringLiteral("Cancel failed: ") + describeError(error), false};
    }
}

std::shared_ptr<void> AppViewModel::beginCalendarWrite(const QString& id)
{
    const quint64 serial = ++m_calendarWriteSerial;
    auto waiting = std::make_shared<std::vector<std::coroutine_handle<>>>();
    m_calendarWrites.insert(id, CalendarWrite{serial, waiting});
    QPointer<AppViewModel> self(this);
    return std::shared_ptr<void>(nullptr, [self, id, serial, waiting](void*) {
        if (self) {
            const auto write = self->m_calendarWrites.constFind(id);
            if (write != self->m_calendarWrites.cend() && write->serial == serial)
                self->m_calendarWrites.erase(write);
        }
        // Resumed from the event loop, not from inside the finishing write.
        for (const std::coroutine_handle<> waiter : *waiting)
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        waiting->clear();
    });
}

namespace {

struct CalendarWriteOver {
    std::shared_ptr<std::vector<std::coroutine_handle<>>> waiting;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const { waiting->push_back(waiter); }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<bool> AppViewModel::calendarWritesSettled(QString id)
{
    QPointer<AppViewModel> self(this);
    // Another write of the item may start while this waits (an edit's).
    // The awaiter is named: GCC 12 destroys a temporary made inside a
    // co_await twice, and this one holds a reference count.
    while (self && m_calendarWrites.contains(id)) {
        const CalendarWriteOver over{m_calendarWrites.value(id).waiting};
        co_await over;
    }
    co_return bool(self);
}

namespace {

std::optional<QString> failureOf(const std::function<void()>& work)
{
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& error) {
        return describeError(error);
    }
}

// Kept whole: the caller tells a full disk from other failures by it.
std::exception_ptr errorOf(const std::function<void()>& work)
{
    try {
        work();
        return nullptr;
    } catch (const std::exception&) {
        return std::current_exception();
    }
}

} // namespace

QCoro::Task<AppViewModel::EntryChangesDone> AppViewModel::changeCalendarEntries(
    std::vector<CalendarEntryChange> changes, const char* step, std::function<void()> then)
{
    if (changes.empty()) {
        // Nothing touches a calendar: what follows runs at once.
        EntryChangesDone done;
        if (then)
            done.thenError = errorOf(then);
        co_return done;
    }
    // The calendars' files and the desktop's service may take long, and the
    // interface thread never waits on them. What runs after the changes runs
    // in the same job, so that it is done whether or not anyone is still
    // there to hear the answer (an application closing waits for the pool's
    // jobs). Each step is named for a crash to cut at.
    auto work = [changes = std::move(changes), step, then = std::move(then)] {
        EntryChangesDone done;
        for (const CalendarEntryChange& change : changes) {
            if (const std::optional<QString> failure = failureOf(change.run))
                done.failures << *failure;
            else if (step)
                markStep(step);
        }
        if (then)
            done.thenError = errorOf(then);
        return done;
    };
    QFuture<EntryChangesDone> running = QtConcurrent::run(std::move(work));
    const EntryChangesDone done = co_await running;
    co_return done;
}

std::vector<CalendarEntryChange> AppViewModel::pendingRemovalChanges(const std::vector<PendingRemoval>& removals,
                                                                    std::shared_ptr<QStringList> removed) const
{
    std::vector<CalendarEntryChange> changes;
    for (const PendingRemoval& r : removals) {
        CalendarEntryChange change = r.event ? m_calendarSync->eventRemoval(r.identifier, r.recurring)
                                             : m_calendarSync->reminderRemoval(r.identifier);
        change.run = [run = std::move(change.run), removed, identifier = r.identifier] {
            run();
            removed->append(identifier);
        };
        changes.push_back(std::move(change));
    }
    return changes;
}

void AppViewModel::reportCalendarFailures(const QStringList& failures)
{
    for (const QString& failure : failures) {
        printLine(QStringLiteral("Sync error: ") + failure);
        setSyncWarning(QStringLiteral("Sync failed: ") + failure);
    }
}

std::shared_ptr<void> AppViewModel::leaveLists(const QString& id)
{
    ++m_leaving[id];
    QPointer<AppViewModel> self(this);
    return std::shared_ptr<void>(nullptr, [self, id](void*) {
        if (!self)
            return;
        const auto leaving = self->m_leaving.find(id);
        if (leaving != self->m_leaving.end() && --*leaving <= 0)
            self->m_leaving.erase(leaving);
    });
}

} // namespace kestrin
