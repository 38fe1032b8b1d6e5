/*
 * Computes where a repeating item's day moves next and whether a given day or moment fits it. Day
 * texts are parsed into optional dates first, and each function settles the unreadable case
 * itself, by falling back to today, a text comparison or a fixed answer. nextOccurrence holds the
 * forward search, and nextOccurrenceAfterToday reuses it with tomorrow as the starting day. The
 * functions keep no state; the current day and moment come from the caller.
 */
#include "core/models/RecurrenceHelper.h"

#include "foundation/Clock.h"

namespace RecurrenceHelper {
namespace {

using R = HLVItem::Recurrence;

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

std::optional<QDate> parseDay(const QString& text)
{
    // A day that doesn't exist, such as 2025-02-30, parses as invalid and becomes an empty result.
    const QDate day = QDate::fromString(text, kDayFormat);
    return day.isValid() ? std::optional(day) : std::nullopt;
}

std::optional<QDate> parseDay(const std::optional<QString>& text)
{
    return text ? parseDay(*text) : std::nullopt;
}

QString format(const QDate& day)
{
    return day.toString(kDayFormat);
}

// 1 = Sunday ... 7 = Saturday.
int weekday(const QDate& day)
{
    // Qt counts Monday as 1 and Sunday as 7, so Sunday gives 7 % 7 + 1 = 1 and Saturday 6 + 1 = 7.
    return day.dayOfWeek() % 7 + 1;
}

// That day of the month, lowered to the month's last day when the month is
// shorter (the 31st is the 30th in April, the 28th or 29th in February).
std::optional<QDate> clampedDate(int dayOfMonth, int year, int month)
{
    // Day 1 exists in every month, so the month's length can be read before the wanted day is
    // tried.
    const QDate first(year, month, 1);
    if (!first.isValid())
        return std::nullopt;
    const QDate date(year, month, std::min(dayOfMonth, first.daysInMonth()));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

std::optional<QDateTime> localMoment(const QDate& day, const QString& time)
{
    const QTime t = QTime::fromString(time, QStringLiteral("HH:mm"));
    if (!t.isValid())
        return std::nullopt;
    const QDateTime moment(day, t, kestrin::Clock::timeZone());
    return moment.isValid() ? std::optional(moment) : std::nullopt;
}

// An item that starts late and ends at a smaller clock time ("23:00" to
// "01:00") ends on the day after its own.
bool endsNextDay(const std::optional<QString>& start, const std::optional<QString>& end)
{
    if (!start || !end)
        return false;
    const QTime s = QTime::fromString(*start, QStringLiteral("HH:mm"));
    const QTime e = QTime::fromString(*end, QStringLiteral("HH:mm"));
    // Equal times don't count as overnight.
    return s.isValid() && e.isValid() && e < s;
}

} // namespace

std::optional<QString> nextOccurrence(const std::optional<R>& recurrence, const QString& itemDateStr,
                                      const QString& todayStr)
{
    if (!recurrence)
        return std::nullopt;
    const std::optional<QDate> today = parseDay(todayStr);
    if (!today)
        return std::nullopt;
    // Adding days can leave the range QDate supports; the answer is then today rather than an
    // empty text.
    const auto formatted = [&](const QDate& day) { return day.isValid() ? format(day) : todayStr; };

    switch (*recurrence) {
    case R::daily:
        return todayStr;
    case R::weekly: {
        const std::optional<QDate> item = parseDay(itemDateStr);
        if (!item)
            return todayStr;
        // Only the item's weekday counts, not how far away its day is. With the item on Monday (2)
        // and today Thursday (5), 2 - 5 = -3 becomes 4 days ahead; the same weekday gives 0, which
        // is today.
        int distance = weekday(*item) - weekday(*today);
        if (distance < 0)
            distance += 7;
        return formatted(today->addDays(distance));
    }
    case R::weekdays: {
        const int day = weekday(*today);
        if (day >= 2 && day <= 6)
            return todayStr;
        // Sunday moves one day and Saturday two, both to Monday.
        return formatted(today->addDays(day == 1 ? 1 : 2));
    }
    case R::monthly: {
        const std::optional<QDate> item = parseDay(itemDateStr);
        if (!item)
            return todayStr;
        const int dayOfMonth = item->day();
        // This month's day still counts when it is today. An item on the 31st seen on 30 April is
        // clamped to the 30th and returned.
        if (const auto candidate = clampedDate(dayOfMonth, today->year(), today->month()); candidate && *candidate >= *today)
            return format(*candidate);
        // addMonths clamps as well, so 31 January leads to February and never skips it. For an
        // item on the 15th the result is then 15 February.
        const QDate nextMonth = today->addMonths(1);
        if (!nextMonth.isValid())
            return todayStr;
        if (const auto candidate = clampedDate(dayOfMonth, nextMonth.year(), nextMonth.month()))
            return format(*candidate);
        return todayStr;
    }
    }
    return std::nullopt;
}

std::optional<QString> nextOccurrenceAfterToday(const std::optional<R>& recurrence, const QString& itemDateStr,
                                                const QString& todayStr)
{
    if (!recurrence)
        return std::nullopt;
    const std::optional<QDate> today = parseDay(todayStr);
    if (!today)
        return std::nullopt;
    const QDate tomorrow = today->addDays(1);
    if (!tomorrow.isValid())
        return std::nullopt;
    // An item due today moves a full period on: for a Monday item on a Monday, tomorrow is
    // Tuesday, 2 - 3 = -1 becomes 6, and 6 days after tomorrow is next Monday.
    return nextOccurrence(recurrence, itemDateStr, format(tomorrow));
}

bool isOccurrencePast(const std::optional<QString>& itemDateStr, const std::optional<QString>& itemTimeStr,
                      const std::optional<QString>& itemEndTimeStr, const QString& todayStr, const QDateTime& now)
{
    if (!itemDateStr)
        return false;
    const bool overnight = endsNextDay(itemTimeStr, itemEndTimeStr);
    // Zero-padded day texts sort in day order.
    if (*itemDateStr > todayStr)
        return false;
    // An overnight item of an earlier day may still be running: yesterday's 23:00 to 01:00 ends
    // today at 01:00, so it goes on to the time check.
    if (*itemDateStr < todayStr && !overnight)
        return true;

    const std::optional<QString>& time = itemEndTimeStr ? itemEndTimeStr : itemTimeStr;
    // Only an item of today gets here without a time, and it lasts the whole day.
    if (!time)
        return false;
    const std::optional<QDate> day = parseDay(itemDateStr);
    // Without a readable day no end can be computed, so the text order decides.
    if (!day)
        return *itemDateStr < todayStr;
    const std::optional<QDateTime> end = localMoment(overnight ? day->addDays(1) : *day, *time);
    if (!end)
        return false;
    // An occurrence ending exactly now is not yet past.
    return *end < now;
}

bool matchesDate(R recurrence, const std::optional<QString>& itemDateStr, const QString& todayStr)
{
    const std::optional<QDate> tested = parseDay(todayStr);
    if (!tested)
        return false;
    switch (recurrence) {
    case R::daily:
        return true;
    case R::weekly: {
        const std::optional<QDate> item = parseDay(itemDateStr);
        // Without a readable item day there is no weekday to compare, and every day matches.
        return !item || weekday(*item) == weekday(*tested);
    }
    case R::weekdays: {
        const int day = weekday(*tested);
        return day >= 2 && day <= 6;
    }
    case R::monthly: {
        const std::optional<QDate> item = parseDay(itemDateStr);
        if (!item)
            return true;
        if (item->day() == tested->day())
            return true;
        // Follows the clamping in nextOccurrence: an item on the 31st matches 30 April, since 31 >
        // 30 and the tested day is the month's last.
        const int length = tested->daysInMonth();
        return item->day() > length && tested->day() == length;
    }
    }
    return false;
}

} // namespace RecurrenceHelper
