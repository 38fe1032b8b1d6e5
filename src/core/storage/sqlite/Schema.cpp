/*
 * Builds the SQL text for creating tables and indexes and for adding columns, and runs it on the
 * given connection. Table creation and column addition share columnSql(), so a definition reads
 * the same in both. Identifiers go through quoteIdentifier() and defaults through literal(), which
 * double embedded quotes.
 */
#include "core/storage/sqlite/Schema.h"

#include "core/storage/sqlite/DatabaseError.h"

#include <QStringList>

namespace kestrin::sqlite {
namespace {

QString literal(const DatabaseValue& value)
{
    return std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            // Text such as it's becomes 'it''s'. Seventeen significant digits let a finite double
            // read back unchanged.
            if constexpr (std::is_same_v<V, std::nullptr_t>)
                return QStringLiteral("NULL");
            else if constexpr (std::is_same_v<V, QString>)
                return u'\'' + QString(v).replace(u'\'', QStringLiteral("''")) + u'\'';
            else if constexpr (std::is_same_v<V, double>)
                return QString::number(v, 'g', 17);
            else
                return QString::number(v);
        },
        value);
}

QString columnSql(const ColumnDefinition& column)
{
    QString sql = quoteIdentifier(column.name);
    // SQLite accepts a column without a type. The type is written unquoted, unlike the name.
    if (!column.type.isEmpty())
        sql += u' ' + column.type;
    if (column.primaryKey)
        sql += QStringLiteral(" PRIMARY KEY");
    if (column.notNull)
        sql += QStringLiteral(" NOT NULL");
    // A default holding null writes DEFAULT NULL; an unset one writes no clause.
    if (column.defaultValue)
        sql += QStringLiteral(" DEFAULT ") + literal(*column.defaultValue);
    return sql;
}

} // namespace

QString quoteIdentifier(const QString& name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

void createTable(Connection& connection, const QString& table, const std::vector<ColumnDefinition>& columns)
{
    if (columns.empty())
        throw DatabaseError(0, QStringLiteral("A table needs at least one column: %1").arg(table));
    QStringList parts;
    for (const ColumnDefinition& column : columns)
        parts << columnSql(column);
    // Both texts go into one arg() call, so a "%2" inside a name or default is not taken for a
    // placeholder.
    connection.execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdentifier(table), parts.join(QStringLiteral(", "))));
}

void createIndex(Connection& connection, const QString& index, const QString& table, const QString& column)
{
    connection.execute(QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                           .arg(quoteIdentifier(index), quoteIdentifier(table), quoteIdentifier(column)));
}

// SQLite refuses a primary key here, and on a table with rows a NOT NULL column needs a non-null
// default.
void addColumn(Connection& connection, const QString& table, const ColumnDefinition& column)
{
    connection.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoteIdentifier(table), columnSql(column)));
}

} // namespace kestrin::sqlite
