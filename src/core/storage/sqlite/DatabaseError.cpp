/*
 * Gives each kind of database error its message and result code; the code is 0 where SQLite itself
 * reported no failure.
 */
#include "core/storage/sqlite/DatabaseError.h"

#include <sqlite3.h>

namespace kestrin::sqlite {

DatabaseError::DatabaseError(int resultCode, const QString& message)
    : KestrinError(message)
    , m_resultCode(resultCode)
{
}

// Both strings go into one arg() call, so a "%1" or "%2" inside the key is kept as it is.
RecordNotFoundError::RecordNotFoundError(const QString& table, const QString& key)
    : DatabaseError(0, QStringLiteral("Record not found: no row of %1 has the key %2").arg(table, key))
{
}

DamagedDatabaseError::DamagedDatabaseError(const QString& path, const QString& problems)
    : DatabaseError(SQLITE_CORRUPT,
                    QStringLiteral("The database %1 is damaged and was left unchanged (%2)").arg(path, problems))
{
}

RowDecodingError::RowDecodingError(const QString& message)
    : DatabaseError(0, QStringLiteral("Could not read row: ") + message)
{
}

} // namespace kestrin::sqlite
