/*
 * Turns stored items into the records the lists show, and works out their texts relative to a
 * given moment. Construction copies or moves the item's fields and takes the display day and time
 * from per-thread caches, so rebuilding long lists rarely formats the same text twice. The later
 * calls parse the stored day and time strings again and compare them with the passed moment in
 * local time. Text that does not parse never fails a call: it falls back to the display text made
 * at construction, or to false.
 */
#include "app/model/HLVItemDisplay.h"

#include "foundation/Clock.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

namespace {

// A plain pair of numbers as read from the text; "9:05" becomes 9 and 5.
struct HourMinute {
    int hour;
    int minute;
};

// Decimal integer with an optional sign and nothing else.
std::optional<int> readInteger(const QString& text)
{
    // An empty text must leave here, since front() needs at least one character.
    if (text.isEmpty())
        return std::nullopt;
    const int start = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    // A lone sign has no digits after it and is refused.
    if (start == text.size())
        return std::nullopt;
    // isDigit() also accepts digits of other scripts, so the limit of 127 keeps this to ASCII 0 to
    // 9.
    for (int i = start; i < text.size(); ++i)
        if (!text[i].isDigit() || text[i].unicode() > 127)
            return std::nullopt;
    // The digits may still exceed an int; toInt then clears ok and the result is absent.
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<HourMinute> parseHHMM(const QString& text)
{
    // Exactly two non-empty pieces are required, so "14" and "14:00:00" both give nothing.
    const QStringList pieces = text.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto h = readInteger(pieces[0]);
    const auto m = readInteger(pieces[1]);
    if (!h || !m)
        return std::nullopt;
    return HourMinute{*h, *m};
}

QString period(int hour)
{
    return hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
}

// Maps a 24-hour value to the clock face: 0 gives 12, 12 stays 12 and 13 gives 1.
int clockHour(int hour)
{
    return hour == 0 ? 12 : (hour <= 12 ? hour : hour - 12);
}

// Full hours drop their minutes: 14:00 gives "2 PM", while 14:05 gives "2:05 PM".
QString twelveHour(const HourMinute& t)
{
    if (t.minute != 0)
        return QString::asprintf("%d:%02d ", clockHour(t.hour), t.minute) + period(t.hour);
    return QString::number(clockHour(t.hour)) + u' ' + period(t.hour);
}

// Stored days and times are read with fixed Gregorian patterns in the local zone.
std::optional<QDate> parseDay(const QString& text)
{
    const QDate d = QLocale::c().toDate(text, QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

// Both parts must parse and combine into a valid moment in the clock's time zone, otherwise the
// result is absent.
std::optional<QDateTime> parseDayTime(const QString& day, const QString& time)
{
    const QDate d = QLocale::c().toDate(day, QStringLiteral("yyyy-MM-dd"));
    const QTime t = QLocale::c().toTime(time, QStringLiteral("HH:mm"));
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    QDateTime dt(d, t, kestrin::Clock::timeZone());
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

// The lists are rebuilt from thousands of items that share a few hundred days
// and times, listed mostly in runs of one day: their display texts are made
// once per day, time and locale, and the last one is at hand.
class DisplayTextCache {
public:
    // Returns the text for key and calls make only on a miss. An absent result is cached like any
    // other. The reference points into the hash, so callers copy it before the next call can
    // insert or clear.
    template <typename Make> const std::optional<QString>& text(const QString& key, Make make)
    {
        // The end check comes first because key() must not be read from an end iterator. Runs of
        // one day stop here without hashing.
        if (m_last != m_texts.constEnd() && m_last.key() == key)
            return m_last.value();
        // Emptying happens before the lookup, so it cannot remove the entry about to be returned.
        if (m_texts.size() > 4096)
            clear();
        m_last = m_texts.constFind(key);
        // An insert may rehash and invalidate older iterators, which is why m_last is taken from
        // its result.
        if (m_last == m_texts.constEnd())
            m_last = m_texts.insert(key, make());
        return m_last.value();
    }
    void clear()
    {
        m_texts.clear();
        // The old iterator would dangle once the hash is emptied.
        m_last = m_texts.constEnd();
    }

private:
    QHash<QString, std::optional<QString>> m_texts;
    // Declared after m_texts because its initializer reads that member.
    QHash<QString, std::optional<QString>>::const_iterator m_last = m_texts.constEnd();
};

// The key is the stored day alone, so sharing is right only while displayDate() depends on nothing
// else in the item but that day.
std::optional<QString> cachedDisplayDate(const HLVItem& item)
{
    if (!item.date)
        return std::nullopt;
    thread_local DisplayTextCache days;
    thread_local QLocale locale;
    const QLocale current;
    // A default-constructed QLocale is the application's current default. When that changes, the
    // day texts made under the former one are dropped.
    if (locale != current) {
        locale = current;
        days.clear();
    }
    return days.text(*item.date, [&] { return item.displayDate(); });
}

// Keyed by the stored time alone, under the same condition as the day; an item without a time
// never reaches the cache.
std::optional<QString> cachedDisplayTime(const HLVItem& item)
{
    if (!item.time)
        return std::nullopt;
    thread_local DisplayTextCache times;
    return times.text(*item.time, [&] { return item.displayTime(); });
}

} // namespace

// notificationNote and occurrenceDate are not set here and stay absent until the owner of the
// record assigns them.
HLVItemDisplay::HLVItemDisplay(const HLVItem& item, bool overdue, bool evergreen)
    : id(item.id)
    , type(rawValue(item.type))
    , title(item.title)
    , date(cachedDisplayDate(item))
    , time(cachedDisplayTime(item))
    , endTime(item.endTime)
    , attendee(item.attendee)
    , status(rawValue(item.status))
    , rawDate(item.date)
    , rawTime(item.time)
    , isOverdue(overdue)
    , isEvergreen(evergreen)
    , notificationScheduled(item.notificationIdentifier.has_value())
    , recurrence(item.recurrence ? std::optional<QString>(rawValue(*item.recurrence)) : std::nullopt)
{
}

// The display day and time are made from the item's day and time before
// rawDate and rawTime (declared after them) take those over.
HLVItemDisplay::HLVItemDisplay(HLVItem&& item, bool overdue, bool evergreen)
    : id(std::move(item.id))
    , type(rawValue(item.type))
    , title(std::move(item.title))
    , date(cachedDisplayDate(item))
    , time(cachedDisplayTime(item))
    , endTime(std::move(item.endTime))
    , attendee(std::move(item.attendee))
    , status(rawValue(item.status))
    , rawDate(std::move(item.date))
    , rawTime(std::move(item.time))
    , isOverdue(overdue)
    , isEvergreen(evergreen)
    , notificationScheduled(item.notificationIdentifier.has_value())
    , recurrence(item.recurrence ? std::optional<QString>(rawValue(*item.recurrence)) : std::nullopt)
{
}

// Joins start and end when both parse; otherwise the plain display time is returned.
std::optional<QString> HLVItemDisplay::formatTimeRange() const
{
    if (!rawTime)
        return time;
    if (!time)
        return std::nullopt;
    if (!endTime)
        return time;
    const auto end = parseHHMM(*endTime);
    const auto start = parseHHMM(*rawTime);
    if (!end || !start)
        return time;
    const QString endText = twelveHour(*end);
    // Within one half of the day the period is written once: 14:00 to 15:30 gives "2 - 3:30 PM".
    // Across noon the start keeps its full display time.
    if (period(start->hour) == period(end->hour)) {
        const QString startText = start->minute != 0 ? QString::asprintf("%d:%02d", clockHour(start->hour), start->minute)
                                                     : QString::number(clockHour(start->hour));
        return startText + QStringLiteral(" - ") + endText;
    }
    return *time + QStringLiteral(" - ") + endText;
}

std::optional<QString> HLVItemDisplay::relativeDate(const QDateTime& now) const
{
    // This local hides the member of the same name, so the checks below follow the occurrence's
    // day when there is one.
    const std::optional<QString>& rawDate = shownDate();
    if (!rawDate)
        return std::nullopt;
    const auto day = parseDay(*rawDate);
    if (!day)
        return date;
    const QDate today = kestrin::Clock::toLocal(now).date();
    if (*day == today)
        return std::nullopt;
    if (*day == today.addDays(1))
        return QStringLiteral("Tomorrow");
    if (*day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // One day ahead was answered above, so this names days 2 to 6. Day 7 would carry today's
    // weekday name and be ambiguous, so it gets the display day.
    const qint64 days = today.daysTo(*day);
    if (days >= 1 && days <= 6)
        return QLocale::c().toString(*day, QStringLiteral("dddd"));
    return date;
}

std::optional<QString> HLVItemDisplay::relativeTime(const QDateTime& now) const
{
    const std::optional<QString>& rawDate = shownDate();
    if (!rawTime || !rawDate)
        return time;
    const std::optional<QString> range = formatTimeRange();
    const std::optional<QString> timeText = range ? range : time;
    if (!timeText)
        return std::nullopt;
    const auto start = parseDayTime(*rawDate, *rawTime);
    if (!start)
        return timeText;
    const QDateTime localNow = kestrin::Clock::toLocal(now);
    if (start->date() == localNow.date()) {
        // 21600 seconds are six hours, inclusive; a start at this very second or earlier gets no
        // countdown.
        const qint64 seconds = localNow.secsTo(*start);
        if (seconds > 0 && seconds <= 21600) {
            // Seconds are cut off, not rounded: 5430 seconds are 90 minutes, shown as "in 1h 30m",
            // and 7230 give "in 2h".
            const qint64 minutes = seconds / 60;
            QString countdown;
            if (minutes >= 60) {
                const qint64 h = minutes / 60;
                const qint64 m = minutes % 60;
                countdown = m == 0 ? QStringLiteral("in %1h").arg(h) : QStringLiteral("in %1h %2m").arg(h).arg(m);
            } else {
                countdown = QStringLiteral("in %1m").arg(minutes);
            }
            return countdown + QStringLiteral(" \u00B7 ") + *timeText;
        }
    }
    return timeText;
}

bool HLVItemDisplay::isPastToday(const QDateTime& now) const
{
    const std::optional<QString>& rawDate = shownDate();
    if (!rawTime || !rawDate)
        return false;
    // Only an event is measured by its end; other types use their start even when an end is
    // stored.
    const bool useEnd = type == QLatin1String("event") && endTime.has_value();
    const auto moment = parseDayTime(*rawDate, useEnd ? *endTime : *rawTime);
    if (!moment)
        return false;
    QDateTime when = *moment;
    if (useEnd) {
        // An end before the start (23:00 to 01:00) belongs to the next day:
        // such an event is not over at all on its own day.
        const auto start = parseDayTime(*rawDate, *rawTime);
        if (start && when < *start)
            when = when.addDays(1);
    }
    const QDateTime localNow = kestrin::Clock::toLocal(now);
    // Both conditions are needed: an item of an earlier day is not reported here, nor is one whose
    // moment is exactly now.
    return when.date() == localNow.date() && when < localNow;
}

// Covers the same fields as the defaulted operator==, so equal records hash alike. Equality picks
// up a new field by itself, while this list must be extended by hand.
size_t qHash(const HLVItemDisplay& d, size_t seed)
{
    QtPrivate::QHashCombine combine;
    // An absent value mixes in -1, which keeps it apart from a present but empty text.
    auto opt = [&](const std::optional<QString>& v) { seed = v ? combine(seed, *v) : combine(seed, -1); };
    seed = combine(seed, d.id);
    seed = combine(seed, d.type);
    seed = combine(seed, d.title);
    opt(d.date);
    opt(d.time);
    opt(d.endTime);
    opt(d.attendee);
    seed = combine(seed, d.status);
    opt(d.rawDate);
    opt(d.rawTime);
    seed = combine(seed, d.isOverdue);
    seed = combine(seed, d.isEvergreen);
    seed = combine(seed, d.notificationScheduled);
    opt(d.notificationNote);
    opt(d.recurrence);
    opt(d.occurrenceDate);
    return seed;
}
