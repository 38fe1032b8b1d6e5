/*
 * Translates an item to a row of its table and back. The Columns enumeration ties the parts
 * together: columns() lists its names, encode() supplies the values in the same order, and
 * decode() uses each enumerator as the position to read. A new field therefore needs an
 * enumerator, a value at the matching place in encode() and a line in decode().
 */
#include "core/storage/HLVItemRecord.h"

#include <cstring>

namespace kestrin::sqlite {
namespace {

using C = HLVItem::Columns;

// The position holds only for rows selected in the order of columns(). The table's own order
// differs: the second migration appended recurrence at the end, while here it comes before status.
constexpr int f(C column)
{
    return int(column);
}

// A stored vocabulary read from the row's bytes: no QString per row for the
// three columns that every row has.
template <typename E> std::optional<E> fromUtf8(QByteArrayView raw)
{
    // Built on the first call for each vocabulary and only read afterwards, so threads decoding
    // rows at the same time can share it.
    static const auto table = [] {
        std::vector<std::pair<QByteArray, E>> entries;
        for (E value : allCases<E>())
            entries.emplace_back(rawValue(value).toUtf8(), value);
        return entries;
    }();
    // The sizes are compared first, so memcmp stays within both buffers. The match is exact, so
    // "Active" is not "active".
    for (const auto& [bytes, value] : table)
        if (bytes.size() == raw.size() && std::memcmp(bytes.constData(), raw.data(), size_t(raw.size())) == 0)
            return value;
    // An unknown text gives no value instead of a default, so it cannot pass for a real one.
    return std::nullopt;
}

} // namespace

const QString& RecordTraits<HLVItem>::tableName()
{
    return HLVItem::databaseTableName;
}

const QString& RecordTraits<HLVItem>::primaryKeyColumn()
{
    static const QString key = rawValue(C::id);
    return key;
}

const QStringList& RecordTraits<HLVItem>::columns()
{
    static const QStringList names = [] {
        QStringList list;
        for (C c : allCases<C>())
            list << rawValue(c);
        return list;
    }();
    return names;
}

std::vector<DatabaseValue> RecordTraits<HLVItem>::encode(const HLVItem& i)
{
    std::vector<DatabaseValue> values;
    // One slot for each of the 21 values below; raise it when a field is added.
    values.reserve(21);
    // Field order, which is the order of columns().
    values.push_back(i.id);
    values.push_back(rawValue(i.type));
    values.push_back(i.title);
    values.push_back(toDatabaseValue(i.date));
    values.push_back(toDatabaseValue(i.time));
    values.push_back(toDatabaseValue(i.endTime));
    values.push_back(toDatabaseValue(i.duration));
    values.push_back(toDatabaseValue(i.dateRaw));
    values.push_back(toDatabaseValue(i.timeRaw));
    values.push_back(toDatabaseValue(i.attendee));
    values.push_back(toDatabaseValue(i.target));
    values.push_back(i.originalInput);
    values.push_back(toDatabaseValue(i.transcriptionConfidence));
    values.push_back(toDatabaseValue(i.ekEventIdentifier));
    values.push_back(toDatabaseValue(i.ekReminderIdentifier));
    values.push_back(toDatabaseValue(i.notificationIdentifier));
    // Both branches are spelled as DatabaseValue because the conditional needs one common type.
    values.push_back(i.recurrence ? DatabaseValue(rawValue(*i.recurrence)) : DatabaseValue(nullptr));
    values.push_back(rawValue(i.status));
    values.push_back(toDatabaseValue(i.completedAt));
    values.push_back(formatMoment(i.createdAt));
    values.push_back(formatMoment(i.updatedAt));
    return values;
}

// Days, times, the model's phrases for them and the marker of items added by
// hand repeat across rows; titles and identifiers do not.
HLVItem RecordTraits<HLVItem>::decode(const Row& row)
{
    // Designated initializers must follow the order in which HLVItem declares its fields.
    HLVItem i{
        .id = row.text(f(C::id)),
        .type = row.enumeration<HLVItem::ItemType>(f(C::type), fromUtf8<HLVItem::ItemType>),
        .title = row.text(f(C::title)),
        .date = row.optionalSharedText(f(C::date)),
        .time = row.optionalSharedText(f(C::time)),
        .endTime = row.optionalSharedText(f(C::endTime)),
        .duration = row.optionalSharedText(f(C::duration)),
        .dateRaw = row.optionalSharedText(f(C::dateRaw)),
        .timeRaw = row.optionalSharedText(f(C::timeRaw)),
        .attendee = row.optionalText(f(C::attendee)),
        .target = row.optionalText(f(C::target)),
        .originalInput = row.sharedText(f(C::originalInput)),
        .transcriptionConfidence = row.optionalReal(f(C::transcriptionConfidence)),
        .ekEventIdentifier = row.optionalText(f(C::ekEventIdentifier)),
        .ekReminderIdentifier = row.optionalText(f(C::ekReminderIdentifier)),
        .notificationIdentifier = row.optionalText(f(C::notificationIdentifier)),
        .recurrence = row.optionalEnumeration<HLVItem::Recurrence>(f(C::recurrence), fromUtf8<HLVItem::Recurrence>),
        .status = row.enumeration<HLVItem::ItemStatus>(f(C::status), fromUtf8<HLVItem::ItemStatus>),
        .completedAt = row.optionalMoment(f(C::completedAt)),
        .createdAt = row.moment(f(C::createdAt)),
        .updatedAt = row.moment(f(C::updatedAt)),
    };
    return i;
}

} // namespace kestrin::sqlite
