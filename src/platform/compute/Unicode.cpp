/*
 * Splits UTF-8 text into code points with their byte positions, writes code points back as UTF-8,
 * and classifies them. Letters and numbers outside ASCII are looked up in the included range
 * tables, whitespace in a fixed list. Bytes that decode to nothing carry kInvalid, which belongs
 * to no class.
 */
#include "platform/compute/Unicode.h"

#include <algorithm>

namespace kestrin::engine::unicode {
namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "platform/compute/UnicodeTables.inc"

// Needs ranges sorted by `first` and not overlapping. With ranges 10-20 and 30-40, the value 25
// finds 30-40 as the first range starting above it, steps back to 10-20 and fails on its `last`.
template <size_t N>
bool inRanges(const CodeRange (&ranges)[N], char32_t cp)
{
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                               [](char32_t value, const CodeRange& r) { return value < r.first; });
    if (it == std::begin(ranges))
        return false;
    --it;
    return cp <= it->last;
}

} // namespace

bool isLetter(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return cp != kInvalid && inRanges(kLetterRanges, cp);
}

bool isNumber(char32_t cp)
{
    if (cp < 0x80)
        return cp >= '0' && cp <= '9';
    return cp != kInvalid && inRanges(kNumberRanges, cp);
}

bool isWhitespace(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A)
        || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// A failed sequence consumes only its first byte, so decoding resumes at the next one: E2 82 at
// the end of the text gives two invalid characters of length 1.
std::vector<Char> decodeUtf8(std::string_view text)
{
    std::vector<Char> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        char32_t cp = kInvalid;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            len = 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            len = 3;
        } else if (b >= 0xF0 && b < 0xF5) {
            len = 4;
        } else {
            len = 0;
        }
        if (len > 1) {
            bool ok = i + len <= n;
            // Keeps the lead byte's payload bits. C3 A9 has length 2, so the mask is 0x1F, v
            // starts at 3 and ends as 0xE9.
            char32_t v = b & (0xFF >> (len + 1));
            for (size_t j = 1; ok && j < len; ++j) {
                if ((s[i + j] & 0xC0) != 0x80)
                    ok = false;
                else
                    v = (v << 6) | (s[i + j] & 0x3F);
            }
            // Rejects overlong forms, surrogates and values above 0x10FFFF. Two-byte forms need no
            // check, since a lead of 0xC2 or more already gives at least 0x80.
            if (ok && ((len == 3 && (v < 0x800 || (v >= 0xD800 && v < 0xE000))) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))))
                ok = false;
            if (ok)
                cp = v;
            else
                len = 1;
        } else if (len == 0) {
            len = 1;
        }
        out.push_back(Char{cp, uint32_t(i), uint32_t(len)});
        i += len;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace kestrin::engine::unicode
