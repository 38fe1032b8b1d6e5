#include "core/storage/AppDatabase.h"

#include "foundation/AppPaths.h"
#include "foundation/InstanceLock.h"
#include "foundation/Logging.h"
#include "core/storage/sqlite/Migrator.h"
#include "core/storage/sqlite/Schema.h"

#include <QDir>
#include <QFileInfo>

namespace kestrin {
namespace {

using sqlite::ColumnDefinition;
using sqlite::Connection;

const QString kTable = QStringLiteral("hlv_items");

ColumnDefinition text(const QString& name, bool notNull = false)
{
    return ColumnDefinition{.name = name, .type = QStringLiteral("TEXT"), .notNull = notNull};
}

ColumnDefinition datetime(const QString& name, bool notNull = false)
{
    return ColumnDefinition{.name = name, .type = QStringLiteral("DATETIME"), .notNull = notNull};
}

void createItems(Connection& connection)
{
    sqlite::createTable(
        connection, kTable,
        {
            ColumnDefinition{.name = QStringLiteral("id"), .type = QStringLiteral("TEXT"), .primaryKey = true, .notNull = true},
            text(QStringLiteral("type"), true),
            text(QStringLiteral("title"), true),
            text(QStringLiteral("date")),
            text(QStringLiteral("time")),
            text(QStringLiteral("endTime")),
            text(QStringLiteral("duration")),
            text(QStringLiteral("dateRaw")),
            text(QStringLiteral("timeRaw")),
            text(QStringLiteral("attendee")),
            text(QStringLiteral("target")),
            text(QStringLiteral("originalInput"), true),
            ColumnDefinition{.name = QStringLiteral("transcriptionConfidence"), .type = QStringLiteral("DOUBLE")},
            text(QStringLiteral("ekEventIdentifier")),
            text(QStringLiteral("ekReminderIdentifier")),
            text(QStringLiteral("notificationIdentifier")),
            ColumnDefinition{.name = QStringLiteral("status"), .type = QStringLiteral("TEXT"), .notNull = true,
                             .defaultValue = sqlite::DatabaseValue(QStringLiteral("active"))},
            datetime(QStringLiteral("completedAt")),
            datetime(QStringLiteral("createdAt"), true),
            datetime(QStringLiteral("updatedAt"), true),
        });
    sqlite::createIndex(connection, AppDatabase::dateIndexName, kTable, QStringLiteral("date"));
    sqlite::createIndex(connection, AppDatabase::typeIndexName, kTable, QStringLiteral("type"));
    sqlite::createIndex(connection, AppDatabase::statusIndexName, kTable, QStringLiteral("status"));
}

void addRecurrence(Connection& connection)
{
    sqlite::addColumn(connection, kTable, text(QStringLiteral("recurrence")));
}

// Calendar entries that are to go, written down before the first of them is
// touched: a run that ends midway leaves the intent behind for the next start
// to finish. A table of its own, so that the item table and what older
// versions read from it stay as they were.
void addPendingRemovals(Connection& connection)
{
    sqlite::createTable(connection, AppDatabase::pendingRemovalsTable,
                        {
                            ColumnDefinition{.name = QStringLiteral("identifier"), .type = QStringLiteral("TEXT"),
                                             .primaryKey = true, .notNull = true},
                            text(QStringLiteral("itemId"), true),
                            text(QStringLiteral("kind"), true),
                            ColumnDefinition{.name = QStringLiteral("recurring"), .type = QStringLiteral("INTEGER"),
                                             .notNull = true, .defaultValue = sqlite::DatabaseValue(qint64(0))},
                            ColumnDefinition{.name = QStringLiteral("deletesItem"), .type = QStringLiteral("INTEGER"),
                                             .notNull = true, .defaultValue = sqlite::DatabaseValue(qint64(0))},
                            datetime(QStringLiteral("createdAt"), true),
                        });
}

sqlite::Migrator migrator()
{
    sqlite::Migrator m;
    m.registerMigration(QStringLiteral("v1_createItems"), createItems);
    m.registerMigration(QStringLiteral("v2_addRecurrence"), addRecurrence);
    m.registerMigration(QStringLiteral("v3_addPendingRemovals"), addPendingRemovals);
    return m;
}

bool existsOrIsLink(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A data folder that holds nothing but the lock file a run left behind (no
// live process holds it) stands in the way of nothing: it goes, so that the
// former folder can take its place.
void removeIfOnlyAStaleLock(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir())
        return;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString lockName = QStringLiteral("kestrin.lock");
    if (entries != QStringList{lockName})
        return;
    const QString lock = QDir(folder).filePath(lockName);
    if (QFileInfo(lock).isSymLink() || !QFileInfo(lock).isFile() || InstanceLock::isHeld(lock))
        return;
    QFile::remove(lock);
    QDir().rmdir(folder);
}

} // namespace

AppDatabase::AppDatabase(std::shared_ptr<sqlite::DatabaseWriter> dbWriter)
    : m_dbWriter(std::move(dbWriter))
{
    migrator().migrate(*m_dbWriter);
}

void AppDatabase::moveFormerFolderIfNeeded()
{
    const QString support = AppPaths::applicationSupport();
    const QString oldFolder = QDir(support).filePath(formerFolderName);
    const QString newFolder = AppPaths::appDataDir();
    if (existsOrIsLink(oldFolder))
        removeIfOnlyAStaleLock(newFolder);
    if (existsOrIsLink(oldFolder) && !existsOrIsLink(newFolder)) {
        // Going on is right (the application still starts), but the user's
        // items stay in the old folder and must not vanish without a word.
        if (!QDir().rename(oldFolder, newFolder))
            printLine(QStringLiteral("Failed to move %1 to %2: the items stored there are not used").arg(oldFolder, newFolder));
    }
}

std::shared_ptr<AppDatabase> AppDatabase::makeDefault()
{
    const QString support = AppPaths::applicationSupport();
    if (!QFileInfo(support).isDir())
        throw StorageFolderError(QStringLiteral("Could not create the folder %1").arg(support));

    moveFormerFolderIfNeeded();
    const QString newFolder = AppPaths::appDataDir();
    if (!AppPaths::makePrivateFolder(newFolder) || !QFileInfo(newFolder).isDir())
        throw StorageFolderError(QStringLiteral("Could not create the folder %1").arg(newFolder));

    // SQLite would make the file readable by everyone (0644 less the umask);
    // made here first, it is the user's alone, and the log and shared-memory
    // files SQLite makes beside it take its mode.
    const QString path = QDir(newFolder).filePath(fileName);
    if (!AppPaths::makePrivateFile(path) && !QFileInfo::exists(path))
        throw StorageFolderError(QStringLiteral("Could not create the database file %1").arg(path));
    for (const char* companion : {"-wal", "-shm", "-journal"})
        AppPaths::restrictToOwner(path + QLatin1String(companion));

    auto pool = std::make_shared<sqlite::DatabasePool>(path);
    return std::make_shared<AppDatabase>(std::move(pool));
}

std::shared_ptr<AppDatabase> AppDatabase::makeEmpty()
{
    return std::make_shared<AppDatabase>(std::make_shared<sqlite::InMemoryDatabase>());
}

} // namespace kestrin
