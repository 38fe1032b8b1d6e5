// The item store with 10,000 stored items on a real database file: every list
// query, a single insert in its own transaction, and the cancel search. Each
// benchmark reports the median time of one call (median_us). Before the runs,
// the query plan of every statement the store prepared is printed, to show
// which index each query uses.
#include "foundation/Clock.h"
#include "core/storage/HLVItemRecord.h"
#include "core/storage/ItemRepository.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace kestrin;

namespace {

// BM_insert is registered last, so in the default order the read benchmarks before it see exactly
// this many rows.
constexpr int kItems = 10'000;

// Members are destroyed in reverse order: the repository and this database handle go before dir,
// which deletes its folder.
struct Store {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ItemRepository> repo;
    QString today;
};

// Seeds the store on the first call and hands out the same one afterwards. Callers fetch it before
// their timing loop, so seeding is not measured.
Store& store()
{
    static Store s = [] {
        Store st;
        st.database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(st.dir.filePath("hlv.sqlite")));
        st.repo = std::make_unique<ItemRepository>(st.database);
        const QDate today = Clock::today();
        // The same text form as item.date below. With fixed-width fields, text order is day order:
        // "2025-01-09" sorts before "2025-01-10".
        st.today = today.toString("yyyy-MM-dd");

        // A store after long use: most items are done or cancelled, a tenth
        // is still open; days spread over two years around today.
        static const char* const words[] = {"lunch", "dentist", "call", "mom", "gym", "report", "team",
                                            "sync", "groceries", "pay", "rent", "flight", "review", "plan"};
        // A fixed seed repeats the same draws on each run, while dates still move with today.
        // Adding or removing a draw in the loop changes the items after it.
        QRandomGenerator rng(42);
        std::vector<HLVItem> items;
        for (int i = 0; i < kItems; ++i) {
            const int kind = int(rng.bounded(10));
            const auto type = kind < 5 ? HLVItem::ItemType::event
                                       : (kind < 8 ? HLVItem::ItemType::todo : HLVItem::ItemType::reminder);
            QString title;
            // One to three words. The bound of 14 must match the length of words, or the index
            // runs past its end.
            for (int w = 0, n = 1 + int(rng.bounded(3)); w < n; ++w)
                title += (w ? " " : "") + QString::fromLatin1(words[rng.bounded(14)]);
            const int state = int(rng.bounded(100));
            // Three quarters are completed and 15 in 100 cancelled: a state of 84 is completed, 85
            // cancelled.
            const auto status = state < 10 ? HLVItem::ItemStatus::active
                                           : (state < 85 ? HLVItem::ItemStatus::completed : HLVItem::ItemStatus::cancelled);
            const QDateTime created = Clock::now().addSecs(-qint64(rng.bounded(365 * 24 * 3600)));
            HLVItem item{.type = type,
                         .title = title + " " + QString::number(i),
                         .originalInput = "add " + title,
                         .transcriptionConfidence = 0.9,
                         .status = status,
                         .createdAt = created,
                         .updatedAt = created};
            // Offsets run from -365 to 364 days. One item in ten keeps no date.
            if (rng.bounded(10) < 9)
                item.date = today.addDays(int(rng.bounded(730)) - 365).toString("yyyy-MM-dd");
            // Drawn apart from the date, so an item can have a time without a day. Draws of 9 and
            // 3 give "09:45".
            if (rng.bounded(10) < 7)
                item.time = QString::asprintf("%02d:%02d", int(rng.bounded(24)), int(rng.bounded(4)) * 15);
            // The cast turns 0 to 3 straight into enumerators, so it depends on the values
            // Recurrence gives them.
            if (rng.bounded(20) == 0)
                item.recurrence = HLVItem::Recurrence(rng.bounded(4));
            if (status == HLVItem::ItemStatus::completed)
                item.completedAt = created.addSecs(3600);
            if (rng.bounded(2) == 0)
                (type == HLVItem::ItemType::event ? item.ekEventIdentifier : item.ekReminderIdentifier) = "ext-" + QString::number(i);
            items.push_back(std::move(item));
        }
        // One write call holds all the inserts, instead of one repository call per item.
        st.database->writer().write([&](sqlite::Connection& c) {
            for (const HLVItem& item : items)
                sqlite::insert(c, item);
        });
        return st;
    }();
    return s;
}

// Takes its own samples because the library reports a mean, which a few slow calls can pull up.
// The loop must run at least once, since the median reads an element.
template <typename Call> void measure(benchmark::State& state, Call call)
{
    std::vector<double> micros;
    size_t rows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The result is kept in a variable that outlives the end reading, so freeing a long list
        // is not counted in median_us.
        auto result = call();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // A result without size(), such as the int from BM_insert, leaves rows at 0.
        if constexpr (requires { result.size(); })
            rows = result.size();
    }
    // Puts only the middle sample in its place, without a full sort. With an even count it is the
    // upper of the two middle ones: index 2 of 4.
    std::nth_element(micros.begin(), micros.begin() + long(micros.size() / 2), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["rows"] = double(rows);
}

// The expression is evaluated anew in each timed call, so building its arguments counts too. It
// must refer to the store as s.
#define STORE_BENCH(name, expr)                                                                                        \
    void BM_##name(benchmark::State& state)                                                                            \
    {                                                                                                                  \
        Store& s = store();                                                                                            \
        measure(state, [&] { return expr; });                                                                          \
    }                                                                                                                  \
    BENCHMARK(BM_##name)->Unit(benchmark::kMicrosecond)

STORE_BENCH(fetchUpcomingEvents, s.repo->fetchUpcomingEvents(s.today));
STORE_BENCH(fetchActiveTodos, s.repo->fetchActiveTodos());
STORE_BENCH(fetchActiveReminders, s.repo->fetchActiveReminders());
STORE_BENCH(fetchActiveRecurring, s.repo->fetchActiveRecurring());
STORE_BENCH(fetchRecentlyCompleted, s.repo->fetchRecentlyCompleted(Clock::now().addDays(-7)));
STORE_BENCH(fetchPastEvents, s.repo->fetchPastEvents(s.today, Clock::today().addDays(-7).toString("yyyy-MM-dd")));
STORE_BENCH(fetchTodayEvents, s.repo->fetchTodayEvents(s.today));
STORE_BENCH(fetchByDate, s.repo->fetchByDate(s.today));
STORE_BENCH(fetchByType, s.repo->fetchByType(HLVItem::ItemType::reminder));
STORE_BENCH(fetchAll, s.repo->fetchAll());
STORE_BENCH(fetchUnsyncedEvents, s.repo->fetchUnsyncedEvents());
STORE_BENCH(fetchUnsyncedReminders, s.repo->fetchUnsyncedReminders());
STORE_BENCH(fetchExpiredItems, s.repo->fetchExpiredItems(Clock::now().addDays(-30)));
STORE_BENCH(fetchItem, s.repo->fetchItem(QStringLiteral("no such id")));
// A word from the seed list, found in roughly 1,360 of the seeded titles.
STORE_BENCH(fuzzySearchTitleFound, s.repo->fuzzySearch(QStringLiteral("dentist")));
// No seeded title contains this sentence or lies inside it, as each title ends in a number and the
// sentence has no digits.
STORE_BENCH(fuzzySearchTitleInsideSpokenText,
            s.repo->fuzzySearch(QStringLiteral("cancel my appointment with the barber tomorrow morning")));

// The table grows with each call. The library may enter this function several times while choosing
// an iteration count, and n then restarts at 0, so titles can repeat.
void BM_insert(benchmark::State& state)
{
    Store& s = store();
    int n = 0;
    measure(state, [&] {
        s.repo->insert(HLVItem{.type = HLVItem::ItemType::todo,
                               .title = "bench item " + QString::number(n++),
                               .originalInput = "add bench item"});
        // measure stores what the call returns, so the lambda cannot return void.
        return 0;
    });
}
BENCHMARK(BM_insert)->Unit(benchmark::kMicrosecond);

// Runs every list query once, then prints the plan of each statement left in
// the reading connection's cache (the store's own SQL, exactly).
void printQueryPlans()
{
    // Called from main before the benchmarks, this is where the store gets seeded. The query
    // results are dropped; only the prepared statements matter.
    Store& s = store();
    const QString sevenDaysAgo = Clock::today().addDays(-7).toString("yyyy-MM-dd");
    s.repo->fetchUpcomingEvents(s.today);
    s.repo->fetchActiveTodos();
    s.repo->fetchActiveReminders();
    s.repo->fetchActiveRecurring();
    s.repo->fetchRecentlyCompleted(Clock::now().addDays(-7));
    s.repo->fetchPastEvents(s.today, sevenDaysAgo);
    s.repo->fetchTodayEvents(s.today);
    s.repo->fetchByDate(s.today);
    s.repo->fetchByType(HLVItem::ItemType::todo);
    s.repo->fetchAll();
    s.repo->fetchUnsyncedEvents();
    s.repo->fetchUnsyncedReminders();
    s.repo->fetchExpiredItems(Clock::now().addDays(-30));
    s.repo->fuzzySearch(QStringLiteral("dentist"));
    s.repo->fetchItem(QStringLiteral("x"));

    s.database->reader().read([](sqlite::Connection& c) {
        // The SQL is copied out first, because each EXPLAIN below prepares a further statement on
        // the connection whose list is being walked.
        std::vector<QString> statements;
        for (sqlite3_stmt* st = sqlite3_next_stmt(c.handle(), nullptr); st; st = sqlite3_next_stmt(c.handle(), st)) {
            const QString sql = QString::fromUtf8(sqlite3_sql(st));
            if (sql.contains("hlv_items"))
                statements.push_back(sql);
        }
        for (const QString& sql : statements) {
            std::printf("%s\n", qPrintable(sql));
            // Each placeholder gets a null, so a statement with two question marks gets two.
            // EXPLAIN QUERY PLAN returns the plan without running the query, and its fourth column
            // is the readable text.
            for (const auto& row : c.fetchValues("EXPLAIN QUERY PLAN " + sql, std::vector<sqlite::DatabaseValue>(size_t(sql.count(u'?')), nullptr)))
                std::printf("    %s\n", qPrintable(std::get<QString>(row[3])));
        }
    });
    // Gets the plans out before the benchmarks start, even when stdout is a buffered file or pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Removes the library's own flags from argv. A filter given there limits the benchmarks, but
    // seeding and the plans still run.
    benchmark::Initialize(&argc, argv);
    printQueryPlans();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
