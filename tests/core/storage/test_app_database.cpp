/*
 * Opens the application database on a real file system and checks what happens to the folders, the
 * file and its rows: first start, the move from "Halvane" to "Kestrin", migration, refusal of
 * unreadable files, and permissions. The fixture gives a test an empty data home; the test lays
 * out the old state there, calls makeDefault(), and then looks at both the returned database and
 * the files on disk. SQLite keeps recent writes in a separate log while a database is open, so
 * file contents are laid out or compared after the database that wrote them has been closed,
 * usually by ending a scope.
 */
#include "StorageTestSupport.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/HLVItemRecord.h"
#include "core/storage/sqlite/Migrator.h"
#include "support/Skips.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kestrin;
using kestrin::sqlite::Connection;
using kestrin::sqlite::DatabaseValue;
using kestrin::test::FixedClock;
using kestrin::test::ScopedDataHome;

namespace {

using Rows = std::vector<std::vector<DatabaseValue>>;

// Sets just these four fields and leaves the others, identifier and moments included, to the
// defaults of HLVItem. Tests therefore keep the returned value and compare against it instead of
// building a second one.
HLVItem sampleItem(const QString& title)
{
    return HLVItem{.type = HLVItem::ItemType::event, .title = title, .date = QString("2026-03-06"),
                   .originalInput = "lunch with " + title};
}

Rows query(const AppDatabase& db, const QString& sql)
{
    return db.reader().read([&](Connection& c) { return c.fetchValues(sql); });
}

std::vector<HLVItem> allItems(const AppDatabase& db)
{
    return db.reader().read([](Connection& c) { return sqlite::fetchAll<HLVItem>(c); });
}

void insertItem(const AppDatabase& db, const HLVItem& item)
{
    db.writer().write([&](Connection& c) { sqlite::insert(c, item); });
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison is
// meaningful only when the expected bytes are not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders and replaces an existing file whole, because WriteOnly truncates.
// A failed ASSERT_TRUE leaves only this function, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Sets or clears the file system's immutable flag on a folder: the one way to
// make a rename fail for any user, root included. False when unsupported.
bool setImmutable(const QString& path, bool on)
{
    // The flags are reached through a descriptor, for which read access is enough; O_DIRECTORY
    // makes the open fail on anything but a folder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // FS_IOC_SETFLAGS replaces the whole set, so the flags read above are kept and one bit is
        // changed. Changing this bit needs a privilege that ordinary users lack, so false can also
        // mean a lack of rights.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

class AppDatabaseTest : public ::testing::Test {
protected:
    QString oldFolder() const { return home.filePath("Halvane"); }
    QString newFolder() const { return home.filePath("Kestrin"); }
    QString databasePath() const { return home.filePath("Kestrin/hlv.sqlite"); }

    FixedClock clock{QStringLiteral("2026-03-05T09:00:00")};
    ScopedDataHome home;
};

} // namespace

TEST_F(AppDatabaseTest, FirstStartCreatesFolderFileAndSchema)
{
    // Shows that the folder found below was made by makeDefault() and not by the fixture.
    ASSERT_FALSE(QFileInfo::exists(newFolder()));
    const auto db = AppDatabase::makeDefault();
    EXPECT_TRUE(QFileInfo(newFolder()).isDir());
    EXPECT_TRUE(QFileInfo::exists(databasePath()));
    EXPECT_FALSE(QFileInfo::exists(oldFolder()));
    EXPECT_EQ(sqlite::Migrator::appliedMigrations(db->reader()), (QStringList{"v1_createItems", "v2_addRecurrence", "v3_addPendingRemovals"}));
    EXPECT_TRUE(allItems(*db).empty());
    EXPECT_EQ(std::get<QString>(query(*db, "PRAGMA journal_mode")[0][0]), "wal");

    // name, declared type, NOT NULL, default, primary key: in table order.
    const Rows columns = query(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('hlv_items')");
    // In a column's description, nullptr means that it has no default, and pk is its 1-based place
    // in the primary key, with 0 for a column outside it.
    const auto col = [](const char* name, const char* type, qint64 notNull, DatabaseValue dflt, qint64 pk) {
        return std::vector<DatabaseValue>{QString(name), QString(type), notNull, std::move(dflt), pk};
    };
    // The default of status is reported as SQL source text, hence the inner quotes in 'active'.
    // The recurrence column stands last because ADD COLUMN appends to the table.
    const Rows expected = {
        col("id", "TEXT", 1, nullptr, 1),
        col("type", "TEXT", 1, nullptr, 0),
        col("title", "TEXT", 1, nullptr, 0),
        col("date", "TEXT", 0, nullptr, 0),
        col("time", "TEXT", 0, nullptr, 0),
        col("endTime", "TEXT", 0, nullptr, 0),
        col("duration", "TEXT", 0, nullptr, 0),
        col("dateRaw", "TEXT", 0, nullptr, 0),
        col("timeRaw", "TEXT", 0, nullptr, 0),
        col("attendee", "TEXT", 0, nullptr, 0),
        col("target", "TEXT", 0, nullptr, 0),
        col("originalInput", "TEXT", 1, nullptr, 0),
        col("transcriptionConfidence", "DOUBLE", 0, nullptr, 0),
        col("ekEventIdentifier", "TEXT", 0, nullptr, 0),
        col("ekReminderIdentifier", "TEXT", 0, nullptr, 0),
        col("notificationIdentifier", "TEXT", 0, nullptr, 0),
        col("status", "TEXT", 1, QString("'active'"), 0),
        col("completedAt", "DATETIME", 0, nullptr, 0),
        col("createdAt", "DATETIME", 1, nullptr, 0),
        col("updatedAt", "DATETIME", 1, nullptr, 0),
        col("recurrence", "TEXT", 0, nullptr, 0),
    };
    EXPECT_EQ(columns, expected);

    // Joining each index to its columns gives one row per indexed column. The index SQLite makes
    // for the primary key has no SQL text, so its third value is 0, while indexes made by CREATE
    // INDEX give 1.
    const Rows indexes = query(*db, "SELECT m.name, i.name, m.sql IS NOT NULL FROM sqlite_master m, pragma_index_info(m.name) i "
                                    "WHERE m.type = 'index' AND m.tbl_name = 'hlv_items' ORDER BY m.rowid");
    EXPECT_EQ(indexes, (Rows{{QString("sqlite_autoindex_hlv_items_1"), QString("id"), qint64(0)},
                             {QString("idx_hlv_items_date"), QString("date"), qint64(1)},
                             {QString("idx_hlv_items_type"), QString("type"), qint64(1)},
                             {QString("idx_hlv_items_status"), QString("status"), qint64(1)}}));
}

TEST_F(AppDatabaseTest, OnlyTheOldFolderIsMovedWithEverythingInIt)
{
    const HLVItem kept = sampleItem("Sam");
    {
        // The old database is closed at the end of this block, so its row is in the file and no
        // connection is open when the folder is moved.
        QDir().mkpath(oldFolder());
        AppDatabase old(std::make_shared<sqlite::DatabasePool>(oldFolder() + "/hlv.sqlite"));
        insertItem(old, kept);
    }
    writeFile(oldFolder() + "/Models/whisper/weights.bin", "weights");

    const auto db = AppDatabase::makeDefault();
    EXPECT_FALSE(QFileInfo::exists(oldFolder()));
    EXPECT_EQ(readFile(newFolder() + "/Models/whisper/weights.bin"), "weights");
    EXPECT_EQ(allItems(*db), std::vector<HLVItem>{kept});
}

TEST_F(AppDatabaseTest, BothFoldersLeaveTheOldOneUntouched)
{
    // Plain text on purpose: had makeDefault() tried to open this file as a database, it would
    // have failed instead of returning an empty one.
    writeFile(oldFolder() + "/hlv.sqlite", "old bytes, never opened");
    QDir().mkpath(newFolder());
    const auto db = AppDatabase::makeDefault();
    EXPECT_EQ(readFile(oldFolder() + "/hlv.sqlite"), "old bytes, never opened");
    EXPECT_TRUE(QFileInfo::exists(databasePath()));
    EXPECT_TRUE(allItems(*db).empty());
}

TEST_F(AppDatabaseTest, AFailedMoveGoesOnWithANewDatabaseAndSaysSo)
{
    // The move is blocked by making the folder immutable, not by its permission bits, which would
    // not stop a test run as root.
    writeFile(oldFolder() + "/hlv.sqlite", "the user's old items");
    if (!setImmutable(oldFolder(), true))
        KESTRIN_SKIP_UNSUPPORTED() << "this file system cannot make a folder immutable";

    testing::internal::CaptureStdout();
    std::shared_ptr<AppDatabase> db;
    // EXPECT_NO_THROW lets the test go on after an exception, so that the capture is ended and the
    // flag cleared below. In that case db stays null and the ASSERT_TRUE stops the test.
    EXPECT_NO_THROW(db = AppDatabase::makeDefault());
    const std::string printed = testing::internal::GetCapturedStdout();
    // Must come before the first ASSERT that can leave the test: files in an immutable folder
    // cannot be deleted, and the temporary folder could not be cleaned up.
    setImmutable(oldFolder(), false);

    ASSERT_TRUE(db);
    EXPECT_TRUE(allItems(*db).empty());
    EXPECT_EQ(readFile(oldFolder() + "/hlv.sqlite"), "the user's old items");
    EXPECT_TRUE(QFileInfo::exists(databasePath()));
    // One newline means that the failure was reported as a single line and that nothing else was
    // printed.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("Failed to move"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Halvane"), std::string::npos) << printed;
}

TEST_F(AppDatabaseTest, ADatabaseOfTheFirstVersionGainsRecurrenceAndKeepsItsRows)
{
    // The file as the first release left it: the item table without
    // `recurrence`, and only the first migration recorded.
    QDir().mkpath(newFolder());
    {
        sqlite::DatabasePool pool(databasePath());
        sqlite::Migrator first;
        // Running a migrator that knows one step creates the table and also records
        // v1_createItems. Without that record makeDefault() would run the first step again and
        // fail on the existing table.
        first.registerMigration("v1_createItems", [](Connection& c) {
            c.execute("CREATE TABLE \"hlv_items\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"type\" TEXT NOT NULL, "
                      "\"title\" TEXT NOT NULL, \"date\" TEXT, \"time\" TEXT, \"endTime\" TEXT, \"duration\" TEXT, "
                      "\"dateRaw\" TEXT, \"timeRaw\" TEXT, \"attendee\" TEXT, \"target\" TEXT, "
                      "\"originalInput\" TEXT NOT NULL, \"transcriptionConfidence\" DOUBLE, "
                      "\"ekEventIdentifier\" TEXT, \"ekReminderIdentifier\" TEXT, \"notificationIdentifier\" TEXT, "
                      "\"status\" TEXT NOT NULL DEFAULT 'active', \"completedAt\" DATETIME, "
                      "\"createdAt\" DATETIME NOT NULL, \"updatedAt\" DATETIME NOT NULL)");
            c.execute("CREATE INDEX \"idx_hlv_items_date\" ON \"hlv_items\"(\"date\")");
            c.execute("CREATE INDEX \"idx_hlv_items_type\" ON \"hlv_items\"(\"type\")");
            c.execute("CREATE INDEX \"idx_hlv_items_status\" ON \"hlv_items\"(\"status\")");
        });
        first.migrate(pool);
        // The rows name neither status nor a recurrence, so the checks below expect the column
        // default 'active' for the one and no value for the other.
        pool.write([](Connection& c) {
            for (const char* id : {"A", "B"})
                c.execute("INSERT INTO hlv_items (id, type, title, originalInput, createdAt, updatedAt) "
                          "VALUES (?, 'todo', 'Buy milk', 'buy milk', '2026-03-01 10:00:00.000', '2026-03-01 10:00:00.000')",
                          {QString(id)});
        });
    }
    const auto db = AppDatabase::makeDefault();
    EXPECT_EQ(sqlite::Migrator::appliedMigrations(db->reader()), (QStringList{"v1_createItems", "v2_addRecurrence", "v3_addPendingRemovals"}));
    const std::vector<HLVItem> items = allItems(*db);
    // Stops here on a wrong count, since the loop would pass without checking anything if the list
    // were empty.
    ASSERT_EQ(items.size(), 2u);
    for (const HLVItem& item : items) {
        EXPECT_EQ(item.recurrence, std::nullopt);
        EXPECT_EQ(item.title, "Buy milk");
        EXPECT_EQ(item.status, HLVItem::ItemStatus::active);
    }
}

TEST_F(AppDatabaseTest, ReopeningAnUpToDateFileChangesNothing)
{
    const HLVItem item = sampleItem("Ana");
    // The database is a temporary that is destroyed at the end of this statement. Kept in a
    // variable it would still be open at the next line, and the new row could be missing from the
    // bytes read there.
    insertItem(*AppDatabase::makeDefault(), item);
    // Closed: the log is folded into the file, so the file alone is the state.
    const QByteArray before = readFile(databasePath());
    // Two failed reads would both be empty and compare equal, so the starting bytes are checked
    // first.
    ASSERT_FALSE(before.isEmpty());
    {
        // Were a migration to run again, its CREATE TABLE or ADD COLUMN would fail.
        const auto again = AppDatabase::makeDefault();
        EXPECT_EQ(allItems(*again), std::vector<HLVItem>{item});
        EXPECT_EQ(sqlite::Migrator::appliedMigrations(again->reader()).size(), 3);
    }
    EXPECT_EQ(readFile(databasePath()), before);
}

TEST_F(AppDatabaseTest, AFileThatIsNotADatabaseFailsAtOpen)
{
    // 37 bytes repeated 100 times make 3,700, well beyond the 100-byte header of an SQLite file,
    // so the content is what is refused and not a file that is too short.
    const QByteArray notes = QByteArray("meeting notes, definitely not SQLite\n").repeated(100);
    writeFile(databasePath(), notes);
    // Written as try and catch instead of EXPECT_THROW so that the error's description can be
    // looked at. FAIL() records the failure and returns from the test.
    try {
        AppDatabase::makeDefault();
        FAIL() << "opened a text file";
    } catch (const KestrinError& error) {
        EXPECT_FALSE(error.description().isEmpty());
    }
    EXPECT_EQ(readFile(databasePath()), notes);
}

TEST_F(AppDatabaseTest, EmptyDatabasesAreIndependentOfEachOtherAndOfTheFile)
{
    const auto file = AppDatabase::makeDefault();
    const auto a = AppDatabase::makeEmpty();
    const auto b = AppDatabase::makeEmpty();
    // Written to one of three databases that are open at the same time; if two of them shared
    // storage, the row would turn up in another count below.
    insertItem(*a, sampleItem("only in a"));
    EXPECT_EQ(allItems(*a).size(), 1u);
    EXPECT_TRUE(allItems(*b).empty());
    EXPECT_TRUE(allItems(*file).empty());
    EXPECT_EQ(sqlite::Migrator::appliedMigrations(b->reader()), (QStringList{"v1_createItems", "v2_addRecurrence", "v3_addPendingRemovals"}));
}

TEST_F(AppDatabaseTest, StatusDefaultsToActiveAndRequiredColumnsAreRequired)
{
    const auto db = AppDatabase::makeEmpty();
    const QStringList required = {"id", "type", "title", "originalInput", "createdAt", "updatedAt"};
    const QStringList all = required + QStringList{"status"};
    // Builds an INSERT that names every listed column but one. Leaving out "status" gives six
    // names, six question marks and six values, in matching order.
    const auto insertWithout = [&](const QString& left) {
        QStringList names;
        std::vector<DatabaseValue> values;
        for (const QString& name : all) {
            if (name == left)
                continue;
            names << name;
            // A status other than the default is used, so that a default cannot be mistaken for a
            // stored value. The generic texts contain the omitted column, as in "value of id
            // without title", which keeps the identifiers of different attempts apart and rules
            // out a primary key clash as the reason for a refusal.
            if (name == "type")
                values.push_back(QString("todo"));
            else if (name == "status")
                values.push_back(QString("completed"));
            else if (name.endsWith("At"))
                values.push_back(QString("2026-03-01 10:00:00.000"));
            else
                values.push_back("value of " + name + " without " + left);
        }
        db->writer().write([&](Connection& c) {
            // Column names cannot be bound as parameters, so they are joined into the text, while
            // the values are bound.
            c.execute("INSERT INTO hlv_items (" + names.join(", ") + ") VALUES (" + QStringList(names.size(), "?").join(", ") + ")",
                      values);
        });
    };
    // The one insert that succeeds; its row is the single one counted at the end, after six
    // refused attempts.
    insertWithout("status");
    EXPECT_EQ(query(*db, "SELECT status FROM hlv_items"), (Rows{{QString("active")}}));
    for (const QString& column : required) {
        try {
            insertWithout(column);
            ADD_FAILURE() << "stored a row without " << column.toStdString();
        } catch (const sqlite::DatabaseError& error) {
            // The message must name the omitted column, which shows that the insert failed for the
            // intended reason.
            EXPECT_TRUE(error.description().contains("NOT NULL constraint failed: hlv_items." + column)) << error.what();
        }
    }
    EXPECT_EQ(query(*db, "SELECT count(*) FROM hlv_items"), (Rows{{qint64(1)}}));
}

TEST_F(AppDatabaseTest, ADamagedDatabaseIsRefusedBeforeAnythingIsWrittenToIt)
{
    // A file of the first version, so that opening it would run a migration,
    // with enough rows for the item table to span several pages.
    QDir().mkpath(newFolder());
    int rootPage = 0;
    {
        sqlite::DatabasePool pool(databasePath());
        pool.write([](Connection& c) {
            c.execute("CREATE TABLE \"hlv_items\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"type\" TEXT NOT NULL, "
                      "\"title\" TEXT NOT NULL, \"date\" TEXT, \"time\" TEXT, \"endTime\" TEXT, \"duration\" TEXT, "
                      "\"dateRaw\" TEXT, \"timeRaw\" TEXT, \"attendee\" TEXT, \"target\" TEXT, "
                      "\"originalInput\" TEXT NOT NULL, \"transcriptionConfidence\" DOUBLE, "
                      "\"ekEventIdentifier\" TEXT, \"ekReminderIdentifier\" TEXT, \"notificationIdentifier\" TEXT, "
                      "\"status\" TEXT NOT NULL DEFAULT 'active', \"completedAt\" DATETIME, "
                      "\"createdAt\" DATETIME NOT NULL, \"updatedAt\" DATETIME NOT NULL)");
            // The migration record is written by hand under the migrator's own table name, so that
            // makeDefault() takes the first step as done and has the later ones still to run.
            c.execute(QStringLiteral("CREATE TABLE %1 (identifier TEXT NOT NULL PRIMARY KEY)")
                          .arg(sqlite::Migrator::bookkeepingTable));
            c.execute(QStringLiteral("INSERT INTO %1 VALUES ('v1_createItems')").arg(sqlite::Migrator::bookkeepingTable));
            for (int i = 0; i < 200; ++i)
                c.execute("INSERT INTO hlv_items (id, type, title, originalInput, createdAt, updatedAt) "
                          "VALUES (?, 'todo', ?, 'a command long enough to fill pages', "
                          "'2026-03-01 10:00:00.000', '2026-03-01 10:00:00.000')",
                          {QString::number(i), QStringLiteral("item %1 ").arg(i).repeated(4)});
        });
        // The page number differs with the layout of the file, so it is asked from the schema. The
        // pool is closed right after, before the bytes are changed.
        rootPage = int(std::get<qint64>(pool.read([](Connection& c) {
            return c.fetchValue("SELECT rootpage FROM sqlite_master WHERE name = 'hlv_items'");
        })));
    }
    // Damage: the table's root page gets a page type that does not exist. The
    // schema on the first page still reads, so SQLite opens the file.
    QByteArray bytes = readFile(databasePath());
    // The page size is stored in bytes 16 and 17 of the header, high byte first: 0x10 0x00 gives
    // 16 * 256 + 0 = 4096. The casts keep a byte above 127 from becoming negative.
    const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
    // Page 1 holds the file header and the schema, which must stay readable for this test. The
    // next check makes sure that the page to be damaged lies within the file.
    ASSERT_GT(rootPage, 1);
    ASSERT_GE(bytes.size(), qsizetype(rootPage) * pageSize);
    // Pages count from 1, so page 2 with a size of 4096 starts at offset 4096. The first byte of a
    // table page is its type.
    bytes[qsizetype(rootPage - 1) * pageSize] = char(0x6b);
    writeFile(databasePath(), bytes);

    try {
        AppDatabase::makeDefault();
        FAIL() << "opened and migrated a damaged database";
    } catch (const sqlite::DamagedDatabaseError& error) {
        // An error of any other type is not caught here and fails the test, so damage must be told
        // apart from other database errors.
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("The database ") + databasePath()
                                                   + QStringLiteral(" is damaged and was left unchanged")))
            << error.description().toStdString();
    }
    EXPECT_EQ(readFile(databasePath()), bytes) << "the damaged file was written to";
}

namespace {
// The mask drops the file type and keeps the permission and special bits. A path that cannot be
// examined gives mode_t(-1), which no masked mode equals, so a missing file fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// The usual desktop umask for the lifetime of the object.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so it has to be put back for the tests that follow.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};
} // namespace

TEST_F(AppDatabaseTest, TheFolderAndTheDatabaseFilesAreTheUsersAlone)
{
    // Under this mask a plainly created folder would get 0755 and a file 0644, so the 0700 and
    // 0600 expected below cannot come about by default.
    ScopedUmask umask(022);
    {
        const auto db = AppDatabase::makeDefault();
        insertItem(*db, sampleItem("Ana")); // the log and shared-memory files exist while it is open
        EXPECT_EQ(modeOf(newFolder()), mode_t(0700));
        // The empty suffix stands for the database file itself.
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(databasePath() + QLatin1String(suffix)), mode_t(0600)) << suffix;
    }
    // What an earlier version left readable by everyone is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(newFolder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(databasePath()).constData(), 0644), 0);
    const auto db = AppDatabase::makeDefault();
    EXPECT_EQ(allItems(*db).size(), 1u);
    EXPECT_EQ(modeOf(newFolder()), mode_t(0700));
    EXPECT_EQ(modeOf(databasePath()), mode_t(0600));
}
