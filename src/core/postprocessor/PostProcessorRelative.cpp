// Relative times: "in 20 minutes", "in an hour and fifteen minutes", counted
// from the moment the command is normalized.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

#include "foundation/Clock.h"

using namespace kestrin::postprocessing;

namespace {

// Offsets beyond ten years name no moment anyone means; they give no time.
constexpr qint64 kMaxOffsetMinutes = 10LL * 366 * 24 * 60;

// One set of patterns serves fixedOffset, resolveRelativeMinutes and resolveRelativeTime, so a
// change here affects both the time and the day of a relative phrase.
struct RelativePatterns {
    QRegularExpression halfHour = compile(QStringLiteral("\\bin\\s+half\\s+an?\\s+hour\\b"));
    QRegularExpression coupleOfHours = compile(QStringLiteral("\\bin\\s+a\\s+couple\\s+(?:of\\s+)?hours?\\b"));
    QRegularExpression anHour =
        compile(QStringLiteral("\\bin\\s+an?\\s+hour(?:\\s+(?:and\\s+)?(\\w+)\\s+(?:minutes?|mins?))?\\b"));
    QRegularExpression hours =
        compile(QStringLiteral("\\bin\\s+(\\w+)\\s+hours?(?:\\s+(?:and\\s+)?(\\w+)\\s+(?:minutes?|mins?))?"));
    QRegularExpression minutes = compile(QStringLiteral("\\bin\\s+(\\w+)\\s+(?:minutes?|mins?)\\b"));
};

// Compiles the set on the first call and hands out the same object afterwards.
const RelativePatterns& patterns()
{
    static const RelativePatterns p;
    return p;
}

// Minutes of an hour count: "half" there is half an hour, not thirty hours.
qint64 hourCountMinutes(const std::optional<QString>& word)
{
    if (word && *word == u"half")
        return 30;
    return PostProcessor::readCount(word, 0) * 60;
}

// The offset of the first of the three fixed phrases that matches.
std::optional<qint64> fixedOffset(const QString& lower)
{
    const auto& p = patterns();
    if (PostProcessor::regexMatch(p.halfHour, lower))
        return 30;
    if (PostProcessor::regexMatch(p.coupleOfHours, lower))
        return 120;
    // Group 1 is the optional minute count: "in an hour and fifteen minutes" gives 60 + 15 = 75. A
    // word that is no number adds nothing.
    if (const auto g = PostProcessor::regexGroups(p.anHour, lower))
        return 60 + ((*g)[1] ? PostProcessor::readCount((*g)[1], 0) : 0);
    return std::nullopt;
}

} // namespace

// A looser test than the patterns that compute the offset: "in the next hour" passes here, yet
// resolveRelativeTime finds no time in it. Callers must still check that result, as
// postProcessSingle does before going on with its other steps.
bool PostProcessor::isRelativeTime(const OptText& phrase)
{
    static const QRegularExpression relative = compile(QStringLiteral("\\bin\\s+(?:\\w+\\s+)*(?:hour|minute|min|hr)"), true);
    if (!phrase || phrase->isEmpty())
        return false;
    const QString lower = phrase->toLower();
    return lower.contains(u"in") && regexMatch(relative, lower);
}

// Supplies the offset for the day, while resolveRelativeTime works out the clock time with its own
// run through the same patterns. Keep the order of steps alike in both, or day and time may come
// from different offsets. Zero means no offset was found.
qint64 PostProcessor::resolveRelativeMinutes(const OptText& phrase)
{
    if (!phrase || phrase->isEmpty())
        return 0;
    const QString lower = phrase->toLower();
    if (const auto fixed = fixedOffset(lower))
        return *fixed;
    const auto& p = patterns();
    // "in 2 hours and 15 minutes" gives 120 + 15 = 135.
    if (const auto g = regexGroups(p.hours, lower))
        return hourCountMinutes((*g)[1]) + ((*g)[2] ? readCount((*g)[2], 0) : 0);
    if (const auto g = regexGroups(p.minutes, lower))
        return readCount((*g)[1], 0);
    return 0;
}

// Returns the clock time alone: 23:50 plus 20 minutes gives "00:10", and the move to the next day
// has to come from resolveRelativeDate.
PostProcessor::OptText PostProcessor::resolveRelativeTime(const OptText& phrase, const QDateTime& referenceTime)
{
    if (!phrase || phrase->isEmpty())
        return std::nullopt;
    const QString lower = phrase->toLower();
    const auto& p = patterns();

    std::optional<qint64> offset = fixedOffset(lower);
    if (!offset) {
        if (const auto g = regexGroups(p.hours, lower)) {
            const qint64 hourMinutes = hourCountMinutes((*g)[1]);
            // An hour count of zero, which an unknown word also gives, leaves the offset unset so
            // that the minute pattern is still tried.
            if (hourMinutes > 0)
                offset = hourMinutes + ((*g)[2] ? readCount((*g)[2], 0) : 0);
        }
    }
    if (!offset) {
        if (const auto g = regexGroups(p.minutes, lower)) {
            const qint64 minutes = readCount((*g)[1], 0);
            if (minutes > 0)
                offset = minutes;
        }
    }
    // The upper bound is 10 * 366 * 24 * 60 = 5270400 minutes and is checked before the offset is
    // turned into seconds.
    if (!offset || *offset <= 0 || *offset > kMaxOffsetMinutes)
        return std::nullopt;
    const QDateTime moment = kestrin::Clock::toLocal(referenceTime.addSecs(*offset * 60));
    if (!moment.isValid())
        return std::nullopt;
    return formatTime(moment.time().hour(), moment.time().minute());
}

// Always returns a day: an offset outside the limit in either direction, or a sum that is no valid
// moment, leaves the day of referenceTime.
QString PostProcessor::resolveRelativeDate(const QDateTime& referenceTime, qint64 totalMinutes)
{
    QDateTime moment = referenceTime;
    if (totalMinutes <= kMaxOffsetMinutes && totalMinutes >= -kMaxOffsetMinutes) {
        const QDateTime later = referenceTime.addSecs(totalMinutes * 60);
        if (later.isValid())
            moment = later;
    }
    return formatDate(moment);
}
