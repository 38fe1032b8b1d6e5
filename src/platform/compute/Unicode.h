#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::engine::unicode {

bool isLetter(char32_t cp);     // general category L*
bool isNumber(char32_t cp);     // general category N*
bool isWhitespace(char32_t cp); // the White_Space property

// One decoded character and where its bytes lie. A byte that does not start
// a valid UTF-8 sequence becomes a character of its own (code point
// 0xFFFFFFFF) so text that is not valid UTF-8 still splits and round-trips.
struct Char {
    char32_t cp;
    uint32_t offset;
    uint32_t length;
};
constexpr char32_t kInvalid = 0xFFFFFFFF;
std::vector<Char> decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t cp);

} // namespace kestrin::engine::unicode
