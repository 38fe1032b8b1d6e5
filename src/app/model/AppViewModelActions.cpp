// What the user does to stored items from the screen: complete, edit,
// delete, discard the last command's items, add an item by hand.
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/Clock.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "foundation/Settings.h"
#include "foundation/StepMarks.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"
#include "platform/system/AutostartEntry.h"

#include <QCoreApplication>

#include <QCoroTimer>

#include <algorithm>

namespace kestrin {

namespace {

std::optional<int> readNumber(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> minutesOfDay(const QString& time)
{
    const QStringList pieces = time.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto h = readNumber(pieces[0]);
    const auto m = readNumber(pieces[1]);
    if (!h || !m)
        return std::nullopt;
    return *h * 60 + *m;
}

std::optional<HLVItem::Recurrence> recurrenceFrom(const std::optional<QString>& word)
{
    if (!word)
        return std::nullopt;
    return fromRawValue<HLVItem::Recurrence>(*word);
}

// The minutes from start to end on that day, as the clocks run; none when
// the day or a time does not read.
std::optional<qint64> minutesOnDay(const QString& date, int start, int end)
{
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || start < 0 || start >= 1440 || end < 0 || end >= 1440)
        return std::nullopt;
    const QDateTime from = Clock::wallTime(day, QTime(start / 60, start % 60));
    const QDateTime to = Clock::wallTime(end <= start ? day.addDays(1) : day, QTime(end / 60, end % 60));
    if (!from.isValid() || !to.isValid() || to <= from)
        return std::nullopt;
    return from.secsTo(to) / 60;
}

} // namespace

std::optional<QString> AppViewModel::computeDuration(const QString& start, const QString& end,
                                                     const std::optional<QString>& date)
{
    const auto s = minutesOfDay(start);
    const auto e = minutesOfDay(end);
    if (!s || !e)
        return std::nullopt;
    int d = *e - *s;
    if (d <= 0)
        d += 1440;
    if (date)
        d = int(minutesOnDay(*date, *s, *e).value_or(d));
    const int hours = d / 60;
    const int minutes = d % 60;
    if (minutes == 0)
        return QString::number(hours) + u'h';
    if (hours != 0)
        return QString::number(hours) + u'h' + QString::number(minutes) + u'm';
    return QString::number(minutes) + u'm';
}

void AppViewModel::completeItem(const QString& id)
{
    if (!openStore()) {
        showStoreFailure(storeUnavailableText());
        return;
    }
    runComplete(id);
}

QCoro::Task<> AppViewModel::runComplete(QString id)
{
    QPointer<AppViewModel> self(this);
    // A todo whose entry is still being written is completed once the
    // write has stored its identifier, so that the entry is completed too.
    // It leaves the open items meanwhile.
    std::shared_ptr<void> leaving;
    if (m_calendarWrites.contains(id)) {
        leaving = leaveLists(id);
        loadItems();
    }
    const bool alive = co_await calendarWritesSettled(id);
    if (!alive || !m_repository)
        co_return;
    // The item is completed first: a crash before its todo and notification
    // follow leaves a completed item whose open todo and leftover request the
    // next start finishes, never an item that is open here and done there.
    std::optional<HLVItem> item;
    try {
        item = m_repository->fetchItem(id);
        m_repository->complete(id);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to complete item: ") + describeError(error));
        showStoreFailure(storeFailureText(QStringLiteral("Complete"), error));
        leaving.reset();
        loadItems();
        co_return;
    }
    markStep("complete: item completed");
    // Shown done at once; the todo in the calendar follows, on a worker when
    // the desktop's service holds it, and a later action on the item (a
    // delete) waits for it.
    leaving.reset();
    loadItems();
    if (!item)
        co_return;
    std::shared_ptr<void> writing;
    if (item->ekReminderIdentifier) {
        std::vector<CalendarEntryChange> completion{m_calendarSync->reminderCompletion(*item->ekReminderIdentifier)};
        writing = beginCalendarWrite(id);
        QCoro::Task<EntryChangesDone> changing = changeCalendarEntries(std::move(completion), "complete: reminder completed");
        const EntryChangesDone done = co_await changing;
        if (!self)
            co_return;
        reportCalendarFailures(done.failures);
    }
    if (item->notificationIdentifier) {
        m_notificationScheduler->cancel(*item->notificationIdentifier);
        markStep("complete: notification cancelled");
    }
}

void AppViewModel::deleteItem(const QString& id)
{
    if (!openStore()) {
        showStoreFailure(storeUnavailableText());
        return;
    }
    runDelete(id, true);
}

QCoro::Task<> AppViewModel::runDelete(QString id, bool byUser)
{
    QPointer<AppViewModel> self(this);
    // An item whose entry is still being written goes once the write has
    // stored its identifier: going now would leave that entry to nobody. It
    // leaves the lists meanwhile.
    std::shared_ptr<void> leaving;
    if (byUser && m_calendarWrites.contains(id)) {
        leaving = leaveLists(id);
        loadItems();
    }
    const bool alive = co_await calendarWritesSettled(id);
    if (!alive || !m_repository)
        co_return;
    // A step the store refused ends the delete there, the item back in the
    // lists.
    const auto failed = [&](const std::exception& error) {
        printLine(QStringLiteral("Failed to delete item: ") + describeError(error));
        leaving.reset();
        if (byUser) {
            showStoreFailure(storeFailureText(QStringLiteral("Delete"), error));
            loadItems();
        }
    };
    // Calendar entries first, then the item, then its notifications: a crash
    // between leaves either an item written down as being deleted (the next
    // start finishes the delete) or requests of an item that is gone
    // (dropped at the next start), never an entry nobody owns.
    std::optional<HLVItem> item;
    try {
        item = m_repository->fetchItem(id);
    } catch (const std::exception& error) {
        failed(error);
        co_return;
    }
    // The delete is written down before its first step, so that the next
    // start finishes a delete cut short instead of taking the missing entry
    // for one the user deleted in the desktop's calendar, and removes an
    // entry that could not be removed now. Each entry's note goes once the
    // entry is gone, with the item.
    std::vector<PendingRemoval> intents;
    if (item) {
        const bool recurring = item->recurrence.has_value();
        if (item->ekEventIdentifier)
            intents.push_back({*item->ekEventIdentifier, id, true, recurring, true});
        if (item->ekReminderIdentifier)
            intents.push_back({*item->ekReminderIdentifier, id, false, false, true});
    }
    if (!intents.empty()) {
        try {
            m_repository->recordPendingRemovals(intents);
        } catch (const std::exception& error) {
            failed(error);
            co_return;
        }
        markStep("delete: removal recorded");
    }
    const auto removed = std::make_shared<QStringList>();
    std::vector<CalendarEntryChange> removals = pendingRemovalChanges(intents, removed);
    // Entries are removed on a worker; the item leaves the lists without
    // waiting, and a later action on it waits.
    std::shared_ptr<void> writing;
    if (!removals.empty()) {
        writing = beginCalendarWrite(id);
        if (byUser && !leaving) {
            leaving = leaveLists(id);
            loadItems();
        }
    }
    // The item goes in the same run as its entries, after them, whether they
    // went or not (an entry that could not be removed stays written down and
    // goes at a later start; an item the user cannot delete would be worse),
    // and whether or not this model is still there to hear the answer: an
    // application closing meanwhile still finishes the delete.
    const ItemRepository repository = *m_repository;
    std::function<void()> deleteStored = [repository, id, removed] { repository.finishDelete(id, *removed); };
    QCoro::Task<EntryChangesDone> changing =
        changeCalendarEntries(std::move(removals), "delete: calendar entry removed", std::move(deleteStored));
    const EntryChangesDone done = co_await changing;
    if (!self)
        co_return;
    if (byUser)
        reportCalendarFailures(done.failures);
    if (done.thenError) {
        try {
            std::rethrow_exception(done.thenError);
        } catch (const std::exception& error) {
            failed(error);
        }
        co_return;
    }
    markStep("delete: item deleted");
    if (item && item->notificationIdentifier) {
        m_notificationScheduler->cancel(*item->notificationIdentifier);
        markStep("delete: notification cancelled");
    }
    leaving.reset();
    if (byUser)
        loadItems();
}

void AppViewModel::updateItem(const QString& id, const QString& title, const std::optional<QString>& date,
                              const std::optional<QString>& time, const std::optional<QString>& endTime,
                              const std::optional<QString>& recurrence)
{
    if (!openStore()) {
        showStoreFailure(storeUnavailableText());
        return;
    }
    HLVItem previous;
    HLVItem item;
    try {
        const std::optional<HLVItem> stored = m_repository->fetchItem(id);
        if (!stored)
            return;
        previous = *stored;
        item = *stored;
        item.title = title;
        item.date = date;
        item.time = time;
        item.endTime = endTime;
        // A duration goes only with an end the edit removed: a todo or an
        // item stored with a length but no end keeps it through any edit.
        if (time && endTime)
            item.duration = computeDuration(*time, *endTime, date);
        else if (!endTime && previous.endTime)
            item.duration.reset();
        item.recurrence = recurrenceFrom(recurrence);
        m_repository->update(item);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to update item: ") + describeError(error));
        showStoreFailure(storeFailureText(QStringLiteral("Edit"), error));
        return;
    }
    markStep("edit: item stored");

    // The command card follows an edit of an item the current command saved.
    const qsizetype saved = m_lastSavedItemIds.indexOf(id);
    const qsizetype position = saved >= 0 && saved < m_lastSavedItemEntries.size() ? m_lastSavedItemEntries[saved] : -1;
    if (m_lastProcessedResult && position >= 0) {
        ProcessedResult result = *m_lastProcessedResult;
        ProcessedResult* entry = nullptr;
        if (result.items) {
            if (size_t(position) < result.items->size())
                entry = &(*result.items)[size_t(position)];
        } else {
            entry = &result;
        }
        if (entry) {
            entry->title = title;
            entry->date = date;
            entry->time = time;
            entry->endTime = endTime;
            entry->recurrence = recurrence;
            setLastProcessedResult(result);
        }
    }

    if (isSyncOn())
        resyncEditedItem(id);
    loadItems();
}

QCoro::Task<> AppViewModel::resyncEditedItem(QString id)
{
    QPointer<AppViewModel> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // An earlier write of the item must have stored its identifier before
    // this one reads what it replaces.
    if (!self)
        co_return;
    const bool alive = co_await calendarWritesSettled(id);
    if (!alive || !m_repository)
        co_return;
    // The new entries are written (and their identifiers stored) before the
    // old ones go, so that a crash at any point leaves the edited item with
    // an entry: at worst a second one of its own, which the next start
    // removes.
    m_calendarSync->refreshStore();
    std::optional<HLVItem> fresh;
    try {
        fresh = m_repository->fetchItem(id);
    } catch (const std::exception&) {
        co_return;
    }
    if (!fresh)
        co_return;
    // What the item holds right before this sync writes: another edit's
    // re-sync may have replaced the entries since this edit was stored.
    const HLVItem previous = *fresh;
    // The old entries go as soon as the new ones are linked, before the sync
    // waits for the notification queue: a delete or a crash during that
    // wait must not find an old entry only this task knew of.
    std::function<QCoro::Task<>()> replacing = [this, previous, id] { return replaceOldEntries(id, previous); };
    QCoro::Task<bool> syncing = syncToExternalServices(*fresh, std::move(replacing));
    co_await syncing;
    if (!self || !m_repository)
        co_return;
    std::optional<HLVItem> now;
    try {
        now = m_repository->fetchItem(id);
    } catch (const std::exception&) {
        co_return;
    }
    if (!now) {
        // Deleted meanwhile: its requests go with it.
        if (previous.notificationIdentifier)
            m_notificationScheduler->cancel(*previous.notificationIdentifier);
        co_return;
    }

    // The sync replaced the requests the edited item asks for; the old ones
    // it no longer asks for (weekday requests after a change of repeat, a
    // snooze) go now, and all of them when it asks for none any more.
    if (previous.notificationIdentifier) {
        if (now->notificationIdentifier && now->type == HLVItem::ItemType::reminder
            && m_notificationScheduler->isScheduled(*now)) {
            m_notificationScheduler->cancelAllBut(*now);
        } else {
            m_notificationScheduler->cancel(*previous.notificationIdentifier);
            try {
                now->notificationIdentifier.reset();
                m_repository->update(*now);
            } catch (const std::exception&) {
            }
        }
        markStep("edit: old notifications removed");
    }
}

QCoro::Task<> AppViewModel::replaceOldEntries(QString id, HLVItem previous)
{
    QPointer<AppViewModel> self(this);
    std::optional<HLVItem> now;
    try {
        now = m_repository->fetchItem(id);
    } catch (const std::exception&) {
        co_return;
    }
    if (!now)
        co_return;
    // An old entry goes whole, with every occurrence: removing one
    // occurrence would leave a repeating series behind. The new entry, which
    // says what the item says, stays whatever becomes of the old one: an old
    // one that cannot be removed now is written down and removed at the next
    // start. Entries in the desktop's service change on a worker, while the
    // edit's write still counts as under way.
    std::vector<PendingRemoval> old;
    if (previous.ekEventIdentifier && now->ekEventIdentifier != previous.ekEventIdentifier)
        old.push_back({*previous.ekEventIdentifier, id, true, true, false});
    if (previous.ekReminderIdentifier && now->ekReminderIdentifier != previous.ekReminderIdentifier)
        old.push_back({*previous.ekReminderIdentifier, id, false, false, false});
    if (old.empty())
        co_return;
    try {
        m_repository->recordPendingRemovals(old);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to remove calendar entry: ") + describeError(error));
    }
    const auto removed = std::make_shared<QStringList>();
    std::vector<CalendarEntryChange> removals = pendingRemovalChanges(old, removed);
    QCoro::Task<EntryChangesDone> removing = changeCalendarEntries(std::move(removals), "edit: old calendar entry removed");
    const EntryChangesDone done = co_await removing;
    if (!self || !m_repository)
        co_return;
    try {
        m_repository->dropPendingRemovals(*removed);
    } catch (const std::exception&) {
    }
    if (!done.failures.isEmpty())
        printLine(QStringLiteral("Failed to remove calendar entry: ") + done.failures.front());
}

void AppViewModel::discardLastItems()
{
    for (const QString& id : QStringList(m_lastSavedItemIds))
        deleteItem(id);
    setLastSavedItemIds({});
    setLastProcessedResult(std::nullopt);
    setLastIntent(std::nullopt);
    setLastTranscription(QString());
    setLastInputTime(std::nullopt);
}

void AppViewModel::addItemManually(const QString& type, const QString& title, const std::optional<QString>& date,
                                   const std::optional<QString>& time, const std::optional<QString>& endTime,
                                   const std::optional<QString>& recurrence)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!openStore()) {
        showStoreFailure(storeUnavailableText());
        return;
    }
    HLVItem item;
    item.id = HLVItem::newIdentifier();
    if (type == QLatin1String("todo"))
        item.type = HLVItem::ItemType::todo;
    else if (type == QLatin1String("reminder"))
        item.type = HLVItem::ItemType::reminder;
    else
        item.type = HLVItem::ItemType::event;
    item.title = trimmed;
    item.date = date;
    item.time = time;
    item.endTime = endTime;
    item.duration = (time && endTime) ? computeDuration(*time, *endTime, date) : std::nullopt;
    item.originalInput = QStringLiteral("[manual]");
    item.recurrence = recurrenceFrom(recurrence);
    item.createdAt = Clock::now();
    item.updatedAt = item.createdAt;
    runAddedItem(std::move(item));
}

QCoro::Task<> AppViewModel::runAddedItem(HLVItem item)
{
    QPointer<AppViewModel> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    const ItemOutcome outcome = co_await saveAndSync(item);
    if (!self)
        co_return;
    loadItems();
    // A command under way (the microphone open, a transcript being read)
    // keeps its state: the added item shows in the lists, and the running
    // command reports its own result.
    using C = PipelineState::Case;
    const C state = m_pipelineState.kind();
    if (state != C::idle && state != C::done && state != C::error)
        co_return;
    setPipelineState(outcome.succeeded ? PipelineState::done(outcome.message) : PipelineState::error(outcome.message));
    resetStateAfterDelay();
}

bool AppViewModel::readLaunchAtLogin()
{
    const bool enabled = AutostartEntry::isEnabled();
    if (Settings::instance().boolValue(launchAtLoginKey, false) != enabled)
        Settings::instance().setValue(launchAtLoginKey, enabled);
    return enabled;
}

bool AppViewModel::setLaunchAtLogin(bool enabled)
{
    try {
        if (enabled)
            AutostartEntry::enable(QCoreApplication::applicationFilePath());
        else
            AutostartEntry::disable();
    } catch (const KestrinError& error) {
        printLine(QStringLiteral("Launch at login error: ") + error.description());
    }
    return readLaunchAtLogin();
}

} // namespace kestrin
