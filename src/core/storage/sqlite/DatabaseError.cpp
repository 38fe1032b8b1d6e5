#include "core/storage/sqlite/DatabaseError.h"

namespace kestrin::sqlite {

DatabaseError::DatabaseError(int resultCode, const QString& message)
    : KestrinError(message)
    , m_resultCode(resultCode)
{
}

RecordNotFoundError::RecordNotFoundError(const QString& table, const QString& key)
    : DatabaseError(0, QStringLiteral("Record not found: no row of %1 has the key %2").arg(table, key))
{
}

RowDecodingError::RowDecodingError(const QString& message)
    : DatabaseError(0, QStringLiteral("Could not read row: ") + message)
{
}

} // namespace kestrin::sqlite
