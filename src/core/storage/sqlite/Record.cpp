#include "core/storage/sqlite/Record.h"

namespace kestrin::sqlite::detail {

QString insertSql(const QString& table, const QStringList& columns)
{
    QStringList names;
    QStringList placeholders;
    for (const QString& column : columns) {
        names << quoteIdentifier(column);
        placeholders << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

QString updateSql(const QString& table, const QStringList& columns, const QString& primaryKey)
{
    QStringList assignments;
    for (const QString& column : columns)
        if (column != primaryKey)
            assignments << quoteIdentifier(column) + QStringLiteral(" = ?");
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
        .arg(quoteIdentifier(table), assignments.join(QStringLiteral(", ")), quoteIdentifier(primaryKey));
}

QString selectByKeySql(const QString& table, const QString& primaryKey)
{
    return QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(quoteIdentifier(table), quoteIdentifier(primaryKey));
}

QString deleteByKeySql(const QString& table, const QString& primaryKey)
{
    return QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(quoteIdentifier(table), quoteIdentifier(primaryKey));
}

} // namespace kestrin::sqlite::detail
