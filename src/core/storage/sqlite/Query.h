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

// One ORDER BY term.
struct Ordering {
    QString sql;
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

    // "SELECT * FROM <table> [WHERE ...] [ORDER BY ...]" and its arguments.
    QString sql(const QString& table) const;
    const std::vector<DatabaseValue>& arguments() const { return m_arguments; }

private:
    std::vector<QString> m_filters;
    std::vector<DatabaseValue> m_arguments;
    std::vector<Ordering> m_orderings;
};

} // namespace kestrin::sqlite
