// Durations ("1h", "30m", "1h30m") from a time range or from the command text,
// and the end time they give.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

#include <algorithm>

using namespace kestrin::postprocessing;

namespace {

// Hours spoken as a count: "half" there is half an hour, not thirty hours.
QString hoursText(const std::optional<QString>& word, qint64 defaultValue)
{
    // The shared word table holds "half" as 30, so without this test the line below would answer
    // "30h".
    if (word && *word == u"half")
        return QStringLiteral("30m");
    return QString::number(PostProcessor::readCount(word, defaultValue)) + u'h';
}

// "30 minute meeting", "2-hour workshop", "block 90 minutes": no duration for
// a count below one.
PostProcessor::OptText countWithUnit(const PostProcessor::Groups& g)
{
    // Both patterns in activityOrBlock capture the count as group 1 and the unit as group 2, and
    // neither group is optional, so g[2] holds a value on a match.
    if ((*g[2]).startsWith(u'h') && g[1] && *g[1] == u"half")
        return QStringLiteral("30m");
    // The default of 0 turns a word that is no number, as in "the minute meeting", into "no
    // duration" through the check below.
    const qint64 n = PostProcessor::readCount(g[1], 0);
    if (n < 1)
        return std::nullopt;
    if ((*g[2]).startsWith(u'h'))
        return QString::number(n) + u'h';
    return compactMinutes(n);
}

// The last two steps: an activity word after a length ("30 minute meeting"),
// then "block" before one.
PostProcessor::OptText activityOrBlock(const QString& lower)
{
    // Space and hyphen are both optional, so "2 hour call", "2-hour call" and "2hour call" all
    // capture "2".
    static const QRegularExpression activity = compile(
        QStringLiteral("\\b(\\w+)\\s*-?\\s*(hours?|minutes?|mins?)\\s+(meeting|call|session|workshop|standup|review"
                       "|interview|chat|appointment|event|class|lesson)\\b"));
    static const QRegularExpression block = compile(QStringLiteral("\\bblock\\s+(\\w+)\\s+(hours?|minutes?|mins?)\\b"));
    // Both patterns need "hour" or "min", so a text with neither skips them.
    if (!lower.contains(u"hour") && !lower.contains(u"min"))
        return std::nullopt;
    // The first pattern that matches decides: when its count is below one, the "block" pattern is
    // not tried.
    if (const auto g = PostProcessor::regexGroups(activity, lower))
        return countWithUnit(*g);
    if (const auto g = PostProcessor::regexGroups(block, lower))
        return countWithUnit(*g);
    return std::nullopt;
}

} // namespace

// Compares both times as minutes since midnight: 14:00 to 16:30 is 990 - 840 = 150, given as
// "2h30m". An end equal to or before the start gives nothing, so a range across midnight such as
// 23:00 to 01:00 has no duration.
PostProcessor::OptText PostProcessor::computeDuration(const QString& from, const QString& to)
{
    const auto start = splitTime(from);
    const auto end = splitTime(to);
    if (!start || !end)
        return std::nullopt;
    const qint64 difference = (end->first * 60 + end->second) - (start->first * 60 + start->second);
    if (difference <= 0)
        return std::nullopt;
    return compactMinutes(difference);
}

// Reads the hour and minute parts separately, so "2h", "45m" and "1h30m" all work. From 23:30,
// "1h30m" gives 1410 + 90 = 1500 minutes, which wraps to "01:00"; the change of day is not
// reported.
PostProcessor::OptText PostProcessor::computeEndTime(const QString& startTime, const QString& duration)
{
    static const QRegularExpression hours = compile(QStringLiteral("(\\d+)h"));
    static const QRegularExpression minutes = compile(QStringLiteral("(\\d+)m"));
    const auto start = splitTime(startTime);
    if (!start)
        return std::nullopt;
    qint64 total = 0;
    // The compiled \d also matches digits of other scripts, which readDigits refuses; such a part
    // then counts as zero.
    if (const auto m = hours.match(duration); m.hasMatch())
        total = readDigits(m.captured(1)).value_or(0) * 60;
    if (const auto m = minutes.match(duration); m.hasMatch())
        total += readDigits(m.captured(1)).value_or(0);
    // Without a positive length there is no end time, rather than one equal to the start.
    if (total <= 0)
        return std::nullopt;
    const qint64 end = start->first * 60 + start->second + total;
    return formatTime((end / 60) % 24, end % 60);
}

// Tries the phrases in a fixed order, and the first pattern that matches decides the result. A new
// pattern must go before any looser one that also matches its text.
PostProcessor::OptText PostProcessor::extractDurationFromInput(const QString& input)
{
    static const QRegularExpression halfHour = compile(QStringLiteral("\\bfor\\s+half\\s+an?\\s+hour\\b"));
    static const QRegularExpression hourAndHalf = compile(QStringLiteral("\\bfor\\s+an?\\s+hour\\s+and\\s+a\\s+half\\b"));
    static const QRegularExpression oneAndHalf =
        compile(QStringLiteral("\\bfor\\s+(an?|one)\\s+and\\s+a\\s+half\\s+hours?\\b"));
    static const QRegularExpression countAndHalf =
        compile(QStringLiteral("\\bfor\\s+(\\w+)\\s+and\\s+a\\s+half\\s+hours?\\b"));
    static const QRegularExpression anHour = compile(QStringLiteral("\\bfor\\s+an?\\s+hour\\b"));
    static const QRegularExpression aMinute = compile(QStringLiteral("\\bfor\\s+an?\\s+minute\\b"));
    static const QRegularExpression decimalHalf = compile(QStringLiteral("\\bfor\\s+(\\d+)\\.5\\s+hours?\\b"));
    static const QRegularExpression countHours = compile(QStringLiteral("\\bfor\\s+(\\w+)\\s+hours?\\b"));
    static const QRegularExpression hoursAndMinutes = compile(
        QStringLiteral("\\bfor\\s+\\w+\\s+hours?\\s+(?:and\\s+)?(\\w+)\\s+(?:minutes?|mins?)\\b"));
    static const QRegularExpression countMinutes = compile(QStringLiteral("\\bfor\\s+(\\w+)\\s+(?:minutes?|mins?)\\b"));

    // The patterns and the keys of readCount's table are lower case, so both depend on this copy.
    const QString lower = input.toLower();
    // Steps up to the minute count all need "for"; a plain search skips them.
    if (!lower.contains(u"for"))
        return activityOrBlock(lower);
    if (regexMatch(halfHour, lower))
        return QStringLiteral("30m");
    // Has to precede anHour, which also matches "for an hour and a half" and would return "1h".
    if (regexMatch(hourAndHalf, lower) || regexMatch(oneAndHalf, lower))
        return QStringLiteral("1h30m");
    // "for two and a half hours" gives "2h30m"; a word readCount does not know counts as one.
    if (const auto g = regexGroups(countAndHalf, lower))
        return QString::number(readCount((*g)[1], 1)) + QStringLiteral("h30m");
    if (regexMatch(anHour, lower))
        return QStringLiteral("1h");
    if (regexMatch(aMinute, lower))
        return QStringLiteral("1m");
    // Captures the whole hours before ".5", so "for 2.5 hours" becomes "2h30m". Other fractions do
    // not match here.
    if (const auto g = regexGroups(decimalHalf, lower)) {
        const auto n = readDigits((*g)[1].value_or(QString()));
        if (!n)
            return std::nullopt;
        return QString::number(*n) + QStringLiteral("h30m");
    }
    if (const auto g = regexGroups(countHours, lower)) {
        const QString hours = hoursText((*g)[1], 1);
        // Looks for minutes after the hours already found: "for two hours and 15 minutes" gives
        // "2h" and 15, joined as "2h15m". An unknown minute word counts as 0 and leaves the hours
        // alone.
        if (const auto mg = regexGroups(hoursAndMinutes, lower)) {
            const qint64 minutes = readCount((*mg)[1], 0);
            if (minutes >= 1) {
                // Here hours is already "30m", so appending would give "30m15m"; adding the
                // numbers gives 45 and "45m".
                if (hours.endsWith(u'm')) // half an hour spoken as "half hour"
                    return compactMinutes(30 + minutes);
                return hours + QString::number(minutes) + u'm';
            }
        }
        return hours;
    }
    if (const auto g = regexGroups(countMinutes, lower))
        return compactMinutes(readCount((*g)[1], 1));
    // The "for" may belong to something else, as in "a 30 minute call for monday", so the last two
    // steps still get their turn.
    return activityOrBlock(lower);
}

// Gives nothing for a missing, empty or "null" phrase. A phrase it cannot interpret comes back
// trimmed and in lower case instead of being dropped.
PostProcessor::OptText PostProcessor::resolveDuration(const OptText& phrase)
{
    // Anchored at the start but not at the end, which lets "1h30m" pass through unchanged.
    static const QRegularExpression compact = compile(QStringLiteral("^\\d+[hm]"));
    static const QRegularExpression withUnit = compile(QStringLiteral("(\\d+)\\s*(hour|minute|min|hr|h|m)"));
    // Longest word first, so "forty-five" is not read as "five".
    static const std::vector<std::pair<QString, int>> words = [] {
        // Sorts a copy, because wordToNum returns a const table that readCount uses too.
        auto list = wordToNum();
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return list;
    }();

    if (!phrase || phrase->isEmpty() || *phrase == u"null")
        return std::nullopt;
    const QString text = trim(*phrase).toLower();
    if (regexMatch(compact, text))
        return text;
    for (const auto& [word, value] : words) {
        if (!text.contains(word))
            continue;
        if (text.contains(u"hour"))
            return QString::number(value) + u'h';
        if (text.contains(u"minute") || text.contains(u"min"))
            return QString::number(value) + u'm';
        // A number word without "hour" or "min" ends the word search, so shorter words are not
        // tried; the digit pattern below has the last say.
        break;
    }
    // Not anchored, so "about 90 minutes" is found too and becomes "1h30m".
    const auto m = withUnit.match(text);
    if (!m.hasMatch())
        return text;
    const auto n = readDigits(m.captured(1));
    if (!n)
        return text;
    if (m.captured(2).startsWith(u'h'))
        return QString::number(*n) + u'h';
    return compactMinutes(*n);
}
