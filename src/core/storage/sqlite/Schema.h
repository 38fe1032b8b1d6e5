#pragma once

#include "core/storage/sqlite/Connection.h"

#include <optional>
#include <vector>

namespace kestrin::sqlite {

// A column of a table as the schema helpers create it.
struct ColumnDefinition {
    QString name;
    QString type; // "TEXT", "DOUBLE", "DATETIME", ...
    bool primaryKey = false;
    bool notNull = false;
    std::optional<DatabaseValue> defaultValue;
};

// An identifier as SQL text, quoted, so that any name is taken as a name.
QString quoteIdentifier(const QString& name);

// Schema changes, for migrations. Names and defaults are the application's
// own constants; they are written into SQL text because SQLite takes no bound
// arguments in schema statements.
void createTable(Connection& connection, const QString& table, const std::vector<ColumnDefinition>& columns);
void createIndex(Connection& connection, const QString& index, const QString& table, const QString& column);
void addColumn(Connection& connection, const QString& table, const ColumnDefinition& column);

} // namespace kestrin::sqlite
