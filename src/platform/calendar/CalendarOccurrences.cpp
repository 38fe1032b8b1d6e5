#include "platform/calendar/ICalendarSupport.h"

#include "foundation/Clock.h"

#include <QDate>
#include <QElapsedTimer>

#include <cstdlib>

// Working out which occurrences of a repeating event still stand, and
// removing the first of them.
namespace kestrin::ical {
namespace {

// Repeating items are looked at up to this many occurrences when the first
// one still standing is searched for, over at most this many days from the
// first, and for at most this long: a search cut short finds nothing.
constexpr int kMaxOccurrenceScan = 5000;
constexpr qint64 kMaxOccurrenceSpanDays = 100 * 366;
constexpr qint64 kOccurrenceScanBudgetMs = 250;

int entriesOf(const short* values, int size)
{
    int n = 0;
    while (n < size && values[n] != ICAL_RECURRENCE_ARRAY_MAX)
        ++n;
    return n;
}

// Whether each step of libical's iterator over the rule meets its next
// occurrence within a few years of days. libical 3.0 takes one step of the
// rule's frequency at a time and gives up only at the end of its range, six
// centuries on, so a rule whose parts never meet (the 30th of February),
// or meet rarely at a fine frequency (every minute of a February 29th), holds
// the thread for seconds to hours in a single call. Only rules of a daily or
// coarser frequency whose parts every month or year meets are expanded.
bool stepsStayShort(const icalrecurrencetype& rule)
{
    switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
    case ICAL_WEEKLY_RECURRENCE:
    case ICAL_MONTHLY_RECURRENCE:
    case ICAL_YEARLY_RECURRENCE: break;
    default: return false;
    }
    if (rule.interval < 1 || entriesOf(rule.by_year_day, ICAL_BY_YEARDAY_SIZE) > 0
        || entriesOf(rule.by_week_no, ICAL_BY_WEEKNO_SIZE) > 0)
        return false;
    auto allWithin = [](const short* values, int size, int low, int high) {
        for (int i = 0; i < entriesOf(values, size); ++i)
            if (values[i] < low || values[i] > high)
                return false;
        return true;
    };
    if (!allWithin(rule.by_second, ICAL_BY_SECOND_SIZE, 0, 59) || !allWithin(rule.by_minute, ICAL_BY_MINUTE_SIZE, 0, 59)
        || !allWithin(rule.by_hour, ICAL_BY_HOUR_SIZE, 0, 23) || !allWithin(rule.by_month, ICAL_BY_MONTH_SIZE, 1, 12))
        return false;

    const int months = entriesOf(rule.by_month, ICAL_BY_MONTH_SIZE);
    const int monthDays = entriesOf(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    const int weekDays = entriesOf(rule.by_day, ICAL_BY_DAY_SIZE);
    const int positions = entriesOf(rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
    if (monthDays > 0 && rule.freq == ICAL_WEEKLY_RECURRENCE)
        return false;
    // Each day of the month must be one that some month it may fall in has.
    static const int longest[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < monthDays; ++i) {
        const int day = std::abs(int(rule.by_month_day[i]));
        if (day < 1 || day > 31)
            return false;
        bool someMonthHasIt = months == 0;
        for (int m = 0; m < months && !someMonthHasIt; ++m)
            someMonthHasIt = longest[rule.by_month[m]] >= day;
        if (!someMonthHasIt)
            return false;
    }
    bool numbered = false;
    for (int i = 0; i < weekDays; ++i) {
        const int weekday = int(icalrecurrencetype_day_day_of_week(rule.by_day[i]));
        const int position = std::abs(icalrecurrencetype_day_position(rule.by_day[i]));
        if (weekday < 1 || weekday > 7)
            return false;
        if (position == 0)
            continue;
        numbered = true;
        // "The 2nd Monday" counts within a month, or within a year without
        // months; a month has at most five of each weekday.
        const bool inMonth = rule.freq == ICAL_MONTHLY_RECURRENCE || (rule.freq == ICAL_YEARLY_RECURRENCE && months > 0);
        const bool inYear = rule.freq == ICAL_YEARLY_RECURRENCE && months == 0;
        if (!(inMonth && position <= 5) && !(inYear && position <= 53))
            return false;
    }
    // A numbered weekday and a day of the month rarely or never agree.
    if (numbered && monthDays > 0)
        return false;
    if (positions > 0) {
        // Picks among a month's or year's weekdays, of which each has at
        // least four.
        const bool overWeekdays = (rule.freq == ICAL_MONTHLY_RECURRENCE || rule.freq == ICAL_YEARLY_RECURRENCE)
            && weekDays > 0 && !numbered && monthDays == 0;
        if (!overWeekdays)
            return false;
        for (int i = 0; i < positions; ++i) {
            const int position = std::abs(int(rule.by_set_pos[i]));
            if (position < 1 || position > 4)
                return false;
        }
    }
    return true;
}

// What the search for a repeating event's first remaining occurrence found.
struct StandingOccurrence {
    enum class Outcome { found, noneLeft, cannotCompute } outcome = Outcome::cannotCompute;
    icaltimetype occurrence = icaltime_null_time(); // zoned like DTSTART
};

// The first occurrence of a repeating event that no EXDATE removed and no
// cancelled override (another program's "this occurrence only") took away.
// Occurrences that cannot be worked out are told apart from none being left:
// only the latter may remove the event.
StandingOccurrence firstStandingOccurrence(icalcomponent* calendar, icalcomponent* master,
                                           const QList<icalcomponent*>& overrides)
{
    using Outcome = StandingOccurrence::Outcome;
    icalproperty* dtstartProp = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
    icalproperty* rruleProp = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
    if (!dtstartProp || !rruleProp)
        return {};
    const icaltimetype start = icalproperty_get_dtstart(dtstartProp);
    if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start))
        return {};
    const icaltimetype zonedStart = ical::zonedTime(calendar, dtstartProp, start);

    QList<icaltimetype> excluded;
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY))
        excluded.append(ical::zonedTime(calendar, p, icalproperty_get_exdate(p)));
    for (icalcomponent* o : overrides) {
        if (icalcomponent_get_status(o) != ICAL_STATUS_CANCELLED)
            continue;
        icalproperty* rid = icalcomponent_get_first_property(o, ICAL_RECURRENCEID_PROPERTY);
        excluded.append(ical::zonedTime(calendar, rid, icalproperty_get_recurrenceid(rid)));
    }

    const icalrecurrencetype rule = icalproperty_get_rrule(rruleProp);
    if (!stepsStayShort(rule))
        return {};
    // The iterator also stops at the end of its range, which is no end of
    // the series: only a count or an end before then says none are left.
    const bool ends = rule.count > 0 || (!icaltime_is_null_time(rule.until) && rule.until.year < 2500);
    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
    if (!it)
        return {};
    const QDate firstDay(start.year, start.month, start.day);
    QElapsedTimer scanning;
    scanning.start();
    StandingOccurrence result;
    for (int i = 0; i < kMaxOccurrenceScan && !scanning.hasExpired(kOccurrenceScanBudgetMs); ++i) {
        icaltimetype next = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(next)) {
            if (ends)
                result.outcome = Outcome::noneLeft;
            break;
        }
        if (firstDay.daysTo(QDate(next.year, next.month, next.day)) > kMaxOccurrenceSpanDays)
            break;
        if (!next.is_date)
            next.zone = zonedStart.zone;
        bool isExcluded = false;
        for (const icaltimetype& x : excluded)
            isExcluded = isExcluded || ical::sameOccurrence(x, next);
        if (!isExcluded) {
            result = {Outcome::found, next};
            break;
        }
    }
    icalrecur_iterator_free(it);
    return result;
}

} // namespace

ExcludedOccurrence excludeFirstStandingOccurrence(icalcomponent* calendar, icalcomponent* master,
                                                  const QList<icalcomponent*>& overrides)
{
    ExcludedOccurrence result;
    const StandingOccurrence standing = firstStandingOccurrence(calendar, master, overrides);
    if (standing.outcome == StandingOccurrence::Outcome::cannotCompute) {
        result.outcome = ExcludedOccurrence::Outcome::cannotCompute;
        return result;
    }
    if (standing.outcome == StandingOccurrence::Outcome::noneLeft) {
        result.outcome = ExcludedOccurrence::Outcome::noneLeft;
        return result;
    }
    icalproperty* dtstart = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
    const bool utc = icaltime_is_utc(icalproperty_get_dtstart(dtstart));
    icaltimetype value = standing.occurrence;
    // In DTSTART's own form: UTC stays UTC, a zoned time is written
    // with DTSTART's TZID below, a floating one stays floating.
    value.zone = utc ? icaltimezone_get_utc_timezone() : nullptr;
    icalproperty* exdate = icalproperty_new_exdate(value);
    if (icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER); tzid && !utc)
        icalproperty_add_parameter(exdate, icalparameter_new_clone(tzid));
    addDateProperty(master, exdate, value);
    ical::touch(master, Clock::now(), true);
    // Another program's changed copy of that occurrence goes with it, or it
    // would bring the occurrence back.
    for (icalcomponent* o : overrides) {
        icalproperty* rid = icalcomponent_get_first_property(o, ICAL_RECURRENCEID_PROPERTY);
        if (ical::sameOccurrence(ical::zonedTime(calendar, rid, icalproperty_get_recurrenceid(rid)),
                                 standing.occurrence))
            result.overridesToDrop.append(o);
    }
    result.outcome = ExcludedOccurrence::Outcome::excluded;
    return result;
}

} // namespace kestrin::ical
