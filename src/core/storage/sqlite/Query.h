#pragma once

#include "core/storage/sqlite/DatabaseValue.h"

#include <initializer_list>
#include <vector>

namespace kestrin::sqlite {

// A WHERE condition: SQL text with "?" placeholders and the values bound to
// them, in order. Values never become SQL text.
struct Condition {
    QString sql;
    std::vector<DatabaseValue> arguments;

    // One condition of the caller's own SQL with exactly one bound argument,
    // e.g. Condition::raw("LOWER(title) LIKE ?", pattern).
    static Condition raw(const QString& sql, DatabaseValue argument);
};

Condition operator&&(const Condition& lhs, const Condition& rhs);
Condition operator||(const Condition& lhs, const Condition& rhs);

// One ORDER BY term: a column and its direction.
struct Ordering {
    QString sql;
    QString column;
    bool descending = false;
};

// A named column of a table, for conditions and orderings.
class Column {
public:
    explicit Column(QString name);
    const QString& name() const { return m_name; }

    Condition operator==(const DatabaseValue& value) const;
    Condition operator<(const DatabaseValue& value) const;
    Condition operator>=(const DatabaseValue& value) const;
    Condition isNull() const;
    Condition isNotNull() const;
    // Ascending puts NULL first, descending puts it last (SQLite's order).
    Ordering asc() const;
    Ordering desc() const;

private:
    QString m_name;
};

// The part of a SELECT after FROM: filters (joined by AND) and the ordering.
class Query {
public:
    Query& filter(const Condition& condition);
    Query& order(std::initializer_list<Ordering> orderings);
    // Reads the table through the named index. For a condition the planner
    // cannot weigh without statistics, such as one day among years of items
    // beside a status that most items share.
    Query& indexedBy(const QString& index);
    // Reads the whole table in storage order, using no index: cheaper than
    // an index whose every entry costs a look-up in the table when most rows
    // pass the condition.
    Query& notIndexed();

    // "SELECT * FROM <table> [INDEXED BY ...] [WHERE ...] [ORDER BY ...]" and its arguments.
    QString sql(const QString& table) const;
    // The same rows without ORDER BY and with the row id as the last column,
    // for ordering them outside SQLite.
    QString unorderedSqlWithRowId(const QString& table) const;
    const std::vector<DatabaseValue>& arguments() const { return m_arguments; }
    const std::vector<Ordering>& orderings() const { return m_orderings; }

private:
    QString select(const QString& table, const QString& columns, bool ordered) const;

    std::vector<QString> m_filters;
    std::vector<DatabaseValue> m_arguments;
    std::vector<Ordering> m_orderings;
    QString m_index;
    bool m_notIndexed = false;
};

} // namespace kestrin::sqlite
