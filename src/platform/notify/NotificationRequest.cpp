/*
 * Finds when a calendar trigger next comes due, and turns requests and categories into JSON and
 * back. The search walks forward day by day, passes over days whose date fields do not match, and
 * tries the wall-clock minutes of a matching day in order. Both public date functions share it,
 * one of them merely starting just before the current minute. Writers and readers must agree on
 * the keys and on what an absent key means, and the readers check ranges before they build a
 * trigger.
 */
#include "platform/notify/NotificationRequest.h"

#include "foundation/Clock.h"

#include <QJsonArray>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace kestrin {
namespace {

// An unset field passes, since it matches any value; both bounds are included.
bool inRange(const std::optional<int>& value, int low, int high)
{
    return !value || (*value >= low && *value <= high);
}

// 1 = Sunday ... 7 = Saturday.
int weekdayOf(const QDate& day)
{
    // Qt counts Monday as 1 and Sunday as 7: Sunday gives 7 % 7 + 1 = 1, Saturday 6 % 7 + 1 = 7.
    return day.dayOfWeek() % 7 + 1;
}

// Fields that are set must all agree, so a day and a weekday narrow each other: day 13 with
// weekday 6 matches only a Friday the 13th.
bool dayMatches(const DateComponents& c, const QDate& day)
{
    return (!c.year || *c.year == day.year()) && (!c.month || *c.month == day.month())
        && (!c.day || *c.day == day.day()) && (!c.weekday || *c.weekday == weekdayOf(day));
}

// Read as the item and its calendar entry read it.
QDateTime wallClock(const QDate& day, int hour, int minute, const QTimeZone& zone)
{
    return Clock::wallTime(day, QTime(hour, minute), zone);
}

// Tries the day's hours and minutes in rising order and returns the first moment strictly later
// than `after`, or none when the day has none left. A set field shrinks its range to one value:
// with only minute 30 set and `after` at 10:45 the same day, 0:30 to 10:30 are passed over and
// 11:30 is returned.
std::optional<QDateTime> firstOnDay(const DateComponents& c, const QDate& day, const QDateTime& after,
                                    const QTimeZone& zone)
{
    const int hourFrom = c.hour ? *c.hour : 0, hourTo = c.hour ? *c.hour : 23;
    const int minuteFrom = c.minute ? *c.minute : 0, minuteTo = c.minute ? *c.minute : 59;
    for (int h = hourFrom; h <= hourTo; ++h) {
        for (int m = minuteFrom; m <= minuteTo; ++m) {
            const QDateTime moment = wallClock(day, h, m, zone);
            if (moment > after)
                return moment;
        }
    }
    return std::nullopt;
}

// An unset field leaves its key out, which readOptional() turns back into an unset field; writing
// 0 instead would make it a value to match.
void putOptional(QJsonObject& object, const char* key, const std::optional<int>& value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

// Absent stays absent; a value that is not a whole number in int's range
// makes the whole request unreadable (`ok` false) rather than a silent 0.
std::optional<int> readOptional(const QJsonObject& object, const char* key, bool& ok)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // NaN stands in for a value of another type and fails both range comparisons, so the string
    // "7" is refused, as is 7.5 by the trunc test. The range is checked before the cast below
    // because converting a double outside int's range is undefined.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || !(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max()))
        || std::trunc(d) != d) {
        ok = false;
        return std::nullopt;
    }
    return int(d);
}

} // namespace

// Checks the fields, settles the cases that need no search, then scans days. `repeats` plays no
// part: the caller decides whether to ask again after a match. Passing the last match back in
// gives the following one, as the comparison is strict: 9:00 daily, asked at exactly 9:00:00,
// gives tomorrow.
std::optional<QDateTime> CalendarNotificationTrigger::nextTriggerDate(const QDateTime& after) const
{
    const DateComponents& c = dateComponents;
    // The checks come first because the code below builds dates and times from these fields and
    // asks for the length of the given month.
    if (!inRange(c.month, 1, 12) || !inRange(c.day, 1, 31) || !inRange(c.weekday, 1, 7) || !inRange(c.hour, 0, 23)
        || !inRange(c.minute, 0, 59) || !after.isValid())
        return std::nullopt;
    const QTimeZone zone = after.timeZone();
    const QDate start = after.date();

    // A full date names a single day, so it is tested directly instead of being searched for.
    if (c.year && c.month && c.day) {
        const QDate day(*c.year, *c.month, *c.day);
        // A weekday that contradicts the date gives none: 1 January 2024 was a Monday, so weekday
        // 1 with it never matches.
        if (!day.isValid() || day < start || !dayMatches(c, day))
            return std::nullopt;
        return firstOnDay(c, day, after, zone);
    }
    if (c.year && *c.year < start.year())
        return std::nullopt;
    // A weekday together with 29 February recurs only every 28 years; past
    // that span no match will ever come.
    constexpr int kSearchDays = 366 * 29;
    // Days no month has (30 February) and years past the span never match:
    // said at once, as a queue of thousands is rescheduled at every start.
    if (c.month && c.day && *c.day > QDate(2000, *c.month, 1).daysInMonth())
        return std::nullopt;
    // Counting from 1 January 2024, the 10614 days of the span end in January 2053, so year 2054
    // is turned down without a scan. The month test above uses 2000, a leap year, so that 29
    // February gets through.
    if (c.year && *c.year > start.addDays(kSearchDays).year())
        return std::nullopt;
    // Day 0 is included, as the starting day may still have a later matching minute; when it has
    // none, the scan goes on to the next matching day.
    for (int i = 0; i <= kSearchDays; ++i) {
        const QDate day = start.addDays(i);
        if (c.year && day.year() > *c.year)
            break;
        if (!dayMatches(c, day))
            continue;
        if (auto moment = firstOnDay(c, day, after, zone))
            return moment;
    }
    return std::nullopt;
}

// At 9:30:20.500 the start of the minute is 9:30:00.000 and the search begins at 9:29:59.999, so a
// trigger for 9:30 gives 9:30 today. Without the extra millisecond the strict comparison would
// skip it.
std::optional<QDateTime> CalendarNotificationTrigger::firstTriggerDate(const QDateTime& now) const
{
    if (!now.isValid())
        return std::nullopt;
    const QDateTime minuteStart = now.addMSecs(-(qint64(now.time().second()) * 1000 + now.time().msec()));
    return nextTriggerDate(minuteStart.addMSecs(-1));
}

// Works for either alternative because both have a `repeats` field; a new trigger type needs one
// too, or this does not compile.
bool triggerRepeats(const NotificationTrigger& trigger)
{
    return std::visit([](const auto& t) { return t.repeats; }, trigger);
}

QJsonObject toJson(const NotificationRequest& request)
{
    // `userInfo` keeps only what JSON can carry: a QDateTime in it, for one, comes back as a
    // string.
    QJsonObject content{
        {QStringLiteral("title"), request.content.title},
        {QStringLiteral("body"), request.content.body},
        {QStringLiteral("sound"), request.content.sound},
        {QStringLiteral("categoryIdentifier"), request.content.categoryIdentifier},
        {QStringLiteral("userInfo"), QJsonObject::fromVariantMap(request.content.userInfo)},
    };
    QJsonObject trigger;
    if (const auto* calendar = std::get_if<CalendarNotificationTrigger>(&request.trigger)) {
        QJsonObject components;
        const DateComponents& c = calendar->dateComponents;
        putOptional(components, "year", c.year);
        putOptional(components, "month", c.month);
        putOptional(components, "day", c.day);
        putOptional(components, "weekday", c.weekday);
        putOptional(components, "hour", c.hour);
        putOptional(components, "minute", c.minute);
        trigger.insert(QStringLiteral("dateComponents"), components);
        trigger.insert(QStringLiteral("repeats"), calendar->repeats);
    } else {
        const auto& interval = std::get<TimeIntervalNotificationTrigger>(request.trigger);
        // A double holds whole numbers exactly up to 2^53, far above kLongestTimeInterval
        // (3,162,240,000), so an allowed interval is stored without rounding.
        trigger.insert(QStringLiteral("timeInterval"), double(interval.timeInterval));
        trigger.insert(QStringLiteral("repeats"), interval.repeats);
    }
    return QJsonObject{
        {QStringLiteral("identifier"), request.identifier},
        {QStringLiteral("content"), content},
        {QStringLiteral("trigger"), trigger},
    };
}

std::optional<NotificationRequest> requestFromJson(const QJsonObject& object)
{
    NotificationRequest request;
    request.identifier = object.value(QStringLiteral("identifier")).toString();
    if (request.identifier.isEmpty())
        return std::nullopt;
    const QJsonObject content = object.value(QStringLiteral("content")).toObject();
    request.content.title = content.value(QStringLiteral("title")).toString();
    request.content.body = content.value(QStringLiteral("body")).toString();
    request.content.sound = content.value(QStringLiteral("sound")).toString();
    request.content.categoryIdentifier = content.value(QStringLiteral("categoryIdentifier")).toString();
    request.content.userInfo = content.value(QStringLiteral("userInfo")).toObject().toVariantMap();

    const QJsonObject trigger = object.value(QStringLiteral("trigger")).toObject();
    const bool repeats = trigger.value(QStringLiteral("repeats")).toBool();
    // The key that is present tells which kind of trigger was stored; `dateComponents` wins if
    // both are there.
    if (trigger.contains(QStringLiteral("dateComponents"))) {
        const QJsonObject components = trigger.value(QStringLiteral("dateComponents")).toObject();
        CalendarNotificationTrigger calendar;
        bool ok = true;
        // The values are matched to the fields by position and share one type, so this order must
        // follow the declaration in DateComponents. readOptional() only ever clears `ok`, so one
        // bad field out of six is enough to refuse the request.
        calendar.dateComponents = DateComponents{
            readOptional(components, "year", ok),    readOptional(components, "month", ok),
            readOptional(components, "day", ok),     readOptional(components, "weekday", ok),
            readOptional(components, "hour", ok),    readOptional(components, "minute", ok),
        };
        if (!ok)
            return std::nullopt;
        calendar.repeats = repeats;
        request.trigger = calendar;
    } else if (trigger.value(QStringLiteral("timeInterval")).isDouble()) {
        // Checked as a double first: casting NaN, an infinity or a value
        // beyond 64 bits to an integer is undefined.
        const double seconds = trigger.value(QStringLiteral("timeInterval")).toDouble();
        if (!std::isfinite(seconds) || seconds < 1 || seconds > double(kLongestTimeInterval))
            return std::nullopt;
        // The cast drops a fraction: 90.5 becomes 90, while 0.5 was already refused above.
        request.trigger = TimeIntervalNotificationTrigger{qint64(seconds), repeats};
    } else {
        return std::nullopt;
    }
    return request;
}

QJsonObject toJson(const NotificationCategory& category)
{
    QJsonArray actions;
    for (const NotificationAction& action : category.actions)
        actions.append(QJsonObject{
            {QStringLiteral("identifier"), action.identifier},
            {QStringLiteral("title"), action.title},
            {QStringLiteral("destructive"), action.destructive},
        });
    QJsonObject object{{QStringLiteral("identifier"), category.identifier}, {QStringLiteral("actions"), actions}};
    // Written only when true; the reader takes a missing key as false.
    if (category.staysUntilActedOn)
        object.insert(QStringLiteral("staysUntilActedOn"), true);
    return object;
}

std::optional<NotificationCategory> categoryFromJson(const QJsonObject& object)
{
    NotificationCategory category;
    category.identifier = object.value(QStringLiteral("identifier")).toString();
    if (category.identifier.isEmpty())
        return std::nullopt;
    category.staysUntilActedOn = object.value(QStringLiteral("staysUntilActedOn")).toBool();
    for (const QJsonValue& v : object.value(QStringLiteral("actions")).toArray()) {
        const QJsonObject a = v.toObject();
        NotificationAction action{a.value(QStringLiteral("identifier")).toString(),
                                  a.value(QStringLiteral("title")).toString(),
                                  a.value(QStringLiteral("destructive")).toBool()};
        // An action without an identifier is dropped and the rest of the category is kept, whereas
        // a category without one is refused whole.
        if (!action.identifier.isEmpty())
            category.actions.append(action);
    }
    return category;
}

} // namespace kestrin
