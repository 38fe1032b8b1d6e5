/*
 * Turns the text an item carries (date, time, end time, duration, repeat) into moments and repeat
 * rules for calendar entries, and tells whether an entry already written still says the same.
 * eventDates settles the start first, since both the end and the roll to the next day are worked
 * out from it. Text that cannot be read leads to a missing part or a default length, not to an
 * error. entryMatches builds the entry anew from the item and compares the two, so a change in
 * these conversions also changes which stored entries count as matching. No store is read or
 * written here.
 */
#include "core/calendarsync/CalendarSyncManager.h"

#include "core/calendarsync/LocalTime.h"
#include "foundation/Clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace kestrin {
namespace {

constexpr qint64 kDefaultEventSeconds = 3600;

// A decimal integer as people type it: an optional sign and ASCII digits.
std::optional<int> decimalInteger(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The sign only moves the start of the digit check; a sign alone is no number.
    qsizetype i = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    // toInt would accept blanks around the digits, so they are ruled out here first.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Digits too many for an int fail in toInt and give none.
    return ok ? std::optional<int>(value) : std::nullopt;
}

QStringList nonEmptyPieces(const QString& text, QChar separator)
{
    // Empty pieces do not count: "9::30" still has two.
    return text.split(separator, Qt::SkipEmptyParts);
}

// The digits before `unit` in the first match, as that many `secondsPerUnit`;
// 0 when absent, unreadable or too large to count in seconds.
qint64 durationPart(const QString& lower, const QRegularExpression& pattern, qint64 secondsPerUnit)
{
    const QRegularExpressionMatch match = pattern.match(lower);
    if (!match.hasMatch())
        return 0;
    const QString matched = match.captured(0);
    bool ok = false;
    // The match ends in its unit letter, which is cut off: "30m" leaves "30".
    const qint64 count = matched.left(matched.size() - 1).toLongLong(&ok, 10);
    // Compared by division, as the product itself could overflow.
    if (!ok || count > std::numeric_limits<qint64>::max() / secondsPerUnit)
        return 0;
    return count * secondsPerUnit;
}

} // namespace

CalendarSyncManager::TimeComponents CalendarSyncManager::timeComponents(const QString& text)
{
    const QStringList pieces = nonEmptyPieces(text, u':');
    if (pieces.size() != 2)
        return {};
    // Each part is read by itself and without a range check: "9:xx" gives an hour and no minute,
    // and "25:70" gives 25 and 70, which localtime::atTimeOfDay then refuses.
    return {decimalInteger(pieces[0]), decimalInteger(pieces[1])};
}

CalendarSyncManager::DateComponents CalendarSyncManager::dateComponents(const QString& text)
{
    const QStringList pieces = nonEmptyPieces(text, u'-');
    if (pieces.size() != 3)
        return {};
    return {decimalInteger(pieces[0]), decimalInteger(pieces[1]), decimalInteger(pieces[2])};
}

qint64 CalendarSyncManager::parseDurationToSeconds(const QString& text)
{
    static const QRegularExpression hours(QStringLiteral("(\\d+)h"));
    static const QRegularExpression minutes(QStringLiteral("(\\d+)m"));
    const QString lower = text.toLower();
    // Hours and minutes are looked for separately, in either order: "1h30m" gives 3600 + 1800 =
    // 5400 seconds, and "90m" gives the same.
    const qint64 h = durationPart(lower, hours, 3600);
    const qint64 m = durationPart(lower, minutes, 60);
    const qint64 total = (h > std::numeric_limits<qint64>::max() - m) ? 0 : h + m;
    // An event needs some length, so a zero or unreadable duration becomes the default hour.
    return total <= 0 ? kDefaultEventSeconds : total;
}

CalendarSyncManager::EventDates CalendarSyncManager::eventDates(const HLVItem& item)
{
    // Starts from the present moment and narrows it: a readable date moves it to the start of that
    // day, and a readable time then sets the time on whichever day that is. A time without a date
    // therefore means today, and a date without a time means the start of the day.
    QDateTime start = Clock::now();
    if (item.date) {
        const QDate day = QDate::fromString(*item.date, QStringLiteral("yyyy-MM-dd"));
        if (day.isValid())
            start = Clock::startOfDay(day);
    }
    if (item.time) {
        const TimeComponents t = timeComponents(*item.time);
        if (t.hour && t.minute)
            if (const auto at = localtime::atTimeOfDay(Clock::toLocal(start).date(), *t.hour, *t.minute))
                start = *at;
    }

    QDateTime end;
    if (item.endTime) {
        const TimeComponents t = timeComponents(*item.endTime);
        std::optional<QDateTime> at;
        if (t.hour && t.minute)
            at = localtime::atTimeOfDay(Clock::toLocal(start).date(), *t.hour, *t.minute);
        // An end time that cannot be read gives the default hour.
        end = at.value_or(start.addSecs(kDefaultEventSeconds));
        // An end at or before the start means the next day (10 PM to 1 AM),
        // its time read there as on any other day.
        if (end <= start) {
            // Only an end time that was read gets here, because the default end lies an hour after
            // the start; so both parts of `t` are set.
            const QDate nextDay = Clock::toLocal(end).date().addDays(1);
            if (const auto later = localtime::atTimeOfDay(nextDay, *t.hour, *t.minute))
                end = *later;
        }
    } else if (item.duration) {
        end = start.addSecs(parseDurationToSeconds(*item.duration));
    } else {
        end = start.addSecs(kDefaultEventSeconds);
    }
    return {start, end};
}

std::optional<CalendarRecurrenceRule> CalendarSyncManager::makeRecurrenceRule(const HLVItem& item)
{
    if (!item.recurrence)
        return std::nullopt;
    // Only the weekdays rule names its days. The weekly and monthly ones leave the list empty and
    // rest on the day of the entry itself.
    switch (*item.recurrence) {
    case HLVItem::Recurrence::daily: return CalendarRecurrenceRule{RecurrenceFrequency::daily, 1, {}};
    case HLVItem::Recurrence::weekly: return CalendarRecurrenceRule{RecurrenceFrequency::weekly, 1, {}};
    case HLVItem::Recurrence::weekdays:
        return CalendarRecurrenceRule{RecurrenceFrequency::weekly, 1, {2, 3, 4, 5, 6}};
    case HLVItem::Recurrence::monthly: return CalendarRecurrenceRule{RecurrenceFrequency::monthly, 1, {}};
    }
    return std::nullopt;
}

bool CalendarSyncManager::entryMatches(const HLVItem& item, const OwnCalendarEntry& entry)
{
    if (entry.title != item.title)
        return false;
    // Takes copies, so they can be sorted: the order in which a rule lists its days makes no
    // difference. Two missing rules are equal, a missing and a present one are not.
    auto sameRule = [](std::optional<CalendarRecurrenceRule> a, std::optional<CalendarRecurrenceRule> b) {
        if (a)
            std::sort(a->daysOfWeek.begin(), a->daysOfWeek.end());
        if (b)
            std::sort(b->daysOfWeek.begin(), b->daysOfWeek.end());
        return a == b;
    };
    // A repeating item's day moves on with its occurrences while its entry
    // keeps the first: the days match when they fall alike in the rhythm.
    auto sameDay = [&item](const QDate& written, const QDate& wanted) {
        if (!item.recurrence)
            return written == wanted;
        switch (*item.recurrence) {
        case HLVItem::Recurrence::daily:
        case HLVItem::Recurrence::weekdays: return true;
        // An entry first written for a Monday still matches once the item has moved on to a later
        // Monday.
        case HLVItem::Recurrence::weekly: return written.dayOfWeek() == wanted.dayOfWeek();
        case HLVItem::Recurrence::monthly: return written.day() == wanted.day();
        }
        return true;
    };
    if (entry.kind == CalendarEntryKind::reminder) {
        const CalendarReminder wanted = makeReminder(item);
        // Due days must be both present or both missing, which lets the next line read the entry's
        // without a check. An undated reminder is thus compared by title and rule alone.
        if (!sameRule(wanted.recurrence, entry.recurrence) || wanted.dueDate.has_value() != entry.dueDate.has_value())
            return false;
        return !wanted.dueDate || (sameDay(*entry.dueDate, *wanted.dueDate) && wanted.dueTime == entry.dueTime);
    }
    const CalendarEvent wanted = makeEvent(item);
    if (!sameRule(wanted.recurrence, entry.recurrence) || !entry.start || !entry.end)
        return false;
    // With equal lengths, comparing the starts below covers the ends too.
    if (entry.start->secsTo(*entry.end) != wanted.start.secsTo(wanted.end))
        return false;
    // An undated item's event starts on the day it was written.
    const QDateTime written = Clock::toLocal(*entry.start);
    const QDateTime start = Clock::toLocal(wanted.start);
    if (item.date && !sameDay(written.date(), start.date()))
        return false;
    // With neither date nor time, eventDates starts at the present moment, which differs at each
    // check, so the time of day is left out.
    return (!item.date && !item.time) || written.time() == start.time();
}

} // namespace kestrin
