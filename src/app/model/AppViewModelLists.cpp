// The published item lists: today's items, the upcoming ones, what was done
// this week, and the few next items of the compact overlay.
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/Clock.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "foundation/Settings.h"
#include "core/models/RecurrenceHelper.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"

#include <QLocale>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

namespace kestrin {

namespace {

int todayRank(const HLVItemDisplay& d, bool compact)
{
    const bool todo = d.type == QLatin1String("todo");
    if (!compact) {
        if (todo && !d.isOverdue && !d.isEvergreen)
            return 0;
        if (todo && d.isEvergreen)
            return 1;
        if (todo && d.isOverdue)
            return 2;
        if (d.type == QLatin1String("event"))
            return 3;
        if (d.type == QLatin1String("reminder"))
            return d.isEvergreen ? 5 : 4;
        return 6;
    }
    if (todo && d.isEvergreen)
        return 6;
    if (d.isEvergreen)
        return 7;
    if (todo)
        return d.isOverdue ? 1 : 0;
    if (d.type == QLatin1String("event"))
        return 2;
    if (d.type == QLatin1String("reminder"))
        return 3;
    return 4;
}

// The records in the order of their sorted keys. Sorting small keys and
// moving each record once is cheaper than sorting the records themselves.
template <typename Key> HLVItemDisplayList inKeyOrder(HLVItemDisplayList records, const std::vector<Key>& keys)
{
    HLVItemDisplayList ordered;
    ordered.reserve(records.size());
    for (const Key& key : keys)
        ordered.append(std::move(records[key.index]));
    return ordered;
}

// One read's items as the records of the lists they go to, made on the thread
// that read them while they are at hand. Upcoming items that recur today
// belong to today's list instead, which is known only once every list is
// read: the positions of the upcoming records that repeat are kept for that.
struct ListsOfRead {
    HLVItemDisplayList today;
    HLVItemDisplayList undated;
    HLVItemDisplayList overdue;
    HLVItemDisplayList upcoming;
    std::vector<qsizetype> upcomingRepeating;
    std::exception_ptr error;
};

enum class ListOf { none, today, undated, overdue, upcoming };

// Undated events and past items that repeat go to none of these lists.
ListOf listOf(const HLVItem& item, const QString& today)
{
    if (!item.date)
        return item.type == HLVItem::ItemType::event ? ListOf::none : ListOf::undated;
    if (*item.date == today)
        return ListOf::today;
    if (*item.date < today)
        return item.type == HLVItem::ItemType::todo && !item.recurrence ? ListOf::overdue : ListOf::none;
    return ListOf::upcoming;
}

template <typename Read> ListsOfRead readLists(Read read, const QString& today)
{
    ListsOfRead lists;
    try {
        std::vector<HLVItem> items = read();
        std::vector<ListOf> destinations;
        destinations.reserve(items.size());
        qsizetype counts[5] = {};
        for (const HLVItem& item : items) {
            destinations.push_back(listOf(item, today));
            ++counts[int(destinations.back())];
        }
        lists.today.reserve(counts[int(ListOf::today)]);
        lists.undated.reserve(counts[int(ListOf::undated)]);
        lists.overdue.reserve(counts[int(ListOf::overdue)]);
        lists.upcoming.reserve(counts[int(ListOf::upcoming)]);
        for (size_t i = 0; i < items.size(); ++i) {
            HLVItem& item = items[i];
            switch (destinations[i]) {
            case ListOf::none:
                break;
            case ListOf::today:
                lists.today.emplaceBack(std::move(item));
                break;
            case ListOf::undated:
                lists.undated.emplaceBack(std::move(item), false, true);
                break;
            case ListOf::overdue:
                lists.overdue.emplaceBack(std::move(item), true, false);
                break;
            case ListOf::upcoming:
                if (item.recurrence)
                    lists.upcomingRepeating.push_back(lists.upcoming.size());
                lists.upcoming.emplaceBack(std::move(item));
                break;
            }
        }
    } catch (...) {
        lists.error = std::current_exception();
    }
    return lists;
}

// The records of the items done this week (completions, then past events),
// latest day first and undated ones last.
struct DoneList {
    HLVItemDisplayList records;
    std::exception_ptr error;
};

template <typename ReadCompleted, typename ReadPastEvents>
DoneList readDoneList(ReadCompleted readCompleted, ReadPastEvents readPastEvents)
{
    DoneList done;
    try {
        std::vector<HLVItem> completed = readCompleted();
        std::vector<HLVItem> pastEvents = readPastEvents();
        HLVItemDisplayList records;
        records.reserve(qsizetype(completed.size() + pastEvents.size()));
        for (HLVItem& item : completed)
            records.emplaceBack(std::move(item));
        for (HLVItem& item : pastEvents)
            records.emplaceBack(std::move(item));
        static const QString noDay = QStringLiteral("0000-00-00");
        struct DayKey {
            const QString* day;
            qsizetype index;
        };
        std::vector<DayKey> keys;
        keys.reserve(size_t(records.size()));
        for (qsizetype i = 0; i < records.size(); ++i)
            keys.push_back({records[i].rawDate ? &*records[i].rawDate : &noDay, i});
        std::stable_sort(keys.begin(), keys.end(), [](const DayKey& a, const DayKey& b) { return *a.day > *b.day; });
        done.records = inKeyOrder(std::move(records), keys);
    } catch (...) {
        done.error = std::current_exception();
    }
    return done;
}

// The lists read on the model's threads.
struct ListReads {
    QFuture<ListsOfRead> events;
    QFuture<ListsOfRead> todos;
    QFuture<ListsOfRead> reminders;

    void waitForFinished()
    {
        for (QFuture<ListsOfRead>* read : {&events, &todos, &reminders})
            if (read->isValid())
                read->waitForFinished();
    }
};

// The reads use the rebuild's own locals: whatever way the rebuild is left,
// they are over first.
struct ReadsOverOnExit {
    ListReads& reads;
    ~ReadsOverOnExit() { reads.waitForFinished(); }
};

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return describeError(thrown);
    }
}

} // namespace

QString AppViewModel::dateString(const QDateTime& moment)
{
    return Clock::toLocal(moment).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString AppViewModel::todayString()
{
    return dateString(Clock::now());
}

bool AppViewModel::matchesRecurrencePattern(const HLVItem& item, const QString& today) const
{
    if (!item.recurrence)
        return false;
    // A series counts only from its first day on. An occurrence of today
    // keeps its day until the day is over (see advanceRecurringDates), so a
    // later day is never today's.
    if (item.date && *item.date > today)
        return false;
    return RecurrenceHelper::matchesDate(*item.recurrence, item.date, today);
}

// Thousands of records made on other threads are slow to free here: the lists
// replaced are let go on a reader thread, behind any read waiting for one.
void AppViewModel::retire(HLVItemDisplayList&& replaced)
{
    m_listReaders.start([records = std::move(replaced)]() mutable { records = {}; }, -1);
}

void AppViewModel::loadItems()
{
    if (!m_repository)
        return;
    const QDateTime now = Clock::now();
    const QString today = dateString(now);

    // The store gives every read a connection of its own: the three long
    // lists are read side by side on the model's threads, each making its
    // records where it read them, while the rest is done here. The outcomes
    // are taken in the order of the reads: the first failure ends the rebuild
    // as it would have ended a read in turn.
    const ItemRepository& store = *m_repository;
    const auto startReads = [&] {
        const auto read = [&](auto fetch) {
            return QtConcurrent::run(&m_listReaders, [&, fetch] { return readLists(fetch, today); });
        };
        return ListReads{read([&] { return store.fetchUpcomingEvents(today); }),
                         read([&] { return store.fetchActiveTodos(); }),
                         read([&] { return store.fetchActiveReminders(); })};
    };
    // The reads start while the advance runs: mostly it moves nothing, and
    // they stand. When it moved an item, or stopped short, they may have
    // seen the old days and are made again.
    ListReads reads = startReads();
    const ReadsOverOnExit readsOver{reads};
    std::optional<AdvancedRecurring> advanced;
    if (!m_isAdvancingRecurring) {
        m_isAdvancingRecurring = true;
        advanced = advanceRecurringDates();
        m_isAdvancingRecurring = false;
        if (!advanced || advanced->moved > 0) {
            reads.waitForFinished();
            reads = startReads();
        }
    }

    // The advance has just read the recurring items and applied its own
    // changes to them; only when it stopped short are they read again.
    std::vector<HLVItem> recurring;
    std::exception_ptr recurringError;
    if (advanced) {
        recurring = std::move(advanced->items);
    } else {
        try {
            recurring = store.fetchActiveRecurring();
        } catch (...) {
            recurringError = std::current_exception();
        }
    }
    QSet<QString> recurringToday;
    std::vector<HLVItem*> recurringTodayItems;
    for (HLVItem& item : recurring) {
        if (item.date != today && matchesRecurrencePattern(item, today)) {
            recurringToday.insert(item.id);
            recurringTodayItems.push_back(&item);
        }
    }

    const QDateTime weekAgo = now.addDays(-7);
    DoneList done = readDoneList([&] { return store.fetchRecentlyCompleted(weekAgo); },
                                 [&] { return store.fetchPastEvents(today, dateString(weekAgo)); });

    ListsOfRead events = reads.events.takeResult();
    ListsOfRead todos = reads.todos.takeResult();
    ListsOfRead reminders = reads.reminders.takeResult();
    for (const std::exception_ptr& error : {events.error, todos.error, reminders.error, recurringError}) {
        if (error) {
            printLine(QStringLiteral("Failed to load items: ") + describe(error));
            return;
        }
    }

    // An undated recurring todo or reminder is both undated and recurring
    // today; it is listed once, among the undated items. No other item can
    // meet two of today's groups.
    QSet<QString> listedUndated;
    for (const HLVItemDisplayList* undated : {&todos.undated, &reminders.undated})
        for (const HLVItemDisplay& record : *undated)
            if (record.recurrence)
                listedUndated.insert(record.id);
    HLVItemDisplayList recurringGroup;
    for (HLVItem* item : recurringTodayItems) {
        if (!listedUndated.contains(item->id)) {
            // Listed for today's occurrence, shown as today's; the stored
            // day is left as it is.
            recurringGroup.emplaceBack(std::move(*item));
            recurringGroup.back().occurrenceDate = today;
        }
    }

    // Today's groups in their order: todos of today, undated and overdue
    // todos, events of today, reminders of today, undated reminders, and the
    // items that recur today.
    HLVItemDisplayList* const todayGroups[] = {&todos.today,     &todos.undated,       &todos.overdue, &events.today,
                                               &reminders.today, &reminders.undated, &recurringGroup};
    qsizetype todayCount = 0;
    for (const HLVItemDisplayList* group : todayGroups)
        todayCount += group->size();
    HLVItemDisplayList joined;
    joined.reserve(todayCount);
    for (HLVItemDisplayList* group : todayGroups)
        for (HLVItemDisplay& record : *group)
            joined.append(std::move(record));

    const bool compact = Settings::instance().boolValue(QStringLiteral("compactOverlay"), false);
    static const QString noTime = QStringLiteral("99:99");
    struct TodayKey {
        int rank;
        const QString* time;
        qsizetype index;
    };
    std::vector<TodayKey> todayKeys;
    todayKeys.reserve(size_t(joined.size()));
    for (qsizetype i = 0; i < joined.size(); ++i)
        todayKeys.push_back({todayRank(joined[i], compact), joined[i].rawTime ? &*joined[i].rawTime : &noTime, i});
    std::stable_sort(todayKeys.begin(), todayKeys.end(), [](const TodayKey& a, const TodayKey& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return *a.time < *b.time;
    });
    // Items on their way out are not shown while the calendar catches up.
    const auto shown = [this](HLVItemDisplayList&& list) {
        if (!m_leaving.isEmpty())
            list.removeIf([this](const HLVItemDisplay& record) { return m_leaving.contains(record.id); });
        noteSilentReminders(list);
        return std::move(list);
    };
    retire(std::exchange(m_todayItems, shown(inKeyOrder(std::move(joined), todayKeys))));
    emit todayItemsChanged();

    const auto upcoming = [&](ListsOfRead& lists) {
        if (recurringToday.isEmpty() || lists.upcomingRepeating.empty())
            return std::move(lists.upcoming);
        std::vector<bool> recursToday(size_t(lists.upcoming.size()), false);
        for (qsizetype position : lists.upcomingRepeating)
            recursToday[size_t(position)] = recurringToday.contains(lists.upcoming[position].id);
        HLVItemDisplayList kept;
        kept.reserve(lists.upcoming.size());
        for (qsizetype i = 0; i < lists.upcoming.size(); ++i)
            if (!recursToday[size_t(i)])
                kept.append(std::move(lists.upcoming[i]));
        return kept;
    };
    retire(std::exchange(m_upcomingEvents, shown(upcoming(events))));
    emit upcomingEventsChanged();
    retire(std::exchange(m_upcomingTodos, shown(upcoming(todos))));
    emit upcomingTodosChanged();
    retire(std::exchange(m_upcomingReminders, shown(upcoming(reminders))));
    emit upcomingRemindersChanged();

    if (done.error) {
        printLine(QStringLiteral("Failed to load items: ") + describe(done.error));
        return;
    }
    retire(std::exchange(m_doneThisWeek, shown(std::move(done.records))));
    emit doneThisWeekChanged();
}

void AppViewModel::noteSilentReminders(HLVItemDisplayList& list)
{
    std::optional<bool> server; // asked over the bus once, when needed
    for (HLVItemDisplay& record : list) {
        record.notificationNote.reset();
        if (record.type != QLatin1String("reminder") || record.notificationScheduled
            || record.status != QLatin1String("active"))
            continue;
        HLVItem item;
        item.id = record.id;
        item.type = HLVItem::ItemType::reminder;
        item.date = record.rawDate;
        item.time = record.rawTime;
        if (record.recurrence)
            item.recurrence = fromRawValue<HLVItem::Recurrence>(*record.recurrence);
        if (!isSyncOn())
            record.notificationNote = QStringLiteral("Will not ring: sync to Calendar & Reminders is off");
        else if (!m_calendarSync->hasReminderAccess())
            record.notificationNote = QStringLiteral("Will not ring: Reminders access needed for sync");
        else if (!notificationAuthorized())
            record.notificationNote = QStringLiteral("Will not ring: notifications are not allowed");
        else if (m_notificationScheduler->timeHasPassed(item))
            record.notificationNote = QStringLiteral("Will not ring: its time has passed");
        else if (!(server ? *server : *(server = m_notificationScheduler->hasServer())))
            record.notificationNote = QStringLiteral("Will ring once a notification server is running");
        else
            record.notificationNote = QStringLiteral("Will not ring: its notification could not be set");
    }
}

HLVItemDisplayList AppViewModel::nextItems() const
{
    const QDateTime now = Clock::now();
    const QString today = dateString(now);
    HLVItemDisplayList list;
    for (const HLVItemDisplay& d : m_todayItems) {
        if (d.shownDate() && *d.shownDate() < today)
            continue;
        if (d.isPastToday(now))
            continue;
        list.append(d);
    }
    list.append(m_upcomingEvents);
    list.append(m_upcomingTodos);
    list.append(m_upcomingReminders);
    static const QString noDay = QStringLiteral("9999-99-99");
    static const QString noTime = QStringLiteral("99:99");
    std::stable_sort(list.begin(), list.end(), [](const HLVItemDisplay& a, const HLVItemDisplay& b) {
        const QString& da = a.shownDate() ? *a.shownDate() : noDay;
        const QString& db = b.shownDate() ? *b.shownDate() : noDay;
        if (da != db)
            return da < db;
        return a.rawTime.value_or(noTime) < b.rawTime.value_or(noTime);
    });
    if (list.size() > 3)
        list.resize(3);
    return list;
}

std::optional<AppViewModel::AdvancedRecurring> AppViewModel::advanceRecurringDates()
{
    if (!m_repository)
        return std::nullopt;
    const QString today = todayString();
    const QDateTime now = Clock::now();
    long count = 0;
    std::vector<HLVItem> recurring;
    try {
        recurring = m_repository->fetchActiveRecurring();
        for (HLVItem& item : recurring) {
            if (!item.date)
                continue;
            // An occurrence of today stays on today's day, over or not, until
            // the day is over: whether the item is today's is then read from
            // what is stored, the same before and after a restart.
            if (*item.date >= today)
                continue;
            if (!RecurrenceHelper::isOccurrencePast(item.date, item.time, item.endTime, today, now))
                continue;
            const std::optional<QString> next = RecurrenceHelper::nextOccurrence(item.recurrence, *item.date, today);
            if (!next || *next == *item.date)
                continue;
            HLVItem moved = item;
            moved.date = *next;
            item = m_repository->update(moved);
            ++count;
        }
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to advance recurring dates: ") + describeError(error));
        return std::nullopt;
    }
    if (count > 0)
        qCInfo(lcPipeline, "Advanced %ld recurring item(s) to next occurrence", count);
    return AdvancedRecurring{std::move(recurring), count};
}

void AppViewModel::cleanupExpiredItems()
{
    if (!m_repository)
        return;
    const QDateTime cutoff = Clock::now().addDays(-cleanupTTLDays);
    if (!cutoff.isValid())
        return;
    try {
        const std::vector<HLVItem> expired = m_repository->fetchExpiredItems(cutoff);
        if (expired.empty())
            return;
        for (const HLVItem& item : expired) {
            // One with a calendar write under way waits for the next clean-up.
            if (m_calendarWrites.contains(item.id))
                continue;
            // As a delete: the entries, then the item, then its requests. The
            // item goes anyway; a stray calendar entry is the lesser harm.
            // Entries go on a worker; expired items are on no list, so the
            // lists need not wait for them.
            runDelete(item.id, false);
        }
        qCInfo(lcPipeline, "TTL cleanup: purged %ld expired items", long(expired.size()));
    } catch (const std::exception& error) {
        printLine(QStringLiteral("TTL cleanup failed: ") + describeError(error));
        return;
    }
    loadItems();
}

} // namespace kestrin
