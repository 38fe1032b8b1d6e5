#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace kestrin {

// The one source of "now" and of the local time zone for all of Kestrin.
// Production code reads the system clock and zone; tests pin both so that no
// result depends on the real date.
class Clock {
public:
    // The current moment, expressed in the local zone.
    static QDateTime now();
    // The local zone: the system zone unless a test set another.
    static QTimeZone timeZone();
    // Today's calendar date in the local zone.
    static QDate today();
    // A moment viewed in the local zone (same instant).
    static QDateTime toLocal(const QDateTime& moment);
    // The start of a calendar day in the local zone.
    static QDateTime startOfDay(const QDate& day);
    // The one reading of a wall-clock time on a day, for every item, calendar
    // entry, alarm and notification alike, as the desktop's calendar reads
    // it: a time the clocks skip (spring) moves forward by the gap, 2:30
    // becoming 3:30; a time they pass twice (autumn) is the second, standard
    // one, as the desktop's calendar library reads such a time written with
    // its zone, so that an entry and Kestrin's own alarm agree. Invalid for
    // an invalid day or time.
    static QDateTime wallTime(const QDate& day, const QTime& time);
    static QDateTime wallTime(const QDate& day, const QTime& time, const QTimeZone& zone);

    // Test hooks. setNow freezes the clock at a moment; advance moves a frozen
    // clock forward. reset returns to the system clock and zone.
    static void setNow(const QDateTime& moment);
    static void advance(qint64 milliseconds);
    static void setTimeZone(const QTimeZone& zone);
    static void reset();
    static bool isFrozen();
};

} // namespace kestrin
