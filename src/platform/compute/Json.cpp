/*
 * Turns JSON text into a tree of Json values and gives typed access to that tree. parseFile reads
 * a whole file and hands it to parse, which runs a recursive-descent parser with one cursor,
 * m_pos, over the text. The parser fills in the private fields of each Json as it goes, and any
 * syntax error ends the parse with an EngineError. On the finished tree, the strict accessors
 * throw when the type is wrong, while find and the ...Or getters answer with nullptr or a
 * fallback.
 */
#include "platform/compute/Json.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Unicode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrin::engine {

// Every method works on the shared cursor m_pos and leaves it just past what it consumed, so the
// order of calls is the grammar. The cursor never runs beyond the end of m_text, which the substr
// calls rely on. m_text is a view: the text must outlive the parser, but not the result, whose
// strings are copies.
class JsonParser {
public:
    JsonParser(std::string_view text, const std::string& what) : m_text(text), m_what(what) {}

    // A document is exactly one value with optional space around it: "1 2" fails at offset 2,
    // where the second value begins.
    Json parseDocument()
    {
        Json value = parseValue(0);
        skipSpace();
        if (m_pos != m_text.size())
            fail("unexpected text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& message) const
    {
        throw EngineError(m_what + " is not valid JSON: " + message + " at offset " + std::to_string(m_pos));
    }

    void skipSpace()
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                break;
            ++m_pos;
        }
    }

    // Moves the cursor only on a full match. It compares a prefix, so "nullx" matches "null" here
    // and the leftover x is rejected by whoever parses on from there. substr shortens itself near
    // the end of the text, so a cut-off word simply compares unequal.
    bool consume(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) == word) {
            m_pos += word.size();
            return true;
        }
        return false;
    }

    // Dispatches on the first character after the space. Containers call back into this method
    // with depth + 1; a value that matches no form ends in fail, which does not return.
    Json parseValue(int depth)
    {
        // Bounds the recursion, and with it the stack that deeply nested input can use. The
        // outermost value has depth 0, so 201 arrays inside one another still parse and a value
        // inside the innermost one fails.
        if (depth > 200)
            fail("nesting too deep");
        skipSpace();
        if (m_pos >= m_text.size())
            fail("unexpected end");
        Json value;
        const char c = m_text[m_pos];
        if (c == '{') {
            ++m_pos;
            value.m_type = Json::Type::Object;
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return value;
            }
            while (true) {
                // Reached again after each comma, so a trailing comma as in {"a":1,} fails here
                // for want of a name. In an array, [1,] fails inside parseValue instead, on the
                // ']'.
                skipSpace();
                if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                    fail("expected a member name");
                std::string key = parseString();
                skipSpace();
                if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                    fail("expected ':'");
                ++m_pos;
                // Repeated names are all kept, in document order; find decides which one counts.
                value.m_members.emplace_back(std::move(key), parseValue(depth + 1));
                skipSpace();
                if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                    ++m_pos;
                    break;
                }
                fail("expected ',' or '}'");
            }
            return value;
        }
        if (c == '[') {
            ++m_pos;
            value.m_type = Json::Type::Array;
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return value;
            }
            while (true) {
                value.m_array.push_back(parseValue(depth + 1));
                skipSpace();
                if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                    ++m_pos;
                    break;
                }
                fail("expected ',' or ']'");
            }
            return value;
        }
        if (c == '"') {
            value.m_type = Json::Type::String;
            value.m_string = parseString();
            return value;
        }
        if (consume("true")) {
            value.m_type = Json::Type::Bool;
            value.m_bool = true;
            return value;
        }
        if (consume("false")) {
            value.m_type = Json::Type::Bool;
            return value;
        }
        // A fresh Json is already Null, just as m_bool is already false for the "false" case
        // above.
        if (consume("null"))
            return value;
        if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = m_pos;
            if (m_text[m_pos] == '-')
                ++m_pos;
            // Gathers every character that can occur in a number and leaves the judgement to
            // strtod below. "1-2" is taken as one piece; strtod stops after the 1, so end falls
            // short and the number is refused. A lone "-" converts nothing and is refused the same
            // way.
            while (m_pos < m_text.size()) {
                const char d = m_text[m_pos];
                if ((d >= '0' && d <= '9') || d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-')
                    ++m_pos;
                else
                    break;
            }
            // strtod needs a terminating NUL, which a view into the middle of the text does not
            // have.
            const std::string number(m_text.substr(start, m_pos - start));
            char* end = nullptr;
            value.m_type = Json::Type::Number;
            value.m_number = std::strtod(number.c_str(), &end);
            if (end != number.c_str() + number.size())
                fail("malformed number");
            return value;
        }
        // Python's json writes these for non-finite floats; accept them.
        if (consume("NaN")) {
            value.m_type = Json::Type::Number;
            value.m_number = std::nan("");
            return value;
        }
        if (consume("Infinity")) {
            value.m_type = Json::Type::Number;
            value.m_number = INFINITY;
            return value;
        }
        fail("unexpected character");
    }

    unsigned parseHex4()
    {
        if (m_pos + 4 > m_text.size())
            fail("truncated \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= unsigned(h - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return v;
    }

    // The cursor must stand on the opening quote, which both callers have checked; on return it is
    // just past the closing one.
    std::string parseString()
    {
        ++m_pos; // opening quote
        std::string out;
        while (true) {
            if (m_pos >= m_text.size())
                fail("unterminated string");
            // Copy the run up to the next quote or escape in one piece.
            size_t run = m_pos;
            while (run < m_text.size() && m_text[run] != '"' && m_text[run] != '\\')
                ++run;
            out.append(m_text.data() + m_pos, run - m_pos);
            m_pos = run;
            if (m_pos >= m_text.size())
                fail("unterminated string");
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (m_pos >= m_text.size())
                fail("unterminated escape");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = parseHex4();
                if (cp >= 0xD800 && cp < 0xDC00 && m_text.substr(m_pos, 2) == "\\u") {
                    const size_t save = m_pos;
                    m_pos += 2;
                    const unsigned low = parseHex4();
                    if (low >= 0xDC00 && low < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_pos = save;
                }
                if (cp >= 0xD800 && cp < 0xE000)
                    cp = 0xFFFD; // a lone surrogate cannot be encoded
                unicode::appendUtf8(out, char32_t(cp));
                break;
            }
            default:
                fail("unknown escape");
            }
        }
    }

    std::string_view m_text;
    std::string m_what;
    size_t m_pos = 0;
};

Json Json::parse(std::string_view text, const std::string& what)
{
    return JsonParser(text, what).parseDocument();
}

// Opened as binary so that the offsets in error messages are byte positions in the file. An empty
// file passes the read check and then fails in parse with "unexpected end".
Json Json::parseFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EngineError("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw EngineError("cannot read " + path);
    return parse(buffer.str(), path);
}

double Json::number() const
{
    if (m_type != Type::Number)
        throw EngineError("a JSON value is not a number");
    return m_number;
}

// The limit of 9.0e15 lies just under 2^53, the range in which a double holds every integer
// exactly, so the cast neither overflows nor rounds. 3.0 is returned as 3; 3.5, NaN and infinities
// throw.
int64_t Json::integer() const
{
    const double v = number();
    if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.0e15)
        throw EngineError("a JSON value is not an integer");
    return int64_t(v);
}

bool Json::boolean() const
{
    if (m_type != Type::Bool)
        throw EngineError("a JSON value is not a boolean");
    return m_bool;
}

const std::string& Json::string() const
{
    if (m_type != Type::String)
        throw EngineError("a JSON value is not a string");
    return m_string;
}

const std::vector<Json>& Json::array() const
{
    if (m_type != Type::Array)
        throw EngineError("a JSON value is not an array");
    return m_array;
}

const std::vector<std::pair<std::string, Json>>& Json::members() const
{
    if (m_type != Type::Object)
        throw EngineError("a JSON value is not an object");
    return m_members;
}

// The pointer leads into m_members, so it is good only as long as this object lives unchanged.
// Both search paths below must agree on duplicates: the last one wins.
const Json* Json::find(std::string_view key) const
{
    if (m_type != Type::Object)
        return nullptr;
    if (m_members.size() > 16) {
        // Large objects get an index on first lookup (the vocabulary, which
        // is only ever iterated, never needs one).
        if (!m_index) {
            auto index = std::make_shared<std::map<std::string, size_t, std::less<>>>();
            // Positions are stored rather than pointers: a copied Json shares this index, and a
            // position still finds the right member in the copy's own m_members.
            for (size_t i = 0; i < m_members.size(); ++i)
                (*index)[m_members[i].first] = i; // the last duplicate wins, as in most readers
            m_index = std::move(index);
        }
        // The map compares with std::less<>, so the string_view is looked up without building a
        // string.
        auto it = m_index->find(key);
        return it == m_index->end() ? nullptr : &m_members[it->second].second;
    }
    // Searching from the back meets the last duplicate first, matching the index above.
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

const Json& Json::at(std::string_view key, const std::string& what) const
{
    const Json* value = find(key);
    if (!value)
        throw EngineError(what + " has no \"" + std::string(key) + "\"");
    return *value;
}

// The fallback also covers a member of another type, not just an absent one.
double Json::numberOr(std::string_view key, double fallback) const
{
    const Json* v = find(key);
    return v && v->isNumber() ? v->m_number : fallback;
}

// A number that is not whole is an error, not a reason to fall back: 2.5 throws through integer(),
// while the string "2" gives the fallback.
int64_t Json::integerOr(std::string_view key, int64_t fallback) const
{
    const Json* v = find(key);
    return v && v->isNumber() ? v->integer() : fallback;
}

bool Json::boolOr(std::string_view key, bool fallback) const
{
    const Json* v = find(key);
    return v && v->isBool() ? v->m_bool : fallback;
}

std::string Json::stringOr(std::string_view key, const std::string& fallback) const
{
    const Json* v = find(key);
    return v && v->isString() ? v->m_string : fallback;
}

std::string Json::quote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61, count as a
            // control character and be escaped. With it, bytes from 0x80 up pass through
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace kestrin::engine
