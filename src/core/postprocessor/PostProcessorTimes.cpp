// Clock-time phrases: "3pm", "7:30", "9 at night", "noon", and the search for
// such a phrase in the command text.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

#include <array>

using namespace kestrin::postprocessing;

namespace {

PostProcessor::OptText validTime(qint64 hour, qint64 minute)
{
    // A phrase such as "30 at night" or "25" names no time of day.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return formatTime(hour, minute);
}

// "07" and "07:30" are written on a 24-hour clock; only an hour written
// without a leading zero is open to the afternoon reading.
bool writtenWithLeadingZero(const QString& hourText)
{
    return hourText.size() == 2 && hourText.at(0) == u'0';
}

// The hour of a clock time read with its "am" or "pm" (dots removed).
qint64 hourWithPeriod(qint64 hour, const QString& period)
{
    if (period == u"pm" && hour < 12)
        return hour + 12;
    if (period == u"am" && hour == 12)
        return 0;
    return hour;
}

// The hour of a part of the day: "morning" keeps it (twelve is midnight),
// "night" and "tonight" read twelve as midnight, and every other part of the
// day moves a morning hour into the afternoon or evening.
qint64 hourInPartOfDay(qint64 hour, const QString& part)
{
    if (part == u"morning")
        return hour == 12 ? 0 : hour;
    if ((part == u"night" || part == u"tonight") && hour == 12)
        return 0;
    return hour < 12 ? hour + 12 : hour;
}

// A clock time written beside a part of the day that it does not touch
// ("8pm tonight", "7am tomorrow morning", "8 tomorrow night"). The written
// time wins over the part of the day's own time: with am or pm it stands as
// written; a bare hour takes its half of the day from the part of the day.
PostProcessor::OptText clockTimeBesidePartOfDay(const QString& text)
{
    static const QRegularExpression withPeriod = compile(
        QStringLiteral("(?<![\\d:])(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm|a\\.m\\.|p\\.m\\.)(?![a-z])"), true);
    static const QRegularExpression partOfDay =
        compile(QStringLiteral("\\b(morning|afternoon|evening|tonight|night)\\b"), true);
    // A bare hour or a clock time, not a day of the month ("the 5th") and not
    // a count of something ("for 2 hours").
    static const QRegularExpression bare = compile(
        QStringLiteral("(?<![\\d:])(\\d{1,2})(?::(\\d{2}))?(?![\\d:]|\\s*(?:st|nd|rd|th|h|m|min|mins|minutes?|hours?|hrs?"
                       "|days?|weeks?|months?|years?)\\b)"),
        true);

    if (const auto m = withPeriod.match(text); m.hasMatch()) {
        const qint64 hour = readDigits(m.captured(1)).value_or(0);
        const qint64 minute = m.capturedStart(2) >= 0 ? readDigits(m.captured(2)).value_or(0) : 0;
        return validTime(hourWithPeriod(hour, m.captured(3).toLower().remove(u'.')), minute);
    }
    const auto part = partOfDay.match(text);
    const auto m = bare.match(text);
    if (!part.hasMatch() || !m.hasMatch())
        return std::nullopt;
    const qint64 hour = readDigits(m.captured(1)).value_or(-1);
    const bool withMinutes = m.capturedStart(2) >= 0;
    // Without minutes only a clock's hour counts as one.
    if (!withMinutes && (hour < 1 || hour > 12))
        return std::nullopt;
    const qint64 minute = withMinutes ? readDigits(m.captured(2)).value_or(-1) : 0;
    return validTime(hourInPartOfDay(hour, part.captured(1).toLower()), minute);
}

} // namespace

PostProcessor::OptText PostProcessor::resolveTime(const OptText& phrase)
{
    static const QRegularExpression leadingAt = compile(QStringLiteral("^at\\s+"));
    // "tonight" reads as "night" here, so "8 tonight" is 20:00 and not the
    // 21:00 that the bare word would give.
    static const QRegularExpression withPartOfDay = compile(
        QStringLiteral("(\\d{1,2})(?::(\\d{2}))?\\s*(?:in the\\s+|at\\s+)?(morning|afternoon|evening|tonight|night)"),
        true);
    static const QRegularExpression partThenNumber = compile(
        QStringLiteral("\\b(morning|afternoon|evening|tonight|night)\\s+(?:at\\s+|around\\s+|about\\s+)?(\\d{1,2})"
                       "(?::(\\d{2}))?\\s*(am|pm|a\\.m\\.|p\\.m\\.)?(?!\\d)"),
        true);
    static const QRegularExpression exact = compile(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    static const QRegularExpression withPeriod =
        compile(QStringLiteral("(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm|a\\.m\\.|p\\.m\\.)?"), true);

    if (!phrase || phrase->isEmpty() || *phrase == u"null")
        return std::nullopt;
    QString text = trim(*phrase).toLower();
    text.replace(leadingAt, QString());

    if (const auto m = withPartOfDay.match(text); m.hasMatch()) {
        qint64 hour = readDigits(m.captured(1)).value_or(0);
        const qint64 minute = m.capturedStart(2) >= 0 ? readDigits(m.captured(2)).value_or(0) : 0;
        return validTime(hourInPartOfDay(hour, m.captured(3).toLower()), minute);
    }

    // A part of the day followed by its hour ("this afternoon at 3", "tonight
    // at 8pm") names that hour, not the part of the day's default time.
    if (const auto m = partThenNumber.match(text); m.hasMatch()) {
        qint64 hour = readDigits(m.captured(2)).value_or(0);
        const qint64 minute = m.capturedStart(3) >= 0 ? readDigits(m.captured(3)).value_or(0) : 0;
        QString period = m.captured(4).toLower();
        period.remove(u'.');
        hour = period.isEmpty() ? hourInPartOfDay(hour, m.captured(1).toLower()) : hourWithPeriod(hour, period);
        return validTime(hour, minute);
    }

    for (const auto& [word, time] : timeWords()) {
        if (text.contains(word)) {
            if (const auto written = clockTimeBesidePartOfDay(text))
                return written;
            return time;
        }
    }

    if (const auto m = exact.match(text); m.hasMatch()) {
        qint64 hour = readDigits(m.captured(1)).value_or(-1);
        const qint64 minute = readDigits(m.captured(2)).value_or(-1);
        if (hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59) {
            if (hour >= 1 && hour <= 7 && !writtenWithLeadingZero(m.captured(1)))
                hour += 12;
            return formatTime(hour, minute);
        }
    }

    const auto m = withPeriod.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    qint64 hour = readDigits(m.captured(1)).value_or(0);
    const qint64 minute = m.capturedStart(2) >= 0 ? readDigits(m.captured(2)).value_or(0) : 0;
    QString period = m.captured(3).toLower();
    period.remove(u'.');
    if (!period.isEmpty())
        hour = hourWithPeriod(hour, period);
    else if (hour >= 1 && hour <= 7 && !writtenWithLeadingZero(m.captured(1)))
        hour += 12; // hour 0 is midnight, never noon
    return validTime(hour, minute);
}

QString PostProcessor::applyTimeOfDayCorrection(const QString& time, bool isMorning, bool isNight)
{
    std::vector<qint64> numbers;
    for (const QString& piece : time.split(u':', Qt::SkipEmptyParts)) {
        if (const auto n = readDigits(piece))
            numbers.push_back(*n);
    }
    if (numbers.size() != 2)
        return time;
    const qint64 hour = numbers[0];
    const qint64 minute = numbers[1];
    if (isMorning && hour >= 13 && hour <= 19)
        return formatTime(hour - 12, minute);
    if (isNight && hour >= 8 && hour <= 11)
        return formatTime(hour + 12, minute);
    return time;
}

PostProcessor::OptText PostProcessor::extractTimeFromInput(const QString& input)
{
    static const QRegularExpression withMinutesAndPeriod =
        compile(QStringLiteral("\\bat\\s+(\\d{1,2}:\\d{2}\\s*(?:am|pm|a\\.m\\.|p\\.m\\.))"));
    static const QRegularExpression withPeriod =
        compile(QStringLiteral("\\bat\\s+(\\d{1,2}\\s*(?:am|pm|a\\.m\\.|p\\.m\\.))"));
    static const QRegularExpression oclock = compile(QStringLiteral("\\bat\\s+(\\d{1,2})\\s+o'?clock"));
    static const std::vector<std::pair<QString, QRegularExpression>> words = [] {
        std::vector<std::pair<QString, QRegularExpression>> list;
        for (const auto& [word, time] : timeWords())
            list.emplace_back(word, compile(QStringLiteral("\\b(at\\s+") + word + QStringLiteral("|in\\s+the\\s+")
                                            + word + QStringLiteral(")\\b")));
        return list;
    }();
    // The minutes are kept ("at 9:30" is half past nine, not nine).
    static const QRegularExpression bareHour =
        compile(QStringLiteral("\\bat\\s+(?:around\\s+|about\\s+)?(\\d{1,2})(?::(\\d{2}))?\\b"));

    const QString lower = input.toLower();
    // Every step needs "at" or "in" ahead of the time.
    if (!lower.contains(u"at") && !lower.contains(u"in"))
        return std::nullopt;
    if (const auto g = regexGroups(withMinutesAndPeriod, lower))
        return (*g)[1];
    if (const auto g = regexGroups(withPeriod, lower))
        return (*g)[1];
    if (const auto g = regexGroups(oclock, lower))
        return (*g)[1];
    for (const auto& [word, pattern] : words) {
        if (lower.contains(word) && regexMatch(pattern, lower))
            return word;
    }
    if (const auto g = regexGroups(bareHour, lower)) {
        const auto hour = readDigits((*g)[1].value_or(QString()));
        if (!hour)
            return std::nullopt;
        if (!(*g)[2])
            return (*hour >= 1 && *hour <= 12) ? (*g)[1] : std::nullopt;
        // With minutes the phrase is a clock time, on a 24-hour clock too ("at 15:30").
        const auto minute = readDigits(*(*g)[2]);
        if (*hour <= 23 && minute && *minute <= 59)
            return (*g)[1].value() + u':' + *(*g)[2];
        return std::nullopt;
    }
    return std::nullopt;
}

PostProcessor::OptText PostProcessor::clockTimeBesidePartOfDayInInput(const QString& input, const QString& partOfDay)
{
    static const QString clock = QStringLiteral("\\d{1,2}(?::\\d{2})?(?:\\s*(?:am|pm|a\\.m\\.|p\\.m\\.))?");
    static const auto patterns = [] {
        std::vector<std::pair<QString, std::array<QRegularExpression, 2>>> list;
        for (const char* part : {"morning", "afternoon", "evening", "night"}) {
            const QString words = qstrcmp(part, "night") == 0 ? QStringLiteral("(?:tonight|night)") : QString::fromLatin1(part);
            // "at 8 tonight", "8pm tonight", "7:30 tomorrow morning"; "tonight at 8pm".
            list.push_back({QString::fromLatin1(part),
                            {compile(QStringLiteral("(?:\\b(at|around|about|by)\\s+)?(?<![\\d:])\\d{1,2}(:\\d{2})?"
                                                    "(\\s*(?:am|pm|a\\.m\\.|p\\.m\\.))?\\s+(?:(?:this|tomorrow|today"
                                                    "|in\\s+the|at)\\s+)*")
                                     + words + QStringLiteral("\\b")),
                             compile(QStringLiteral("\\b") + words + QStringLiteral("\\s+(?:at|around|about)\\s+") + clock
                                     + QStringLiteral("(?![\\d:])"))}});
        }
        return list;
    }();
    const QString lower = input.toLower();
    for (const auto& [part, forms] : patterns) {
        if (part != partOfDay)
            continue;
        const auto before = forms[0].match(lower);
        // A bare number counts only after "at" or the like: "take 2 tonight"
        // names a count, not two o'clock.
        if (before.hasMatch() && (before.capturedStart(1) >= 0 || before.capturedStart(2) >= 0 || before.capturedStart(3) >= 0))
            return before.captured(0);
        if (const auto after = forms[1].match(lower); after.hasMatch())
            return after.captured(0);
    }
    return std::nullopt;
}
