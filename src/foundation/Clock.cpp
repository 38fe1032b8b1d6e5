#include "foundation/Clock.h"

#include <optional>

#include <QMutex>
#include <QMutexLocker>

namespace kestrin {
namespace {

struct ClockState {
    QMutex mutex;
    std::optional<QDateTime> frozen;
    std::optional<QTimeZone> zone;
};

ClockState& state()
{
    static ClockState s;
    return s;
}

} // namespace

QTimeZone Clock::timeZone()
{
    auto& s = state();
    QMutexLocker lock(&s.mutex);
    return s.zone ? *s.zone : QTimeZone::systemTimeZone();
}

QDateTime Clock::now()
{
    QDateTime moment;
    {
        auto& s = state();
        QMutexLocker lock(&s.mutex);
        moment = s.frozen ? *s.frozen : QDateTime::currentDateTimeUtc();
    }
    return toLocal(moment);
}

QDate Clock::today()
{
    return now().date();
}

QDateTime Clock::toLocal(const QDateTime& moment)
{
    if (!moment.isValid())
        return moment;
    return moment.toTimeZone(timeZone());
}

QDateTime Clock::startOfDay(const QDate& day)
{
    return day.startOfDay(timeZone());
}

QDateTime Clock::wallTime(const QDate& day, const QTime& time)
{
    return wallTime(day, time, timeZone());
}

QDateTime Clock::wallTime(const QDate& day, const QTime& time, const QTimeZone& zone)
{
    if (!day.isValid() || !time.isValid() || !zone.isValid())
        return {};
    // The wall time as if it were UTC; a moment reads as it when the zone's
    // offset at that moment is the one subtracted.
    const QDateTime wall(day, time, QTimeZone::utc());
    // No zone is more than a day off UTC, so the moments that can read as
    // the wall time lie within a day of it.
    const QDateTime from = wall.addDays(-1);
    const QDateTime to = wall.addDays(1);
    const auto reading = [&wall](int offset) { return wall.addSecs(-offset); };
    int before = zone.offsetFromUtc(from);
    const QTimeZone::OffsetDataList changes =
        zone.hasTransitions() ? zone.transitions(from, to) : QTimeZone::OffsetDataList();
    // Between changes one offset holds; a reading that falls in its own
    // span is an occurrence, and the last of them is the one taken.
    std::optional<QDateTime> found;
    QDateTime spanStart = from;
    for (const QTimeZone::OffsetData& change : changes) {
        const QDateTime at = change.atUtc.toUTC();
        const QDateTime candidate = reading(before);
        if (candidate >= spanStart && candidate < at)
            found = candidate;
        // Read with the offset before the change, the wall time lands past
        // it while the offset after would put it before: the clocks skip it.
        else if (candidate >= at && reading(change.offsetFromUtc) < at)
            return candidate.toTimeZone(zone);
        before = change.offsetFromUtc;
        spanStart = at;
    }
    const QDateTime last = reading(before);
    if (last >= spanStart || !found)
        found = last;
    return found->toTimeZone(zone);
}

void Clock::setNow(const QDateTime& moment)
{
    auto& s = state();
    QMutexLocker lock(&s.mutex);
    s.frozen = moment.toUTC();
}

void Clock::advance(qint64 milliseconds)
{
    auto& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.frozen)
        s.frozen = QDateTime::currentDateTimeUtc();
    s.frozen = s.frozen->addMSecs(milliseconds);
}

void Clock::setTimeZone(const QTimeZone& zone)
{
    auto& s = state();
    QMutexLocker lock(&s.mutex);
    s.zone = zone;
}

void Clock::reset()
{
    auto& s = state();
    QMutexLocker lock(&s.mutex);
    s.frozen.reset();
    s.zone.reset();
}

bool Clock::isFrozen()
{
    auto& s = state();
    QMutexLocker lock(&s.mutex);
    return s.frozen.has_value();
}

} // namespace kestrin
