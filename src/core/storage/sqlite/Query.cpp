/*
 * Composes SELECT statements as text with "?" placeholders and keeps the values to bind in a
 * separate list. Column comparisons yield conditions, which the operators join and filter()
 * collects; select() then assembles the statement. The placeholders carry no numbers, so each step
 * that combines SQL text must append the arguments in the same left-to-right order.
 */
#include "core/storage/sqlite/Query.h"

#include "core/storage/sqlite/DatabaseError.h"
#include "core/storage/sqlite/Schema.h"

#include <QStringList>

namespace kestrin::sqlite {
namespace {

// The parentheses keep the caller's grouping, since AND binds tighter than OR in SQL. Quoting
// aside, (a == 1 || b == 2) && c == 3 becomes "((a = ?) OR (b = ?)) AND (c = ?)" with the
// arguments 1, 2, 3.
Condition join(const Condition& lhs, const char* op, const Condition& rhs)
{
    Condition result{u'(' + lhs.sql + QStringLiteral(") ") + QLatin1String(op) + QStringLiteral(" (") + rhs.sql + u')',
                     lhs.arguments};
    result.arguments.insert(result.arguments.end(), rhs.arguments.begin(), rhs.arguments.end());
    return result;
}

} // namespace

Condition Condition::raw(const QString& sql, DatabaseValue argument)
{
    // Counts each question mark in the text, also one inside a string literal. One too many or too
    // few would shift the values of the filters that follow.
    if (sql.count(u'?') != 1)
        throw DatabaseError(0, QStringLiteral("A raw condition takes exactly one argument: %1").arg(sql));
    return Condition{sql, {std::move(argument)}};
}

Condition operator&&(const Condition& lhs, const Condition& rhs)
{
    return join(lhs, "AND", rhs);
}

Condition operator||(const Condition& lhs, const Condition& rhs)
{
    return join(lhs, "OR", rhs);
}

Column::Column(QString name)
    : m_name(std::move(name))
{
}

Condition Column::operator==(const DatabaseValue& value) const
{
    // "= NULL" is never true in SQL; equality with an absent value asks for NULL.
    if (std::holds_alternative<std::nullptr_t>(value))
        return isNull();
    return Condition{quoteIdentifier(m_name) + QStringLiteral(" = ?"), {value}};
}

// An absent value is not treated specially here as it is in ==: comparing with NULL gives NULL in
// SQL, so no row passes.
Condition Column::operator<(const DatabaseValue& value) const
{
    return Condition{quoteIdentifier(m_name) + QStringLiteral(" < ?"), {value}};
}

Condition Column::operator>=(const DatabaseValue& value) const
{
    return Condition{quoteIdentifier(m_name) + QStringLiteral(" >= ?"), {value}};
}

Condition Column::isNull() const
{
    return Condition{quoteIdentifier(m_name) + QStringLiteral(" IS NULL"), {}};
}

Condition Column::isNotNull() const
{
    return Condition{quoteIdentifier(m_name) + QStringLiteral(" IS NOT NULL"), {}};
}

Ordering Column::asc() const
{
    return Ordering{quoteIdentifier(m_name) + QStringLiteral(" ASC"), m_name, false};
}

Ordering Column::desc() const
{
    return Ordering{quoteIdentifier(m_name) + QStringLiteral(" DESC"), m_name, true};
}

Query& Query::filter(const Condition& condition)
{
    m_filters.push_back(condition.sql);
    m_arguments.insert(m_arguments.end(), condition.arguments.begin(), condition.arguments.end());
    return *this;
}

Query& Query::order(std::initializer_list<Ordering> orderings)
{
    m_orderings.insert(m_orderings.end(), orderings.begin(), orderings.end());
    return *this;
}

// The last call of indexedBy() and notIndexed() wins, because a table takes only one such clause.
// SQLite refuses the statement if it cannot use the named index.
Query& Query::indexedBy(const QString& index)
{
    m_index = index;
    m_notIndexed = false;
    return *this;
}

Query& Query::notIndexed()
{
    m_notIndexed = true;
    m_index.clear();
    return *this;
}

QString Query::sql(const QString& table) const
{
    return select(table, QStringLiteral("*"), true);
}

QString Query::unorderedSqlWithRowId(const QString& table) const
{
    // Placing rowid after the star leaves the positions of the table's own columns unchanged.
    return select(table, QStringLiteral("*, rowid"), false);
}

QString Query::select(const QString& table, const QString& columns, bool ordered) const
{
    QString sql = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + quoteIdentifier(table);
    if (!m_index.isEmpty())
        sql += QStringLiteral(" INDEXED BY ") + quoteIdentifier(m_index);
    else if (m_notIndexed)
        sql += QStringLiteral(" NOT INDEXED");
    if (!m_filters.empty()) {
        QStringList parts;
        for (const QString& filter : m_filters)
            parts << (u'(' + filter + u')');
        sql += QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    }
    if (ordered && !m_orderings.empty()) {
        QStringList parts;
        for (const Ordering& ordering : m_orderings)
            parts << ordering.sql;
        sql += QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
    }
    return sql;
}

} // namespace kestrin::sqlite
