/*
 * Checks numbers before they become a day, a time or a moment, so that callers get a real one or
 * none.
 */
#include "core/calendarsync/LocalTime.h"

#include "foundation/Clock.h"

namespace kestrin::localtime {

std::optional<QDate> validDate(int year, int month, int day)
{
    if (year < 1 || year > 9999)
        return std::nullopt;
    // Refuses days the month does not have, such as 30 February.
    const QDate d(year, month, day);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

std::optional<QTime> validTime(int hour, int minute)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return QTime(hour, minute);
}

std::optional<QDateTime> atTimeOfDay(const QDate& day, int hour, int minute)
{
    const std::optional<QTime> wall = validTime(hour, minute);
    if (!wall || !day.isValid())
        return std::nullopt;
    // What becomes of a time the clocks skip is up to Clock::wallTime; only an invalid answer
    // gives none.
    const QDateTime moment = Clock::wallTime(day, *wall);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

} // namespace kestrin::localtime
