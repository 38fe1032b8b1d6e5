/*
 * Turns a model answer into an LLMOutput and back into compact JSON. Decoding and encoding walk
 * one shared key table, so output has a fixed key order and the first offending key in that order
 * is the one reported. Text fields go through a common key-to-member lookup, while nested items
 * are handled by recursion in both directions. Keys outside the table are ignored when decoding.
 */
#include "core/models/LLMOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

// A key left out of this list would be neither read, written nor found by keyFromText, and nothing
// would fail to compile. Reordering it changes the bytes encode produces.
constexpr std::array kKeyOrder{
    LLMOutput::CodingKeys::type,       LLMOutput::CodingKeys::title,   LLMOutput::CodingKeys::attendee,
    LLMOutput::CodingKeys::target,     LLMOutput::CodingKeys::recurrence, LLMOutput::CodingKeys::items,
    LLMOutput::CodingKeys::dateRaw,    LLMOutput::CodingKeys::timeRaw, LLMOutput::CodingKeys::endTimeRaw,
    LLMOutput::CodingKeys::durationRaw};

// The pointer leads into the given object and lives only as long as it does. items has another
// type and yields nullptr, so callers must deal with that key before they dereference the result.
std::optional<QString>* textField(LLMOutput& o, LLMOutput::CodingKeys key)
{
    using K = LLMOutput::CodingKeys;
    switch (key) {
    case K::type: return &o.type;
    case K::title: return &o.title;
    case K::attendee: return &o.attendee;
    case K::target: return &o.target;
    case K::recurrence: return &o.recurrence;
    case K::dateRaw: return &o.dateRaw;
    case K::timeRaw: return &o.timeRaw;
    case K::endTimeRaw: return &o.endTimeRaw;
    case K::durationRaw: return &o.durationRaw;
    case K::items: return nullptr;
    }
    return nullptr;
}

// The article is part of each name because the text is placed straight after "but found" in the
// error messages.
QString kindName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    // An undefined value is also reported as null.
    default: return QStringLiteral("null");
    }
}

void appendEscaped(QByteArray& out, const QString& text)
{
    // QJsonDocument escapes exactly as JSON requires; wrap the text in a
    // one-element array and strip the brackets.
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Compact output has no trailing newline, so exactly the two brackets go: ["a"] becomes "a",
    // with its quotes kept.
    out.append(a.mid(1, a.size() - 2));
}

// Appends to the caller's buffer, so nested answers are written in place.
void encodeInto(QByteArray& out, const LLMOutput& o)
{
    out.append('{');
    bool first = true;
    for (auto key : kKeyOrder) {
        if (key == LLMOutput::CodingKeys::items) {
            // An absent list drops the key, but a present empty one is written as [], which
            // decodes to an empty list again.
            if (!o.items)
                continue;
            // The comma goes before a pair because any later key may be absent.
            if (!first)
                out.append(',');
            first = false;
            appendEscaped(out, LLMOutput::keyText(key));
            out.append(":[");
            for (size_t i = 0; i < o.items->size(); ++i) {
                if (i)
                    out.append(',');
                encodeInto(out, (*o.items)[i]);
            }
            out.append(']');
            continue;
        }
        // The cast only lets reading share the lookup with decoding; the result is held as a
        // pointer to const and nothing is changed.
        const auto* field = textField(const_cast<LLMOutput&>(o), key);
        // A present but empty text is still written, as "".
        if (!field || !*field)
            continue;
        if (!first)
            out.append(',');
        first = false;
        appendEscaped(out, LLMOutput::keyText(key));
        out.append(':');
        appendEscaped(out, **field);
    }
    out.append('}');
}

} // namespace

QString LLMOutput::keyText(CodingKeys key)
{
    switch (key) {
    case CodingKeys::type: return QStringLiteral("type");
    case CodingKeys::title: return QStringLiteral("title");
    case CodingKeys::attendee: return QStringLiteral("attendee");
    case CodingKeys::target: return QStringLiteral("target");
    case CodingKeys::recurrence: return QStringLiteral("recurrence");
    case CodingKeys::items: return QStringLiteral("items");
    case CodingKeys::dateRaw: return QStringLiteral("date_raw");
    case CodingKeys::timeRaw: return QStringLiteral("time_raw");
    case CodingKeys::endTimeRaw: return QStringLiteral("end_time_raw");
    case CodingKeys::durationRaw: return QStringLiteral("duration_raw");
    }
    return {};
}

std::optional<LLMOutput::CodingKeys> LLMOutput::keyFromText(const QString& text)
{
    // The match is exact and case-sensitive: "date_raw" is found, "dateRaw" is not.
    for (auto key : kKeyOrder)
        if (keyText(key) == text)
            return key;
    return std::nullopt;
}

LLMOutput LLMOutput::withTitle(const QString& newTitle) const
{
    LLMOutput copy = *this;
    copy.title = newTitle;
    return copy;
}

LLMOutput LLMOutput::decode(const QJsonValue& value)
{
    // Recursion brings every element of items through this check too, so one bad element fails the
    // whole decoding.
    if (!value.isObject())
        throw DecodingError(QStringLiteral("Expected an object but found %1.").arg(kindName(value)));
    const QJsonObject object = value.toObject();
    LLMOutput out;
    for (auto key : kKeyOrder) {
        const QString name = keyText(key);
        const QJsonValue v = object.value(name);
        // A missing key and an explicit null both leave the field empty, so encoding the result
        // again drops the null.
        if (v.isUndefined() || v.isNull())
            continue;
        if (key == CodingKeys::items) {
            if (!v.isArray())
                throw DecodingError(QStringLiteral("Type mismatch for key \"items\": expected an array but found %1.").arg(kindName(v)));
            std::vector<LLMOutput> items;
            for (const auto& element : v.toArray())
                items.push_back(decode(element));
            out.items = std::move(items);
            continue;
        }
        // Nothing is converted: a title of 5 is refused with "expected a string but found a
        // number".
        if (!v.isString())
            throw DecodingError(QStringLiteral("Type mismatch for key \"%1\": expected a string but found %2.").arg(name, kindName(v)));
        *textField(out, key) = v.toString();
    }
    return out;
}

LLMOutput LLMOutput::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The data isn't valid JSON: %1 at offset %2.").arg(error.errorString()).arg(error.offset));
    // A top-level array is passed on as well, so that the object check refuses it with its usual
    // message.
    if (doc.isObject())
        return decode(QJsonValue(doc.object()));
    return decode(QJsonValue(doc.array()));
}

QByteArray LLMOutput::encode() const
{
    QByteArray out;
    encodeInto(out, *this);
    return out;
}
