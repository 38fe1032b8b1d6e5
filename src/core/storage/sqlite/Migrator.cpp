/*
 * Brings a database up to date by running the registered migrations in order and noting each name
 * in a table of that same database. The table is created first; then each migration gets its own
 * write transaction, so that its changes and its record commit together or not at all.
 */
#include "core/storage/sqlite/Migrator.h"

#include "core/storage/sqlite/DatabaseError.h"
#include "core/storage/sqlite/Schema.h"

namespace kestrin::sqlite {
namespace {

bool tableExists(Connection& connection, const QString& table)
{
    const DatabaseValue found = connection.fetchValue(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
    return !std::holds_alternative<std::nullptr_t>(found);
}

} // namespace

void Migrator::registerMigration(const QString& name, std::function<void(Connection&)> migrate)
{
    // The name is a migration's only identity: a second one of the same name would find the first
    // one's record and be skipped silently.
    for (const Migration& existing : m_migrations)
        if (existing.name == name)
            throw DatabaseError(0, QStringLiteral("Migration registered twice: %1").arg(name));
    m_migrations.push_back({name, std::move(migrate)});
}

QStringList Migrator::migrate(const DatabaseWriter& database) const
{
    database.write([](Connection& connection) {
        connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)")
                               .arg(quoteIdentifier(bookkeepingTable)));
    });
    const QString isApplied = QStringLiteral("SELECT 1 FROM %1 WHERE identifier = ?").arg(quoteIdentifier(bookkeepingTable));
    const QString record = QStringLiteral("INSERT INTO %1 (identifier) VALUES (?)").arg(quoteIdentifier(bookkeepingTable));

    QStringList ran;
    for (const Migration& migration : m_migrations) {
        // Checked inside the write transaction, so no other writer can apply the migration between
        // the check and the run.
        const bool didRun = database.write([&](Connection& connection) {
            if (!std::holds_alternative<std::nullptr_t>(connection.fetchValue(isApplied, {migration.name})))
                return false;
            migration.migrate(connection);
            connection.execute(record, {migration.name});
            return true;
        });
        if (didRun)
            ran << migration.name;
    }
    return ran;
}

QStringList Migrator::appliedMigrations(const DatabaseReader& database)
{
    return database.read([](Connection& connection) {
        QStringList names;
        if (!tableExists(connection, bookkeepingTable))
            return names;
        // With a TEXT key the table keeps a separate rowid, which grows with each insertion and so
        // gives the order of application.
        const auto rows = connection.fetchValues(
            QStringLiteral("SELECT identifier FROM %1 ORDER BY rowid").arg(quoteIdentifier(bookkeepingTable)));
        for (const auto& row : rows)
            names << std::get<QString>(row.front());
        return names;
    });
}

} // namespace kestrin::sqlite
