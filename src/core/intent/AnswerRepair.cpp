// Clean-up and repair of the language model's reply: code fences, prose around
// the object, the string "null" where JSON null was meant, and a generation
// cut off by its token limit.
#include "core/intent/IntentExtractor.h"

#include "core/intent/AnswerReader.h"

#include <QByteArray>
#include <QVarLengthArray>

namespace {

std::optional<LLMOutput> tryDecode(const QString& json)
{
    // Plain answers are read directly; anything unusual gets the full decoder.
    bool cutShort = false;
    if (auto answer = kestrin::intent::readAnswer(json, &cutShort))
        return answer;
    if (cutShort)
        return std::nullopt;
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
    // One pass doing the work of two literal replace-alls, ": \"null\"" -> ": null"
    // then ":\"null\"" -> ":null": their matches can never overlap, so each
    // quoted null is judged by what stands right before it.
    static const QString quotedNull = QStringLiteral("\"null\"");
    qsizetype found = text.indexOf(quotedNull);
    if (found < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (found >= 0) {
        const bool afterColon = found >= 1 && text.at(found - 1) == u':';
        const bool afterColonBlank = found >= 2 && text.at(found - 1) == u' ' && text.at(found - 2) == u':';
        if (afterColon || afterColonBlank) {
            out.append(QStringView(text).sliced(copied, found - copied));
            out.append(QLatin1String("null"));
            copied = found + quotedNull.size();
            found = text.indexOf(quotedNull, copied);
        } else {
            found = text.indexOf(quotedNull, found + 1);
        }
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}

QString IntentExtractor::repairTruncatedJSON(const QString& text)
{
    QString out = text.trimmed();
    if (out.endsWith(u','))
        out.chop(1);

    // One scan gathers the quote balance and the brackets left open. A quote
    // appended for the balance comes last and changes no bracket, so it
    // needs no second scan.
    qsizetype quotes = 0;
    qsizetype escapedQuotes = 0;
    QVarLengthArray<char16_t, 32> open;
    bool inString = false;
    char16_t previous = u' ';
    for (const QChar ch : std::as_const(out)) {
        const char16_t c = ch.unicode();
        if (c == u'"') {
            ++quotes;
            if (previous == u'\\')
                ++escapedQuotes;
            else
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
    // An odd number of unescaped quotes means the cut fell inside a string.
    if ((quotes - escapedQuotes) % 2 != 0)
        out.append(u'"');
    while (!open.isEmpty()) {
        out.append(open.last() == u'{' ? u'}' : u']');
        open.removeLast();
    }
    return out;
}
