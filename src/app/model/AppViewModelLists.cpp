// The published item lists: today's items, the upcoming ones, what was done
// this week, and the few next items of the compact overlay.
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "core/foundation/Clock.h"
#include "core/foundation/Logging.h"
#include "core/foundation/Settings.h"
#include "core/models/RecurrenceHelper.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"

#include <QLocale>

#include <algorithm>

namespace kestrin {

namespace {

QString describe(const std::exception& error)
{
    if (const auto* k = dynamic_cast<const KestrinError*>(&error))
        return k->description();
    return QString::fromUtf8(error.what());
}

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
    // A series counts only from its first day on. The one exception is an
    // item this process moved on past today's occurrence: that occurrence
    // still belongs to today.
    if (item.date && *item.date > today && !(m_advancedDay == today && m_advancedToday.contains(item.id)))
        return false;
    return RecurrenceHelper::matchesDate(*item.recurrence, item.date, today);
}

void AppViewModel::loadItems()
{
    if (!m_repository)
        return;
    std::optional<std::vector<HLVItem>> advancedRecurring;
    if (!m_isAdvancingRecurring) {
        m_isAdvancingRecurring = true;
        advancedRecurring = advanceRecurringDates();
        m_isAdvancingRecurring = false;
    }
    const QString today = todayString();
    std::vector<HLVItem> events;
    std::vector<HLVItem> todos;
    std::vector<HLVItem> reminders;
    std::vector<HLVItem> recurring;
    try {
        events = m_repository->fetchUpcomingEvents(today);
        todos = m_repository->fetchActiveTodos();
        reminders = m_repository->fetchActiveReminders();
        // The advance has just read the recurring items and applied its own
        // changes to them; only when it stopped short are they read again.
        recurring = advancedRecurring ? std::move(*advancedRecurring) : m_repository->fetchActiveRecurring();
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to load items: ") + describe(error));
        return;
    }

    QSet<QString> recurringToday;
    std::vector<HLVItem*> recurringGroup;
    for (HLVItem& item : recurring) {
        if (item.date == today)
            continue;
        if (matchesRecurrencePattern(item, today)) {
            recurringToday.insert(item.id);
            recurringGroup.push_back(&item);
        }
    }
    const auto isRecurringToday = [&](const HLVItem& item) {
        return item.recurrence && recurringToday.contains(item.id);
    };

    // Every fetched item goes to one list at most, so its record can take the
    // item's texts rather than share them. Items are sorted into their groups
    // first: a record is made only once nothing reads the item any more.
    std::vector<HLVItem*> todayTodos, undatedTodos, overdueTodos, upcomingTodos;
    for (HLVItem& t : todos) {
        if (!t.date)
            undatedTodos.push_back(&t);
        else if (*t.date == today)
            todayTodos.push_back(&t);
        else if (*t.date < today) {
            if (!t.recurrence)
                overdueTodos.push_back(&t);
        } else if (!isRecurringToday(t))
            upcomingTodos.push_back(&t);
    }
    std::vector<HLVItem*> todayEvents, upcomingEvents;
    for (HLVItem& e : events) {
        if (e.date == today)
            todayEvents.push_back(&e);
        else if (e.date && *e.date > today && !isRecurringToday(e))
            upcomingEvents.push_back(&e);
    }
    std::vector<HLVItem*> todayReminders, undatedReminders, upcomingReminders;
    for (HLVItem& r : reminders) {
        if (!r.date)
            undatedReminders.push_back(&r);
        else if (*r.date == today)
            todayReminders.push_back(&r);
        else if (*r.date > today && !isRecurringToday(r))
            upcomingReminders.push_back(&r);
    }

    // An undated recurring todo or reminder is both undated and recurring
    // today; it is listed once, among the undated items. No other item can
    // meet two of today's groups.
    QSet<QString> listedUndated;
    for (const auto* group : {&undatedTodos, &undatedReminders})
        for (const HLVItem* item : *group)
            if (item->recurrence)
                listedUndated.insert(item->id);

    struct Group {
        const std::vector<HLVItem*>& items;
        bool overdue;
        bool evergreen;
    };
    const Group todayGroups[] = {
        {todayTodos, false, false},     {undatedTodos, false, true}, {overdueTodos, true, false},
        {todayEvents, false, false},    {todayReminders, false, false}, {undatedReminders, false, true},
        {recurringGroup, false, false},
    };
    qsizetype todayCount = 0;
    for (const Group& group : todayGroups)
        todayCount += qsizetype(group.items.size());
    HLVItemDisplayList joined;
    joined.reserve(todayCount);
    for (const Group& group : todayGroups) {
        for (HLVItem* item : group.items) {
            if (&group.items == &recurringGroup && listedUndated.contains(item->id))
                continue;
            joined.emplaceBack(std::move(*item), group.overdue, group.evergreen);
        }
    }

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
    m_todayItems = inKeyOrder(std::move(joined), todayKeys);
    emit todayItemsChanged();

    const auto records = [](const std::vector<HLVItem*>& items) {
        HLVItemDisplayList list;
        list.reserve(qsizetype(items.size()));
        for (HLVItem* item : items)
            list.emplaceBack(std::move(*item));
        return list;
    };
    m_upcomingEvents = records(upcomingEvents);
    emit upcomingEventsChanged();
    m_upcomingTodos = records(upcomingTodos);
    emit upcomingTodosChanged();
    m_upcomingReminders = records(upcomingReminders);
    emit upcomingRemindersChanged();

    const QDateTime now = Clock::now();
    const QDateTime weekAgo = now.addDays(-7);
    std::vector<HLVItem> completed;
    std::vector<HLVItem> pastEvents;
    try {
        completed = m_repository->fetchRecentlyCompleted(weekAgo);
        pastEvents = m_repository->fetchPastEvents(today, dateString(weekAgo));
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to load items: ") + describe(error));
        return;
    }
    HLVItemDisplayList done;
    done.reserve(qsizetype(completed.size() + pastEvents.size()));
    for (HLVItem& item : completed)
        done.emplaceBack(std::move(item));
    for (HLVItem& item : pastEvents)
        done.emplaceBack(std::move(item));
    static const QString noDay = QStringLiteral("0000-00-00");
    struct DayKey {
        const QString* day;
        qsizetype index;
    };
    std::vector<DayKey> doneKeys;
    doneKeys.reserve(size_t(done.size()));
    for (qsizetype i = 0; i < done.size(); ++i)
        doneKeys.push_back({done[i].rawDate ? &*done[i].rawDate : &noDay, i});
    std::stable_sort(doneKeys.begin(), doneKeys.end(),
                     [](const DayKey& a, const DayKey& b) { return *a.day > *b.day; });
    m_doneThisWeek = inKeyOrder(std::move(done), doneKeys);
    emit doneThisWeekChanged();
}

HLVItemDisplayList AppViewModel::nextItems() const
{
    const QDateTime now = Clock::now();
    const QString today = dateString(now);
    HLVItemDisplayList list;
    for (const HLVItemDisplay& d : m_todayItems) {
        if (d.rawDate && *d.rawDate < today)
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
        const QString& da = a.rawDate ? *a.rawDate : noDay;
        const QString& db = b.rawDate ? *b.rawDate : noDay;
        if (da != db)
            return da < db;
        return a.rawTime.value_or(noTime) < b.rawTime.value_or(noTime);
    });
    if (list.size() > 3)
        list.resize(3);
    return list;
}

std::optional<std::vector<HLVItem>> AppViewModel::advanceRecurringDates()
{
    if (!m_repository)
        return std::nullopt;
    const QString today = todayString();
    const QDateTime now = Clock::now();
    if (m_advancedDay != today) {
        m_advancedDay = today;
        m_advancedToday.clear();
    }
    long count = 0;
    std::vector<HLVItem> recurring;
    try {
        recurring = m_repository->fetchActiveRecurring();
        for (HLVItem& item : recurring) {
            if (!item.date)
                continue;
            if (!RecurrenceHelper::isOccurrencePast(item.date, item.time, item.endTime, today, now))
                continue;
            const bool beforeToday = *item.date < today;
            const std::optional<QString> next = beforeToday
                ? RecurrenceHelper::nextOccurrence(item.recurrence, *item.date, today)
                : RecurrenceHelper::nextOccurrenceAfterToday(item.recurrence, *item.date, today);
            if (!next || *next == *item.date)
                continue;
            HLVItem moved = item;
            moved.date = *next;
            item = m_repository->update(moved);
            if (!beforeToday)
                m_advancedToday.insert(item.id);
            ++count;
        }
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to advance recurring dates: ") + describe(error));
        return std::nullopt;
    }
    if (count > 0)
        qCInfo(lcPipeline, "Advanced %ld recurring item(s) to next occurrence", count);
    return recurring;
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
            if (item.ekEventIdentifier) {
                try {
                    m_calendarSync->removeEvent(*item.ekEventIdentifier, item.recurrence.has_value());
                } catch (const std::exception&) {
                    // The item goes anyway; a stray calendar entry is the lesser harm.
                }
            }
            if (item.ekReminderIdentifier) {
                try {
                    m_calendarSync->removeReminder(*item.ekReminderIdentifier);
                } catch (const std::exception&) {
                }
            }
            if (item.notificationIdentifier)
                m_notificationScheduler->cancel(*item.notificationIdentifier);
            m_repository->deleteItem(item.id);
        }
        qCInfo(lcPipeline, "TTL cleanup: purged %ld expired items", long(expired.size()));
    } catch (const std::exception& error) {
        printLine(QStringLiteral("TTL cleanup failed: ") + describe(error));
        return;
    }
    loadItems();
}

} // namespace kestrin
