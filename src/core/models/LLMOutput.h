#pragma once

#include "foundation/KestrinError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// The language model's answer to one command, decoded from the compact JSON
// object it is asked to write. Every field is the text exactly as the model
// wrote it; the normalizer decides what each means.
struct LLMOutput {
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<QString> dateRaw;
    std::optional<QString> timeRaw;
    std::optional<QString> endTimeRaw;
    std::optional<QString> durationRaw;
    std::optional<QString> attendee;
    std::optional<QString> target;
    std::optional<QString> recurrence;
    std::optional<std::vector<LLMOutput>> items;

    // The JSON keys, in the order the decoder and the encoder walk them.
    enum class CodingKeys { type, title, attendee, target, recurrence, items, dateRaw, timeRaw, endTimeRaw, durationRaw };
    static QString keyText(CodingKeys key);
    static std::optional<CodingKeys> keyFromText(const QString& text);

    // A copy whose title is `title`; every other field, items included, unchanged.
    LLMOutput withTitle(const QString& title) const;

    // Decoding fails as a whole with DecodingError: a value that is not an
    // object, a field of another kind than text (or null), or items that are
    // not an array of answers.
    static LLMOutput decode(const QJsonValue& value);
    // Parses JSON text and decodes it; malformed JSON is a DecodingError too.
    static LLMOutput decode(const QByteArray& json);
    // Compact JSON with the present fields in key order; absent ones left out.
    QByteArray encode() const;

    bool operator==(const LLMOutput&) const = default;

    class DecodingError : public kestrin::KestrinError {
    public:
        using KestrinError::KestrinError;
    };
};
