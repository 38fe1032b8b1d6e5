/*
 * Reads and writes items and pending removals through closures handed to the database's reader and
 * writer. List queries are put together from small condition helpers and run through
 * fetchReadable, so one unreadable row does not cost the whole list; look-ups by id use fetchOne
 * without that handler. Changes by id go through readModifyWrite, which works on the stored row
 * and renews updatedAt, the moment that later decides when a cancelled item expires. Removals are
 * recorded first, read back with fetchPendingRemovals and dropped once done, alone or together
 * with their item in finishDelete.
 */
#include "core/storage/ItemRepository.h"

#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "core/storage/HLVItemRecord.h"
#include "core/storage/sqlite/Schema.h"


namespace kestrin {
namespace {

using C = HLVItem::Columns;
using sqlite::Condition;
using sqlite::Connection;
using sqlite::Query;

// Columns are built once and then looked up by the enumerator's number, which requires allCases()
// to list them from zero in declaration order.
const sqlite::Column& col(C name)
{
    static const std::vector<sqlite::Column> columns = [] {
        std::vector<sqlite::Column> list;
        for (C c : allCases<C>())
            list.push_back(column(c));
        return list;
    }();
    return columns[size_t(name)];
}

Condition isActive()
{
    return col(C::status) == rawValue(HLVItem::ItemStatus::active);
}

Condition hasStatus(HLVItem::ItemStatus status)
{
    return col(C::status) == rawValue(status);
}

Condition hasType(HLVItem::ItemType type)
{
    return col(C::type) == rawValue(type);
}

// Zero-padded with the year first, so that comparing texts in SQL compares days: "2025-09-30"
// sorts before "2025-10-01".
QString dayString(const QDate& day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// A row with a value this version does not know (a recurrence written by a
// later version, a damaged status) would fail every list it belongs to, and
// every item would vanish from view. Lists leave such a row out, untouched
// in the store, and say so once per row and process (lists are rebuilt
// often, on several threads).
void reportUnreadableRow(const sqlite::Row& row, const sqlite::RowDecodingError& error)
{
    static FirstMention firstMention;
    QString id;
    try {
        id = row.text(int(C::id));
    } catch (const sqlite::RowDecodingError&) {
        // Rows whose id cannot be read share this name, so only the first of them is reported.
        id = QStringLiteral("(no id)");
    }
    if (!firstMention(id))
        return;
    printLine(QStringLiteral("Skipped stored item %1: %2").arg(id, error.description()));
}

std::vector<HLVItem> fetchReadable(Connection& connection, const Query& query)
{
    return sqlite::fetchAll<HLVItem>(connection, query, reportUnreadableRow);
}

// Opens one read for one query. Methods that need several queries on the same connection call
// fetchReadable inside a read of their own.
std::vector<HLVItem> fetch(const AppDatabase& database, const Query& query)
{
    return database.reader().read([&](Connection& c) { return fetchReadable(c, query); });
}

// LIKE treats "%" and "_" as wildcards; spoken text is matched literally.
QString likeContains(const QString& needle)
{
    QString escaped;
    escaped.reserve(needle.size() + 8);
    for (const QChar ch : needle) {
        // The backslash is escaped too because the query names it as the escape character. "50%_a"
        // becomes "%50\%\_a%" with the outer wildcards; an empty needle becomes "%%", which
        // matches every title.
        if (ch == u'\\' || ch == u'%' || ch == u'_')
            escaped += u'\\';
        escaped += ch;
    }
    return u'%' + escaped + u'%';
}

} // namespace

ItemRepository::ItemRepository(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

// Stores the item as given, including its updatedAt; only the changing methods renew that.
void ItemRepository::insert(const HLVItem& item) const
{
    m_database->writer().write([&](Connection& c) { sqlite::insert(c, item); });
}

HLVItem ItemRepository::update(const HLVItem& item) const
{
    // The argument stays untouched, so the caller must go on with the returned copy to hold the
    // stored updatedAt. The row is not read first: fields changed in the store since the caller
    // fetched the item are not merged in.
    HLVItem stamped = item;
    stamped.updatedAt = Clock::now();
    m_database->writer().write([&](Connection& c) { sqlite::update(c, stamped); });
    return stamped;
}

// Fetches the row and writes it back within one write access, so the change applies to what is
// stored now and not to a caller's older copy. The template is defined here, so only code in this
// file can instantiate it.
template <typename Change> void ItemRepository::readModifyWrite(const QString& id, Change change) const
{
    m_database->writer().write([&](Connection& c) {
        std::optional<HLVItem> item = sqlite::fetchOne<HLVItem>(c, id);
        // An unknown id changes nothing, and the caller is not told.
        if (!item)
            return;
        change(*item);
        // Set after the change, so the change cannot leave its own value here.
        item->updatedAt = Clock::now();
        sqlite::update(c, *item);
    });
}

void ItemRepository::complete(const QString& id) const
{
    readModifyWrite(id, [](HLVItem& item) {
        item.status = HLVItem::ItemStatus::completed;
        // fetchRecentlyCompleted and fetchExpiredItems go by this moment. Completing an item again
        // moves it forward.
        item.completedAt = Clock::now();
    });
}

void ItemRepository::cancel(const QString& id) const
{
    // No separate moment of cancelling is stored; the updatedAt renewed by readModifyWrite serves
    // as one in fetchExpiredItems.
    readModifyWrite(id, [](HLVItem& item) { item.status = HLVItem::ItemStatus::cancelled; });
}

void ItemRepository::deleteItem(const QString& id) const
{
    // Leaves the item's pending removals in place; finishDelete is the method that drops both.
    m_database->writer().write([&](Connection& c) { sqlite::deleteOne<HLVItem>(c, id); });
}

namespace {

// Takes an open connection so that finishDelete can run it in the same write as the item's
// deletion. An identifier that is not in the table deletes nothing.
void dropRemovals(Connection& c, const QStringList& identifiers)
{
    // SQL cannot bind a table name as a parameter, so the name is quoted into the text, while the
    // identifier is bound.
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE identifier = ?")
                            .arg(sqlite::quoteIdentifier(AppDatabase::pendingRemovalsTable));
    for (const QString& identifier : identifiers)
        c.execute(sql, {identifier});
}

} // namespace

void ItemRepository::recordPendingRemovals(const std::vector<PendingRemoval>& removals) const
{
    if (removals.empty())
        return;
    // The identifier is the primary key, so recording the same entry again replaces the earlier
    // row, with its flags and createdAt, instead of failing.
    const QString sql = QStringLiteral("INSERT OR REPLACE INTO %1 (identifier, itemId, kind, recurring, deletesItem, "
                                       "createdAt) VALUES (?, ?, ?, ?, ?, ?)")
                            .arg(sqlite::quoteIdentifier(AppDatabase::pendingRemovalsTable));
    // One moment for the whole batch; fetchPendingRemovals falls back on rowid to order rows that
    // share it.
    const QString now = sqlite::formatMoment(Clock::now());
    m_database->writer().write([&](Connection& c) {
        for (const PendingRemoval& r : removals)
            c.execute(sql, {r.identifier, r.itemId, r.event ? QStringLiteral("event") : QStringLiteral("reminder"),
                            qint64(r.recurring), qint64(r.deletesItem), now});
    });
}

std::vector<PendingRemoval> ItemRepository::fetchPendingRemovals() const
{
    const QString sql = QStringLiteral("SELECT identifier, itemId, kind, recurring, deletesItem FROM %1 ORDER BY createdAt, rowid")
                            .arg(sqlite::quoteIdentifier(AppDatabase::pendingRemovalsTable));
    return m_database->reader().read([&](Connection& c) {
        std::vector<PendingRemoval> found;
        // The indexes follow the SELECT list above. SQLite does not hold a column to its declared
        // type, so each value's type is checked: get_if gives null when the row holds something
        // else.
        for (const std::vector<sqlite::DatabaseValue>& row : c.fetchValues(sql)) {
            const auto* identifier = std::get_if<QString>(&row[0]);
            const auto* itemId = std::get_if<QString>(&row[1]);
            const auto* kind = std::get_if<QString>(&row[2]);
            const auto* recurring = std::get_if<qint64>(&row[3]);
            const auto* deletesItem = std::get_if<qint64>(&row[4]);
            // A row this version cannot read is left as it is.
            if (!identifier || !itemId || !kind || !recurring || !deletesItem
                || (*kind != QLatin1String("event") && *kind != QLatin1String("reminder")))
                continue;
            // "event" gives true and "reminder" false; other kinds were passed over above. The two
            // flags are stored as integers, and any nonzero number counts as true.
            found.push_back({*identifier, *itemId, *kind == QLatin1String("event"), *recurring != 0, *deletesItem != 0});
        }
        return found;
    });
}

void ItemRepository::dropPendingRemovals(const QStringList& identifiers) const
{
    // Nothing to drop, so no write access is taken.
    if (identifiers.isEmpty())
        return;
    m_database->writer().write([&](Connection& c) { dropRemovals(c, identifiers); });
}

void ItemRepository::finishDelete(const QString& id, const QStringList& removed) const
{
    // The item and the record of its finished removals go in one write access. With an empty list
    // only the item is deleted.
    m_database->writer().write([&](Connection& c) {
        sqlite::deleteOne<HLVItem>(c, id);
        dropRemovals(c, removed);
    });
}

void ItemRepository::updateSyncIdentifiers(const QString& id, const std::optional<QString>& ekEventIdentifier,
                                           const std::optional<QString>& ekReminderIdentifier,
                                           const std::optional<QString>& notificationIdentifier) const
{
    readModifyWrite(id, [&](HLVItem& item) {
        // An absent argument means "keep what is stored", not "clear it". Passing only an event
        // identifier leaves the other two as they were; removing them is the job of
        // clearSyncIdentifiers.
        if (ekEventIdentifier)
            item.ekEventIdentifier = ekEventIdentifier;
        if (ekReminderIdentifier)
            item.ekReminderIdentifier = ekReminderIdentifier;
        if (notificationIdentifier)
            item.notificationIdentifier = notificationIdentifier;
    });
}

void ItemRepository::clearSyncIdentifiers(const QString& id) const
{
    readModifyWrite(id, [](HLVItem& item) {
        // An item without these identifiers matches the queries for unsynced items and missing
        // notifications again, provided it is active and fits their type and date conditions.
        item.ekEventIdentifier.reset();
        item.ekReminderIdentifier.reset();
        item.notificationIdentifier.reset();
    });
}

std::optional<HLVItem> ItemRepository::fetchItem(const QString& id) const
{
    // Finds an item in any status, unlike the lists, which filter on it.
    return m_database->reader().read([&](Connection& c) { return sqlite::fetchOne<HLVItem>(c, id); });
}

std::vector<HLVItem> ItemRepository::fetchAll() const
{
    return fetch(*m_database, Query().filter(isActive()).order({col(C::createdAt).desc()}));
}

// The day lists read through the day index: one day holds a handful of items,
// while "active" may hold a thousand. Without statistics the planner takes
// the status index, and statistics would mislead it elsewhere: they hold only
// the average number of items per status, not how few are active. Items at
// the same time keep their table order whichever index reads them.
std::vector<HLVItem> ItemRepository::fetchByDate(const QString& date) const
{
    // SQLite sorts NULL first in ascending order, so items without a time lead the day.
    return fetch(*m_database, Query()
                                  .indexedBy(AppDatabase::dateIndexName)
                                  .filter(col(C::date) == date)
                                  .filter(isActive())
                                  .order({col(C::time).asc()}));
}

std::vector<HLVItem> ItemRepository::fetchByType(HLVItem::ItemType type) const
{
    return fetch(*m_database, Query().filter(hasType(type)).filter(isActive()).order({col(C::createdAt).desc()}));
}

std::vector<HLVItem> ItemRepository::fetchTodayEvents(const QString& today) const
{
    return fetch(*m_database, Query()
                                  .indexedBy(AppDatabase::dateIndexName)
                                  .filter(hasType(HLVItem::ItemType::event))
                                  .filter(col(C::date) == today)
                                  .filter(isActive())
                                  .order({col(C::time).asc()}));
}

// The lists of one type read through the type index. Left to itself the
// planner takes the status index, and then looks up every active item of
// every type in the table to keep a third of them.
std::vector<HLVItem> ItemRepository::fetchUpcomingEvents(const QString& from) const
{
    // In SQL a comparison with NULL is not true, so undated events would drop out without the
    // isNull() branch. They come first, ahead of the earliest day; the day `from` itself is
    // included.
    return fetch(*m_database, Query()
                                  .indexedBy(AppDatabase::typeIndexName)
                                  .filter(hasType(HLVItem::ItemType::event))
                                  .filter(isActive())
                                  .filter(col(C::date) >= from || col(C::date).isNull())
                                  .order({col(C::date).asc(), col(C::time).asc()}));
}

std::vector<HLVItem> ItemRepository::fetchActiveTodos() const
{
    return fetch(*m_database, Query()
                                  .indexedBy(AppDatabase::typeIndexName)
                                  .filter(hasType(HLVItem::ItemType::todo))
                                  .filter(isActive())
                                  .order({col(C::date).asc(), col(C::createdAt).desc()}));
}

std::vector<HLVItem> ItemRepository::fetchActiveReminders() const
{
    return fetch(*m_database, Query()
                                  .indexedBy(AppDatabase::typeIndexName)
                                  .filter(hasType(HLVItem::ItemType::reminder))
                                  .filter(isActive())
                                  .order({col(C::date).asc(), col(C::time).asc()}));
}

// Returns each stored item that repeats, of whatever type, and not its occurrences. Its date is
// not checked, so one that began long ago is still included.
std::vector<HLVItem> ItemRepository::fetchActiveRecurring() const
{
    // No index serves the recurrence, and through the status index every
    // active item would cost a look-up in the table: one pass over the table
    // reads less.
    return fetch(*m_database, Query()
                                  .notIndexed()
                                  .filter(isActive())
                                  .filter(col(C::recurrence).isNotNull())
                                  .order({col(C::time).asc()}));
}

std::vector<HLVItem> ItemRepository::fetchRecentlyCompleted(const QDateTime& since) const
{
    // The limit is turned into the stored text form because the column is compared as text. It is
    // inclusive, while fetchExpiredItems uses a strict "less than", so with the same moment a
    // completed item falls into only one of the two lists.
    return fetch(*m_database, Query()
                                  .filter(hasStatus(HLVItem::ItemStatus::completed))
                                  .filter(col(C::completedAt) >= sqlite::formatMoment(since))
                                  .order({col(C::completedAt).desc()}));
}

// Takes `since` as the first day included and `before` as the first day left out: from
// "2025-03-01" to "2025-03-08" covers the 1st to the 7th, latest first.
std::vector<HLVItem> ItemRepository::fetchPastEvents(const QString& before, const QString& since) const
{
    // A week or so of days through the day index.
    return fetch(*m_database, Query()
                                  .indexedBy(AppDatabase::dateIndexName)
                                  .filter(hasType(HLVItem::ItemType::event))
                                  .filter(isActive())
                                  .filter(col(C::date).isNotNull())
                                  .filter(col(C::date) < before)
                                  .filter(col(C::date) >= since)
                                  .order({col(C::date).desc(), col(C::time).desc()}));
}

std::vector<HLVItem> ItemRepository::fetchUnsyncedEvents(const std::optional<QString>& from) const
{
    // Without a given day the list starts today, today included. Undated events count as well.
    const QString day = from.value_or(dayString(Clock::today()));
    return fetch(*m_database, Query()
                                  .filter(hasType(HLVItem::ItemType::event))
                                  .filter(isActive())
                                  .filter(col(C::ekEventIdentifier).isNull())
                                  .filter(col(C::date).isNull() || col(C::date) >= day));
}

std::vector<HLVItem> ItemRepository::fetchUnsyncedReminders(const std::optional<QString>& from) const
{
    const QString day = from.value_or(dayString(Clock::today()));
    return fetch(*m_database, Query()
                                  .filter(hasType(HLVItem::ItemType::todo) || hasType(HLVItem::ItemType::reminder))
                                  .filter(isActive())
                                  .filter(col(C::ekReminderIdentifier).isNull())
                                  .filter(col(C::date).isNull() || col(C::date) >= day));
}

std::vector<HLVItem> ItemRepository::fetchRemindersWithoutNotification(const std::optional<QString>& from) const
{
    const QString day = from.value_or(dayString(Clock::today()));
    // A repeating reminder stays in the list even when its stored date has passed. With the day
    // "2025-03-10", a reminder dated "2025-03-03" is returned if it repeats and left out if it
    // does not.
    return fetch(*m_database, Query()
                                  .filter(hasType(HLVItem::ItemType::reminder))
                                  .filter(isActive())
                                  .filter(col(C::notificationIdentifier).isNull())
                                  .filter(col(C::date).isNull() || col(C::date) >= day
                                          || col(C::recurrence).isNotNull()));
}

// Searches in two directions: first for stored titles that contain the given text, then, only if
// there are none, for titles that the given text contains. Both look at active items alone.
std::vector<HLVItem> ItemRepository::fuzzySearch(const QString& title) const
{
    const QString needle = title.toLower();
    return m_database->reader().read([&](Connection& c) {
        std::vector<HLVItem> found = fetchReadable(
            c, Query().filter(isActive()).filter(Condition::raw(QStringLiteral("LOWER(title) LIKE ? ESCAPE '\\'"),
                                                                likeContains(needle))));
        // Several matches are returned together, so the caller has to choose among them.
        if (!found.empty())
            return found;

        // The spoken text is often the stored title with words around it
        // ("cancel my dentist appointment tomorrow").
        std::vector<HLVItem> inside;
        // Reads all active items, since here the title is the part looked for. The list lives
        // until the loop ends, so its items can be moved out.
        for (HLVItem& item : fetchReadable(c, Query().filter(isActive())))
            if (needle.contains(item.title.toLower()))
                inside.push_back(std::move(item));
        // Only a single hit counts in this direction. If "dentist" and "dentist appointment" are
        // both stored, the spoken text contains both and cannot tell which is meant, so the result
        // is empty.
        if (inside.size() != 1)
            inside.clear();
        return inside;
    });
}

std::vector<HLVItem> ItemRepository::fetchExpiredItems(const QDateTime& olderThan) const
{
    // The date column holds days, the other columns UTC moments, so the cutoff is needed in both
    // forms. At UTC+2, a cutoff of 23:00 UTC on 9 March is already 10 March locally, and an event
    // dated the 9th counts as past.
    const QString cutoffDay = dayString(Clock::toLocal(olderThan).date());
    const QString cutoffMoment = sqlite::formatMoment(olderThan);
    return m_database->reader().read([&](Connection& c) {
        std::vector<HLVItem> expired = fetchReadable(
            c, Query().filter(hasStatus(HLVItem::ItemStatus::completed)).filter(col(C::completedAt) < cutoffMoment));
        // Goes by updatedAt, so a later change to a cancelled item, such as clearing its
        // identifiers, postpones its expiry.
        std::vector<HLVItem> cancelled = fetchReadable(
            c, Query().filter(hasStatus(HLVItem::ItemStatus::cancelled)).filter(col(C::updatedAt) < cutoffMoment));
        std::vector<HLVItem> pastEvents = fetchReadable(c, Query()
                                                                           .filter(hasType(HLVItem::ItemType::event))
                                                                           .filter(isActive())
                                                                           .filter(col(C::recurrence).isNull())
                                                                           .filter(col(C::date).isNotNull())
                                                                           .filter(col(C::date) < cutoffDay));
        // The groups differ in status, so no item appears twice. Completed items come first, then
        // cancelled ones, then past events.
        for (auto* group : {&cancelled, &pastEvents})
            std::move(group->begin(), group->end(), std::back_inserter(expired));
        return expired;
    });
}

} // namespace kestrin
