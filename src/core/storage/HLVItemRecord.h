#pragma once

#include "core/models/HLVItem.h"
#include "core/storage/sqlite/Record.h"

// The row form of an item in "hlv_items": every field in the column of its
// name, vocabularies as their raw texts, moments as UTC text, absent as NULL.
// Moments read back are UTC QDateTimes (equal, as instants, to what was
// written); take the local day or clock time through Clock::toLocal().
template <> struct kestrin::sqlite::RecordTraits<HLVItem> {
    static const QString& tableName();
    static const QString& primaryKeyColumn();
    static const QStringList& columns();
    static std::vector<DatabaseValue> encode(const HLVItem& item);
    static DatabaseValue primaryKey(const HLVItem& item) { return item.id; }
    static HLVItem decode(const Row& row);
};

namespace kestrin {

// The item column as a query expression.
inline sqlite::Column column(HLVItem::Columns name)
{
    return sqlite::Column(rawValue(name));
}

} // namespace kestrin
