#include "core/storage/sqlite/Row.h"

#include "core/storage/sqlite/DatabaseError.h"

#include <sqlite3.h>

namespace kestrin::sqlite {

Row::Row(sqlite3_stmt* statement, const QStringList& names, const std::vector<int>& columnOfField)
    : m_statement(statement)
    , m_names(names)
    , m_columnOfField(columnOfField)
{
}

bool Row::isNull(int field) const
{
    const int column = m_columnOfField[size_t(field)];
    return column < 0 || sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

void Row::missing(int field) const
{
    throw RowDecodingError(QStringLiteral("column %1 is NULL or missing").arg(m_names[field]));
}

RowDecodingError Row::invalidValue(int field, const QString& raw) const
{
    return RowDecodingError(QStringLiteral("column %1 holds the unexpected value \"%2\"").arg(m_names[field], raw));
}

QString Row::text(int field) const
{
    if (isNull(field))
        missing(field);
    const int column = m_columnOfField[size_t(field)];
    if (sqlite3_column_type(m_statement, column) == SQLITE_BLOB)
        throw RowDecodingError(QStringLiteral("column %1 holds a blob, not text").arg(m_names[field]));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> Row::optionalText(int field) const
{
    if (isNull(field))
        return std::nullopt;
    return text(field);
}

double Row::real(int field) const
{
    if (isNull(field))
        missing(field);
    const int column = m_columnOfField[size_t(field)];
    const int type = sqlite3_column_type(m_statement, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        throw invalidValue(field, text(field));
    return sqlite3_column_double(m_statement, column);
}

std::optional<double> Row::optionalReal(int field) const
{
    if (isNull(field))
        return std::nullopt;
    return real(field);
}

QDateTime Row::moment(int field) const
{
    const QString raw = text(field);
    if (const auto value = parseMoment(raw))
        return *value;
    throw invalidValue(field, raw);
}

std::optional<QDateTime> Row::optionalMoment(int field) const
{
    if (isNull(field))
        return std::nullopt;
    return moment(field);
}

} // namespace kestrin::sqlite
