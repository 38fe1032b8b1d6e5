// One answer normalized: phrases the model put into the wrong field are moved,
// missing pieces are taken from the command text, and what follows from the
// rest (the day of a bare time, the length of a range or of an event) is
// filled in. Each repair prints one diagnostic line.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

#include "foundation/Clock.h"
#include "foundation/Logging.h"

using namespace kestrin::postprocessing;

namespace {

const QRegularExpression& periodPattern()
{
    static const QRegularExpression period = compile(QStringLiteral("(?:am|pm|a\\.m\\.|p\\.m\\.)"));
    return period;
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

} // namespace

ProcessedResult PostProcessor::postProcessSingle(const LLMOutput& output, const QString& referenceDate,
                                                 const std::optional<QDateTime>& referenceTime,
                                                 const QString& originalInput)
{
    static const QRegularExpression atBareHour = compile(QStringLiteral("\\bat\\s+(?:around\\s+|about\\s+)?(\\d{1,2})\\b"));
    static const QRegularExpression ordinal = compile(QStringLiteral("(\\d)(st|nd|rd|th)\\b"));
    static const QRegularExpression range = compile(
        QStringLiteral("(?:from\\s+)?(\\d{1,2}(?::\\d{2})?(?:\\s*(?:am|pm|a\\.m\\.|p\\.m\\.))?)\\s+to\\s+"
                       "(\\d{1,2}(?::\\d{2})?(?:\\s*(?:am|pm|a\\.m\\.|p\\.m\\.))?)"),
        true);

    static const QRegularExpression digit = compile(QStringLiteral("\\d"));
    static const QRegularExpression partOfDay = compile(QStringLiteral("\\b(morning|afternoon|evening|tonight|night)\\b"));

    const bool hasInput = !originalInput.isEmpty();
    ProcessedResult result{.type = output.type, .title = output.title};

    // Title fallback.
    if (isNullOrEmpty(result.title) && hasInput) {
        result.title = extractTitleFromInput(originalInput);
        kestrin::printLine(QStringLiteral("PostProcessor: title fallback from input: ") + quoted(*result.title));
    }

    OptText datePhrase = output.dateRaw;
    OptText timePhrase = output.timeRaw;

    // A day inside the time phrase moves to the date phrase. The clock time
    // beside it ("Friday at 3pm") stays the time phrase.
    if (const auto dateInTime = extractDateFromTimeRaw(output.timeRaw)) {
        if (isNullOrEmpty(datePhrase))
            datePhrase = dateInTime;
        timePhrase = timePartOfTimeRaw(output.timeRaw);
    }

    // A bare hour the model took for a day of the month ("call mom at 5" with
    // date_raw "5th").
    if (hasInput && isNullOrEmpty(timePhrase)) {
        const auto g = regexGroups(atBareHour, originalInput.toLower());
        const auto hour = g && (*g)[1] ? readDigits(*(*g)[1]) : std::nullopt;
        if (hour && *hour >= 1 && *hour <= 12 && datePhrase) {
            QString cleaned = trim(*datePhrase);
            cleaned.replace(ordinal, QStringLiteral("\\1"));
            cleaned = trim(cleaned);
            const QString& hourText = *(*g)[1];
            if (cleaned == hourText) {
                timePhrase = hourText;
                datePhrase.reset();
                kestrin::printLine(QStringLiteral("PostProcessor Fix #13: moved bare '") + hourText
                                   + QStringLiteral("' from date_raw to time_raw (\"at ") + hourText
                                   + QStringLiteral("\" in input)"));
            }
        }
    }

    const QDateTime referenceMoment = referenceTime ? *referenceTime : kestrin::Clock::now();

    // Relative time ("in 20 minutes"): day and time both come from the offset.
    OptText relativePhrase;
    if (isRelativeTime(datePhrase))
        relativePhrase = datePhrase;
    else if (isRelativeTime(timePhrase))
        relativePhrase = timePhrase;
    if (relativePhrase) {
        if (const auto t = resolveRelativeTime(relativePhrase, referenceMoment)) {
            const QString d = resolveRelativeDate(referenceMoment, resolveRelativeMinutes(relativePhrase));
            result.date = d;
            result.dateRaw = datePhrase;
            result.time = t;
            result.timeRaw = relativePhrase;
            kestrin::printLine(QStringLiteral("PostProcessor Fix #14: relative time ") + quoted(*relativePhrase)
                               + QStringLiteral(" \u2192 date=") + d + QStringLiteral(", time=") + *t);
            result.endTime = resolveTime(output.endTimeRaw);
            if (hasInput) {
                if (const auto u = extractDurationFromInput(originalInput)) {
                    result.duration = u;
                    if (!result.endTime)
                        result.endTime = computeEndTime(*t, *u);
                }
            }
            if (output.type && *output.type == u"event" && !result.endTime && !result.duration) {
                result.duration = QStringLiteral("1h");
                result.endTime = computeEndTime(*t, QStringLiteral("1h"));
            }
            result.attendee = output.attendee;
            result.target = output.target;
            result.recurrence = resolveRecurrence(output.recurrence);
            return result;
        }
    }

    // Day.
    result.date = resolveDate(datePhrase, referenceDate);
    result.dateRaw = datePhrase;

    // Day from the command text.
    if (!result.date && hasInput) {
        if (const auto p = extractDateFromInput(originalInput)) {
            if (const auto d = resolveDate(p, referenceDate)) {
                result.date = d;
                if (!datePhrase)
                    result.dateRaw = p;
                kestrin::printLine(QStringLiteral("PostProcessor: date fallback from input: ") + quoted(*p)
                                   + QStringLiteral(" \u2192 ") + *d);
            }
        }
    }

    // A time-of-day word in the date phrase ("tomorrow evening").
    OptText startPhrase = timePhrase;
    if (isNullOrEmpty(timePhrase) && datePhrase) {
        const QString lowerDate = datePhrase->toLower();
        for (const auto& [word, time] : timeWords()) {
            if (lowerDate.contains(word)) {
                startPhrase = word;
                break;
            }
        }
    }

    // Time range ("from 2 to 4pm").
    OptText rangeEnd;
    if (startPhrase && !startPhrase->isEmpty()) {
        if (const auto g = regexGroups(range, *startPhrase); g && (*g)[1] && (*g)[2]) {
            startPhrase = trim(*(*g)[1]);
            rangeEnd = trim(*(*g)[2]);
        }
    }

    // Time.
    result.time = resolveTime(startPhrase);
    result.timeRaw = startPhrase;

    // A part of the day alone ("tonight") when the command text writes its
    // clock time beside it ("dinner at 8pm tonight"): the written time wins.
    // Only a time written with that same part of the day counts, so that
    // another item's time in the same command is never taken.
    OptText besidePhrase;
    const auto part = result.time && hasInput && startPhrase && !regexMatch(digit, *startPhrase)
                          ? partOfDay.match(startPhrase->toLower())
                          : QRegularExpressionMatch();
    if (part.hasMatch()) {
        const QString word = part.captured(1) == u"tonight" ? QStringLiteral("night") : part.captured(1);
        if (const auto p = clockTimeBesidePartOfDayInInput(originalInput, word)) {
            if (const auto t = resolveTime(p)) {
                result.time = t;
                besidePhrase = p;
                kestrin::printLine(QStringLiteral("PostProcessor: time beside ") + quoted(*startPhrase)
                                   + QStringLiteral(" from input: ") + quoted(*p) + QStringLiteral(" \u2192 ") + *t);
            }
        }
    }

    // Time from the command text.
    if (!result.time && hasInput) {
        if (const auto p = extractTimeFromInput(originalInput)) {
            if (const auto t = resolveTime(p)) {
                result.time = t;
                if (!startPhrase)
                    result.timeRaw = p;
                kestrin::printLine(QStringLiteral("PostProcessor: time fallback from input: ") + quoted(*p)
                                   + QStringLiteral(" \u2192 ") + *t);
            }
        }
    }

    // Relative time in the command text.
    if (!result.time && hasInput && isRelativeTime(originalInput)) {
        if (const auto t = resolveRelativeTime(originalInput, referenceMoment)) {
            result.time = t;
            result.date = resolveRelativeDate(referenceMoment, resolveRelativeMinutes(originalInput));
            kestrin::printLine(QStringLiteral("PostProcessor Fix #14b: relative time fallback from input \u2192 time=")
                               + *t);
        }
    }

    // Morning and night words of the whole command.
    bool isMorning = false;
    bool isNight = false;
    if (hasInput) {
        const QString lowerInput = originalInput.toLower();
        isMorning = lowerInput.contains(u"morning");
        isNight = lowerInput.contains(u"tonight") || lowerInput.contains(u"night") || lowerInput.contains(u"evening");
    }

    if (result.time) {
        const QString phrase =
            (besidePhrase ? *besidePhrase : startPhrase ? *startPhrase : result.timeRaw.value_or(QString())).toLower();
        if (!regexMatch(periodPattern(), phrase))
            result.time = applyTimeOfDayCorrection(*result.time, isMorning, isNight);
    }

    // A bare time is today's.
    if (!result.date && result.time)
        result.date = referenceDate;

    // End time.
    const OptText endPhrase = rangeEnd ? rangeEnd : output.endTimeRaw;
    result.endTime = resolveTime(endPhrase);
    if (result.endTime && !regexMatch(periodPattern(), endPhrase.value_or(QString()).toLower()))
        result.endTime = applyTimeOfDayCorrection(*result.endTime, isMorning, isNight);

    // Duration of a range.
    if (result.time && result.endTime)
        result.duration = computeDuration(*result.time, *result.endTime);

    // Duration from the command text.
    if (!result.duration && hasInput) {
        if (const auto u = extractDurationFromInput(originalInput)) {
            result.duration = u;
            if (result.time && !result.endTime)
                result.endTime = computeEndTime(*result.time, *u);
        }
    }

    // Default length of an event.
    if (output.type && *output.type == u"event" && result.time && !result.endTime && !result.duration) {
        result.duration = QStringLiteral("1h");
        result.endTime = computeEndTime(*result.time, QStringLiteral("1h"));
    }

    result.attendee = output.attendee;
    result.target = output.target;
    result.recurrence = resolveRecurrence(output.recurrence);
    return result;
}
