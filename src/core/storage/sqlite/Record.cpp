/*
 * Builds the SQL that inserts, updates, selects and deletes single records, and sorts query
 * results in memory instead of with ORDER BY. fetchInOrder() passes each row to its caller as it
 * arrives and keeps a compact copy of the row's ordering terms. After the last row it sorts those
 * copies and returns the arrival positions in sorted order, so the caller's records need not move
 * during the sort.
 */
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
    // Both lists grow together, so values must be bound in the order of the columns.
    QStringList names;
    QStringList placeholders;
    for (const QString& column : columns) {
        names << quoteIdentifier(column);
        placeholders << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

// The key appears only in the WHERE clause, so its value is bound last. For the columns id, title,
// done with the key id, the values go in the order title, done, id.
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
    // The numbers follow SQLite's ranking across types, so compareValues() can settle values of
    // different classes by comparing them alone.
    int typeClass = 0; // 0 NULL, 1 number, 2 text, 3 blob
    bool isInteger = false;
    qint64 integer = 0;
    double real = 0;
    // Set only for values longer than the head. It is an offset rather than a pointer because the
    // buffer may move as it grows.
    size_t offset = 0; // text or blob bytes in the shared buffer
    size_t size = 0;
    // The first 24 bytes, zero-padded, as three big-endian numbers: comparing
    // them orders as the bytes do. Days, times and moments are shorter, so
    // their comparisons never go to the buffer.
    quint64 head[3] = {0, 0, 0};
};

constexpr size_t kHeadBytes = sizeof(SortValue::head);

// Needs value.size to be set already. Big-endian reading makes the first byte the most
// significant: "b" (62 00 ...) comes out above "ab" (61 62 ...), as a byte comparison would have
// it.
void setHead(SortValue& value, const char* data)
{
    char padded[kHeadBytes] = {};
    std::memcpy(padded, data, std::min<size_t>(value.size, sizeof padded));
    value.head[0] = qFromBigEndian<quint64>(padded);
    value.head[1] = qFromBigEndian<quint64>(padded + 8);
    value.head[2] = qFromBigEndian<quint64>(padded + 16);
}

int compareValues(const SortValue& a, const SortValue& b, const std::string& bytes)
{
    if (a.typeClass != b.typeClass)
        return a.typeClass < b.typeClass ? -1 : 1;
    switch (a.typeClass) {
    case 0:
        return 0;
    case 1:
        // Integers are compared as integers because a double cannot tell 9007199254740992 from
        // 9007199254740993.
        if (a.isInteger && b.isInteger)
            return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
        else {
            const double x = a.isInteger ? double(a.integer) : a.real;
            const double y = b.isInteger ? double(b.integer) : b.real;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    default: {
        for (int i = 0; i < 3; ++i)
            if (a.head[i] != b.head[i])
                return a.head[i] < b.head[i] ? -1 : 1;
        // Equal heads: when one side ends within them, the padding settled
        // nothing beyond it and the shorter text comes first.
        if (a.size > kHeadBytes && b.size > kHeadBytes) {
            // Only the part after the heads is left to compare: for sizes 30 and 40 that is 6
            // bytes, and if these are equal the shorter value comes first.
            const int byBytes = std::memcmp(bytes.data() + a.offset + kHeadBytes, bytes.data() + b.offset + kHeadBytes,
                                            std::min(a.size, b.size) - kHeadBytes);
            if (byBytes != 0)
                return byBytes;
        }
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
        // The columns are looked up once, on the first row, and before onRow(), so an unknown
        // ordering column throws before the caller has received any row.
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
        if (values.empty()) {
            values.reserve(size_t(row.expectedRows()) * terms);
            rowIds.reserve(size_t(row.expectedRows()));
        }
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
                // Asked after the text or blob call, so that the length belongs to the form just
                // fetched.
                value.size = size_t(sqlite3_column_bytes(statement, column));
                // SQLite returns a null pointer for an empty blob, while memcpy() needs a valid
                // one even for zero bytes.
                if (!data)
                    data = "";
                // Up to 24 bytes the head holds the whole value; longer ones are copied because
                // SQLite's pointer does not outlive the row.
                if (value.size > kHeadBytes) {
                    value.offset = bytes.size();
                    bytes.append(data, value.size);
                }
                setHead(value, data);
                break;
            }
            }
            values.push_back(value);
        }
        rowIds.push_back(sqlite3_column_int64(statement, rowIdColumn));
    });

    // The rows' terms are compared where they lie; only these small entries move.
    struct Entry {
        const SortValue* terms;
        qint64 rowId;
        size_t position;
    };
    std::vector<Entry> entries(rowIds.size());
    // Pointers into values are taken only now that it has stopped growing. With 3 terms, the row
    // at position 2 starts at index 6.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = Entry{values.data() + i * terms, rowIds[i], i};
    // The row id breaks ties, ascending even under descending terms. This makes the result
    // definite although std::sort is not stable, and without any terms it gives plain row id
    // order.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        for (size_t term = 0; term < terms; ++term) {
            const int byValue = compareValues(a.terms[term], b.terms[term], bytes);
            if (byValue != 0)
                return orderings[term].descending ? byValue > 0 : byValue < 0;
        }
        return a.rowId < b.rowId;
    });
    // Rows arriving with the values 30, 10, 20 give {1, 2, 0} when ascending: the row that arrived
    // second comes first.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = entries[i].position;
    return order;
}

} // namespace kestrin::sqlite::detail
