#include "foundation/Clock.h"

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
