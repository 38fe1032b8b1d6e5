// Clean-up and repair of the language model's reply: code fences, prose around
// the object, the string "null" where JSON null was meant, and a generation
// cut off by its token limit.
#include "core/intent/IntentExtractor.h"

#include <QByteArray>
#include <QVarLengthArray>

namespace {

std::optional<LLMOutput> tryDecode(const QString& json)
{
    try {
        return LLMOutput::decode(json.toUtf8());
    } catch (const LLMOutput::DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

LLMOutput IntentExtractor::parseJSON(const QString& from)
{
    static const QString fenceWithWord = QStringLiteral("```json");
    static const QString fence = QStringLiteral("```");

    QString cleaned = from.trimmed();
    if (cleaned.startsWith(fenceWithWord))
        cleaned.remove(0, fenceWithWord.size());
    else if (cleaned.startsWith(fence))
        cleaned.remove(0, fence.size());
    if (cleaned.endsWith(fence))
        cleaned.chop(fence.size());
    cleaned = cleaned.trimmed();

    const qsizetype first = cleaned.indexOf(u'{');
    if (first < 0)
        throw IntentExtractorError::invalidJSON(from);

    // Prose before and after the object is dropped. A "}" that only stands
    // before the first "{" gives no span: such a reply goes to the repair.
    const qsizetype last = cleaned.lastIndexOf(u'}');
    if (last > first) {
        if (auto answer = tryDecode(sanitizeNullStrings(cleaned.mid(first, last - first + 1))))
            return std::move(*answer);
    }

    if (auto answer = tryDecode(sanitizeNullStrings(repairTruncatedJSON(cleaned.mid(first)))))
        return std::move(*answer);
    throw IntentExtractorError::invalidJSON(from);
}

QString IntentExtractor::sanitizeNullStrings(const QString& text)
{
    static const QString spaced = QStringLiteral(": \"null\"");
    static const QString spacedNull = QStringLiteral(": null");
    static const QString tight = QStringLiteral(":\"null\"");
    static const QString tightNull = QStringLiteral(":null");

    if (!text.contains(QLatin1String("\"null\"")))
        return text;
    QString out = text;
    out.replace(spaced, spacedNull);
    out.replace(tight, tightNull);
    return out;
}

QString IntentExtractor::repairTruncatedJSON(const QString& text)
{
    QString out = text.trimmed();
    if (out.endsWith(u','))
        out.chop(1);

    // An odd number of unescaped quotes means the cut fell inside a string.
    const qsizetype quotes = out.count(u'"');
    const qsizetype escapedQuotes = out.count(QLatin1String("\\\""));
    if ((quotes - escapedQuotes) % 2 != 0)
        out.append(u'"');

    QVarLengthArray<QChar, 16> open;
    bool inString = false;
    QChar previous = u' ';
    for (const QChar c : std::as_const(out)) {
        if (c == u'"') {
            if (previous != u'\\')
                inString = !inString;
        } else if (!inString) {
            if (c == u'{' || c == u'[')
                open.append(c);
            else if (c == u'}' && !open.isEmpty() && open.last() == u'{')
                open.removeLast();
            else if (c == u']' && !open.isEmpty() && open.last() == u'[')
                open.removeLast();
        }
        previous = c;
    }
    while (!open.isEmpty()) {
        out.append(open.last() == u'{' ? u'}' : u']');
        open.removeLast();
    }
    return out;
}
