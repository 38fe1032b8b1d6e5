#pragma once

#include "core/storage/sqlite/DatabaseValue.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

struct sqlite3_stmt;
struct sqlite3_value;

namespace kestrin::sqlite {

// One fetched row, read by the column names of a record. Fields are addressed
// by their position in the record's column list; the row maps each to the
// statement column of the same name (or to none, when the result lacks it).
class Row {
public:
    // Texts up to this many UTF-8 bytes are shared between the rows of a query.
    static constexpr qsizetype kShortTextBytes = 16; // two words

    Row(sqlite3_stmt* statement, const QStringList& names, const std::vector<int>& columnOfField,
        qsizetype expectedRows = 0);

    sqlite3_stmt* handle() const { return m_statement; }
    // How many rows the same query gave when it last ran on this connection
    // (0 when unknown): enough room for them spares growing a large result.
    qsizetype expectedRows() const { return m_expectedRows; }

    // True when the column is NULL or missing from the result.
    bool isNull(int field) const;

    QString text(int field) const;
    std::optional<QString> optionalText(int field) const;
    // The same for a field whose short values repeat across rows (days,
    // times, a fixed marker): rows of one query holding the same short text
    // share one string, which costs neither an allocation nor a decoding.
    QString sharedText(int field) const;
    std::optional<QString> optionalSharedText(int field) const;
    double real(int field) const;
    std::optional<double> optionalReal(int field) const;
    QDateTime moment(int field) const;
    std::optional<QDateTime> optionalMoment(int field) const;

    // A text-valued enumeration: `parse` gives the case for a raw text, or
    // nothing, which fails the read. A `parse` that takes the UTF-8 bytes
    // (QByteArrayView) reads them in place, without a QString per row.
    template <typename E, typename Parse> E enumeration(int field, Parse parse) const
    {
        if constexpr (std::is_invocable_v<Parse, QByteArrayView>) {
            const QByteArrayView raw = utf8(field);
            if (const std::optional<E> value = parse(raw))
                return *value;
            throw invalidValue(field, QString::fromUtf8(raw));
        } else {
            const QString raw = text(field);
            if (const std::optional<E> value = parse(raw))
                return *value;
            throw invalidValue(field, raw);
        }
    }
    template <typename E, typename Parse> std::optional<E> optionalEnumeration(int field, Parse parse) const
    {
        if (isNull(field))
            return std::nullopt;
        return enumeration<E>(field, parse);
    }

private:
    // The field's value in the current row; nullptr when the result lacks
    // the column. One call per field: the column accessors each repeat the
    // statement's checks.
    sqlite3_value* valueOf(int field) const;
    // The text's UTF-8 bytes as SQLite holds them, valid until the next step;
    // fails on NULL and blobs.
    QByteArrayView utf8(int field, sqlite3_value* value) const;
    QByteArrayView utf8(int field) const { return utf8(field, valueOf(field)); }
    [[noreturn]] void missing(int field) const;
    class RowDecodingError invalidValue(int field, const QString& raw) const;

    // A short text as a QString, shared with the earlier rows of this query
    // that held the same bytes in the same field. Each field keeps its own
    // strings, so that a field of unique texts does not push out the days.
    QString shortText(int field, QByteArrayView raw) const;

    struct TextSlot {
        QString text;
        quint64 bytes[2] = {0, 0}; // zero-padded
        qsizetype size = -1;       // -1: empty
    };
    // Open addressing, doubled at half load. A field whose texts turn out to
    // be mostly unique (titles, identifiers) stops being shared.
    struct TextTable {
        std::vector<TextSlot> entries = std::vector<TextSlot>(64);
        size_t used = 0;
        size_t lookups = 0;
        bool off = false;
    };
    // The last moment read by this query: an item's creation and last change
    // are often the same moment.
    struct LastMoment {
        char bytes[32] = {};
        qsizetype size = -1;
        QDateTime value;
    };

    sqlite3_stmt* m_statement;
    const QStringList& m_names;
    const std::vector<int>& m_columnOfField;
    mutable std::vector<std::unique_ptr<TextTable>> m_shortTexts; // per field
    mutable LastMoment m_lastMoment;
    qsizetype m_expectedRows;
};

} // namespace kestrin::sqlite
