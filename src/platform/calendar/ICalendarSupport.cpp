/*
 * Reads iCalendar text into libical component trees, writes trees back to text, and finds, stamps
 * and describes the entries in them. Reading runs from readCalendarFile to parseCalendar, which
 * checks size, line length and nesting before libical sees the text; a tree that lost components
 * carries an error property, which isCutShort and hasParseErrors look for. Times going out start
 * at zoneFor, whose result tags the values dateTimeIn makes; times coming in pass through momentOf
 * and utcMoment to describeOwnEntry. Component pointers from the search functions belong to the
 * calendar searched and die with it. The zone cache in zoneFor is the shared state here, guarded
 * by a mutex.
 */
#include "platform/calendar/ICalendarSupport.h"

#include "platform/calendar/CalendarFileReading.h"
#include "platform/calendar/CalendarStore.h"

#include "foundation/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace kestrin::ical {
namespace {

const char* const kProductId = "-//Kestrin//Kestrin Calendar Sync//EN";

// Goes by exact zone id, not by offset: a zone that merely stands at offset 0 for part of the
// year, such as Europe/London, still needs its own VTIMEZONE.
bool isUtcZone(const QTimeZone& zone)
{
    static const QByteArray utcNames[] = {"UTC", "Etc/UTC", "Etc/UCT", "UCT", "GMT", "Etc/GMT", "Universal", "Zulu", "UTC+00:00"};
    for (const QByteArray& name : utcNames)
        if (zone.id() == name)
            return true;
    return false;
}

// libical's own zones carry a vendor prefix in their TZID and their full
// history since the 1880s; calendar tools expect the plain IANA name, and a
// few observances are enough for the dates people schedule.
icaltimezone* buildZone(const QByteArray& ianaId)
{
    // The builtin zone stays libical's own and is not freed here. Null from this function makes
    // the caller write in UTC.
    icaltimezone* builtin = icaltimezone_get_builtin_timezone(ianaId.constData());
    if (!builtin)
        return nullptr;
    icalcomponent* source = icaltimezone_get_component(builtin);
    if (!source)
        return nullptr;
    // Truncating and renaming work on a clone, as the source component is shared by everything in
    // the process that uses libical's builtin zone.
    icalcomponent* vtz = icalcomponent_new_clone(source);
    icaltimetype from = icaltime_null_time();
    from.year = 1970;
    from.month = 1;
    from.day = 1;
    from.zone = icaltimezone_get_utc_timezone();
    // The null end time means no cut at that side: observances before 1970 are trimmed, later ones
    // stay.
    icaltimezone_truncate_vtimezone(vtz, from, icaltime_null_time(), 0);
    icalproperty* tzid = icalcomponent_get_first_property(vtz, ICAL_TZID_PROPERTY);
    if (tzid)
        icalproperty_set_tzid(tzid, ianaId.constData());
    else
        icalcomponent_add_property(vtz, icalproperty_new_tzid(ianaId.constData()));
    icaltimezone* zone = icaltimezone_new();
    // On success the zone owns vtz and frees it along with itself. On failure it has not taken it,
    // so the two are freed separately.
    if (!icaltimezone_set_component(zone, vtz)) {
        icaltimezone_free(zone, 1);
        icalcomponent_free(vtz);
        return nullptr;
    }
    return zone;
}

// Serves as both message and marker: isCutShort recognises the property by this exact text, which
// tells it from the errors libical records itself.
const char* const kCutShortText = "Components nested too deep were not read";

// The content lines of iCalendar text as libical's parser meets them: split
// at LF, a line starting with a space or tab continuing the one before.
// Calls `line(begin, end, kind)` for each physical line with the kind of the
// content line it belongs to.
enum class LineKind { begin, end, other };

// The ranges handed to `onLine` are half-open offsets that include the line end and all
// continuations. They follow each other without gaps, so appending every range would give back the
// text unchanged.
template<typename OnLine>
void scanLines(const QByteArray& text, OnLine&& onLine)
{
    const char* const data = text.constData();
    const qsizetype size = text.size();
    // The name of the current content line (up to ';' or ':'), as much of it
    // as tells BEGIN and END apart from everything else.
    qsizetype at = 0;
    while (at < size) {
        qsizetype lineEnd = at;
        QByteArray name;
        bool named = false;
        qsizetype next = at;
        // One content line: its first physical line and its continuations.
        do {
            const qsizetype start = next;
            qsizetype nl = text.indexOf('\n', start);
            const qsizetype stop = nl < 0 ? size : nl + 1;
            qsizetype from = start == at ? start : start + 1; // a continuation's space is not content
            for (qsizetype i = from; i < stop && !named; ++i) {
                const char c = data[i];
                // Skipping line ends joins a folded name: "BEG", CR LF, space, "IN:VEVENT"
                // collects B, E, G, then I, N, and counts as BEGIN just as it does for the parser.
                if (c == '\r' || c == '\n')
                    continue;
                if (c == ';' || c == ':')
                    named = true;
                else if (name.size() < 8)
                    name.append(c);
                else
                    named = true; // longer than any name looked for
            }
            lineEnd = stop;
            next = stop;
        } while (next < size && (data[next] == ' ' || data[next] == '\t'));
        LineKind kind = LineKind::other;
        // The comparison ignores case, so "begin:vevent" opens a level too.
        if (qstricmp(name.constData(), "BEGIN") == 0)
            kind = LineKind::begin;
        else if (qstricmp(name.constData(), "END") == 0)
            kind = LineKind::end;
        onLine(at, lineEnd, kind);
        at = lineEnd;
    }
}

// The text without the components nested deeper than `limit`, or the text
// itself when none is.
QByteArray withinDepth(const QByteArray& text, int limit, bool* cut)
{
    // The first pass only measures, so text within the limit, the normal case, is returned as it
    // is and nothing is rebuilt. Depth never drops below zero: a stray END must not make later
    // components look shallower than they are.
    int depth = 0;
    int deepest = 0;
    scanLines(text, [&](qsizetype, qsizetype, LineKind kind) {
        if (kind == LineKind::begin)
            deepest = std::max(deepest, ++depth);
        else if (kind == LineKind::end && depth > 0)
            --depth;
    });
    *cut = deepest > limit;
    if (!*cut)
        return text;
    QByteArray kept;
    depth = 0;
    scanLines(text, [&](qsizetype from, qsizetype to, LineKind kind) {
        // Decided before an END lowers the depth, so that an END shares the fate of its BEGIN.
        // With limit 2, the third BEGIN raises depth to 3 and is dropped, as are its lines and its
        // END, which then brings depth back to 2; the next END is seen at depth 2 and kept.
        bool keep = depth <= limit;
        if (kind == LineKind::begin)
            keep = ++depth <= limit;
        else if (kind == LineKind::end && depth > 0)
            --depth;
        if (keep)
            kept.append(text.constData() + from, to - from);
    });
    return kept;
}

// An invalid QDate or QDateTime reports year 0, so it is refused here too instead of being written
// as a zero date.
void checkYear(int year)
{
    if (year < 1 || year > 9999)
        throw CalendarStoreError(QStringLiteral("The date is outside the years a calendar file can hold."));
}

} // namespace

QString text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

bool withinReadBounds(const QByteArray& text)
{
    // Size goes first, so lines are measured only in text already known to be of limited length.
    return text.size() <= kMaxCalendarEntryBytes && longestLine(text) <= kMaxCalendarLineBytes;
}

ComponentPtr parseCalendar(const QByteArray& data)
{
    // libical reads up to the first NUL; so does the depth check.
    const qsizetype nul = data.indexOf('\0');
    const QByteArray text = nul < 0 ? data : data.left(nul);
    // Bounds come before the depth scan and the parser, so neither works on oversized text.
    if (text.isEmpty() || !withinReadBounds(text))
        return {};
    bool cut = false;
    const QByteArray readable = withinDepth(text, kMaxComponentDepth, &cut);
    ComponentPtr parsed(icalparser_parse_string(readable.constData()));
    // libical wraps several top-level components in an XROOT, so text with two VCALENDARs side by
    // side gives null as well. ComponentPtr frees the rejected tree.
    if (!parsed || icalcomponent_isa(parsed.get()) != ICAL_VCALENDAR_COMPONENT)
        return {};
    if (cut) {
        // Read with errors, like a file with unreadable lines: found, never
        // written back.
        icalproperty* mark = icalproperty_new_xlicerror(kCutShortText);
        icalproperty_add_parameter(mark, icalparameter_new_xlicerrortype(ICAL_XLICERRORTYPE_COMPONENTPARSEERROR));
        // The calendar takes ownership of the mark. Being an X-LIC-ERROR property, it makes
        // hasParseErrors true without a separate flag.
        icalcomponent_add_property(parsed.get(), mark);
    }
    return parsed;
}

ComponentPtr readCalendarFile(const QString& path, UnreadCalendar* why)
{
    // Set first, so each early return below already carries a reason and only the bounds case has
    // to change it. After a successful read the value means nothing; look at it only when the
    // result is null.
    if (why)
        *why = UnreadCalendar::unreadable;
    RegularFileRead file = readRegularFile(path, kMaxCalendarEntryBytes);
    // The read is limited by size alone; this adds the line length bound and folds it into the
    // same outcome, so that both are reported as past the bounds.
    if (file.outcome == RegularFileRead::Outcome::read && !withinReadBounds(file.bytes))
        file.outcome = RegularFileRead::Outcome::tooLarge;
    if (file.outcome == RegularFileRead::Outcome::tooLarge) {
        if (why)
            *why = UnreadCalendar::pastBounds;
        reportCalendarFileOnce(path, "bounds",
                               QStringLiteral("Calendar file \"%1\" is larger than %2 MB or has a line longer than "
                                              "%3 KB; Kestrin does not read it and never changes it.")
                                   .arg(QFileInfo(path).fileName())
                                   .arg(kMaxCalendarEntryBytes / (1024 * 1024))
                                   .arg(kMaxCalendarLineBytes / 1024));
        return {};
    }
    if (file.outcome != RegularFileRead::Outcome::read)
        return {};
    // Text that is not a VCALENDAR gives null here, with `why` still saying unreadable.
    ComponentPtr calendar = parseCalendar(file.bytes);
    if (calendar && isCutShort(calendar.get()))
        reportCalendarFileOnce(path, "depth",
                               QStringLiteral("Calendar file \"%1\" nests components more than %2 deep; Kestrin "
                                              "reads it only that far and never changes it.")
                                   .arg(QFileInfo(path).fileName())
                                   .arg(kMaxComponentDepth));
    return calendar;
}

bool isCutShort(icalcomponent* calendar)
{
    // Only the calendar's own properties are searched, which is where parseCalendar puts the mark.
    for (icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(calendar, ICAL_XLICERROR_PROPERTY))
        if (qstrcmp(icalproperty_get_xlicerror(p), kCutShortText) == 0)
            return true;
    return false;
}

bool nestsDeeperThan(icalcomponent* component, int depth)
{
    if (!component)
        return false;
    // A component is itself one level, so a limit below 1 is exceeded by any component.
    if (depth < 1)
        return true;
    // Each open level's own iterator: libical's get_first/get_next share one
    // cursor per parent.
    std::vector<icalcompiter> open;
    // The stack holds one iterator per level being walked, so its size is the level of the parent
    // whose children come next.
    open.push_back(icalcomponent_begin_component(component, ICAL_ANY_COMPONENT));
    while (!open.empty()) {
        icalcomponent* child = icalcompiter_deref(&open.back());
        if (!child) {
            open.pop_back();
            continue;
        }
        // Advance before pushing: after the push, back() is the child's iterator, and this level
        // would meet the same child again on return.
        icalcompiter_next(&open.back());
        // A child lies one level below its parent. For VCALENDAR > VEVENT > VALARM and depth 2,
        // VEVENT gives 1 + 1 = 2 and is entered, VALARM gives 2 + 1 = 3 and ends the walk with
        // true; with depth 3 the walk runs out and gives false.
        if (int(open.size()) + 1 > depth)
            return true;
        open.push_back(icalcomponent_begin_component(child, ICAL_ANY_COMPONENT));
    }
    return false;
}

QByteArray serialize(icalcomponent* calendar)
{
    // The _r form returns a buffer the caller owns, hence the copy and the free below, where the
    // plain form lends memory from libical's ring of temporary buffers.
    char* raw = icalcomponent_as_ical_string_r(calendar);
    if (!raw)
        return {};
    QByteArray out(raw);
    free(raw);
    return out;
}

ComponentPtr newCalendar()
{
    ComponentPtr cal(icalcomponent_new_vcalendar());
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(), icalproperty_new_prodid(kProductId));
    return cal;
}

icaltimezone* zoneFor(const QTimeZone& zone)
{
    // Null is an answer, not a failure: dateTimeIn then writes UTC.
    if (!zone.isValid() || isUtcZone(zone))
        return nullptr;
    static QMutex mutex;
    // Built once per zone and kept for the life of the process (a handful at
    // most), then freed at exit so that leak checkers see nothing left over.
    struct FreeZone {
        void operator()(icaltimezone* z) const { icaltimezone_free(z, 1); }
    };
    // Entries are never erased, so a returned pointer stays good after the lock is released. It
    // belongs to the cache; callers must not free it.
    static std::map<QByteArray, std::unique_ptr<icaltimezone, FreeZone>> cache;
    // Held while building too, so two threads asking for the same new zone do not both build it.
    QMutexLocker lock(&mutex);
    const auto it = cache.find(zone.id());
    if (it != cache.end())
        return it->second.get();
    icaltimezone* built = buildZone(zone.id());
    // A null result is stored as well, so a zone libical does not know is looked up only once.
    cache.emplace(zone.id(), std::unique_ptr<icaltimezone, FreeZone>(built));
    return built;
}

icaltimetype dateTimeIn(const QDateTime& moment, const QTimeZone& zone, icaltimezone* icalZone)
{
    if (!icalZone)
        return utcDateTime(moment);
    // Qt works out the wall time and libical only tags it, so `zone` and `icalZone` must be the
    // same zone. 10:00 UTC on 1 July 2024 in Europe/Berlin becomes 12:00, tagged Berlin.
    const QDateTime local = moment.toTimeZone(zone);
    // The local year is the one written, and it can differ from the UTC year: 23:30 UTC on 31
    // December 9999 is already year 10000 in Berlin.
    checkYear(local.date().year());
    icaltimetype t = icaltime_null_time();
    t.year = local.date().year();
    t.month = local.date().month();
    t.day = local.date().day();
    t.hour = local.time().hour();
    t.minute = local.time().minute();
    t.second = local.time().second();
    return icaltime_set_timezone(&t, icalZone);
}

icaltimetype utcDateTime(const QDateTime& moment)
{
    // Values have whole seconds; the milliseconds of `moment` are dropped.
    const QDateTime utc = moment.toUTC();
    checkYear(utc.date().year());
    icaltimetype t = icaltime_null_time();
    t.year = utc.date().year();
    t.month = utc.date().month();
    t.day = utc.date().day();
    t.hour = utc.time().hour();
    t.minute = utc.time().minute();
    t.second = utc.time().second();
    return icaltime_set_timezone(&t, icaltimezone_get_utc_timezone());
}

icaltimetype dateValue(const QDate& day)
{
    checkYear(day.year());
    // The null date, unlike the null time, has is_date set, and addDateProperty relies on that to
    // mark the property.
    icaltimetype t = icaltime_null_date();
    t.year = day.year();
    t.month = day.month();
    t.day = day.day();
    return t;
}

icaltimetype floatingDateTime(const QDate& day, const QTime& time)
{
    checkYear(day.year());
    // No zone is set, which is what makes the value floating. Seconds stay 0 even when `time` has
    // some.
    icaltimetype t = icaltime_null_time();
    t.year = day.year();
    t.month = day.month();
    t.day = day.day();
    t.hour = time.hour();
    t.minute = time.minute();
    return t;
}

QList<icalcomponent*> componentsWithUid(icalcomponent* calendar, icalcomponent_kind kind, const QString& uid)
{
    // Gathered into a list because libical keeps one component cursor per calendar: once this
    // returns, callers can start searches of their own without upsetting the walk.
    QList<icalcomponent*> out;
    const QByteArray wanted = uid.toUtf8();
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, kind); c;
         c = icalcomponent_get_next_component(calendar, kind)) {
        const char* cuid = icalcomponent_get_uid(c);
        if (cuid && wanted == cuid)
            out.append(c);
    }
    return out;
}

bool hasRecurrenceId(icalcomponent* item)
{
    return icalcomponent_get_first_property(item, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

icalcomponent* findByUid(icalcomponent* calendar, icalcomponent_kind kind, const QString& uid)
{
    // Files may list a changed occurrence ahead of its master, so the first match is only the
    // fallback.
    const QList<icalcomponent*> all = componentsWithUid(calendar, kind, uid);
    for (icalcomponent* c : all)
        if (!hasRecurrenceId(c))
            return c;
    return all.isEmpty() ? nullptr : all.first();
}

bool hasParseErrors(icalcomponent* calendar)
{
    // Counts errors in nested components as well as on the calendar itself.
    return icalcomponent_count_errors(calendar) > 0;
}

icaltimetype zonedTime(icalcomponent* calendar, icalproperty* property, icaltimetype value)
{
    // Days have no zone, and values already tied to one need no lookup.
    if (value.is_date || value.zone || icaltime_is_utc(value))
        return value;
    icalparameter* tzidParam = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = tzidParam ? icalparameter_get_tzid(tzidParam) : nullptr;
    if (!tzid)
        return value;
    // The file's own definition goes first, since a TZID is just a label that the file may define
    // in its own way. A zone found here belongs to `calendar`, so the returned value must not be
    // used after the calendar is freed.
    icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid);
    if (!zone)
        zone = icaltimezone_get_builtin_timezone(tzid);
    // Tags the value without shifting its wall time. A TZID known to neither source leaves it
    // floating.
    if (zone)
        value.zone = zone;
    return value;
}

bool sameOccurrence(const icaltimetype& a, const icaltimetype& b)
{
    // Must precede the instant comparison: a bare day has no time of day to convert.
    if (a.is_date || b.is_date)
        return a.year == b.year && a.month == b.month && a.day == b.day;
    // 12:00 in Berlin on 1 July 2024 and 10:00 UTC that day are the same instant, though their
    // fields differ. With only one side zoned there is no common instant, and the wall times below
    // decide.
    if (a.zone && b.zone)
        return icaltime_as_timet_with_zone(a, a.zone) == icaltime_as_timet_with_zone(b, b.zone);
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute
        && a.second == b.second;
}

int itemCount(icalcomponent* calendar)
{
    // Journals count too, while VTIMEZONEs do not: a calendar holding nothing but zones counts 0.
    return icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT)
        + icalcomponent_count_components(calendar, ICAL_VTODO_COMPONENT)
        + icalcomponent_count_components(calendar, ICAL_VJOURNAL_COMPONENT);
}

void addDateProperty(icalcomponent* item, icalproperty* property, const icaltimetype& value)
{
    // DTSTART and similar properties default to DATE-TIME, so a bare day without this parameter
    // would be malformed to other readers.
    if (value.is_date)
        icalproperty_set_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
    icalcomponent_add_property(item, property);
}

void touch(icalcomponent* item, const QDateTime& now, bool bumpSequence)
{
    // Computed before anything is changed: when `now` is out of range, the throw leaves the item
    // as it was.
    const icaltimetype stamp = utcDateTime(now);
    icalcomponent_set_dtstamp(item, stamp);
    icalproperty* modified = icalcomponent_get_first_property(item, ICAL_LASTMODIFIED_PROPERTY);
    if (modified)
        icalproperty_set_lastmodified(modified, stamp);
    else
        icalcomponent_add_property(item, icalproperty_new_lastmodified(stamp));
    // A missing SEQUENCE reads as 0, so the first bump writes 1. Without `bumpSequence` only the
    // two time stamps change.
    if (bumpSequence)
        icalcomponent_set_sequence(item, icalcomponent_get_sequence(item) + 1);
}

QString kestrinItemId(icalcomponent* item)
{
    // All X- properties share one kind in libical, so the name tells them apart. The comparison
    // ignores case, as iCalendar names do, and the first match wins.
    for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(item, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(p);
        if (name && qstricmp(name, kItemIdProperty) == 0)
            return text(icalproperty_get_x(p)).trimmed();
    }
    return {};
}

std::optional<QDateTime> utcMoment(icalcomponent* item, icalproperty_kind kind)
{
    icalproperty* p = icalcomponent_get_first_property(item, kind);
    if (!p)
        return std::nullopt;
    const icaltimetype t = icalproperty_get_value(p) ? icalvalue_get_datetime(icalproperty_get_value(p))
                                                      : icaltime_null_time();
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t))
        return std::nullopt;
    // The fields are read as UTC whatever TZID the property carries, so this suits properties
    // defined in UTC, such as CREATED and DTSTAMP. For times that may have a zone, use momentOf.
    return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone())),
                                         QTimeZone::utc());
}

namespace {

// A date-time property as a moment, its TZID looked up in the component's
// calendar when it has one, else among the zones libical knows; a floating
// time or a bare day is taken in the local zone.
std::optional<QDateTime> momentOf(icalcomponent* item, icalproperty_kind kind)
{
    icalproperty* p = icalcomponent_get_first_property(item, kind);
    if (!p || !icalproperty_get_value(p))
        return std::nullopt;
    icaltimetype value = icalvalue_get_datetime(icalproperty_get_value(p));
    if (icaltime_is_null_time(value) || !icaltime_is_valid_time(value))
        return std::nullopt;
    // Only an item inside a calendar can have its TZID looked up among the file's VTIMEZONEs.
    if (icalcomponent* calendar = icalcomponent_get_parent(item)) {
        value = zonedTime(calendar, p, value);
    } else if (!value.is_date && !value.zone && !icaltime_is_utc(value)) {
        if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
            value.zone = icaltimezone_get_builtin_timezone(icalparameter_get_tzid(tzid));
    }
    if (value.is_date)
        return QDateTime(QDate(value.year, value.month, value.day), QTime(0, 0));
    if (value.zone || icaltime_is_utc(value)) {
        const icaltimezone* zone = value.zone ? value.zone : icaltimezone_get_utc_timezone();
        // The result is in UTC whatever the source zone: 12:00 on 1 July 2024 with TZID
        // Europe/Berlin comes out as 10:00 UTC. Floating times and days come out in local time
        // instead.
        return QDateTime::fromSecsSinceEpoch(
            qint64(icaltime_as_timet_with_zone(value, const_cast<icaltimezone*>(zone))), QTimeZone::utc());
    }
    return QDateTime(QDate(value.year, value.month, value.day), QTime(value.hour, value.minute, value.second));
}

// None means the item has no RRULE. Interval 0 means it has one that CalendarRecurrenceRule cannot
// express; the other fields may then be unset or half filled, so check the interval before using
// them.
std::optional<CalendarRecurrenceRule> ruleOf(icalcomponent* item)
{
    icalproperty* p = icalcomponent_get_first_property(item, ICAL_RRULE_PROPERTY);
    if (!p)
        return std::nullopt;
    const icalrecurrencetype r = icalproperty_get_rrule(p);
    CalendarRecurrenceRule rule;
    switch (r.freq) {
    case ICAL_DAILY_RECURRENCE: rule.frequency = RecurrenceFrequency::daily; break;
    case ICAL_WEEKLY_RECURRENCE: rule.frequency = RecurrenceFrequency::weekly; break;
    case ICAL_MONTHLY_RECURRENCE: rule.frequency = RecurrenceFrequency::monthly; break;
    default: rule.interval = 0; return rule;
    }
    rule.interval = r.interval;
    // An end date, a count or a choice of month days, months or positions has no place in the
    // rule. Dropping it silently would describe a different series, so the whole rule is given up.
    // In libical's lists a first element of ICAL_RECURRENCE_ARRAY_MAX means empty.
    if (r.count != 0 || !icaltime_is_null_time(r.until) || r.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX
        || r.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX || r.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX) {
        rule.interval = 0;
        return rule;
    }
    for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        // A position picks one weekday of the period, as 2MO does for the second Monday; only
        // plain weekdays can be kept.
        if (icalrecurrencetype_day_position(r.by_day[i]) != 0) {
            rule.interval = 0;
            return rule;
        }
        // libical numbers the days from Sunday = 1 to Saturday = 7.
        rule.daysOfWeek.append(int(icalrecurrencetype_day_day_of_week(r.by_day[i])));
    }
    // Puts equal rules in equal form: FR,MO is read as 6, 2 and stored as 2, 6, the same as MO,FR.
    std::sort(rule.daysOfWeek.begin(), rule.daysOfWeek.end());
    return rule;
}

// The moment a duration after `start`, or none when it lies outside the
// years a calendar file can hold. libical's own sum is an int of seconds,
// which a duration of a few hundred thousand days wraps round.
std::optional<QDateTime> endAfter(const QDateTime& start, const icaldurationtype& duration)
{
    // Each field is at most 2^32 - 1: the sum stays far inside 64 bits.
    const qint64 seconds = qint64(duration.seconds)
        + 60 * (qint64(duration.minutes) + 60 * (qint64(duration.hours)
        + 24 * (qint64(duration.days) + 7 * qint64(duration.weeks))));
    // One day and two hours make 24 + 2 = 26 hours, 1,560 minutes, 93,600 seconds. The fields hold
    // no sign of their own, so is_neg turns the finished sum. A day counts as 24 elapsed hours,
    // even across a clock change.
    const QDateTime end = start.addSecs(duration.is_neg ? -seconds : seconds);
    if (!end.isValid() || end.date().year() < 1 || end.date().year() > 9999)
        return std::nullopt;
    return end;
}

} // namespace

// `entry.kind` must be set before the call: it decides whether start and end or the due date are
// read, and whether the entry can be completed.
void describeOwnEntry(icalcomponent* item, OwnCalendarEntry& entry)
{
    entry.title = text(icalcomponent_get_summary(item));
    entry.recurrence = ruleOf(item);
    if (entry.kind == CalendarEntryKind::event) {
        entry.start = momentOf(item, ICAL_DTSTART_PROPERTY);
        entry.end = momentOf(item, ICAL_DTEND_PROPERTY);
        // DTEND wins; DURATION is a way to reach an end only when there is a start to count from.
        // With neither, the event has no end.
        if (!entry.end && entry.start) {
            if (icalproperty* d = icalcomponent_get_first_property(item, ICAL_DURATION_PROPERTY))
                entry.end = endAfter(*entry.start, icalproperty_get_duration(d));
        }
    } else if (icalproperty* due = icalcomponent_get_first_property(item, ICAL_DUE_PROPERTY)) {
        const icaltimetype value = icalproperty_get_due(due);
        if (!icaltime_is_null_time(value) && icaltime_is_valid_time(value)) {
            // Day and time are taken as written, without conversion to the local zone. A bare day
            // leaves dueTime untouched, which keeps "due that day" apart from "due at midnight".
            entry.dueDate = QDate(value.year, value.month, value.day);
            if (!value.is_date)
                entry.dueTime = QTime(value.hour, value.minute);
        }
    }
    entry.recurring = icalcomponent_get_first_property(item, ICAL_RRULE_PROPERTY) != nullptr;
    entry.completed = entry.kind == CalendarEntryKind::reminder
        && (icalcomponent_get_status(item) == ICAL_STATUS_COMPLETED
            || icalcomponent_get_first_property(item, ICAL_COMPLETED_PROPERTY));
    entry.created = utcMoment(item, ICAL_CREATED_PROPERTY);
    // DTSTAMP stands in for a missing CREATED, and likewise for LAST-MODIFIED below.
    if (!entry.created)
        entry.created = utcMoment(item, ICAL_DTSTAMP_PROPERTY);
    entry.lastModified = utcMoment(item, ICAL_LASTMODIFIED_PROPERTY);
    if (!entry.lastModified)
        entry.lastModified = utcMoment(item, ICAL_DTSTAMP_PROPERTY);
}

// Leaves DTSTAMP, LAST-MODIFIED and SEQUENCE alone; those are for touch().
void markCompleted(icalcomponent* vtodo, const QDateTime& completedAt)
{
    icalcomponent_set_status(vtodo, ICAL_STATUS_COMPLETED);
    const icaltimetype when = utcDateTime(completedAt);
    if (icalproperty* p = icalcomponent_get_first_property(vtodo, ICAL_COMPLETED_PROPERTY))
        icalproperty_set_completed(p, when);
    else
        icalcomponent_add_property(vtodo, icalproperty_new_completed(when));
    if (icalproperty* p = icalcomponent_get_first_property(vtodo, ICAL_PERCENTCOMPLETE_PROPERTY))
        icalproperty_set_percentcomplete(p, 100);
    else
        icalcomponent_add_property(vtodo, icalproperty_new_percentcomplete(100));
}

} // namespace kestrin::ical
