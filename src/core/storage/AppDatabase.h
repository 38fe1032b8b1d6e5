#pragma once

#include "foundation/KestrinError.h"
#include "core/storage/sqlite/DatabaseWriter.h"

#include <memory>

namespace kestrin {

// A failure of the file system around the database (its folder).
class StorageFolderError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// The one SQLite database that holds every item, migrated to the current
// schema when it is created.
class AppDatabase {
public:
    // The database file "hlv.sqlite" in the application's data folder, created
    // when missing. Moves the folder of the application's former name over
    // first, once. Throws when the folder or the file cannot be used.
    static std::shared_ptr<AppDatabase> makeDefault();
    // Renames the folder of the application's former name to the data folder
    // when only the former exists. Whatever creates the data folder (the
    // instance lock does, before the database) must come after it, or the
    // items stay behind. A failed move is said on one line and changes
    // nothing.
    static void moveFormerFolderIfNeeded();
    // The same schema in a private in-memory database.
    static std::shared_ptr<AppDatabase> makeEmpty();

    // Applies the migrations that have not run on this database yet.
    explicit AppDatabase(std::shared_ptr<sqlite::DatabaseWriter> dbWriter);

    const sqlite::DatabaseReader& reader() const { return *m_dbWriter; }
    const sqlite::DatabaseWriter& writer() const { return *m_dbWriter; }
    const std::shared_ptr<sqlite::DatabaseWriter>& dbWriter() const { return m_dbWriter; }

    static inline const QString fileName = QStringLiteral("hlv.sqlite");
    static inline const QString formerFolderName = QStringLiteral("Halvane");
    // The item table's indexes, by the names stored files know them by.
    static inline const QString dateIndexName = QStringLiteral("idx_hlv_items_date");
    static inline const QString typeIndexName = QStringLiteral("idx_hlv_items_type");
    static inline const QString statusIndexName = QStringLiteral("idx_hlv_items_status");
    // Calendar entries whose removal was begun and not yet seen through.
    static inline const QString pendingRemovalsTable = QStringLiteral("hlv_pending_removals");

private:
    const std::shared_ptr<sqlite::DatabaseWriter> m_dbWriter;
};

} // namespace kestrin
