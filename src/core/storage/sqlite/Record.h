#pragma once

#include "core/storage/sqlite/Connection.h"
#include "core/storage/sqlite/DatabaseError.h"
#include "core/storage/sqlite/Query.h"
#include "core/storage/sqlite/Schema.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace kestrin::sqlite {

// How a record type maps onto its table. Specialize with:
//   static const QString& tableName();
//   static const QString& primaryKeyColumn();
//   static const QStringList& columns();                       // every column the record fills
//   static std::vector<DatabaseValue> encode(const R&);        // one value per column, in that order
//   static DatabaseValue primaryKey(const R&);
//   static R decode(const Row&);                               // fields addressed by column position
template <typename R> struct RecordTraits;

// Told of a row that cannot be decoded, which is then left out of the result.
using UndecodableRowHandler = std::function<void(const Row& row, const RowDecodingError& error)>;

namespace detail {
QString insertSql(const QString& table, const QStringList& columns);
QString updateSql(const QString& table, const QStringList& columns, const QString& primaryKey);
QString selectByKeySql(const QString& table, const QString& primaryKey);
QString deleteByKeySql(const QString& table, const QString& primaryKey);

// Runs an ordered query without its ORDER BY, calls `onRow` for each row in
// the order SQLite reads them, and returns the positions of those rows in the
// query's order. The rows are ordered as SQLite orders them (NULL first, then
// numbers, then text by its bytes, then blobs; the columns' default binary
// collation), rows equal on every term by their row id, which is the order
// SQLite's own sort left them in.
std::vector<size_t> fetchInOrder(Connection& connection, const Query& query, const QString& table,
                                 const QStringList& fields, const std::function<void(const Row&)>& onRow);

// Puts items[order[i]] at position i, for every i, in place: each item is
// moved once along its cycle of the permutation. `order` is used up.
template <typename Item> void permute(std::vector<Item>& items, std::vector<size_t>& order)
{
    constexpr size_t placed = size_t(-1);
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == placed)
            continue;
        if (order[start] == start) {
            order[start] = placed;
            continue;
        }
        Item held = std::move(items[start]);
        size_t to = start;
        for (;;) {
            const size_t from = order[to];
            order[to] = placed;
            if (from == start) {
                items[to] = std::move(held);
                break;
            }
            items[to] = std::move(items[from]);
            to = from;
        }
    }
}
// Removes the items whose flag is set, keeping the order of the others.
template <typename Item> void removeFlagged(std::vector<Item>& items, const std::vector<bool>& flagged)
{
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (!flagged[i])
            items[kept++] = std::move(items[i]);
    items.erase(items.begin() + std::ptrdiff_t(kept), items.end());
}
} // namespace detail

// Every row the query selects, decoded. One undecodable row fails the call,
// unless `onUndecodable` is given: it is then told of the row, which is left
// out, and the others are returned.
template <typename R>
std::vector<R> fetchAll(Connection& connection, const Query& query = {}, const UndecodableRowHandler& onUndecodable = {})
{
    using T = RecordTraits<R>;
    std::vector<R> records;
    // Positions (in reading order) of rows left out: they hold a placeholder
    // until the order is known.
    std::vector<size_t> undecodable;
    const auto decode = [&](const Row& row) {
        if (records.empty())
            records.reserve(size_t(row.expectedRows()));
        if constexpr (std::is_default_constructible_v<R>) {
            if (onUndecodable) {
                try {
                    records.push_back(T::decode(row));
                } catch (const RowDecodingError& error) {
                    onUndecodable(row, error);
                    undecodable.push_back(records.size());
                    records.emplace_back();
                }
                return;
            }
        }
        records.push_back(T::decode(row));
    };
    if (query.orderings().empty()) {
        connection.forEachRow(query.sql(T::tableName()), query.arguments(), T::columns(), decode);
        if (!undecodable.empty()) {
            std::vector<bool> flagged(records.size());
            for (size_t position : undecodable)
                flagged[position] = true;
            detail::removeFlagged(records, flagged);
        }
        return records;
    }
    // SQLite's sort would carry and re-read every column of every row; only
    // the order terms are compared here, and the decoded records are moved
    // into their places.
    std::vector<size_t> order = detail::fetchInOrder(connection, query, T::tableName(), T::columns(), decode);
    std::vector<bool> flagged;
    if (!undecodable.empty()) {
        std::vector<bool> read(records.size());
        for (size_t position : undecodable)
            read[position] = true;
        flagged.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            flagged[i] = read[order[i]];
    }
    detail::permute(records, order);
    if (!flagged.empty())
        detail::removeFlagged(records, flagged);
    return records;
}

template <typename R> std::optional<R> fetchOne(Connection& connection, const DatabaseValue& key)
{
    using T = RecordTraits<R>;
    static const QString sql = detail::selectByKeySql(T::tableName(), T::primaryKeyColumn());
    std::optional<R> record;
    connection.forEachRow(sql, {key}, T::columns(), [&](const Row& row) { record.emplace(T::decode(row)); });
    return record;
}

// Fails on any constraint, such as a key that is stored already.
template <typename R> void insert(Connection& connection, const R& record)
{
    using T = RecordTraits<R>;
    static const QString sql = detail::insertSql(T::tableName(), T::columns());
    connection.execute(sql, T::encode(record));
}

// Writes every column over the row with the record's key; RecordNotFoundError
// when no row has it.
template <typename R> void update(Connection& connection, const R& record)
{
    using T = RecordTraits<R>;
    static const QString sql = detail::updateSql(T::tableName(), T::columns(), T::primaryKeyColumn());
    const QStringList& columns = T::columns();
    std::vector<DatabaseValue> all = T::encode(record);
    std::vector<DatabaseValue> arguments;
    arguments.reserve(all.size());
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i] != T::primaryKeyColumn())
            arguments.push_back(all[size_t(i)]);
    const DatabaseValue key = T::primaryKey(record);
    arguments.push_back(key);
    connection.execute(sql, arguments);
    if (connection.changes() == 0)
        throw RecordNotFoundError(T::tableName(), describe(key));
}

// True when a row was deleted; no row is no error.
template <typename R> bool deleteOne(Connection& connection, const DatabaseValue& key)
{
    using T = RecordTraits<R>;
    static const QString sql = detail::deleteByKeySql(T::tableName(), T::primaryKeyColumn());
    connection.execute(sql, {key});
    return connection.changes() > 0;
}

} // namespace kestrin::sqlite
