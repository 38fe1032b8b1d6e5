#include "core/calendarsync/LocalTime.h"

#include "foundation/Clock.h"

namespace kestrin::localtime {

std::optional<QDate> validDate(int year, int month, int day)
{
    if (year < 1 || year > 9999)
        return std::nullopt;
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
    const QTimeZone zone = Clock::timeZone();
    const QDateTime direct(day, *wall, zone);
    if (direct.isValid() && direct.date() == day && direct.time() == *wall) {
        // In a repeated hour, take the earlier of the two moments.
        const QDateTime earlier = direct.addSecs(-3600);
        if (earlier.date() == day && earlier.time() == *wall)
            return earlier;
        return direct;
    }
    // The wall time falls into a gap: find the transition that skips it.
    // Wall times are compared as naive date-times (read as if in UTC).
    const QDateTime wanted(day, *wall, QTimeZone::utc());
    QDateTime probe = day.startOfDay(zone).addDays(-1);
    for (int i = 0; i < 4; ++i) {
        const QTimeZone::OffsetData transition = zone.nextTransition(probe);
        if (!transition.atUtc.isValid())
            break;
        const QDateTime at = transition.atUtc.toUTC();
        const QDateTime wallBefore = at.addSecs(zone.offsetFromUtc(at.addSecs(-1)));
        const QDateTime wallAfter = at.addSecs(transition.offsetFromUtc);
        if (wallBefore.date() > day)
            break;
        if (wanted >= wallBefore && wanted < wallAfter)
            return at.toTimeZone(zone);
        probe = at;
    }
    return std::nullopt;
}

} // namespace kestrin::localtime
