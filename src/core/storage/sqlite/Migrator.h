#pragma once

#include "core/storage/sqlite/DatabaseWriter.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace kestrin::sqlite {

// Named schema migrations, applied in the order they were registered. Each
// applied name is recorded in the database itself, so a migration runs at
// most once per database.
class Migrator {
public:
    // The bookkeeping table: one row per applied migration.
    static inline const QString bookkeepingTable = QStringLiteral("kestrin_migrations");

    void registerMigration(const QString& name, std::function<void(Connection&)> migrate);

    // Runs every migration not yet recorded, each in a write transaction of
    // its own that also records its name. The first failure is thrown; the
    // migrations before it stay applied. Returns the names that ran.
    QStringList migrate(const DatabaseWriter& database) const;

    // The recorded names, in the order they were applied.
    static QStringList appliedMigrations(const DatabaseReader& database);

private:
    struct Migration {
        QString name;
        std::function<void(Connection&)> migrate;
    };
    std::vector<Migration> m_migrations;
};

} // namespace kestrin::sqlite
