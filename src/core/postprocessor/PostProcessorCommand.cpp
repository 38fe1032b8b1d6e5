// The outer layer: one command or several items, the recurrence and type
// wording of the whole command, and the conversion into storable items.

#include "core/postprocessor/PostProcessor.h"

namespace {

// The comparison is exact and case-sensitive: an absent type, or one in another spelling, counts
// as unknown, and process() then leaves that entry out of a multi-item result.
bool isItemType(const std::optional<QString>& type)
{
    return type && (*type == u"event" || *type == u"todo" || *type == u"reminder" || *type == u"cancel");
}

// Searches for plain substrings, without word boundaries or case folding, so the caller must pass
// text that is already in lower case.
bool containsAny(const QString& text, std::initializer_list<const char16_t*> phrases)
{
    for (const char16_t* phrase : phrases) {
        if (text.contains(QStringView(phrase)))
            return true;
    }
    return false;
}

} // namespace

ProcessedResult PostProcessor::process(const LLMOutput& output, const QString& referenceDate,
                                       const std::optional<QDateTime>& referenceTime, const QString& originalInput)
{
    // Recurrence wording is looked for once, in the whole command; when found, it replaces
    // whatever recurrence the single results carry.
    const OptText commandRecurrence = detectRecurrence(originalInput);

    if (output.items && output.items->size() >= 2) {
        std::vector<const LLMOutput*> kept;
        for (const LLMOutput& entry : *output.items) {
            if (isItemType(entry.type))
                kept.push_back(&entry);
        }
        // Entries of unknown type do not count towards the two. If three entries hold only one
        // known type, control falls through and the outer answer's own fields are normalized
        // instead.
        if (kept.size() >= 2) {
            std::vector<ProcessedResult> results;
            results.reserve(kept.size());
            for (const LLMOutput* entry : kept) {
                results.push_back(postProcessSingle(*entry, referenceDate, referenceTime, originalInput));
                if (commandRecurrence)
                    results.back().recurrence = commandRecurrence;
            }
            ProcessedResult wrapper{.items = std::move(results)};
            // Must follow the recurrence assignment above: the rules clear the recurrence of an
            // event without a time, and in the reverse order the command's recurrence would be put
            // back on it.
            applyIntentRules(wrapper, originalInput);
            return wrapper;
        }
    }

    ProcessedResult result = postProcessSingle(output, referenceDate, referenceTime, originalInput);
    if (commandRecurrence)
        result.recurrence = commandRecurrence;
    applyIntentRules(result, originalInput);
    return result;
}

void PostProcessor::applyIntentRules(ProcessedResult& result, const QString& originalInput)
{
    // A wrapper has no type of its own to correct. Its entries are all judged by the same full
    // command, so one "remind me" turns every one of them into a reminder.
    if (result.items) {
        for (ProcessedResult& entry : *result.items)
            applyIntentRules(entry, originalInput);
        return;
    }
    const QString lower = originalInput.toLower();
    if (containsAny(lower, {u"remind me", u"don't forget", u"dont forget"})) {
        result.type = QStringLiteral("reminder");
        return;
    }
    if (result.type && *result.type == u"cancel"
        && !containsAny(lower, {u"cancel", u"remove", u"delete", u"don't need", u"dont need"})) {
        result.type = QStringLiteral("todo");
        if ((!result.title || result.title->isEmpty()) && result.target)
            result.title = result.target;
    }
    if (result.type && *result.type == u"event" && !result.time) {
        result.type = QStringLiteral("todo");
        result.recurrence.reset();
    }
}

std::optional<HLVItem> PostProcessor::makeHLVItem(const ProcessedResult& result, const QString& originalInput,
                                                  std::optional<double> confidence)
{
    if (!result.type)
        return std::nullopt;
    const auto type = fromRawValue<HLVItem::ItemType>(*result.type);
    if (!type || !result.title || result.title->isEmpty())
        return std::nullopt;
    // A recurrence text that does not convert leaves the item without recurrence, whereas an
    // unknown type refuses the whole item above.
    return HLVItem{
        .type = *type,
        .title = *result.title,
        .date = result.date,
        .time = result.time,
        .endTime = result.endTime,
        .duration = result.duration,
        .dateRaw = result.dateRaw,
        .timeRaw = result.timeRaw,
        .attendee = result.attendee,
        .target = result.target,
        .originalInput = originalInput,
        .transcriptionConfidence = confidence,
        .recurrence = result.recurrence ? fromRawValue<HLVItem::Recurrence>(*result.recurrence) : std::nullopt,
    };
}

std::vector<HLVItem> PostProcessor::processToItems(const LLMOutput& output, const QString& referenceDate,
                                                   const std::optional<QDateTime>& referenceTime,
                                                   const QString& originalInput,
                                                   std::optional<double> transcriptionConfidence)
{
    const ProcessedResult result = process(output, referenceDate, referenceTime, originalInput);
    std::vector<HLVItem> items;
    if (result.items) {
        for (const ProcessedResult& entry : *result.items) {
            // Refused entries are skipped and the rest keep their order, so the list can be
            // shorter than the results, or empty.
            if (auto item = makeHLVItem(entry, originalInput, transcriptionConfidence))
                items.push_back(std::move(*item));
        }
    } else if (auto item = makeHLVItem(result, originalInput, transcriptionConfidence)) {
        items.push_back(std::move(*item));
    }
    return items;
}
