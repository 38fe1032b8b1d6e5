#pragma once

#include <QString>

#include <optional>
#include <vector>

// One command after the normalizer has worked on the language model's answer:
// the item type word, the title, the day ("yyyy-MM-dd"), the times ("HH:mm"),
// the duration ("1h", "30m", "1h30m") and the recurrence word, beside the raw
// phrases they came from.
//
// A result either describes one item in its first eleven fields, with `items`
// absent, or wraps a command that named several items: then `items` holds one
// result per item and every other field is absent.
//
// Build one with designated initializers; every field left out is absent.
struct ProcessedResult {
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<QString> date;
    std::optional<QString> time;
    std::optional<QString> endTime;
    std::optional<QString> duration;
    std::optional<QString> dateRaw;
    std::optional<QString> timeRaw;
    std::optional<QString> attendee;
    std::optional<QString> target;
    std::optional<QString> recurrence;
    std::optional<std::vector<ProcessedResult>> items;
};
