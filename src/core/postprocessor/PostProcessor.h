#pragma once

#include "core/models/HLVItem.h"
#include "core/models/LLMOutput.h"
#include "core/postprocessor/ProcessedResult.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// The rule-based normalizer. The language model answers a command with loosely
// worded phrases ("next friday", "3:30 p.m.", "in an hour"); these fixed rules
// turn them into the day, time and duration texts that items store, fall back
// to the command text where the answer lacks something, and convert the
// results into items. Everything is static and free of state; any thread may
// call it. It never fails: a phrase no rule reads leaves its field absent.
//
// Only `process` and `processToItems` are meant for the application; the other
// operations are the normalizer's own steps, public so that each can be
// exercised on its own.
class PostProcessor {
public:
    using OptText = std::optional<QString>;
    using Groups = std::vector<OptText>;

    PostProcessor() = default;

    // --- Command entry points -------------------------------------------------

    // Normalizes one answer: a single result, or the wrapper of a command that
    // names at least two items of a known type.
    static ProcessedResult process(const LLMOutput& output, const QString& referenceDate,
                                   const std::optional<QDateTime>& referenceTime,
                                   const QString& originalInput = QString());
    // Normalizes again and converts every result with a known type and a title.
    static std::vector<HLVItem> processToItems(const LLMOutput& output, const QString& referenceDate,
                                               const std::optional<QDateTime>& referenceTime,
                                               const QString& originalInput,
                                               std::optional<double> transcriptionConfidence);
    // Corrects the item type from the wording of the command, in place.
    static void applyIntentRules(ProcessedResult& result, const QString& originalInput);
    // One result as an item, or nothing without a known type or a title.
    static std::optional<HLVItem> makeHLVItem(const ProcessedResult& result, const QString& originalInput,
                                              std::optional<double> confidence);

    // One answer normalized, without the command-wide recurrence and type rules.
    static ProcessedResult postProcessSingle(const LLMOutput& output, const QString& referenceDate,
                                             const std::optional<QDateTime>& referenceTime,
                                             const QString& originalInput = QString());

    // --- Patterns, tests and word tables ---------------------------------------

    // Groups of the first match (entry 0 the whole match, an absent entry for a
    // group that took no part), or nothing without a match or for a pattern
    // that does not compile. The pattern-text forms compile once per pattern
    // and options and keep the compiled pattern.
    static std::optional<Groups> regexGroups(const QString& pattern, const QString& text,
                                             QRegularExpression::PatternOptions options = {});
    static std::optional<Groups> regexGroups(const QRegularExpression& pattern, const QString& text);
    static bool regexMatch(const QString& pattern, const QString& text,
                           QRegularExpression::PatternOptions options = {});
    static bool regexMatch(const QRegularExpression& pattern, const QString& text);

    // Absent, blank (spaces and tabs) or exactly "null" once trimmed.
    static bool isNullOrEmpty(const OptText& text);
    // The start of a "yyyy-MM-dd" day in the local zone, or nothing.
    static std::optional<QDateTime> dateFromString(const QString& text);
    // The local day on which a moment falls, as "yyyy-MM-dd".
    static QString formatDate(const QDateTime& date);
    static QString formatDate(const QDate& date);

    // Time-of-day words with their times, longest word first.
    static const std::vector<std::pair<QString, QString>>& timeWords();
    // Weekday names, Monday first; position p is weekday number p + 2, Sunday 1.
    static const std::array<QString, 7>& dayNames();
    // The core number words.
    static const std::vector<std::pair<QString, int>>& wordToNum();
    // Date phrases looked for inside a time phrase, in the order they are tried.
    static const std::array<QString, 5>& dateLikePatterns();

    // A count word captured by a pattern: a number word, else ASCII digits,
    // else `defaultValue`.
    static qint64 readCount(const OptText& word, qint64 defaultValue);

    // --- Days ------------------------------------------------------------------

    static OptText resolveDate(const OptText& phrase, const QString& referenceDate);
    static QString nextWeekday(int position, const QDate& from, bool isNext);
    static std::optional<QDate> parseSpecificDate(const QString& text, const QDate& referenceDate);
    static OptText extractDateFromTimeRaw(const OptText& timeRaw);
    static OptText extractDateFromInput(const QString& input);
    // What is left of a time phrase once its day words are taken out, when
    // that rest still reads as a time ("Friday at 3pm" keeps "at 3pm").
    static OptText timePartOfTimeRaw(const OptText& timeRaw);

    // --- Times -----------------------------------------------------------------

    static OptText resolveTime(const OptText& phrase);
    static QString applyTimeOfDayCorrection(const QString& time, bool isMorning, bool isNight);
    static OptText extractTimeFromInput(const QString& input);
    // The clock time the command text writes beside a part of the day
    // ("morning", "afternoon", "evening", "night"), with that part of the day
    // ("dinner at 8pm tonight" gives "8pm tonight" for "night"), as a phrase
    // for resolveTime(); absent when the text has none.
    static OptText clockTimeBesidePartOfDayInInput(const QString& input, const QString& partOfDay);

    // --- Relative times --------------------------------------------------------

    static bool isRelativeTime(const OptText& phrase);
    static OptText resolveRelativeTime(const OptText& phrase, const QDateTime& referenceTime);
    static qint64 resolveRelativeMinutes(const OptText& phrase);
    static QString resolveRelativeDate(const QDateTime& referenceTime, qint64 totalMinutes);

    // --- Durations and end times -----------------------------------------------

    static OptText computeDuration(const QString& from, const QString& to);
    static OptText computeEndTime(const QString& startTime, const QString& duration);
    static OptText extractDurationFromInput(const QString& input);
    static OptText resolveDuration(const OptText& phrase);

    // --- Recurrence ------------------------------------------------------------

    static OptText resolveRecurrence(const OptText& text);
    static OptText detectRecurrence(const QString& input);

    // --- Title -----------------------------------------------------------------

    static QString extractTitleFromInput(const QString& input);
};
