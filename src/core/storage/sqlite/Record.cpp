#include "core/storage/sqlite/Record.h"

#include <QAnyStringView>
#include <QtEndian>
#include <QUtf8StringView>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>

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

namespace kestrin::sqlite::detail {
namespace {

// One order term of one row, as SQLite compares it.
struct SortValue {
    int typeClass = 0; // 0 NULL, 1 number, 2 text, 3 blob
    bool isInteger = false;
    qint64 integer = 0;
    double real = 0;
    size_t offset = 0; // text or blob bytes in the shared buffer
    size_t size = 0;
    // The first 16 bytes, zero-padded, as two big-endian numbers: comparing
    // them orders as the bytes do, and settles most comparisons of moments
    // and days without going to the buffer.
    quint64 head[2] = {0, 0};
};

void setHead(SortValue& value, const char* data)
{
    char padded[16] = {};
    std::memcpy(padded, data, std::min<size_t>(value.size, sizeof padded));
    value.head[0] = qFromBigEndian<quint64>(padded);
    value.head[1] = qFromBigEndian<quint64>(padded + 8);
}

int compareValues(const SortValue& a, const SortValue& b, const std::string& bytes)
{
    if (a.typeClass != b.typeClass)
        return a.typeClass < b.typeClass ? -1 : 1;
    switch (a.typeClass) {
    case 0:
        return 0;
    case 1:
        if (a.isInteger && b.isInteger)
            return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
        else {
            const double x = a.isInteger ? double(a.integer) : a.real;
            const double y = b.isInteger ? double(b.integer) : b.real;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    default: {
        for (int i = 0; i < 2; ++i)
            if (a.head[i] != b.head[i])
                return a.head[i] < b.head[i] ? -1 : 1;
        const int byBytes = std::memcmp(bytes.data() + a.offset, bytes.data() + b.offset, std::min(a.size, b.size));
        if (byBytes != 0)
            return byBytes;
        return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    }
    }
}

} // namespace

std::vector<size_t> fetchInOrder(Connection& connection, const Query& query, const QString& table,
                                 const QStringList& fields, const std::function<void(const Row&)>& onRow)
{
    const std::vector<Ordering>& orderings = query.orderings();
    const size_t terms = orderings.size();
    std::vector<int> termColumns;
    int rowIdColumn = -1;
    std::vector<SortValue> values; // `terms` per row
    std::vector<qint64> rowIds;
    std::string bytes;

    connection.forEachRow(query.unorderedSqlWithRowId(table), query.arguments(), fields, [&](const Row& row) {
        sqlite3_stmt* statement = row.handle();
        if (rowIdColumn < 0) {
            // The row id is the last column; the terms are among the others.
            rowIdColumn = sqlite3_column_count(statement) - 1;
            for (const Ordering& ordering : orderings) {
                int found = -1;
                for (int column = 0; column < rowIdColumn && found < 0; ++column)
                    if (QAnyStringView::equal(QUtf8StringView(sqlite3_column_name(statement, column)), ordering.column))
                        found = column;
                if (found < 0)
                    throw DatabaseError(0, QStringLiteral("No column %1 to order %2 by").arg(ordering.column, table));
                termColumns.push_back(found);
            }
        }
        onRow(row);
        for (int column : termColumns) {
            SortValue value;
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_NULL:
                break;
            case SQLITE_INTEGER:
                value.typeClass = 1;
                value.isInteger = true;
                value.integer = sqlite3_column_int64(statement, column);
                break;
            case SQLITE_FLOAT:
                value.typeClass = 1;
                value.real = sqlite3_column_double(statement, column);
                break;
            default: {
                const bool isText = sqlite3_column_type(statement, column) == SQLITE_TEXT;
                value.typeClass = isText ? 2 : 3;
                const auto* data = static_cast<const char*>(isText ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                                                   : sqlite3_column_blob(statement, column));
                value.size = size_t(sqlite3_column_bytes(statement, column));
                value.offset = bytes.size();
                if (!data)
                    data = "";
                bytes.append(data, value.size);
                setHead(value, data);
                break;
            }
            }
            values.push_back(value);
        }
        rowIds.push_back(sqlite3_column_int64(statement, rowIdColumn));
    });

    std::vector<size_t> order(rowIds.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t term = 0; term < terms; ++term) {
            const int byValue = compareValues(values[a * terms + term], values[b * terms + term], bytes);
            if (byValue != 0)
                return orderings[term].descending ? byValue > 0 : byValue < 0;
        }
        return rowIds[a] < rowIds[b];
    });
    return order;
}

} // namespace kestrin::sqlite::detail
