/*
 * Reads a JSON answer into an LLMOutput in a single pass, without building a document tree, and
 * gives none for whatever it leaves to the full decoder. document() opens the outermost object;
 * from there object(), items() and the value readers call one another, all moving one shared
 * position. Each returns false where it cannot go on, which ends the whole read and drops the
 * partly filled output. The position at that moment tells document() whether the text simply ran
 * out.
 */
#include "core/intent/AnswerReader.h"

#include <array>

namespace kestrin::intent {
namespace {

using Field = std::optional<QString> LLMOutput::*;

// Ties a JSON key to the member it fills, so that one loop in object() serves every text field.
struct TextKey {
    QStringView name;
    Field field;
};

// A key's place in this table is also its bit in object()'s `seen`, and "items" takes the first
// bit after the table.
const std::array<TextKey, 9> kTextKeys{{
    {u"type", &LLMOutput::type},
    {u"title", &LLMOutput::title},
    {u"attendee", &LLMOutput::attendee},
    {u"target", &LLMOutput::target},
    {u"recurrence", &LLMOutput::recurrence},
    {u"date_raw", &LLMOutput::dateRaw},
    {u"time_raw", &LLMOutput::timeRaw},
    {u"end_time_raw", &LLMOutput::endTimeRaw},
    {u"duration_raw", &LLMOutput::durationRaw},
}};

// Far deeper than any answer; deep nesting is left to the full decoder and its limits.
constexpr int kMaxDepth = 32;
// Mantissas this short convert exactly; anything longer is left to the full decoder.
constexpr int kMaxNumberDigits = 15;

// Works on borrowed text: the characters must stay in place for as long as the reader is used.
class Reader {
public:
    explicit Reader(QStringView text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    std::optional<LLMOutput> document(bool* cutShort)
    {
        LLMOutput out;
        skipBlanks();
        // An answer that does not begin with an object gives none and does not count as cut short,
        // not even an empty one.
        if (peek() != u'{')
            return std::nullopt;
        if (!object(out, 0)) {
            // Every reader stops where the text stops making sense; stopping
            // at the very end means the text ran out inside an open value.
            if (cutShort)
                *cutShort = m_p == m_end;
            return std::nullopt;
        }
        skipBlanks();
        // Only blanks may follow the closing brace. Other text there gives none, again without
        // counting as cut short.
        if (m_p != m_end)
            return std::nullopt;
        return out;
    }

private:
    // At the end this gives 0, which is none of the characters the callers look for, so they need
    // no check of their own.
    char16_t peek() const { return m_p < m_end ? m_p->unicode() : 0; }

    void skipBlanks()
    {
        while (m_p < m_end) {
            const char16_t c = m_p->unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_p;
        }
    }

    bool literal(QStringView word)
    {
        // The length is checked first, so the view never reaches past the end. What follows the
        // word is left to the caller: after "nullx" it meets the x where a comma or closing
        // bracket has to be.
        if (m_end - m_p < word.size() || QStringView(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    static int hexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // At the opening quote. A key without escapes is looked at in place.
    bool key(QStringView& view, QString& storage)
    {
        // The position stays at the opening quote until the closing one is found, so string() can
        // start over from there when the key is not plain.
        const QChar* start = m_p + 1;
        for (const QChar* q = start; q < m_end; ++q) {
            const char16_t c = q->unicode();
            if (c == u'"') {
                view = QStringView(start, q - start);
                m_p = q + 1;
                return true;
            }
            if (c == u'\\' || c < 0x20 || QChar::isSurrogate(c))
                break;
        }
        if (!string(storage))
            return false;
        // The view now points into `storage` and is good only until that is changed or destroyed.
        view = storage;
        return true;
    }

    // At the opening quote.
    bool string(QString& out)
    {
        // Plain text is copied in one piece when the closing quote comes first. At an escape, a
        // control character or a surrogate, the part scanned so far is kept and the second loop
        // goes on from there, one character at a time.
        ++m_p;
        const QChar* start = m_p;
        while (m_p < m_end) {
            const char16_t c = m_p->unicode();
            if (c == u'"') {
                out = QString(start, m_p - start);
                ++m_p;
                return true;
            }
            if (c == u'\\' || c < 0x20 || QChar::isSurrogate(c))
                break;
            ++m_p;
        }
        out = QString(start, m_p - start);
        while (m_p < m_end) {
            const char16_t c = m_p->unicode();
            if (c == u'"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (QChar::isHighSurrogate(c)) {
                // A surrogate is taken only as a full pair; half of one is refused.
                if (m_end - m_p < 2 || !QChar::isLowSurrogate(m_p[1].unicode()))
                    return false;
                out.append(m_p, 2);
                m_p += 2;
                continue;
            }
            if (QChar::isLowSurrogate(c))
                return false;
            if (c != u'\\') {
                out.append(QChar(c));
                ++m_p;
                continue;
            }
            // A backslash as the last character leaves the position at the end, so the text counts
            // as cut short.
            if (++m_p == m_end)
                return false;
            switch (m_p->unicode()) {
            case u'"': out.append(u'"'); break;
            case u'\\': out.append(u'\\'); break;
            case u'/': out.append(u'/'); break;
            case u'b': out.append(u'\b'); break;
            case u'f': out.append(u'\f'); break;
            case u'n': out.append(u'\n'); break;
            case u'r': out.append(u'\r'); break;
            case u't': out.append(u'\t'); break;
            case u'u': {
                // The u and its four digits must all be there.
                if (m_end - m_p < 5)
                    return false;
                int code = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int d = hexDigit(m_p[i].unicode());
                    if (d < 0)
                        return false;
                    code = code * 16 + d;
                }
                // An escaped zero or surrogate is left to the full decoder, so even a valid pair
                // written as two escapes ends the read here.
                if (code == 0 || QChar::isSurrogate(char16_t(code)))
                    return false;
                out.append(QChar(char16_t(code)));
                // Stops on the last digit; the shared step below the switch moves past it, as it
                // does for the one-letter escapes.
                m_p += 4;
                break;
            }
            default:
                return false;
            }
            ++m_p;
        }
        return false;
    }

    // Checks the form only; the value is not kept, since numbers occur just under keys that are
    // skipped. After a leading zero no further digit is taken, so "012" fails in the caller, which
    // finds the 1 instead of a comma or bracket.
    bool number()
    {
        int digits = 0;
        if (peek() == u'-')
            ++m_p;
        if (peek() == u'0') {
            ++m_p;
            ++digits;
        } else if (peek() >= u'1' && peek() <= u'9') {
            while (peek() >= u'0' && peek() <= u'9') {
                ++m_p;
                ++digits;
            }
        } else {
            return false;
        }
        if (peek() == u'.') {
            ++m_p;
            if (!(peek() >= u'0' && peek() <= u'9'))
                return false;
            while (peek() >= u'0' && peek() <= u'9') {
                ++m_p;
                ++digits;
            }
        }
        // Digits on both sides of the point count together, the sign does not: "-12.50" has four.
        return digits <= kMaxNumberDigits && peek() != u'e' && peek() != u'E';
    }

    // Any value under a key the answer does not read.
    bool skipValue(int depth)
    {
        // Containers nest by recursion, so this limit also bounds the use of the stack.
        if (depth > kMaxDepth)
            return false;
        switch (peek()) {
        case u'"': {
            QString ignored;
            return string(ignored);
        }
        case u'n': return literal(u"null");
        case u't': return literal(u"true");
        case u'f': return literal(u"false");
        case u'{': return container(u'}', depth);
        case u'[': return container(u']', depth);
        default: return number();
        }
    }

    // `close` also tells the kind of container: with a brace, a key and a colon must come before
    // each value. After a comma another value is required, so "[1,]" is refused.
    bool container(char16_t close, int depth)
    {
        ++m_p;
        skipBlanks();
        if (peek() == close) {
            ++m_p;
            return true;
        }
        while (true) {
            if (close == u'}') {
                QStringView name;
                QString storage;
                if (peek() != u'"' || !key(name, storage))
                    return false;
                skipBlanks();
                if (peek() != u':')
                    return false;
                ++m_p;
                skipBlanks();
            }
            if (!skipValue(depth + 1))
                return false;
            skipBlanks();
            if (peek() == close) {
                ++m_p;
                return true;
            }
            if (peek() != u',')
                return false;
            ++m_p;
            skipBlanks();
        }
    }

    bool items(LLMOutput& out, int depth)
    {
        // Null leaves the member unset, while "[]" sets it to an empty list.
        if (peek() == u'n')
            return literal(u"null"); // absent
        if (peek() != u'[')
            return false;
        ++m_p;
        std::vector<LLMOutput> list;
        skipBlanks();
        if (peek() == u']') {
            ++m_p;
            out.items = std::move(list);
            return true;
        }
        while (true) {
            if (peek() != u'{')
                return false;
            // Filled in place. The reference holds because nested objects add to lists of their
            // own, never to this one.
            list.emplace_back();
            if (!object(list.back(), depth + 1))
                return false;
            skipBlanks();
            if (peek() == u']') {
                ++m_p;
                out.items = std::move(list);
                return true;
            }
            if (peek() != u',')
                return false;
            ++m_p;
            skipBlanks();
        }
    }

    // At the opening brace.
    bool object(LLMOutput& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++m_p;
        skipBlanks();
        if (peek() == u'}') {
            ++m_p;
            return true;
        }
        // One bit for each key met in this object. "title" is at index 1, so it sets the bit of
        // value 2, and a second "title" finds it set. Nested objects start with none.
        unsigned seen = 0;
        QStringView name;
        QString storage;
        while (true) {
            if (peek() != u'"' || !key(name, storage))
                return false;
            skipBlanks();
            if (peek() != u':')
                return false;
            ++m_p;
            skipBlanks();

            bool known = false;
            for (size_t i = 0; i < kTextKeys.size() && !known; ++i) {
                if (name != kTextKeys[i].name)
                    continue;
                known = true;
                if (seen & (1u << i))
                    return false; // which one wins is the full decoder's call
                seen |= 1u << i;
                if (peek() == u'"') {
                    QString value;
                    if (!string(value))
                        return false;
                    out.*(kTextKeys[i].field) = std::move(value);
                } else if (!literal(u"null")) {
                    return false;
                }
            }
            if (!known) {
                if (name == u"items") {
                    // The table takes bits 0 to 8, which leaves bit 9 for the list.
                    constexpr unsigned itemsBit = 1u << kTextKeys.size();
                    if (seen & itemsBit)
                        return false;
                    seen |= itemsBit;
                    if (!items(out, depth))
                        return false;
                } else if (!skipValue(depth + 1)) {
                    return false;
                }
            }

            skipBlanks();
            if (peek() == u'}') {
                ++m_p;
                return true;
            }
            if (peek() != u',')
                return false;
            // The loop now requires another key, so a comma before the closing brace is refused.
            ++m_p;
            skipBlanks();
        }
    }

    // The next character to read; it only ever moves forward, up to `m_end`.
    const QChar* m_p;
    const QChar* m_end;
};

} // namespace

std::optional<LLMOutput> readAnswer(QStringView json, bool* cutShort)
{
    // Cleared first, because document() only writes it when an object fails to read.
    if (cutShort)
        *cutShort = false;
    Reader reader(json);
    return reader.document(cutShort);
}

} // namespace kestrin::intent
