/*
 * Tests the SQLite storage layer from the bottom up: moment text, pooled and in-memory access,
 * migrations, schema building, queries and row decoding. A small record type and its traits drive
 * the generic insert, update, fetch and delete functions, so a failure here points at the layer
 * and not at an application table. Tests that need a database build their own, in a temporary
 * folder or in memory, and share no rows with other tests. Work reaches a connection through
 * read() or write() callbacks, and results are checked by reading back through the same interface.
 * Where the layer could differ from Qt or SQLite, the expected values come from Qt or SQLite
 * itself.
 */
#include "core/storage/sqlite/DatabaseWriter.h"
#include "core/storage/sqlite/Migrator.h"
#include "core/storage/sqlite/Record.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace kestrin::sqlite;
using kestrin::test::ScopedTempDir;

namespace {

// A small record of the tests' own, to exercise the mapping and the queries
// apart from the item table.
struct Note {
    QString id;
    // An empty optional stands for NULL in this and the next two fields. The key alone is
    // required.
    std::optional<QString> day;
    std::optional<double> score;
    std::optional<QDateTime> at;
    // QDateTime equality compares instants, not time zones, so a test that cares about the zone
    // has to check it separately.
    bool operator==(const Note&) const = default;
};

} // namespace

// The anonymous namespace is closed around this because a specialization must be declared in a
// namespace that encloses the primary template. It also has to precede the first call that would
// instantiate the traits for this record.
template <> struct kestrin::sqlite::RecordTraits<Note> {
    static const QString& tableName()
    {
        static const QString name = QStringLiteral("notes");
        return name;
    }
    static const QString& primaryKeyColumn()
    {
        static const QString key = QStringLiteral("id");
        return key;
    }
    static const QStringList& columns()
    {
        // This order is the contract for the whole specialization: encode() fills values and
        // decode() reads them by these positions. Moving a name here means moving it in both.
        static const QStringList names{"id", "day", "score", "at"};
        return names;
    }
    static std::vector<DatabaseValue> encode(const Note& n)
    {
        // Same order as columns(). The optionals go through toDatabaseValue so that an empty one
        // is stored as NULL.
        return {n.id, toDatabaseValue(n.day), toDatabaseValue(n.score), toDatabaseValue(n.at)};
    }
    static DatabaseValue primaryKey(const Note& n) { return n.id; }
    static Note decode(const Row& row)
    {
        // Indexes follow columns(), not the order of the table. text() is for the required key,
        // while the optional readers accept NULL.
        return Note{row.text(0), row.optionalSharedText(1), row.optionalReal(2), row.optionalMoment(3)};
    }
};

namespace {

// Also passed directly as a migration step, so the signature has to stay that of a migration
// callback. NOT NULL on the key is no repetition: SQLite allows NULL in a TEXT primary key unless
// it is forbidden explicitly.
void createNotes(Connection& c)
{
    createTable(c, QStringLiteral("notes"),
                {{.name = "id", .type = "TEXT", .primaryKey = true, .notNull = true},
                 {.name = "day", .type = "TEXT"},
                 {.name = "score", .type = "DOUBLE"},
                 {.name = "at", .type = "DATETIME"}});
}

// The table name is pasted into the SQL, so it must be a plain identifier. A missing table
// surfaces as DatabaseError, which the independence test for in-memory databases relies on.
qint64 count(const DatabaseReader& db, const QString& table = QStringLiteral("notes"))
{
    return db.read([&](Connection& c) { return std::get<qint64>(c.fetchValue("SELECT count(*) FROM " + table)); });
}

// The result is dereferenced directly, so the text has to be in one of the forms parseMoment
// accepts.
QDateTime utc(const char* text)
{
    return *parseMoment(QString::fromLatin1(text));
}

} // namespace

TEST(MomentText, RoundTripsToTheMillisecondInUtc)
{
    // Berlin is one hour ahead of UTC on this winter date, so 15:07 local must be written as
    // 14:07.
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime local(QDate(2026, 3, 5), QTime(15, 7, 9, 250), berlin);
    EXPECT_EQ(formatMoment(local), "2026-03-05 14:07:09.250");
    // Holds although the parsed value is in UTC and the other in Berlin time, because both name
    // the same instant.
    EXPECT_EQ(parseMoment(u"2026-03-05 14:07:09.250"), local);
    // Years below 1000 are padded to four digits. Without that, the text order of stored moments
    // would no longer be their time order.
    EXPECT_EQ(formatMoment(QDateTime(QDate(999, 1, 2), QTime(0, 0), Qt::UTC)), "0999-01-02 00:00:00.000");

    // Each input is paired with its normalized form, or with nullopt where it must be refused.
    // Seconds and milliseconds may be left out and become zero, but a fraction needs exactly three
    // digits, and neither a "T" nor a zone suffix is taken.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"2026-03-05 14:07:09.250", "2026-03-05 14:07:09.250"},
        {"2026-03-05 14:07:09", "2026-03-05 14:07:09.000"},
        {"2026-03-05 14:07", "2026-03-05 14:07:00.000"},
        {"2026-02-30 14:07:09.250", std::nullopt},
        {"2026-03-05T14:07:09.250", std::nullopt},
        {"2026-03-05 14:07:09.25", std::nullopt},
        {"2026-03-05 14:07:09.250Z", std::nullopt},
        {"2026-03-05", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parseMoment(text);
        // Compared as text again, so that a wrong value shows up readably in the failure message.
        EXPECT_EQ(parsed ? std::optional(formatMoment(*parsed)) : std::nullopt, expected) << text.toStdString();
    }
}

// Runs the same inputs through both the QString and the UTF-8 byte overload of parseMoment, which
// must agree on values and refusals alike. 1900 and 2100 are divisible by 100 but not by 400 and
// so have no 29 February, whereas 2000 has one.
TEST(MomentText, AcceptsExactlyTheDaysAndTimesOfTheCalendarAcrossItsYears)
{
    // Far from today too: before 1970, past 2038, the calendar's edges and
    // its leap-year rules.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"1969-12-31 23:59:59.999", "1969-12-31 23:59:59.999"},
        {"1900-02-28 12:00", "1900-02-28 12:00:00.000"},
        {"1900-02-29 12:00", std::nullopt},
        {"2000-02-29 00:00:00", "2000-02-29 00:00:00.000"},
        {"2100-02-29 00:00:00", std::nullopt},
        {"2038-01-19 03:14:08.000", "2038-01-19 03:14:08.000"},
        {"2400-12-31 23:59:59.999", "2400-12-31 23:59:59.999"},
        {"0001-01-01 00:00:00.000", "0001-01-01 00:00:00.000"},
        {"9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
        {"0000-12-31 23:59:59.999", std::nullopt},
        {"2026-13-01 00:00", std::nullopt},
        {"2026-00-01 00:00", std::nullopt},
        {"2026-04-31 00:00", std::nullopt},
        {"2026-04-00 00:00", std::nullopt},
        {"2026-04-30 24:00", std::nullopt},
        {"2026-04-30 23:60", std::nullopt},
        {"2026-04-30 23:59:60", std::nullopt},
        {"2026-04-30 23:59:59.", std::nullopt},
        {"2026-04-30 23:59:5x", std::nullopt},
        {"+026-04-30 23:59:59", std::nullopt},
        {"2026-04-30 23:59:59.9999", std::nullopt},
        {QString::fromUtf8("2026-04-30 23:59:5\xd9\xa9"), std::nullopt}, // an Arabic-Indic nine
    };
    for (const auto& [text, expected] : cases) {
        const auto fromText = parseMoment(text);
        // Kept in a named variable because QByteArrayView does not own its bytes; a view of a
        // temporary would dangle after the statement.
        const QByteArray utf8 = text.toUtf8();
        const auto fromBytes = parseMoment(QByteArrayView(utf8));
        EXPECT_EQ(fromText ? std::optional(formatMoment(*fromText)) : std::nullopt, expected) << text.toStdString();
        EXPECT_EQ(fromBytes, fromText) << text.toStdString();
        if (fromText) {
            // Needed besides the comparisons above, since equal instants in different zones would
            // pass them.
            EXPECT_EQ(fromText->timeSpec(), Qt::UTC) << text.toStdString();
        }
    }
}

TEST(MomentText, AgreesWithQtsCalendarOnRandomMoments)
{
    // Any moment of years 1 to 9999, to the millisecond, in both directions.
    const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    // The fixed seed makes a failing moment come up again on the next run.
    QRandomGenerator rng(7);
    for (int i = 0; i < 20000; ++i) {
        // The span is about 3.2e14 milliseconds: too large for 32 bits, yet below 2^53, so a
        // double holds whole milliseconds exactly. The upper bound is exclusive, hence the + 1
        // that keeps the last millisecond in reach.
        const qint64 msecs = first + qint64(rng.bounded(double(last - first + 1)));
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        const QString expected = moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // ASSERT rather than EXPECT, so that a systematic error stops at the first moment instead
        // of reporting up to 20000 of them.
        ASSERT_EQ(formatMoment(moment), expected) << msecs;
        ASSERT_EQ(parseMoment(expected), moment) << expected.toStdString();
    }
}

TEST(DatabasePoolTest, CreatesTheFileInWalMode)
{
    ScopedTempDir dir;
    const QString path = dir.filePath("a.sqlite");
    DatabasePool pool(path);
    // Checked before any write, so it must be the constructor that creates the file.
    EXPECT_TRUE(QFile::exists(path));
    pool.write([](Connection& c) { createNotes(c); });
    const auto mode = pool.read([](Connection& c) { return c.fetchValue("PRAGMA journal_mode"); });
    EXPECT_EQ(std::get<QString>(mode), "wal");
}

TEST(DatabasePoolTest, RefusesFilesThatAreNotDatabasesAtOpen)
{
    ScopedTempDir dir;
    const QString path = dir.filePath("text.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 35 bytes times 200 gives 7000, well beyond SQLite's 100-byte header. Some content is
    // essential, because SQLite takes an empty file for a new, empty database.
    file.write(QByteArray("these are my notes, not a database\n").repeated(200));
    file.close();
    try {
        DatabasePool pool(path);
        FAIL() << "opened a text file as a database";
    } catch (const DatabaseError& error) {
        // SQLite keeps the primary result code in the low byte and puts extended detail above it,
        // so the mask lets extended variants match too.
        EXPECT_EQ(error.resultCode() & 0xff, 26) << error.what(); // SQLITE_NOTADB
    }
    // The file is left as it was.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("these are my notes"));

    // The file may be created on demand, but its parent folder is not.
    EXPECT_THROW(DatabasePool(dir.filePath("missing-folder/a.sqlite")), DatabaseError);
}

TEST(DatabasePoolTest, WriteCommitsOrRollsBackWhole)
{
    ScopedTempDir dir;
    DatabasePool pool(dir.filePath("a.sqlite"));
    pool.write([](Connection& c) { createNotes(c); });
    pool.write([](Connection& c) { insert(c, Note{.id = "a"}); });
    // The insert of "b" succeeds before the duplicate fails, so there is real work to undo. Were
    // statements committed one by one, the count below would be 2 or more.
    EXPECT_THROW(pool.write([](Connection& c) {
        insert(c, Note{.id = "b"});
        insert(c, Note{.id = "a"}); // duplicate key
    }),
                 DatabaseError);
    // An exception that has nothing to do with the database must roll back as well, and must reach
    // the caller with its own type.
    EXPECT_THROW(pool.write([](Connection& c) {
        insert(c, Note{.id = "c"});
        throw std::runtime_error("work failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(pool), 1);

    // A reopened file holds what was committed.
    DatabasePool again(dir.filePath("a.sqlite"));
    // The first pool is still open here, so the rows have to be visible to a separate pool on the
    // same file.
    EXPECT_EQ(again.read([](Connection& c) { return fetchAll<Note>(c); }), std::vector<Note>{Note{.id = "a"}});
}

TEST(DatabasePoolTest, ReadAccessCannotWrite)
{
    ScopedTempDir dir;
    DatabasePool pool(dir.filePath("a.sqlite"));
    InMemoryDatabase memory;
    // Both kinds of database are driven through the common interface. The casts give the braced
    // list a single element type.
    for (const DatabaseWriter* db : {static_cast<const DatabaseWriter*>(&pool), static_cast<const DatabaseWriter*>(&memory)}) {
        db->write([](Connection& c) { createNotes(c); });
        // The refusal must end with the read: the write that follows has to succeed, on the
        // in-memory database just as on the pool.
        EXPECT_THROW(db->read([](Connection& c) { insert(c, Note{.id = "x"}); }), DatabaseError);
        EXPECT_EQ(count(*db), 0);
        db->write([](Connection& c) { insert(c, Note{.id = "y"}); });
        EXPECT_EQ(count(*db), 1);
    }
}

TEST(DatabasePoolTest, ReadSeesOneStateWhileAWriteCommits)
{
    ScopedTempDir dir;
    DatabasePool pool(dir.filePath("a.sqlite"));
    pool.write([](Connection& c) {
        createNotes(c);
        insert(c, Note{.id = "a"});
    });
    // The first count is what fixes the snapshot, since a WAL read transaction begins with its
    // first actual read. The write must then use another connection, because SQLite isolates
    // connections from each other, not statements on the same one. Hence 1 before and 1 after the
    // commit, and 2 once the read is over.
    pool.read([&](Connection& c) {
        EXPECT_EQ(std::get<qint64>(c.fetchValue("SELECT count(*) FROM notes")), 1);
        pool.write([](Connection& w) { insert(w, Note{.id = "b"}); });
        EXPECT_EQ(std::get<qint64>(c.fetchValue("SELECT count(*) FROM notes")), 1);
    });
    EXPECT_EQ(count(pool), 2);
}

TEST(DatabasePoolTest, ReadersWorkBesideTheWriterOnSeveralThreads)
{
    ScopedTempDir dir;
    DatabasePool pool(dir.filePath("a.sqlite"), 2);
    pool.write([](Connection& c) { createNotes(c); });
    std::atomic<bool> done{false};
    // Threads count problems here and the main thread asserts after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Kept per thread: the largest count this thread has seen, against which the next read
            // is checked.
            qint64 last = 0;
            while (!done) {
                try {
                    // Counts only grow, and one read sees one state.
                    pool.read([&](Connection& c) {
                        const qint64 first = std::get<qint64>(c.fetchValue("SELECT count(*) FROM notes"));
                        const qint64 second = std::get<qint64>(c.fetchValue("SELECT count(*) FROM notes"));
                        // A smaller count than before would mean an older state came back; two
                        // different counts within one read would mean a commit slipped in between
                        // them.
                        if (first < last || first != second)
                            ++failures;
                        last = first;
                    });
                } catch (const DatabaseError&) {
                    // Caught inside the loop because an exception that leaves a thread function
                    // terminates the process.
                    ++failures;
                }
            }
        });
    for (int i = 0; i < 200; ++i)
        pool.write([&](Connection& c) { insert(c, Note{.id = QString::number(i)}); });
    // Set after the last write, so the readers stay active through the 200 commits.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count(pool), 200);
}

TEST(DatabasePoolTest, ASecondWriterWaitsForTheFirstInsteadOfFailing)
{
    ScopedTempDir dir;
    DatabasePool first(dir.filePath("a.sqlite"));
    first.write([](Connection& c) { createNotes(c); });
    DatabasePool second(dir.filePath("a.sqlite")); // as another process would
    // Tells the main thread that the first writer is inside its transaction. Without it, the
    // second write might finish before the first begins and the test would prove nothing.
    std::atomic<bool> inside{false};
    std::thread holder([&] {
        first.write([&](Connection& c) {
            insert(c, Note{.id = "first"});
            // Raised after the insert, when SQLite's write lock is certainly held.
            inside = true;
            // Keeps the transaction open long enough for the second writer to run into the lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
    });
    while (!inside)
        std::this_thread::yield();
    EXPECT_NO_THROW(second.write([](Connection& c) { insert(c, Note{.id = "second"}); }));
    holder.join();
    EXPECT_EQ(count(first), 2);
}

TEST(InMemoryDatabaseTest, DatabasesAreIndependent)
{
    InMemoryDatabase a;
    InMemoryDatabase b;
    a.write([](Connection& c) { createNotes(c); });
    // The table exists in the other database, so the read would succeed if the two shared storage.
    EXPECT_THROW(count(b), DatabaseError);
    b.write([](Connection& c) {
        createNotes(c);
        insert(c, Note{.id = "only-in-b"});
    });
    EXPECT_EQ(count(a), 0);
    EXPECT_EQ(count(b), 1);
}

TEST(MigratorTest, RunsEachNamedMigrationOnceInOrder)
{
    // File-based because the test closes and reopens the database, which an in-memory one would
    // not survive.
    ScopedTempDir dir;
    std::vector<QString> calls;
    // Returns a new Migrator each time, so knowledge of what already ran can come from the
    // database alone. The callbacks hold references to the call list, which outlives them.
    auto makeMigrator = [&](bool withSecond) {
        Migrator m;
        m.registerMigration("one", [&](Connection& c) {
            calls.push_back("one");
            createNotes(c);
        });
        if (withSecond)
            m.registerMigration("two", [&](Connection& c) {
                calls.push_back("two");
                addColumn(c, "notes", {.name = "extra", .type = "TEXT"});
            });
        return m;
    };
    {
        // This pool is closed at the end of the block, before the same file is opened with a
        // longer list of migrations, as after an application update.
        DatabasePool pool(dir.filePath("a.sqlite"));
        EXPECT_EQ(makeMigrator(false).migrate(pool), QStringList{"one"});
        pool.write([](Connection& c) { insert(c, Note{.id = "kept"}); });
    }
    {
        DatabasePool pool(dir.filePath("a.sqlite"));
        // Both migrations are registered, but "one" is already recorded in the file, so the
        // returned list names just what ran this time. The repeat below returns an empty list.
        EXPECT_EQ(makeMigrator(true).migrate(pool), QStringList{"two"});
        EXPECT_EQ(makeMigrator(true).migrate(pool), QStringList{});
        EXPECT_EQ(Migrator::appliedMigrations(pool), (QStringList{"one", "two"}));
        EXPECT_EQ(count(pool), 1);
        // The row was inserted before the column existed, and the column has no default, so it
        // reads as NULL.
        const auto extra = pool.read([](Connection& c) { return c.fetchValue("SELECT extra FROM notes"); });
        EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(extra));
    }
    EXPECT_EQ(calls, (std::vector<QString>{"one", "two"}));
}

TEST(MigratorTest, AFailingMigrationRollsBackAloneAndIsThrown)
{
    InMemoryDatabase db;
    Migrator m;
    m.registerMigration("one", createNotes);
    // The column is added before the bad statement so that there is something to roll back; SQLite
    // undoes schema changes together with the transaction.
    m.registerMigration("broken", [](Connection& c) {
        addColumn(c, "notes", {.name = "half", .type = "TEXT"});
        c.execute("THIS IS NOT SQL");
    });
    m.registerMigration("three", [](Connection& c) { addColumn(c, "notes", {.name = "never", .type = "TEXT"}); });
    // "one" stays applied because it was committed by itself, and "three" is not attempted after
    // the failure.
    EXPECT_THROW(m.migrate(db), DatabaseError);
    EXPECT_EQ(Migrator::appliedMigrations(db), QStringList{"one"});
    const auto columns = db.read([](Connection& c) { return c.fetchValues("SELECT name FROM pragma_table_info('notes')"); });
    EXPECT_EQ(columns.size(), 4u); // neither "half" nor "never"
    // Names identify migrations in the database, so a repeated one is refused at registration,
    // before anything runs.
    EXPECT_THROW(m.registerMigration("one", createNotes), DatabaseError);
}

TEST(SchemaTest, CreatesColumnsWithConstraintsAndDefaults)
{
    InMemoryDatabase db;
    // The apostrophe in the default and the double quotes in the column name check the two kinds
    // of SQL quoting: literals double the single quote, identifiers the double quote.
    db.write([](Connection& c) {
        createTable(c, "t",
                    {{.name = "id", .type = "TEXT", .primaryKey = true, .notNull = true},
                     {.name = "state", .type = "TEXT", .notNull = true, .defaultValue = DatabaseValue(QString("it's on"))},
                     {.name = "weird \"name\"", .type = "TEXT"}});
        createIndex(c, "idx_t_state", "t", "state");
        addColumn(c, "t", {.name = "later", .type = "TEXT"});
        c.execute("INSERT INTO t (id) VALUES (?)", {QString("a")});
    });
    const auto row = db.read([](Connection& c) { return c.fetchValues("SELECT * FROM t"); });
    ASSERT_EQ(row.size(), 1u);
    // Only the id was given. The state comes from its default, and the two remaining columns are
    // NULL.
    EXPECT_EQ(row[0], (std::vector<DatabaseValue>{QString("a"), QString("it's on"), nullptr, nullptr}));
    const auto index = db.read([](Connection& c) {
        // sqlite_master keeps the statement text of the index, which shows that both identifiers
        // were quoted.
        return c.fetchValue("SELECT sql FROM sqlite_master WHERE name = 'idx_t_state'");
    });
    EXPECT_EQ(std::get<QString>(index), "CREATE INDEX \"idx_t_state\" ON \"t\"(\"state\")");
    // The id is left out and would be NULL, so this fails through NOT NULL on the key.
    EXPECT_THROW(db.write([](Connection& c) { c.execute("INSERT INTO t (state) VALUES ('x')"); }), DatabaseError);
}

// Fixture with five known records in an in-memory database. GoogleTest constructs it anew for each
// test, so changes made in one test do not reach the next, and the notes member stays available as
// the expected data.
class NoteQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.write([&](Connection& c) {
            createNotes(c);
            for (const Note& n : notes)
                insert(c, n);
        });
    }
    // Returns ids in the order the rows arrive, so comparing the list checks the ordering as well
    // as the selection.
    std::vector<QString> ids(const Query& query) const
    {
        std::vector<QString> out;
        for (const Note& n : db.read([&](Connection& c) { return fetchAll<Note>(c, query); }))
            out.push_back(n.id);
        return out;
    }

    InMemoryDatabase db;
    // The values sit on the edges the queries probe: "c" lacks a day, "b" and the last record lack
    // score and moment, and the moment of "c" is one millisecond past the hour. The last id
    // contains SQL that would do damage if values were pasted into statements.
    const std::vector<Note> notes = {
        {"a", "2026-03-01", 0.5, utc("2026-03-01 09:00:00.000")},
        {"b", "2026-03-02", std::nullopt, std::nullopt},
        {"c", std::nullopt, 1.0, utc("2026-03-02 09:00:00.001")},
        {"d", "2026-03-03", 0.25, utc("2026-03-03 10:00:00.000")},
        {"e'; DROP TABLE notes; --", "2026-03-04", std::nullopt, std::nullopt},
    };
};

TEST_F(NoteQueries, ConditionsSelectTheMatchingRows)
{
    const Column day("day"), at("at"), id("id");
    struct Case {
        const char* name;
        Query query;
        std::vector<QString> expected;
    };
    // NULL decides several of these. "less than" gives "a" without "c", because comparing a NULL
    // day yields NULL and not true. The raw condition gives 0.5 and 1.0 but neither 0.25 nor the
    // missing scores. Equality with nullptr has to become a NULL test, since "= NULL" matches no
    // row in SQL.
    const std::vector<Case> cases = {
        {"equality", Query().filter(day == QString("2026-03-02")), {"b"}},
        {"less than", Query().filter(day < QString("2026-03-02")).order({id.asc()}), {"a"}},
        {"at least", Query().filter(day >= QString("2026-03-03")).order({id.asc()}), {"d", "e'; DROP TABLE notes; --"}},
        {"is null", Query().filter(day.isNull()), {"c"}},
        {"is not null and", Query().filter(at.isNotNull() && day.isNotNull()).order({id.asc()}), {"a", "d"}},
        {"or", Query().filter(day.isNull() || day == QString("2026-03-01")).order({id.asc()}), {"a", "c"}},
        {"filters join with and", Query().filter(day >= QString("2026-03-02")).filter(day < QString("2026-03-04")).order({id.asc()}), {"b", "d"}},
        {"moments compare as time", Query().filter(at >= formatMoment(utc("2026-03-02 09:00:00.001"))).order({id.asc()}), {"c", "d"}},
        {"ascending puts null first", Query().order({at.asc(), id.asc()}), {"b", "e'; DROP TABLE notes; --", "a", "c", "d"}},
        {"descending puts null last", Query().order({at.desc(), id.desc()}), {"d", "c", "a", "e'; DROP TABLE notes; --", "b"}},
        {"raw condition with one argument", Query().filter(Condition::raw("score > ?", 0.3)).order({id.asc()}), {"a", "c"}},
        {"values stay values", Query().filter(id == QString("e'; DROP TABLE notes; --")), {"e'; DROP TABLE notes; --"}},
        {"equality with NULL asks for NULL", Query().filter(day == nullptr), {"c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(c.query), c.expected) << c.name;
    // Two placeholders with one argument are refused when the condition is built, not when the
    // query runs.
    EXPECT_THROW(Condition::raw("score > ? AND score < ?", 1.0), DatabaseError);
    // The table and its five rows are still there after the query with SQL in its value.
    EXPECT_EQ(count(db), 5);
}

// SQLite is the reference: the same order is requested in plain SQL with rowid as the last term,
// and fetchAll must return the identical sequence, ties included.
TEST(OrderedQueries, RowsComeInSqlitesOwnOrderWithEqualRowsInTableOrder)
{
    InMemoryDatabase db;
    db.write([](Connection& c) {
        // Untyped columns keep what they are given: NULL, integers, reals and
        // text of several scripts; many rows equal on the order terms.
        createTable(c, "notes", {{.name = "id"}, {.name = "day"}, {.name = "score"}, {.name = "at"}});
        const std::vector<DatabaseValue> days = {nullptr, qint64(3), 2.5, qint64(-1), QString("2026-03-01"),
                                                 QString("2026-03-01 "), QString("B"), QString("a"), QString(""),
                                                 // U+FF21 and U+1F600: UTF-8 bytes and UTF-16 units order them differently
                                                 QString::fromUtf8("\xef\xbc\xa1"), QString::fromUtf8("\xf0\x9f\x98\x80"),
                                                 // Long texts alike in their first 24 bytes, or one the other's prefix
                                                 QString("2026-03-01 09:00:00.000"), QString("2026-03-01 09:00:00.0001"),
                                                 QString("2026-03-01 09:00:00.00012"), QString("2026-03-01 09:00:00.000123456"),
                                                 QString("2026-03-01 09:00:00.00012346"), QString("2026-03-01 09:00:00.00012 "),
                                                 QString::fromUtf8("2026-03-01 09:00:00.0001\xc3\xa9")};
        // Integer 1 and real 1.0 compare equal in SQLite despite their types, so they must count
        // as a tie. With 18 days, 4 scores and 3 rounds this makes 216 rows, each combination
        // three times.
        const std::vector<DatabaseValue> scores = {nullptr, 0.5, qint64(1), 1.0};
        int n = 0;
        for (int round = 0; round < 3; ++round)
            for (const DatabaseValue& day : days)
                for (const DatabaseValue& score : scores)
                    c.execute("INSERT INTO notes (id, day, score) VALUES (?, ?, ?)",
                              {QString::number(n++), day, score});
        // Row ids out of insertion order.
        c.execute("INSERT INTO notes (rowid, id, day, score) VALUES (1000, 'last', 'B', 0.5)");
        // Inserted after row 1000 but placed before it by row id, so among equal rows "middle"
        // must precede "last". An implementation that kept insertion order would swap them.
        c.execute("INSERT INTO notes (rowid, id, day, score) VALUES (500, 'middle', 'B', 0.5)");
    });
    const Column day("day"), score("score"), id("id");
    // The second part of each pair spells out the same order terms as SQL; change the two
    // together.
    const std::vector<std::pair<Query, QString>> cases = {
        {Query().order({day.asc()}), "day ASC"},
        {Query().order({day.desc()}), "day DESC"},
        {Query().order({score.desc(), day.asc()}), "score DESC, day ASC"},
        {Query().order({day.desc(), score.asc()}), "day DESC, score ASC"},
        {Query().filter(score == 0.5).order({day.asc()}), "day ASC"},
        {Query().order({id.desc()}), "id DESC"},
    };
    for (const auto& [query, terms] : cases) {
        std::vector<QString> expected;
        // Bound arguments serve as the sign of the one filtered case. Another filter would need
        // its own WHERE text here.
        const QString where = query.arguments().empty() ? QString() : QStringLiteral(" WHERE score = 0.5");
        for (const auto& row : db.read([&](Connection& c) {
                 return c.fetchValues("SELECT id FROM notes" + where + " ORDER BY " + terms + ", rowid");
             }))
            expected.push_back(std::get<QString>(row.front()));
        // The second run is sized by what the first gave.
        for (int run = 0; run < 2; ++run) {
            std::vector<QString> got;
            for (const Note& note : db.read([&](Connection& c) { return fetchAll<Note>(c, query); }))
                got.push_back(note.id);
            EXPECT_EQ(got, expected) << terms.toStdString() << " run " << run;
        }
    }
}

TEST(RowDecoding, ShortTextsAndMomentsRepeatedAcrossRowsDecodeToTheirOwnValues)
{
    // More distinct short texts than rows share slots, each several times,
    // so that texts meet in one slot and repeat after being pushed out.
    InMemoryDatabase db;
    std::vector<Note> stored;
    // Then a run of unique texts, after which the field is no longer shared.
    for (int i = 900; i < 1500; ++i)
        stored.push_back(Note{QStringLiteral("n%1").arg(i), i % 8 ? QStringLiteral("u%1").arg(i) : QStringLiteral("d1"),
                              std::nullopt, std::nullopt});
    for (int i = 0; i < 900; ++i) {
        // 37 and 300 share no factor, so k takes each value from 0 to 299 once per 300 rows, three
        // times in total and widely spread. For i = 5, k is 185: not a multiple of 7, so the day
        // is present; a multiple of 5, so it is the accented text; and 185 % 4 = 1 puts the moment
        // at .001.
        const int k = (i * 37) % 300;
        std::optional<QString> day;
        if (k % 7 != 0)
            day = k % 5 == 0 ? QString::fromUtf8("\xc3\xa9t\xc3\xa9 %1").arg(k) : QStringLiteral("d%1").arg(k);
        std::optional<QDateTime> at;
        // Four distinct moments at most, one millisecond apart, so a value wrongly reused from a
        // neighbouring row would be noticed.
        if (k % 3 != 0)
            at = utc("2026-03-01 09:00:00.000").addMSecs(k % 4);
        stored.push_back(Note{QStringLiteral("n%1").arg(i), day, std::nullopt, at});
    }
    db.write([&](Connection& c) {
        createNotes(c);
        for (const Note& n : stored)
            insert(c, n);
    });
    // Ordering by id sorts as text, n1, n10, n100, n1000, and so mixes the two groups of rows. The
    // decoder meets the same values in a different sequence.
    for (const Query& query : {Query(), Query().order({Column("id").asc()})}) {
        std::vector<Note> got = db.read([&](Connection& c) { return fetchAll<Note>(c, query); });
        // The plain query promises no order, so both sides are sorted by their unique ids before
        // comparing.
        std::sort(got.begin(), got.end(), [](const Note& a, const Note& b) { return a.id < b.id; });
        std::vector<Note> expected = stored;
        std::sort(expected.begin(), expected.end(), [](const Note& a, const Note& b) { return a.id < b.id; });
        EXPECT_EQ(got, expected);
    }
}

TEST_F(NoteQueries, QueriesRunFromInsideARowLeaveTheOuterQueryWhole)
{
    const Query byId = Query().order({Column("id").asc()});
    const std::vector<QString> expected = ids(byId);
    std::vector<QString> seen;
    db.read([&](Connection& c) {
        // The callback runs further statements on the same connection while this one is still
        // being stepped. Neither the outer statement nor the current row may be disturbed, even
        // though row.text(0) is read again between the inner queries.
        c.forEachRow(byId.sql(QStringLiteral("notes")), byId.arguments(), RecordTraits<Note>::columns(), [&](const Row& row) {
            seen.push_back(row.text(0));
            // Enough distinct statements to make the connection's cache grow.
            for (int i = 0; i < 40; ++i)
                c.fetchValue(QStringLiteral("SELECT count(*) + %1 FROM notes WHERE id = ?").arg(i), {row.text(0)});
        });
    });
    EXPECT_EQ(seen, expected);
    // Runs the outer query once more, to see that its statement is still usable after the nesting.
    EXPECT_EQ(ids(byId), expected);
}

TEST_F(NoteQueries, RecordsRoundTripAndChangeByKey)
{
    db.read([&](Connection& c) {
        // A missing key is an ordinary outcome for fetchOne and deleteOne, reported as an empty
        // result or false, whereas update treats it as an error.
        EXPECT_EQ(fetchOne<Note>(c, QString("a")), notes[0]);
        EXPECT_EQ(fetchOne<Note>(c, QString("zzz")), std::nullopt);
    });
    db.write([&](Connection& c) {
        Note changed = notes[1];
        changed.score = 2.0;
        changed.at = utc("2027-01-01 00:00:00.999");
        update(c, changed);
        // Read within the same transaction, so the change is visible before it is committed.
        EXPECT_EQ(fetchOne<Note>(c, QString("b")), changed);
        // This exception and the next are caught inside the callback, so the transaction continues
        // and commits. The count of 4 at the end, five records less the deleted "a", confirms that
        // the failures undid none of the other work.
        EXPECT_THROW(update(c, Note{.id = "missing"}), RecordNotFoundError);
        EXPECT_THROW(insert(c, notes[0]), DatabaseError);
        EXPECT_TRUE(deleteOne<Note>(c, QString("a")));
        EXPECT_FALSE(deleteOne<Note>(c, QString("a")));
    });
    EXPECT_EQ(count(db), 4);
}

TEST_F(NoteQueries, UnreadableRowsFailTheWholeRead)
{
    // Each statement damages a single row and leaves four readable. The read must still throw as a
    // whole rather than skip the bad row or return a partial list.
    const std::vector<std::pair<const char*, const char*>> corruptions = {
        {"NULL in a required column", "UPDATE notes SET id = NULL WHERE id = 'b'"},
        {"a moment in another form", "UPDATE notes SET at = '03/01/2026' WHERE id = 'a'"},
        {"text where a number belongs", "UPDATE notes SET score = 'high' WHERE id = 'a'"},
    };
    for (const auto& [name, sql] : corruptions) {
        // A new database per case, so that the damage from one cannot cause the exception expected
        // of another.
        InMemoryDatabase fresh;
        fresh.write([&](Connection& c) {
            // No constraints here, so that any damage can be stored.
            createTable(c, "notes", {{.name = "id"}, {.name = "day"}, {.name = "score"}, {.name = "at"}});
            for (const Note& n : notes)
                insert(c, n);
            c.execute(QString::fromLatin1(sql));
        });
        EXPECT_THROW(fresh.read([](Connection& c) { return fetchAll<Note>(c); }), RowDecodingError) << name;
    }
}
