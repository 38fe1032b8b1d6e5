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
    return typeOf(field) == SQLITE_NULL;
}

void Row::missing(int field) const
{
    throw RowDecodingError(QStringLiteral("column %1 is NULL or missing").arg(m_names[field]));
}

RowDecodingError Row::invalidValue(int field, const QString& raw) const
{
    return RowDecodingError(QStringLiteral("column %1 holds the unexpected value \"%2\"").arg(m_names[field], raw));
}

namespace {

QString columnText(sqlite3_stmt* statement, int column)
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
}

} // namespace

int Row::typeOf(int field) const
{
    const int column = m_columnOfField[size_t(field)];
    return column < 0 ? SQLITE_NULL : sqlite3_column_type(m_statement, column);
}

QByteArrayView Row::utf8(int field) const
{
    const int type = typeOf(field);
    if (type == SQLITE_NULL)
        missing(field);
    if (type == SQLITE_BLOB)
        throw RowDecodingError(QStringLiteral("column %1 holds a blob, not text").arg(m_names[field]));
    const int column = m_columnOfField[size_t(field)];
    // Text first, then its length: the order in which SQLite converts once.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column));
}

QString Row::textOfType(int field, int type) const
{
    if (type == SQLITE_NULL)
        missing(field);
    if (type == SQLITE_BLOB)
        throw RowDecodingError(QStringLiteral("column %1 holds a blob, not text").arg(m_names[field]));
    return columnText(m_statement, m_columnOfField[size_t(field)]);
}

QString Row::text(int field) const
{
    return textOfType(field, typeOf(field));
}

std::optional<QString> Row::optionalText(int field) const
{
    const int type = typeOf(field);
    if (type == SQLITE_NULL)
        return std::nullopt;
    return textOfType(field, type);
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
    const int type = typeOf(field);
    if (type == SQLITE_TEXT) {
        // Read from SQLite's own bytes: no text copy per moment.
        const int column = m_columnOfField[size_t(field)];
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        if (const auto value = parseMoment(QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column))))
            return *value;
    }
    const QString raw = textOfType(field, type);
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
