#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <libical/ical.h>

#include <memory>

// libical helpers shared by the calendar store's files (not part of its API).
namespace kestrin::ical {

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

// The VCALENDAR in a file, or null when the file cannot be read or is not an
// iCalendar object.
ComponentPtr readCalendarFile(const QString& path);
ComponentPtr parseCalendar(const QByteArray& text);
QByteArray serialize(icalcomponent* calendar);

// A new VCALENDAR with VERSION and PRODID.
ComponentPtr newCalendar();

// The zone that times are written in: the given zone's VTIMEZONE under its
// IANA name, or null when the zone is UTC or unknown to libical (times are
// then written in UTC).
icaltimezone* zoneFor(const QTimeZone& zone);

// A moment as a date-time in `zone`, tagged with `icalZone` (from zoneFor;
// UTC when null). Throws CalendarStoreError outside the years 1 to 9999.
icaltimetype dateTimeIn(const QDateTime& moment, const QTimeZone& zone, icaltimezone* icalZone);
icaltimetype utcDateTime(const QDateTime& moment);
icaltimetype dateValue(const QDate& day);
icaltimetype floatingDateTime(const QDate& day, const QTime& time);

// The first VEVENT or VTODO with this UID, or null.
icalcomponent* findByUid(icalcomponent* calendar, icalcomponent_kind kind, const QString& uid);
// Counts the VEVENT and VTODO components of a calendar.
int itemCount(icalcomponent* calendar);

QString text(const char* utf8);

// Stamps a changed component: DTSTAMP and LAST-MODIFIED now, SEQUENCE + 1.
void touch(icalcomponent* item, const QDateTime& now, bool bumpSequence);

} // namespace kestrin::ical
