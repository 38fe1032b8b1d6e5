// Pattern operations, day text conversions and the word tables shared by every
// step of the normalizer.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

#include "foundation/Clock.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace kestrin::postprocessing {

// The Unicode option makes \w, \b and \d follow Unicode, so an accented letter counts as part of a
// word and does not end it. An invalid pattern is not reported here; regexGroups and regexMatch
// treat it as one that never matches.
QRegularExpression compile(const QString& pattern, bool caseInsensitive)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, options);
    re.optimize();
    return re;
}

// Strips tabs and Unicode space separators, the no-break space among them. Unlike QString::trimmed
// it leaves line breaks in place.
QString trim(const QString& text)
{
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

// Pads both parts to two digits, so 9 and 5 give "09:05". It does not check ranges: computeEndTime
// reduces its values with modulo first, and resolveRelativeTime passes the parts of a valid time.
QString formatTime(qint64 hour, qint64 minute)
{
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

// Gives "45m" for 45, "2h" for 120 and "1h30m" for 90. Zero gives "0m", so callers for whom zero
// means "no duration", such as computeDuration, must test for it beforehand.
QString compactMinutes(qint64 minutes)
{
    if (minutes < 60)
        return QString::number(minutes) + u'm';
    if (minutes % 60 == 0)
        return QString::number(minutes / 60) + u'h';
    return QString::number(minutes / 60) + u'h' + QString::number(minutes % 60) + u'm';
}

// Accepts ASCII digits alone: a sign, a space or an empty text gives nothing. Large numbers are
// held at kCountLimit instead of failing.
std::optional<qint64> readDigits(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Clamping inside the loop stops a long run of digits from growing the value further at
        // each step, and callers go on to multiply the result by 60.
        if (value >= kCountLimit)
            value = kCountLimit; // keeps reading the rest to make sure it is all digits
    }
    return value;
}

// Needs exactly two digit pieces, so "14:30" gives {14, 30} while "14:30:00" and "2pm" give
// nothing. The numbers are returned as written, without a check against 23 or 59.
std::optional<std::pair<qint64, qint64>> splitTime(const QString& time)
{
    const QStringList pieces = time.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto hour = readDigits(pieces.at(0));
    const auto minute = readDigits(pieces.at(1));
    if (!hour || !minute)
        return std::nullopt;
    return std::make_pair(*hour, *minute);
}

// Month and day may have one digit, so "2025-3-7" is accepted. The explicit [0-9] keeps to ASCII
// digits, which \d would not under the Unicode option.
std::optional<QDate> parseDayText(const QString& text)
{
    static const QRegularExpression day = compile(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$"));
    const auto match = day.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern checks the shape alone; this rejects days the calendar lacks, such as
    // 2025-02-30.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace kestrin::postprocessing

using namespace kestrin::postprocessing;

namespace {

// Entry 0 is the whole match and entry k is group k, with groupCount + 1 entries in total, so a
// caller may index any group its pattern declares.
std::optional<PostProcessor::Groups> groupsOf(const QRegularExpressionMatch& match, int groupCount)
{
    if (!match.hasMatch())
        return std::nullopt;
    PostProcessor::Groups groups;
    groups.reserve(size_t(groupCount) + 1);
    for (int k = 0; k <= groupCount; ++k) {
        // A group that took no part becomes nullopt rather than an empty text. Callers such as
        // fixedOffset rely on this to tell whether minutes were spoken at all.
        if (match.capturedStart(k) < 0)
            groups.emplace_back(std::nullopt);
        else
            groups.emplace_back(match.captured(k));
    }
    return groups;
}

// Patterns handed over as text are compiled once per pattern and options.
QRegularExpression cachedPattern(const QString& pattern, QRegularExpression::PatternOptions options)
{
    // The cache is shared by all callers, so lookup and insertion happen under one lock. Entries
    // are never removed, which suits a fixed set of patterns but not patterns built from changing
    // text.
    static QMutex mutex;
    static QHash<QPair<QString, int>, QRegularExpression> cache;
    const QPair<QString, int> key(pattern, int(options));
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QRegularExpression re(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    cache.insert(key, re);
    // Returned by value, so the caller's copy does not depend on the cache once the lock is
    // released; QRegularExpression shares its data, which keeps the copy cheap.
    return re;
}

} // namespace

// Reports the first match in the text. An invalid pattern looks the same as no match.
std::optional<PostProcessor::Groups> PostProcessor::regexGroups(const QRegularExpression& pattern,
                                                                const QString& text)
{
    if (!pattern.isValid())
        return std::nullopt;
    return groupsOf(pattern.match(text), pattern.captureCount());
}

std::optional<PostProcessor::Groups> PostProcessor::regexGroups(const QString& pattern, const QString& text,
                                                                QRegularExpression::PatternOptions options)
{
    return regexGroups(cachedPattern(pattern, options), text);
}

bool PostProcessor::regexMatch(const QRegularExpression& pattern, const QString& text)
{
    return pattern.isValid() && pattern.match(text).hasMatch();
}

bool PostProcessor::regexMatch(const QString& pattern, const QString& text, QRegularExpression::PatternOptions options)
{
    return regexMatch(cachedPattern(pattern, options), text);
}

// Blank text and the word "null" count as missing, even with spaces around them. The comparison is
// case-sensitive, so "NULL" counts as text.
bool PostProcessor::isNullOrEmpty(const OptText& text)
{
    if (!text)
        return true;
    const QString t = trim(*text);
    return t.isEmpty() || t == u"null";
}

// Both the parsed day and the start of that day must be valid, so a value returned here is always
// a valid moment.
std::optional<QDateTime> PostProcessor::dateFromString(const QString& text)
{
    const auto date = parseDayText(text);
    if (!date)
        return std::nullopt;
    const QDateTime start = kestrin::Clock::startOfDay(*date);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

// Converts before taking the date, because one instant can fall on different calendar days in
// different time zones.
QString PostProcessor::formatDate(const QDateTime& date)
{
    return formatDate(kestrin::Clock::toLocal(date).date());
}

// The padding gives "2025-03-07", a form parseDayText reads back.
QString PostProcessor::formatDate(const QDate& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// The order matters to callers: postProcessSingle tests with contains and stops at the first hit.
// "tonight" is found through "night".
const std::vector<std::pair<QString, QString>>& PostProcessor::timeWords()
{
    // Longest word first, so "afternoon" is found before "noon" and
    // "midnight" before "night".
    static const std::vector<std::pair<QString, QString>> words = {
        {QStringLiteral("afternoon"), QStringLiteral("13:00")}, {QStringLiteral("midnight"), QStringLiteral("00:00")},
        {QStringLiteral("morning"), QStringLiteral("09:00")},   {QStringLiteral("evening"), QStringLiteral("19:00")},
        {QStringLiteral("night"), QStringLiteral("21:00")},     {QStringLiteral("noon"), QStringLiteral("12:00")},
    };
    return words;
}

// Lower case, to be compared with lowered text. Monday comes first, so index + 1 equals
// QDate::dayOfWeek().
const std::array<QString, 7>& PostProcessor::dayNames()
{
    static const std::array<QString, 7> names = {
        QStringLiteral("monday"), QStringLiteral("tuesday"),  QStringLiteral("wednesday"), QStringLiteral("thursday"),
        QStringLiteral("friday"), QStringLiteral("saturday"), QStringLiteral("sunday"),
    };
    return names;
}

// "half" stands for 30 minutes here, so code that counts hours has to handle that word before
// using the table, as hoursText and hourCountMinutes do.
const std::vector<std::pair<QString, int>>& PostProcessor::wordToNum()
{
    static const std::vector<std::pair<QString, int>> words = {
        {QStringLiteral("one"), 1},     {QStringLiteral("two"), 2},         {QStringLiteral("three"), 3},
        {QStringLiteral("four"), 4},    {QStringLiteral("five"), 5},        {QStringLiteral("six"), 6},
        {QStringLiteral("seven"), 7},   {QStringLiteral("eight"), 8},       {QStringLiteral("fifteen"), 15},
        {QStringLiteral("thirty"), 30}, {QStringLiteral("forty-five"), 45}, {QStringLiteral("half"), 30},
    };
    return words;
}

// Longer phrases stand before the ones they contain, so a search from the front meets "day after
// tomorrow" before "tomorrow".
const std::array<QString, 5>& PostProcessor::dateLikePatterns()
{
    static const std::array<QString, 5> phrases = {
        QStringLiteral("day after tomorrow"), QStringLiteral("tomorrow"), QStringLiteral("next week"),
        QStringLiteral("this weekend"), QStringLiteral("weekend"),
    };
    return phrases;
}

// Looks the whole word up in the table, then tries it as digits, then falls back: "ten" gives 10,
// "12" gives 12 and "soon" gives defaultValue. The lookup is case-sensitive, so callers pass
// lowered text.
qint64 PostProcessor::readCount(const OptText& word, qint64 defaultValue)
{
    if (!word)
        return defaultValue;
    // Commands say "in ten days" as often as "in 3 days": every common number
    // word up to sixty counts, and so does the article in "an hour meeting".
    static const QHash<QString, int> counts = [] {
        QHash<QString, int> table;
        for (const auto& [w, value] : wordToNum())
            table.insert(w, value);
        const std::pair<const char*, int> more[] = {
            {"zero", 0},      {"nine", 9},       {"ten", 10},      {"eleven", 11},   {"twelve", 12},
            {"thirteen", 13}, {"fourteen", 14},  {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18},
            {"nineteen", 19}, {"twenty", 20},    {"forty", 40},    {"fifty", 50},     {"sixty", 60},
            {"a", 1},         {"an", 1},
        };
        for (const auto& [w, value] : more)
            table.insert(QString::fromLatin1(w), value);
        return table;
    }();
    const auto it = counts.constFind(*word);
    if (it != counts.constEnd())
        return *it;
    // A written "0" is returned as 0, not replaced by the default, so callers that need at least
    // one check for it themselves.
    if (const auto digits = readDigits(*word))
        return *digits;
    return defaultValue;
}
