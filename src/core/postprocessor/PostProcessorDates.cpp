// Day phrases: "tomorrow", "next friday", "march 5th", "in two weeks", and the
// searches that find such a phrase in a time phrase or in the command text.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

#include <algorithm>

using namespace kestrin::postprocessing;

namespace {

// Weekday number: 1 = Sunday .. 7 = Saturday.
int weekdayNumber(const QDate& date)
{
    // QDate counts Monday as 1 to Sunday as 7. The remainder turns Sunday into 0 and so into 1,
    // while Monday becomes 2 and Saturday 7.
    return date.dayOfWeek() % 7 + 1;
}

// Offsets beyond this many days name no day anyone schedules; such phrases
// give no day rather than a date past the calendar's range.
constexpr qint64 kMaxDayOffset = 36500;

std::optional<QString> plusDays(const QDate& reference, qint64 days)
{
    // Checked before addDays(), so that a huge count from a phrase never reaches the calendar
    // arithmetic; exactly 36500 days either way is still accepted.
    if (days > kMaxDayOffset || days < -kMaxDayOffset)
        return std::nullopt;
    const QDate day = reference.addDays(days);
    if (!day.isValid())
        return std::nullopt;
    return PostProcessor::formatDate(day);
}

// A day built from year, month and day, carrying a day beyond the end of its
// month (and a thirteenth month) forward as calendars do.
QDate buildDate(int year, int month, int day)
{
    const QDate first(year, 1, 1);
    if (!first.isValid())
        return {};
    // Starting from the first of the month keeps addMonths() from shortening the day. February 30
    // of 2025 goes from January 1 to February 1 and then 29 days on, to March 2.
    return first.addMonths(month - 1).addDays(day - 1);
}

const QString& dayNameAlternation()
{
    // Built once, on first use, and shared afterwards. The names are joined without a group, so
    // the pattern that embeds them must supply the parentheses.
    static const QString names = [] {
        QStringList list;
        for (const QString& name : PostProcessor::dayNames())
            list << name;
        return list.join(u'|');
    }();
    return names;
}

} // namespace

QString PostProcessor::nextWeekday(int position, const QDate& from, bool /*isNext*/)
{
    // A weekday other than today's is always the coming one, and today's is a
    // week ahead: "next friday" on a Wednesday is two days later.
    const int target = position == 6 ? 1 : position + 2;
    // On a Wednesday (4), Friday (6) gives 2 days, while Monday (2) gives -2 and wraps to 5. The
    // result lies between 1 and 7 days, so today is never returned.
    int d = target - weekdayNumber(from);
    if (d < 0)
        d += 7;
    if (d == 0)
        d = 7;
    return formatDate(from.addDays(d));
}

// Reads a month with a day ("march 5th") or a day alone ("the 5th") and picks its next occurrence,
// the reference day itself included. Anything else in the text, such as a year, makes both
// anchored patterns fail and gives nothing.
std::optional<QDate> PostProcessor::parseSpecificDate(const QString& text, const QDate& referenceDate)
{
    static const QRegularExpression suffix = compile(QStringLiteral("(\\d)(st|nd|rd|th)\\b"));
    static const QRegularExpression leadingThe = compile(QStringLiteral("^the\\s+"));
    static const QRegularExpression monthDay = compile(
        QStringLiteral("^(january|february|march|april|may|june|july|august|september|october|november|december"
                       "|jan|feb|mar|apr|jun|jul|aug|sep|oct|nov|dec)\\s+([0-9]{1,2})$"),
        true);
    static const QRegularExpression bareDay = compile(QStringLiteral("^(\\d{1,2})$"));
    // The position in this list plus one is the month number, so the order matters. Full names are
    // cut to three letters first: "september" becomes "sep", at position 8, month 9.
    static const QStringList months = {
        QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("apr"),
        QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("aug"),
        QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec"),
    };

    QString t = trim(text);
    // The ordinal ending has to go first, because both patterns below expect the text to end in
    // digits: "the 5th" becomes "the 5" and then "5".
    t.replace(suffix, QStringLiteral("\\1"));
    t.replace(leadingThe, QString());
    t = trim(t);

    if (const auto m = monthDay.match(t); m.hasMatch()) {
        const int month = int(months.indexOf(m.captured(1).left(3).toLower())) + 1;
        const int day = m.captured(2).toInt();
        if (month >= 1 && day >= 1 && day <= 31) {
            const QDate built = buildDate(referenceDate.year(), month, day);
            if (built.isValid()) {
                // A day already past this year moves to the next: with a reference of 2025-06-10,
                // "march 5" gives 2026-03-05, while "june 10" stays on the reference day.
                if (built < referenceDate) {
                    const QDate later = buildDate(referenceDate.year() + 1, month, day);
                    return later.isValid() ? later : built;
                }
                return built;
            }
        }
    }

    if (const auto m = bareDay.match(t); m.hasMatch()) {
        const auto day = readDigits(m.captured(1));
        if (!day || *day < 1 || *day > 31)
            return std::nullopt;
        const QDate built = buildDate(referenceDate.year(), referenceDate.month(), int(*day));
        if (!built.isValid())
            return std::nullopt;
        // A bare day that has passed moves to the following month: on 2025-06-10, "the 5th" gives
        // 2025-07-05. In December the month wraps to January and the year goes up with it.
        if (built < referenceDate) {
            int month = referenceDate.month() + 1;
            int year = referenceDate.year();
            if (month == 13) {
                month = 1;
                ++year;
            }
            const QDate later = buildDate(year, month, int(*day));
            return later.isValid() ? later : built;
        }
        return built;
    }
    return std::nullopt;
}

// Tries the rules in a fixed order and returns the first day found. Rules that mean today hand
// back the reference text itself; the others format a computed day. An unreadable reference date
// gives nothing, whatever the phrase.
PostProcessor::OptText PostProcessor::resolveDate(const OptText& phrase, const QString& referenceDate)
{
    static const QRegularExpression weekend = compile(QStringLiteral("(this\\s+)?weekend"), true);
    static const QRegularExpression leadingNextThis = compile(QStringLiteral("^(next|this)\\s+"), true);
    static const QRegularExpression atDigit = compile(QStringLiteral("\\s+at\\s+\\d.*$"), true);
    static const QRegularExpression partOfDay =
        compile(QStringLiteral("\\s*(morning|afternoon|evening|night)\\s*$"), true);
    static const QRegularExpression inCount = compile(QStringLiteral("in\\s+(\\w+)\\s+(hour|day|week|month)"), true);
    static const QRegularExpression weeksFromNow = compile(QStringLiteral("(\\w+)\\s+weeks?\\s+from\\s+now"), true);

    if (!phrase || phrase->isEmpty() || *phrase == u"null")
        return std::nullopt;
    const QString trimmed = trim(*phrase);
    const auto start = parseDayText(referenceDate);
    if (!start)
        return std::nullopt;
    const QDate ref = *start;
    const int refWeekday = weekdayNumber(ref);

    // Six or more words are taken for a sentence rather than a day phrase, and none of the rules
    // below is tried on them.
    if (trimmed.split(u' ', Qt::SkipEmptyParts).size() >= 6)
        return std::nullopt;

    // A bare part of the day names no other day, so it means the reference day.
    const QString lower = trimmed.toLower();
    if (lower == u"morning" || lower == u"afternoon" || lower == u"evening" || lower == u"night")
        return referenceDate;

    // Means the coming Saturday: 3 days from a Wednesday, 6 from a Sunday, and a full week from a
    // Saturday. The pattern is not anchored, so "next weekend" gives the same day.
    if (weekend.match(lower).hasMatch()) {
        int d = (7 - refWeekday) % 7;
        if (d == 0)
            d = 7;
        return plusDays(ref, d);
    }

    // Reduces the phrase to its day word. The clock time must go before the part of the day, which
    // is matched only at the end: "friday morning at 9" becomes "friday morning", then "friday".
    // The untouched lower-case text still shows whether "next" was said.
    QString core = trimmed;
    core.replace(leadingNextThis, QString());
    core.replace(atDigit, QString());
    core.replace(partOfDay, QString());
    core = trim(core);

    // Counts to Monday, with today as 0 if it is one, and adds a week: from a Wednesday that is 5
    // + 7 = 12 days.
    if (lower.contains(u"week after next"))
        return plusDays(ref, ((2 - refWeekday + 7) % 7) + 7);

    // The pattern stops before a plural "s", so the unit compares as a singular. "in 3 days" adds
    // 3 days and "in two weeks" 14; a count word that cannot be read counts as 1. Hours stay on
    // the reference day here.
    if (const auto m = inCount.match(lower); m.hasMatch()) {
        const qint64 n = readCount(m.captured(1), 1);
        const QString unit = m.captured(2).toLower();
        if (unit.startsWith(u"hour"))
            return referenceDate;
        if (unit == u"day")
            return plusDays(ref, n);
        if (unit == u"week")
            return plusDays(ref, 7 * n);
    }

    if (const auto m = weeksFromNow.match(lower); m.hasMatch())
        return plusDays(ref, 7 * readCount(m.captured(1), 1));

    if (lower.contains(u"day after tomorrow"))
        return plusDays(ref, 2);

    const QString coreLower = core.toLower();
    const auto& names = dayNames();
    const auto dayIt = std::find(names.begin(), names.end(), coreLower);
    const int position = dayIt == names.end() ? -1 : int(dayIt - names.begin());
    const bool saysNext = lower.startsWith(u"next");

    // Saying today's weekday without "next" means today. This has to precede the nextWeekday()
    // call, which would answer a week ahead, as is wanted for "next friday" on a Friday.
    if (position >= 0 && (position == 6 ? 1 : position + 2) == refWeekday && !saysNext)
        return referenceDate;
    // The prefix test covers phrases whose tail was not cut off above, such as "tomorrow at noon",
    // where no digit follows "at".
    if (coreLower == u"tomorrow" || lower.startsWith(u"tomorrow"))
        return plusDays(ref, 1);
    if (coreLower == u"today")
        return referenceDate;
    if (position >= 0)
        return nextWeekday(position, ref, saysNext);
    if (const auto specific = parseSpecificDate(core, ref))
        return formatDate(*specific);
    // Compared with the uncut text, because the reduced phrase has lost its "next" and reads only
    // "week".
    if (lower == u"next week")
        return plusDays(ref, 7);
    // Drops the "by " and starts over with the rest, so "by friday" resolves like "friday". Each
    // round shortens the phrase, so the recursion ends.
    if (lower.startsWith(u"by "))
        return resolveDate(trim(trimmed.mid(3)), referenceDate);
    return std::nullopt;
}

// Returns a phrase for resolveDate(), not a date. A match from the phrase table gives just that
// phrase, but a weekday gives the whole text, so that a leading "next" survives; resolveDate()
// cuts off an "at 3pm" itself.
PostProcessor::OptText PostProcessor::extractDateFromTimeRaw(const OptText& timeRaw)
{
    if (!timeRaw || timeRaw->isEmpty())
        return std::nullopt;
    const QString lower = timeRaw->toLower();
    for (const QString& phrase : dateLikePatterns()) {
        if (lower.contains(phrase))
            return phrase;
    }
    for (const QString& name : dayNames()) {
        if (lower.contains(name))
            return trim(*timeRaw);
    }
    return std::nullopt;
}

PostProcessor::OptText PostProcessor::timePartOfTimeRaw(const OptText& timeRaw)
{
    // Every day word a time phrase may carry, with the words that lead into it.
    static const QRegularExpression dayWords = compile(
        QStringLiteral("\\b(?:(?:next|this|on|by)\\s+)?(?:(?:the\\s+)?day\\s+after\\s+tomorrow|tomorrow|today"
                       "|weekend|week|")
            + dayNameAlternation() + QStringLiteral(")\\b"),
        true);
    // Strips separators left behind by a removed day word: "Friday, 3pm" is first ", 3pm" and then
    // "3pm".
    static const QRegularExpression edges = compile(QStringLiteral("^[\\s,;]+|[\\s,;]+$"));
    // What is left must still look like a clock time, so that a stray date
    // ("the 13th") is not read as an hour.
    static const QRegularExpression timeLike = compile(
        QStringLiteral("^(?:(?:at|around|about|by)\\s+)*(?:in\\s+the\\s+)?(?:\\d{1,2}(?::\\d{2})?\\s*(?:am|pm|a\\.m\\.|p\\.m\\.)?"
                       "|noon|midnight|morning|afternoon|evening|night|tonight)(?:\\s|$)"),
        true);
    if (!timeRaw || timeRaw->isEmpty())
        return std::nullopt;
    QString rest = *timeRaw;
    // A space takes the place of the day words so that the words on either side do not run
    // together; simplified() then collapses the extra blanks.
    rest.replace(dayWords, QStringLiteral(" "));
    rest = rest.simplified();
    rest.replace(edges, QString());
    // The look of a time is not enough: resolveTime() must also be able to read the rest, so a
    // caller that gets a phrase can resolve it.
    if (rest.isEmpty() || !timeLike.match(rest).hasMatch() || !resolveTime(rest))
        return std::nullopt;
    return rest;
}

// Returns the day wording found in a command, for resolveDate() to interpret. The order of the
// searches, not the position in the text, decides between several days: "call today about
// tomorrow" gives "tomorrow".
PostProcessor::OptText PostProcessor::extractDateFromInput(const QString& input)
{
    static const QRegularExpression tomorrow = compile(QStringLiteral("\\btomorrow\\b"));
    static const QRegularExpression today = compile(QStringLiteral("\\btoday\\b"));
    static const QRegularExpression weekend = compile(QStringLiteral("\\bweekend\\b"));
    // Compiles one pattern per weekday, in the order of dayNames(), so that an index means the
    // same day in the patterns, the names and the presence flags below. The results are static and
    // built only on the first call.
    static const auto perDay = [](const QString& before) {
        std::array<QRegularExpression, 7> patterns;
        for (size_t i = 0; i < 7; ++i)
            patterns[i] = compile(before + dayNames()[i] + QStringLiteral("\\b"));
        return patterns;
    };
    static const auto nextDay = perDay(QStringLiteral("\\bnext\\s+"));
    static const auto onDay = perDay(QStringLiteral("\\bon\\s+"));
    static const auto plainDay = perDay(QStringLiteral("\\b"));
    static const QRegularExpression inDays = compile(QStringLiteral("\\bin\\s+(\\w+)\\s+(days?|weeks?)\\b"));
    static const QRegularExpression monthDay = compile(
        QStringLiteral("\\b(january|february|march|april|may|june|july|august|september|october|november|december"
                       "|jan|feb|mar|apr|jun|jul|aug|sep|oct|nov|dec)\\s+(\\d{1,2})(?:st|nd|rd|th)?\\b"));

    const QString lower = input.toLower();
    // Has to come before the plain "tomorrow" test, which would also match and lose a day.
    if (lower.contains(u"day after tomorrow"))
        return QStringLiteral("day after tomorrow");
    // The cheap search spares most texts the pattern; the pattern then insists on a whole word, so
    // "tomorrows" does not count.
    if (lower.contains(u"tomorrow") && regexMatch(tomorrow, lower))
        return QStringLiteral("tomorrow");
    if (lower.contains(u"today") && regexMatch(today, lower))
        return QStringLiteral("today");
    if (lower.contains(u"this weekend"))
        return QStringLiteral("this weekend");
    // Must precede the "next week" test, because "next weekend" contains that text as well.
    if (lower.contains(u"weekend") && regexMatch(weekend, lower))
        return QStringLiteral("weekend");
    if (lower.contains(u"next week"))
        return QStringLiteral("next week");
    // Each day pattern needs its name in the text; a plain search skips the
    // patterns of the names that are not there.
    std::array<bool, 7> present{};
    for (size_t i = 0; i < 7; ++i)
        present[i] = lower.contains(dayNames()[i]);
    // Three passes go from the most specific wording to the least, each over all weekdays: "on
    // monday or next friday" gives "next friday". Within a pass the earlier weekday wins, so
    // "friday or monday" gives "monday".
    for (size_t i = 0; i < 7; ++i) {
        if (present[i] && regexMatch(nextDay[i], lower))
            return QStringLiteral("next ") + dayNames()[i];
    }
    for (size_t i = 0; i < 7; ++i) {
        if (present[i] && regexMatch(onDay[i], lower))
            return dayNames()[i];
    }
    for (size_t i = 0; i < 7; ++i) {
        if (present[i] && regexMatch(plainDay[i], lower))
            return dayNames()[i];
    }
    if (lower.contains(u"in")) {
        // Entry 0 is the whole match, such as "in two weeks"; the leading "in" is kept because
        // resolveDate() needs it to recognize a count.
        if (const auto g = regexGroups(inDays, lower))
            return (*g)[0];
    }
    // Tried last, so a month and day are used only when no relative wording or weekday was found.
    // An ordinal ending stays in the phrase and is removed by parseSpecificDate().
    if (const auto g = regexGroups(monthDay, lower))
        return (*g)[0];
    return std::nullopt;
}
