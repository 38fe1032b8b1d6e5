#pragma once

#include "platform/calendar/CalendarTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <libical/ical.h>

#include <memory>
#include <optional>

// libical helpers shared by the calendar store's files (not part of its API).
namespace kestrin::ical {

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

// How deep components are read: VCALENDAR > VEVENT > VALARM is three deep.
// libical copies, counts, frees and writes nested components by recursion,
// so a file nesting thousands of them (another program's, or an
// attacker's) would overflow the stack in whatever touches it next.
inline constexpr int kMaxComponentDepth = 64;

// Why a file gave no calendar.
enum class UnreadCalendar {
    // Missing, not a regular file, not readable, or not an iCalendar object.
    unreadable,
    // Larger than kMaxCalendarEntryBytes or with a line longer than
    // kMaxCalendarLineBytes: never parsed, never changed.
    pastBounds,
};

// The VCALENDAR in a file, or null when the file cannot be read, is past the
// bounds (see CalendarFileReading.h; reported in the log once per run) or is
// not an iCalendar object; `why` then says which. Components nested deeper
// than kMaxComponentDepth are left out, and the calendar is then marked as
// read with errors (see hasParseErrors and isCutShort): it is never to be
// written back. Such a file is reported in the log once per run.
ComponentPtr readCalendarFile(const QString& path, UnreadCalendar* why = nullptr);
// Null for text past the bounds, too.
ComponentPtr parseCalendar(const QByteArray& text);
// Whether the text is within the bounds that parsing it keeps to.
bool withinReadBounds(const QByteArray& text);
QByteArray serialize(icalcomponent* calendar);

// Whether parseCalendar left out components nested too deep.
bool isCutShort(icalcomponent* calendar);
// Whether a component nests more than `depth` levels (itself being the
// first); walks no deeper than that, and without recursion.
bool nestsDeeperThan(icalcomponent* component, int depth);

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

// Every VEVENT or VTODO with this UID, in file order: a repeating item's
// master and the occurrences other programs moved or changed, each of those
// with a RECURRENCE-ID.
QList<icalcomponent*> componentsWithUid(icalcomponent* calendar, icalcomponent_kind kind, const QString& uid);
// The item itself among them: the component without RECURRENCE-ID, else (a
// file holding only changed occurrences) the first of them; null when none.
icalcomponent* findByUid(icalcomponent* calendar, icalcomponent_kind kind, const QString& uid);
bool hasRecurrenceId(icalcomponent* item);
// Whether libical met lines it could not read: it keeps X-LIC-ERROR lines in
// their place, so such a calendar must never be written back.
bool hasParseErrors(icalcomponent* calendar);

// A date-time value of `property` with its zone: its TZID looked up in the
// file's own VTIMEZONEs, then among the zones libical knows; UTC and floating
// values as they are.
icaltimetype zonedTime(icalcomponent* calendar, icalproperty* property, icaltimetype value);
// Whether two zoned values (from zonedTime) name the same occurrence: the
// same instant when both are tied to a zone, else the same day and wall time
// (the same day alone when either is a date).
bool sameOccurrence(const icaltimetype& a, const icaltimetype& b);
// Counts the VEVENT and VTODO components of a calendar.
int itemCount(icalcomponent* calendar);

QString text(const char* utf8);

// A new VCALENDAR holding the event (with its VTIMEZONE) or the todo under
// `uid`. Throws CalendarStoreError for what cannot be written. The todo's
// alarm gets `alarmAction`.
ComponentPtr eventCalendar(const CalendarEvent& event, const QString& uid);
ComponentPtr reminderCalendar(const CalendarReminder& reminder, const QString& uid, icalproperty_action alarmAction);

// Removing the first occurrence of a repeating event that still stands: an
// EXDATE in DTSTART's form on `master`, whose other occurrences `overrides`
// holds. The changed copies of that occurrence are for the caller to drop.
struct ExcludedOccurrence {
    enum class Outcome { excluded, noneLeft, cannotCompute } outcome = Outcome::cannotCompute;
    QList<icalcomponent*> overridesToDrop;
};
ExcludedOccurrence excludeFirstStandingOccurrence(icalcomponent* calendar, icalcomponent* master,
                                                  const QList<icalcomponent*>& overrides);

// Adds a date or date-time property, marked VALUE=DATE for a date.
void addDateProperty(icalcomponent* item, icalproperty* property, const icaltimetype& value);

// Stamps a changed component: DTSTAMP and LAST-MODIFIED now, SEQUENCE + 1.
void touch(icalcomponent* item, const QDateTime& now, bool bumpSequence);

// The item id Kestrin marked the component with (kItemIdProperty); empty
// when it carries none, as with entries other programs wrote.
QString kestrinItemId(icalcomponent* item);

// A date-time property as a UTC moment; none when absent or unreadable.
std::optional<QDateTime> utcMoment(icalcomponent* item, icalproperty_kind kind);

// What an inventory says of one of Kestrin's own events or todos beyond its
// names: whether it repeats, whether the todo is done, and its times.
void describeOwnEntry(icalcomponent* item, OwnCalendarEntry& entry);

// Marks a todo done at `completedAt`: STATUS, COMPLETED and
// PERCENT-COMPLETE, which calendar services do not fill in themselves.
void markCompleted(icalcomponent* vtodo, const QDateTime& completedAt);

} // namespace kestrin::ical
