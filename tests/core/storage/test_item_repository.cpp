/*
 * Runs ItemRepository on a real SQLite file and checks which rows its lists return, in what order,
 * and what its writes do to moments and identifiers. Tests describe rows as short Shape values,
 * which the fixture turns into full items and inserts; results are mostly compared as lists of
 * identifiers, in order where the order matters and sorted where only membership does. A clock
 * fixed in New York supplies today, the creation moments and the stamps, so moments can be
 * compared exactly and move only when a test advances the clock. Values the repository could not
 * write itself are put in with raw SQL through the same database.
 */
#include "StorageTestSupport.h"
#include "core/storage/HLVItemRecord.h"
#include "core/storage/ItemRepository.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace kestrin;
using kestrin::sqlite::Connection;
using kestrin::test::FixedClock;
using kestrin::test::ScopedTempDir;
using Type = HLVItem::ItemType;
using Status = HLVItem::ItemStatus;
using R = HLVItem::Recurrence;

namespace {

// "Today" in these tests: Thursday 5 March 2026, 09:00 in New York.
const QString D = QStringLiteral("2026-03-05");

// Counts from the same day as D, so the two have to be changed together: day(0) equals D and
// day(-7) is "2026-02-26". Texts in this form sort in date order.
QString day(int offset)
{
    return QDate(2026, 3, 5).addDays(offset).toString("yyyy-MM-dd");
}

// Tests fill this by position, so the order of the fields matters: a field inserted in the middle
// would shift the values in existing lists. An empty {} in place of a date, time or recurrence
// means none.
struct Shape {
    QString id;
    Type type = Type::event;
    std::optional<QString> date;
    std::optional<QString> time;
    Status status = Status::active;
    std::optional<R> recurrence;
    // Counted back from the test clock, so a larger number means an older item: 3 gives 08:57 when
    // the clock stands at 09:00.
    int createdMinutesAgo = 0;
    QString title = QString();
};

class ItemRepositoryTest : public ::testing::Test {
protected:
    // The database path comes from dir, so dir has to be declared before repo. Destruction runs
    // the other way round and closes the database before its folder is removed.
    ItemRepositoryTest()
        : repo(std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(dir.filePath("hlv.sqlite"))))
    {
    }

    HLVItem make(const Shape& s) const
    {
        // Creation and update get the same moment, so an item looks untouched since it was made.
        // Without a title of its own, the item with identifier "A" is called "item A", which the
        // search in a later test relies on.
        HLVItem item{.id = s.id,
                     .type = s.type,
                     .title = s.title.isEmpty() ? "item " + s.id : s.title,
                     .date = s.date,
                     .time = s.time,
                     .originalInput = "command for " + s.id,
                     .recurrence = s.recurrence,
                     .status = s.status,
                     .createdAt = Clock::now().addSecs(-60 * s.createdMinutesAgo),
                     .updatedAt = Clock::now().addSecs(-60 * s.createdMinutesAgo)};
        // A completed item gets a completion moment by default; a test that needs another one, or
        // none, sets the fields itself.
        if (s.status == Status::completed)
            item.completedAt = item.createdAt;
        return item;
    }
    void store(const std::vector<Shape>& shapes) const
    {
        for (const Shape& s : shapes)
            repo.insert(make(s));
    }
    static std::vector<QString> ids(const std::vector<HLVItem>& items)
    {
        std::vector<QString> out;
        for (const HLVItem& item : items)
            out.push_back(item.id);
        return out;
    }
    // Takes a copy, so the caller's list keeps its order. Meant for checks where the order of a
    // result is not part of what is tested.
    static std::vector<QString> sorted(std::vector<QString> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Goes around the conversion from HLVItem, which makes it possible to store texts that none of
    // the enumerations contain.
    void writeRaw(const QString& sql, const std::vector<sqlite::DatabaseValue>& args = {}) const
    {
        repo.database()->writer().write([&](Connection& c) { c.execute(sql, args); });
    }

    FixedClock clock{QStringLiteral("2026-03-05T09:00:00"), "America/New_York"};
    ScopedTempDir dir;
    ItemRepository repo;
};

} // namespace

TEST_F(ItemRepositoryTest, RowsRoundTripEveryFieldToTheMillisecond)
{
    // Tokyo is nine hours ahead of UTC, so 23:59:59.999 there is stored as 14:59:59.999 on the
    // same day. The item still compares equal after reading, because QDateTime compares moments
    // and not zones.
    const QTimeZone tokyo("Asia/Tokyo");
    // All fields are filled, and with differing values, so that two swapped columns would show.
    // The creation and update moments are one millisecond apart, which a loss of precision would
    // hide.
    const HLVItem full{.id = "F1",
                       .type = Type::reminder,
                       .title = "Call Mom ☎ “now”",
                       .date = D,
                       .time = "17:00",
                       .endTime = "17:30",
                       .duration = "30m",
                       .dateRaw = "today",
                       .timeRaw = "at 5",
                       .attendee = "Mom",
                       .target = "old call",
                       .originalInput = "remind me to call mom at 5",
                       .transcriptionConfidence = 0.8734567890123,
                       .ekEventIdentifier = "ev-1",
                       .ekReminderIdentifier = "rem-1",
                       .notificationIdentifier = "note-1",
                       .recurrence = R::weekdays,
                       .status = Status::completed,
                       .completedAt = QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59, 999), tokyo),
                       .createdAt = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 250), Qt::UTC),
                       .updatedAt = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 251), Qt::UTC)};
    // The opposite case: optional fields left unset have to come back unset, and an empty title
    // has to come back as an empty title.
    const HLVItem sparse{.id = "S1", .type = Type::cancel, .title = "", .originalInput = "[manual]"};
    repo.insert(full);
    repo.insert(sparse);
    EXPECT_EQ(repo.fetchItem("F1"), full);
    EXPECT_EQ(repo.fetchItem("S1"), sparse);
    EXPECT_EQ(repo.fetchItem("missing"), std::nullopt);

    // Reads the raw columns, because a round trip alone would also succeed if writing and reading
    // shared the same wrong format.
    const auto stored = repo.database()->reader().read([](Connection& c) {
        return c.fetchValues("SELECT type, status, recurrence, createdAt, completedAt, typeof(transcriptionConfidence) "
                             "FROM hlv_items WHERE id = 'F1'");
    });
    EXPECT_EQ(stored[0], (std::vector<sqlite::DatabaseValue>{QString("reminder"), QString("completed"), QString("weekdays"),
                                                             QString("2026-03-05 14:07:09.250"),
                                                             QString("2026-03-05 14:59:59.999"), QString("real")}));
}

TEST_F(ItemRepositoryTest, UnreadableRowsFailTheirLookUpAndAreLeftOutOfLists)
{
    store({{"A"}, {"B"}});
    const std::vector<std::pair<const char*, QString>> damage = {
        {"unknown status", "UPDATE hlv_items SET status = 'done' WHERE id = 'B'"},
        {"status in another case", "UPDATE hlv_items SET status = 'Active' WHERE id = 'B'"},
        {"unknown type", "UPDATE hlv_items SET type = 'meeting' WHERE id = 'B'"},
        {"empty type", "UPDATE hlv_items SET type = '' WHERE id = 'B'"},
        {"unknown recurrence", "UPDATE hlv_items SET recurrence = 'yearly' WHERE id = 'B'"},
        {"empty recurrence", "UPDATE hlv_items SET recurrence = '' WHERE id = 'B'"},
        {"unreadable moment", "UPDATE hlv_items SET createdAt = 'last week' WHERE id = 'B'"},
    };
    // Taken while the row is still readable; it restores B after each kind of damage.
    const HLVItem good = *repo.fetchItem("B");
    for (const auto& [name, sql] : damage) {
        writeRaw(sql);
        EXPECT_THROW(repo.fetchItem("B"), sqlite::RowDecodingError) << name;
        // A list that meets the row keeps the good one.
        if (!sql.contains("status")) {
            // Skipped for the two damaged statuses: lists ask for active items, and neither 'done'
            // nor 'Active' is the stored word for that, so those cases check the look-up alone.
            EXPECT_EQ(ids(repo.fetchAll()), std::vector<QString>{"A"}) << name;
        }
        // Deleting has to work by identifier without decoding the row, which is unreadable at this
        // point. Were B still there, the insert that follows would fail on the duplicate
        // identifier.
        repo.deleteItem("B");
        repo.insert(good);
    }
    EXPECT_EQ(repo.fetchByType(Type::event).size(), 2u);
}

TEST_F(ItemRepositoryTest, SimpleListsFilterActiveItems)
{
    // The last number sets the creation order: E2 is the newest active item at 1 minute, then E3,
    // E1 and T1. EC is newer still but completed, so it must not appear in any of the lists.
    store({{"E1", Type::event, D, "10:00", Status::active, {}, 3},
           {"E2", Type::event, D, "08:00", Status::active, {}, 1},
           {"E3", Type::event, day(1), {}, Status::active, {}, 2},
           {"EC", Type::event, D, "09:00", Status::completed, {}, 0},
           {"T1", Type::todo, D, {}, Status::active, {}, 4},
           {"T2", Type::todo, {}, {}, Status::cancelled, {}, 5}});
    EXPECT_EQ(ids(repo.fetchAll()), (std::vector<QString>{"E2", "E3", "E1", "T1"}));
    // On a single day the order is by time, with untimed items first, so T1 precedes the 08:00
    // event. The type plays no part here.
    EXPECT_EQ(ids(repo.fetchByDate(D)), (std::vector<QString>{"T1", "E2", "E1"}));
    EXPECT_EQ(ids(repo.fetchByType(Type::event)), (std::vector<QString>{"E2", "E3", "E1"}));
    EXPECT_EQ(ids(repo.fetchByType(Type::reminder)), std::vector<QString>{});
    EXPECT_EQ(ids(repo.fetchTodayEvents(D)), (std::vector<QString>{"E2", "E1"}));
}

TEST_F(ItemRepositoryTest, UpcomingEventsPutUndatedFirstThenByDayAndTime)
{
    // The clock stands at 09:00, yet the event at 08:00 today still counts as upcoming: the limit
    // is the day, not the moment. The undated event comes first because SQLite sorts a missing
    // value below all others.
    store({{"yesterday", Type::event, day(-1), "10:00"},
           {"today 14:30", Type::event, D, "14:30"},
           {"today untimed", Type::event, D},
           {"today 08:00", Type::event, D, "08:00"},
           {"undated", Type::event},
           {"tomorrow", Type::event, day(1), "07:00"},
           {"completed", Type::event, D, "09:00", Status::completed},
           {"cancelled", Type::event, D, "09:00", Status::cancelled},
           {"a todo", Type::todo, D, "09:00"}});
    EXPECT_EQ(ids(repo.fetchUpcomingEvents(D)),
              (std::vector<QString>{"undated", "today untimed", "today 08:00", "today 14:30", "tomorrow"}));
}

TEST_F(ItemRepositoryTest, PastEventsRunLatestFirstWithinTheWeek)
{
    // Both ends of the range are covered: D-7 is the earliest day included, while D-8 and today
    // are left out, even the event at 00:00 that has already passed.
    store({{"D-7", Type::event, day(-7), "12:00"},
           {"D-8", Type::event, day(-8), "12:00"},
           {"D-3 09:00", Type::event, day(-3), "09:00"},
           {"D-3 untimed", Type::event, day(-3)},
           {"D-3 14:00", Type::event, day(-3), "14:00"},
           {"D-1", Type::event, day(-1), "23:00"},
           {"D", Type::event, D, "00:00"},
           {"undated", Type::event},
           {"completed D-2", Type::event, day(-2), "10:00", Status::completed},
           {"cancelled D-2", Type::event, day(-2), "10:00", Status::cancelled},
           {"todo D-2", Type::todo, day(-2), "10:00"}});
    // The order is the reverse of the upcoming list, by day and then by time, so the untimed event
    // now comes last within its day.
    EXPECT_EQ(ids(repo.fetchPastEvents(D, day(-7))),
              (std::vector<QString>{"D-1", "D-3 14:00", "D-3 09:00", "D-3 untimed", "D-7"}));
}

TEST_F(ItemRepositoryTest, TodosRemindersAndRecurringOrders)
{
    store({{"todo D newer", Type::todo, D, {}, Status::active, {}, 1},
           {"todo D older", Type::todo, D, {}, Status::active, {}, 9},
           {"todo undated", Type::todo, {}, {}, Status::active, {}, 5},
           {"todo D-1", Type::todo, day(-1), {}, Status::active, {}, 0},
           {"todo done", Type::todo, {}, {}, Status::completed},
           {"rem D 10:00", Type::reminder, D, "10:00"},
           {"rem D 08:00", Type::reminder, D, "08:00"},
           {"rem undated", Type::reminder},
           {"rec event 07:00", Type::event, D, "07:00", Status::active, R::weekly},
           {"rec todo untimed", Type::todo, D, {}, Status::active, R::daily},
           {"rec reminder 06:00", Type::reminder, D, "06:00", Status::active, R::monthly},
           {"rec cancelled", Type::reminder, D, "05:00", Status::cancelled, R::monthly}});
    EXPECT_EQ(ids(repo.fetchActiveTodos()),
              (std::vector<QString>{"todo undated", "todo D-1", "rec todo untimed", "todo D newer", "todo D older"}));
    EXPECT_EQ(ids(repo.fetchActiveReminders()),
              (std::vector<QString>{"rem undated", "rec reminder 06:00", "rem D 08:00", "rem D 10:00"}));
    // Recurring items of all three types are mixed and ordered by time; the cancelled one is left
    // out although its 05:00 would place it before the other timed ones.
    EXPECT_EQ(ids(repo.fetchActiveRecurring()),
              (std::vector<QString>{"rec todo untimed", "rec reminder 06:00", "rec event 07:00"}));
}

TEST_F(ItemRepositoryTest, RecentlyCompletedIncludesTheBoundaryMillisecond)
{
    const QDateTime since = Clock::now().addDays(-7);
    // Starts from an active item, for which make() sets no completion moment, and then marks it
    // completed by hand. That way a completed item without a moment can be stored too.
    const auto completedAt = [&](const QString& id, std::optional<QDateTime> at, Type type = Type::todo) {
        HLVItem item = make({id, type});
        item.status = Status::completed;
        item.completedAt = at;
        repo.insert(item);
    };
    completedAt("exactly at since", since);
    completedAt("a millisecond before", since.addMSecs(-1));
    completedAt("yesterday", Clock::now().addDays(-1), Type::event);
    completedAt("an hour ago", Clock::now().addSecs(-3600), Type::reminder);
    completedAt("without a moment", std::nullopt);
    store({{"active", Type::todo}});
    // Latest completion first, for all types. The item finished exactly at the limit is in, the
    // one a millisecond earlier is out, and a completed item without a moment is left out.
    EXPECT_EQ(ids(repo.fetchRecentlyCompleted(since)),
              (std::vector<QString>{"an hour ago", "yesterday", "exactly at since"}));
}

TEST_F(ItemRepositoryTest, UnsyncedItemsFromTodayByDefault)
{
    store({{"ev D-1", Type::event, day(-1)},
           {"ev D", Type::event, D},
           {"ev D+3", Type::event, day(3)},
           {"ev undated", Type::event},
           {"ev done", Type::event, D, {}, Status::completed},
           {"todo D-1", Type::todo, day(-1)},
           {"todo undated", Type::todo},
           {"rem D", Type::reminder, D},
           {"cancel D", Type::cancel, D}});
    // Same type, day and status as "ev D", differing in the calendar identifier, so that
    // identifier alone must keep it out of the list.
    HLVItem synced = make({"ev synced", Type::event, D});
    synced.ekEventIdentifier = "cal-1";
    repo.insert(synced);
    HLVItem syncedReminder = make({"rem synced", Type::reminder, D});
    syncedReminder.ekReminderIdentifier = "rem-1";
    repo.insert(syncedReminder);

    // Without an argument the list begins today. Undated events are included, since no day rules
    // them out; an earlier start day, as in the next check, adds "ev D-1".
    EXPECT_EQ(sorted(ids(repo.fetchUnsyncedEvents())), (std::vector<QString>{"ev D", "ev D+3", "ev undated"}));
    EXPECT_EQ(sorted(ids(repo.fetchUnsyncedEvents(day(-1)))),
              (std::vector<QString>{"ev D", "ev D+3", "ev D-1", "ev undated"}));
    EXPECT_EQ(sorted(ids(repo.fetchUnsyncedReminders())), (std::vector<QString>{"rem D", "todo undated"}));

    // Late in the evening in New York it is already tomorrow in UTC: today is
    // the local day.
    FixedClock evening(QStringLiteral("2026-03-05T23:30:00"), "America/New_York");
    // 23:30 in New York is 04:30 on the 6th in UTC. If the day were taken from UTC, "ev D" would
    // count as past and be missing.
    EXPECT_EQ(sorted(ids(repo.fetchUnsyncedEvents())), (std::vector<QString>{"ev D", "ev D+3", "ev undated"}));
}

TEST_F(ItemRepositoryTest, FuzzySearchFindsTheItemACancelNames)
{
    struct Case {
        const char* name;
        std::vector<QString> activeTitles;
        QString spoken;
        std::vector<QString> expected;
    };
    // The first stage looks for the spoken text inside titles, the second for a title inside the
    // spoken text. "cancel my dentist appointment tomorrow" is part of no title, so the second
    // stage decides; with both "dentist appointment" and "dentist" stored it has two candidates
    // and must choose neither. In the % and _ cases the other title is one that would match if the
    // character worked as an SQL wildcard: "50%" would then also find "5000 club".
    const std::vector<Case> cases = {
        {"stage 1 finds every title containing the text", {"dentist appointment", "Dentist", "gym"}, "Dentist",
         {"Dentist", "dentist appointment"}},
        {"stage 2: the title lies inside the spoken text", {"dentist appointment", "gym"},
         "cancel my dentist appointment tomorrow", {"dentist appointment"}},
        {"stage 2 with two candidates finds nothing", {"dentist appointment", "dentist"},
         "cancel my dentist appointment tomorrow", {}},
        {"nothing at all", {"gym"}, "lunch with Sam", {}},
        {"a percent sign is a percent sign", {"50% off sale", "5000 club"}, "50%", {"50% off sale"}},
        {"an underscore is an underscore", {"a_b plan", "axb plan"}, "a_b", {"a_b plan"}},
        {"a backslash is a backslash", {"c\\d", "cd"}, "c\\d", {"c\\d"}},
        {"letters beyond ASCII fold in the second stage", {"Ärzte", "Bäcker"}, "ärzte termin absagen", {"Ärzte"}},
        {"an empty text matches every active item", {"a", "b"}, "", {"a", "b"}},
    };
    for (const Case& c : cases) {
        // Each case gets a database of its own, so titles from one case cannot match in the next
        // and the identifiers can start at 0 again. The folder is declared first so that it
        // outlives the database inside it.
        ScopedTempDir caseDir;
        ItemRepository fresh(std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(caseDir.filePath("f.sqlite"))));
        int n = 0;
        for (const QString& title : c.activeTitles)
            fresh.insert(make({QString::number(n++), Type::event, {}, {}, Status::active, {}, 0, title}));
        // Done and cancelled items never match, whatever their titles.
        for (const QString& title : c.activeTitles) {
            // Copies of the same titles in both finished states. If the search looked at them, a
            // title expected once would come back three times, and a single candidate in the
            // second stage would become ambiguous.
            fresh.insert(make({QString::number(n++), Type::event, {}, {}, Status::completed, {}, 0, title}));
            fresh.insert(make({QString::number(n++), Type::event, {}, {}, Status::cancelled, {}, 0, title}));
        }
        std::vector<QString> titles;
        for (const HLVItem& item : fresh.fuzzySearch(c.spoken)) {
            EXPECT_EQ(item.status, Status::active) << c.name;
            titles.push_back(item.title);
        }
        EXPECT_EQ(sorted(titles), sorted(c.expected)) << c.name;
    }
}

TEST_F(ItemRepositoryTest, ExpiredItemsAreOldDoneItemsAndPastOneOffEvents)
{
    const QDateTime olderThan = Clock::now(); // day D
    const auto finished = [&](const QString& id, Status status, const QDateTime& when) {
        HLVItem item = make({id, Type::todo});
        item.status = status;
        if (status == Status::completed)
            item.completedAt = when;
        item.updatedAt = when;
        repo.insert(item);
    };
    finished("completed before", Status::completed, olderThan.addSecs(-1));
    finished("completed at the moment", Status::completed, olderThan);
    finished("completed after", Status::completed, olderThan.addSecs(60));
    finished("cancelled before", Status::cancelled, olderThan.addDays(-3));
    finished("cancelled after", Status::cancelled, olderThan.addMSecs(1));
    store({{"event D-1", Type::event, day(-1), "10:00"},
           {"event D", Type::event, D},
           {"event undated", Type::event},
           {"recurring event D-9", Type::event, day(-9), {}, Status::active, R::weekly},
           {"todo D-9", Type::todo, day(-9)},
           {"reminder D-9", Type::reminder, day(-9)}});

    const std::vector<QString> expired = ids(repo.fetchExpiredItems(olderThan));
    EXPECT_EQ(expired, (std::vector<QString>{"completed before", "cancelled before", "event D-1"}));

    // The cutoff day is the moment's day in the local zone: 01:00 UTC on the
    // 6th is still the 5th in New York, so an event on the 5th stays.
    const QDateTime earlyUtc(QDate(2026, 3, 6), QTime(1, 0), Qt::UTC);
    // This cutoff is 20:00 on the 5th in New York, later than the first one, so more finished
    // items count as old. The checks therefore look for the two events and do not compare the
    // whole list.
    const std::vector<QString> later = ids(repo.fetchExpiredItems(earlyUtc));
    EXPECT_TRUE(std::find(later.begin(), later.end(), "event D") == later.end());
    EXPECT_TRUE(std::find(later.begin(), later.end(), "event D-1") != later.end());
}

TEST_F(ItemRepositoryTest, CompleteAndCancelStampTheirMoments)
{
    store({{"A", Type::todo}, {"B", Type::event}});
    // The clock stands still between calls to advance(), so the moments expected below are exact
    // offsets from this one.
    const QDateTime t0 = Clock::now();

    repo.cancel("A");
    HLVItem a = *repo.fetchItem("A");
    EXPECT_EQ(a.status, Status::cancelled);
    EXPECT_EQ(a.completedAt, std::nullopt);
    EXPECT_EQ(a.updatedAt, t0);

    Clock::advance(1500);
    repo.complete("A"); // a cancelled item can be completed
    a = *repo.fetchItem("A");
    EXPECT_EQ(a.status, Status::completed);
    EXPECT_EQ(a.completedAt, t0.addMSecs(1500));

    Clock::advance(60'000);
    // Completing again is allowed and moves the completion moment: 1,500 + 60,000 milliseconds
    // after t0 give the 61,500 expected below.
    repo.complete("A");
    a = *repo.fetchItem("A");
    EXPECT_EQ(a.completedAt, t0.addMSecs(61'500));
    EXPECT_EQ(a.updatedAt, t0.addMSecs(61'500));

    Clock::advance(1000);
    repo.cancel("A"); // cancelling keeps the completion moment
    a = *repo.fetchItem("A");
    EXPECT_EQ(a.status, Status::cancelled);
    EXPECT_EQ(a.completedAt, t0.addMSecs(61'500));
    EXPECT_EQ(a.updatedAt, t0.addMSecs(62'500));

    // Kept for comparison: operations on an identifier that does not exist must do nothing,
    // neither throwing, nor touching another row, nor creating one.
    const HLVItem b = *repo.fetchItem("B");
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { repo.complete("nope"); }, [&] { repo.cancel("nope"); }, [&] { repo.deleteItem("nope"); },
             [&] { repo.clearSyncIdentifiers("nope"); },
             [&] { repo.updateSyncIdentifiers("nope", QString("x"), QString("y"), QString("z")); }})
        EXPECT_NO_THROW(op());
    EXPECT_EQ(repo.fetchItem("B"), b);
    EXPECT_EQ(repo.fetchItem("nope"), std::nullopt);
}

TEST_F(ItemRepositoryTest, SyncIdentifiersChangeOnlyWhatIsGiven)
{
    HLVItem item = make({"A", Type::reminder, D, "17:00"});
    item.ekEventIdentifier = "cal-old";
    item.ekReminderIdentifier = "rem-old";
    item.notificationIdentifier = "note-old";
    repo.insert(item);

    Clock::advance(1000);
    // A missing argument means that the identifier is left as it is, not that it is cleared. Even
    // with nothing to change, the update moment is stamped.
    repo.updateSyncIdentifiers("A", std::nullopt, std::nullopt, std::nullopt);
    HLVItem expected = item;
    expected.updatedAt = Clock::now();
    EXPECT_EQ(repo.fetchItem("A"), expected);

    Clock::advance(1000);
    repo.updateSyncIdentifiers("A", QString("cal-new"), std::nullopt, std::nullopt);
    expected.ekEventIdentifier = "cal-new";
    expected.updatedAt = Clock::now();
    EXPECT_EQ(repo.fetchItem("A"), expected);

    Clock::advance(1000);
    // Clearing has a call of its own because a missing argument already means "keep" in the
    // update. All three identifiers go at once.
    repo.clearSyncIdentifiers("A");
    expected.ekEventIdentifier.reset();
    expected.ekReminderIdentifier.reset();
    expected.notificationIdentifier.reset();
    expected.updatedAt = Clock::now();
    EXPECT_EQ(repo.fetchItem("A"), expected);
}

TEST_F(ItemRepositoryTest, InsertUpdateAndDeleteByIdentifier)
{
    const HLVItem original = make({"A", Type::event, D, "10:00"});
    repo.insert(original);

    HLVItem clash = make({"A", Type::todo});
    clash.title = "not this one";
    // An identifier already in use is refused, and the stored item stays as it was; inserting does
    // not replace.
    EXPECT_THROW(repo.insert(clash), sqlite::DatabaseError);
    EXPECT_EQ(repo.fetchItem("A"), original);

    Clock::advance(2000);
    HLVItem edited = original;
    edited.title = "lunch moved";
    edited.time = "12:30";
    edited.recurrence = R::weekly;
    // The new update moment is written to the stored row alone, so a caller that goes on working
    // with its own value has an old moment in it until it fetches again.
    repo.update(edited);
    EXPECT_EQ(edited.updatedAt, original.updatedAt); // the caller's value is not touched
    HLVItem expected = edited;
    expected.updatedAt = Clock::now();
    EXPECT_EQ(repo.fetchItem("A"), expected);

    // Unlike completing, cancelling or deleting, updating an unknown identifier is an error, and
    // it does not insert the item instead.
    EXPECT_THROW(repo.update(make({"missing"})), sqlite::RecordNotFoundError);
    EXPECT_EQ(repo.fetchItem("missing"), std::nullopt);

    repo.deleteItem("A");
    EXPECT_EQ(repo.fetchItem("A"), std::nullopt);
    EXPECT_NO_THROW(repo.deleteItem("A"));

    // Copies share the one database.
    const ItemRepository copy = repo;
    copy.insert(original);
    EXPECT_EQ(repo.fetchItem("A"), original);
}

TEST_F(ItemRepositoryTest, ARowWithAValueThisVersionDoesNotKnowIsLeftOutOfListsAndLeftAlone)
{
    store({{"E1", Type::event, D, "10:00"},
           {"E2", Type::event, D, "12:00", Status::active, R::weekly},
           {"T1", Type::todo, day(1)},
           {"R1", Type::reminder, D, "17:00", Status::active, R::daily},
           {"R2", Type::reminder, D, "18:00"},
           {"X1", Type::todo, day(2)}});
    // Written by a later version, or by hand: values no enumeration holds.
    writeRaw("UPDATE hlv_items SET recurrence = 'fortnightly' WHERE id IN ('E2', 'R1')");
    writeRaw("UPDATE hlv_items SET type = 'meeting' WHERE id = 'X1'");
    // Reads the columns as plain values, since decoding the row into an item would throw. This
    // makes it possible to compare a damaged row before and after.
    const auto rowOf = [this](const QString& id) {
        return repo.database()->reader().read([&](Connection& c) {
            return c.fetchValues(QStringLiteral("SELECT * FROM hlv_items WHERE id = ?"), {id});
        });
    };
    const auto storedR1 = rowOf("R1");

    // Starts after the rows are stored and altered, so the count below covers what the lists print
    // and nothing from the setup.
    testing::internal::CaptureStdout();
    // Twice each, from every list: the rest stays in view.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ids(repo.fetchUpcomingEvents(D)), (std::vector<QString>{"E1"}));
        EXPECT_EQ(ids(repo.fetchActiveReminders()), (std::vector<QString>{"R2"}));
        EXPECT_EQ(ids(repo.fetchActiveTodos()), (std::vector<QString>{"T1"}));
        EXPECT_TRUE(repo.fetchActiveRecurring().empty());
        EXPECT_EQ(sorted(ids(repo.fetchAll())), (std::vector<QString>{"E1", "R2", "T1"}));
        EXPECT_EQ(ids(repo.fetchByDate(D)), (std::vector<QString>{"E1", "R2"}));
        EXPECT_EQ(ids(repo.fuzzySearch("item r")), (std::vector<QString>{"R2"}));
        EXPECT_TRUE(repo.fetchExpiredItems(Clock::now().addDays(-30)).empty()) << "never purged unread";
    }
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // One line per row, naming it and what could not be read.
    EXPECT_EQ(out.count(u'\n'), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(
        "Skipped stored item R1: Could not read row: column recurrence holds the unexpected value \"fortnightly\"\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Skipped stored item E2: ")));
    EXPECT_TRUE(out.contains(QStringLiteral("Skipped stored item X1: ")));

    // The row itself is neither read nor changed.
    EXPECT_THROW(repo.fetchItem("R1"), sqlite::RowDecodingError);
    // Completing throws for a row that cannot be decoded, and the comparison below makes sure that
    // nothing was written before the error.
    EXPECT_THROW(repo.complete("R1"), sqlite::RowDecodingError);
    EXPECT_EQ(rowOf("R1"), storedR1);
}

TEST_F(ItemRepositoryTest, WrittenDownRemovalsOutliveTheItemUntilTheirEntriesAreGone)
{
    store({{.id = "A"}, {.id = "B"}});
    // The first value identifies the entry to be removed and the second the item it belongs to.
    // Item A has two such entries, so one can be finished while the other is still waiting.
    const PendingRemoval event{"eds:E1", "A", true, true, true};
    const PendingRemoval todo{"T1", "A", false, false, true};
    const PendingRemoval replaced{"E0", "B", true, true, false};
    repo.recordPendingRemovals({event, todo, replaced});
    EXPECT_EQ(repo.fetchPendingRemovals(), (std::vector<PendingRemoval>{event, todo, replaced}));

    // Written down again: one row, as last written.
    PendingRemoval again = replaced;
    again.recurring = false;
    repo.recordPendingRemovals({again});
    // "E0" was already written down, so the second recording replaces its row: there are still
    // three, not four.
    ASSERT_EQ(repo.fetchPendingRemovals().size(), 3u);

    // The item goes with the rows of the entries that went; the entry that
    // could not be removed stays written down.
    repo.finishDelete("A", {"eds:E1"});
    EXPECT_FALSE(repo.fetchItem("A"));
    // T1 is still listed although its item A is gone, so these rows must not depend on the item's
    // row. The changed entry of B keeps its place in the order.
    EXPECT_EQ(repo.fetchPendingRemovals(), (std::vector<PendingRemoval>{todo, again}));
    repo.dropPendingRemovals({"T1", "E0"});
    EXPECT_TRUE(repo.fetchPendingRemovals().empty());
    // Dropping the written-down removals does not delete the item they belong to; B has lost its
    // entry but is still stored.
    EXPECT_TRUE(repo.fetchItem("B"));
}
