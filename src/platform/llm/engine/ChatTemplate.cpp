/*
 * Builds the prompt text from a system part, which alone carries the begin-of-text marker, and a
 * user part that ends in an open assistant header for the model to continue.
 */
#include "platform/llm/engine/ChatTemplate.h"

#include "platform/compute/Unicode.h"

namespace kestrin::engine::chat {

std::string trim(std::string_view text)
{
    const auto cs = unicode::decodeUtf8(text);
    size_t first = 0;
    size_t last = cs.size();
    while (first < last && unicode::isWhitespace(cs[first].cp))
        ++first;
    while (last > first && unicode::isWhitespace(cs[last - 1].cp))
        --last;
    // Empty or all white space: no character is left to take a start or an end from.
    if (first == last)
        return {};
    const size_t from = cs[first].offset;
    // Offsets count bytes, not characters: in " é " the last kept character has offset 1 and
    // length 2, so to is 3.
    const size_t to = cs[last - 1].offset + cs[last - 1].length;
    return std::string(text.substr(from, to - from));
}

std::string systemPart(std::string_view instructions)
{
    std::string s;
    s += kBeginOfText;
    s += kStartHeader;
    s += "system";
    s += kEndHeader;
    s += "\n\nCutting Knowledge Date: December 2023\nToday Date: 26 Jul 2024\n\n";
    s += trim(instructions);
    s += kEndOfTurn;
    return s;
}

std::string userPart(std::string_view message)
{
    std::string s;
    s += kStartHeader;
    s += "user";
    s += kEndHeader;
    s += "\n\n";
    s += trim(message);
    s += kEndOfTurn;
    s += kStartHeader;
    s += "assistant";
    s += kEndHeader;
    s += "\n\n";
    return s;
}

std::string prompt(std::string_view instructions, std::string_view message)
{
    return systemPart(instructions) + userPart(message);
}

} // namespace kestrin::engine::chat
