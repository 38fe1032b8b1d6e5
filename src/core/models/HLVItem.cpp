/*
 * Converts an item's stored text fields into short display strings, its enums to and from their
 * stored names, and the whole item into a hash. Reading a name back goes through one template that
 * compares the text with rawValue() of each entry in allCases(), so both directions share a single
 * spelling. The display methods give no value when the field is absent or cannot be parsed, which
 * leaves the fallback to the caller.
 */
#include "core/models/HLVItem.h"

#include <QLocale>
#include <QStringList>

namespace {

// Linear search that needs no second table of names. An enumerator missing from its allCases()
// list is never matched, even if rawValue() knows it.
template <typename E, size_t N>
std::optional<E> lookup(const QString& text, const std::array<E, N>& cases)
{
    for (E c : cases)
        if (rawValue(c) == text)
            return c;
    return std::nullopt;
}

// A decimal integer with an optional leading sign and nothing else.
std::optional<int> readInteger(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    int start = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    // The digits are checked by hand because toInt() alone would also accept surrounding blanks,
    // as in " 5".
    for (int i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    bool ok = false;
    // Digits alone do not guarantee a fit: "99999999999" overflows int, clears ok and gives no
    // value.
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

QString HLVItem::newIdentifier()
{
    // Qt writes UUIDs in lower case and, by default, in braces, hence the option and the
    // conversion.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> HLVItem::displayDate() const
{
    if (!date)
        return std::nullopt;
    // The user's locale and the system zone; the day stands alone, so the zone
    // matters only in that the formatted date is that calendar day.
    const QLocale locale;
    // Parsing also checks the calendar: "2025-02-30" has the right shape but yields an invalid
    // date and so no text. "2024-03-05" becomes "Tue Mar 5" in an English locale.
    const QDate day = QDate::fromString(*date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return locale.toString(day, QStringLiteral("ddd MMM d"));
}

std::optional<QString> HLVItem::displayTime() const
{
    if (!time)
        return std::nullopt;
    // Exactly two non-empty pieces are needed, so "9", "9:" and "9:30:00" all give no text.
    const QStringList pieces = time->split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto hour = readInteger(pieces[0]);
    const auto minute = readInteger(pieces[1]);
    if (!hour || !minute)
        return std::nullopt;
    const QString period = *hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    // Hours 0 and 12 both show as 12 and differ only in the period: "00:00" gives "12 AM", "12:00"
    // gives "12 PM", and "14:05" gives 14 - 12, so "2:05 PM".
    const int shown = *hour == 0 ? 12 : (*hour <= 12 ? *hour : *hour - 12);
    if (*minute != 0)
        return QString::asprintf("%d:%02d ", shown, *minute) + period;
    return QString::number(shown) + u' ' + period;
}

QString rawValue(HLVItem::ItemType value)
{
    switch (value) {
    case HLVItem::ItemType::event: return QStringLiteral("event");
    case HLVItem::ItemType::todo: return QStringLiteral("todo");
    case HLVItem::ItemType::reminder: return QStringLiteral("reminder");
    case HLVItem::ItemType::cancel: return QStringLiteral("cancel");
    }
    return {};
}

QString rawValue(HLVItem::ItemStatus value)
{
    switch (value) {
    case HLVItem::ItemStatus::active: return QStringLiteral("active");
    case HLVItem::ItemStatus::completed: return QStringLiteral("completed");
    case HLVItem::ItemStatus::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

QString rawValue(HLVItem::Recurrence value)
{
    switch (value) {
    case HLVItem::Recurrence::daily: return QStringLiteral("daily");
    case HLVItem::Recurrence::weekly: return QStringLiteral("weekly");
    case HLVItem::Recurrence::weekdays: return QStringLiteral("weekdays");
    case HLVItem::Recurrence::monthly: return QStringLiteral("monthly");
    }
    return {};
}

QString rawValue(HLVItem::Columns value)
{
    // Indexed by the enumerator's number, so the order must match Columns exactly: date is 3 and
    // names[3] is "date". A column added to the enum needs its name at the same position here, or
    // the later names shift.
    static const char* const names[] = {
        "id", "type", "title", "date", "time", "endTime", "duration", "dateRaw", "timeRaw", "attendee",
        "target", "originalInput", "transcriptionConfidence", "ekEventIdentifier", "ekReminderIdentifier",
        "notificationIdentifier", "recurrence", "status", "completedAt", "createdAt", "updatedAt"};
    return QString::fromLatin1(names[int(value)]);
}

template <> std::optional<HLVItem::ItemType> fromRawValue<HLVItem::ItemType>(const QString& text)
{
    return lookup(text, allCases<HLVItem::ItemType>());
}
template <> std::optional<HLVItem::ItemStatus> fromRawValue<HLVItem::ItemStatus>(const QString& text)
{
    return lookup(text, allCases<HLVItem::ItemStatus>());
}
template <> std::optional<HLVItem::Recurrence> fromRawValue<HLVItem::Recurrence>(const QString& text)
{
    return lookup(text, allCases<HLVItem::Recurrence>());
}
template <> std::optional<HLVItem::Columns> fromRawValue<HLVItem::Columns>(const QString& text)
{
    return lookup(text, allCases<HLVItem::Columns>());
}

namespace {
template <typename T> size_t hashOptional(const std::optional<T>& v, size_t seed)
{
    // An absent value still changes the seed, by hashing -1, so the same text in date or in time
    // leads to different hashing steps.
    return v ? qHash(*v, seed) : qHash(-1, seed);
}
} // namespace

size_t qHash(const HLVItem& i, size_t seed)
{
    // Covers the same fields as the defaulted operator==, with each step feeding its result into
    // the next as the seed. A field added here must also take part in the comparison, otherwise
    // equal items could hash differently.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, i.id);
    seed = combine(seed, int(i.type));
    seed = combine(seed, i.title);
    for (const auto* s : {&i.date, &i.time, &i.endTime, &i.duration, &i.dateRaw, &i.timeRaw, &i.attendee, &i.target})
        seed = hashOptional(*s, seed);
    seed = combine(seed, i.originalInput);
    seed = hashOptional(i.transcriptionConfidence, seed);
    for (const auto* s : {&i.ekEventIdentifier, &i.ekReminderIdentifier, &i.notificationIdentifier})
        seed = hashOptional(*s, seed);
    // The enumerators count from 0, so -1 keeps a missing recurrence apart from daily.
    seed = i.recurrence ? combine(seed, int(*i.recurrence)) : combine(seed, -1);
    seed = combine(seed, int(i.status));
    seed = hashOptional(i.completedAt, seed);
    seed = combine(seed, i.createdAt);
    seed = combine(seed, i.updatedAt);
    return seed;
}
