#pragma once

#include <string>
#include <string_view>

namespace kestrin::engine {

// The Llama 3 instruct chat format for a system and a user message, as the
// model's own template writes it when no date is supplied. The system part
// never depends on the user's message, so its key-value cache is reusable.
namespace chat {

std::string systemPart(std::string_view instructions);
// A user turn followed by the header that opens the assistant's reply.
std::string userPart(std::string_view message);
std::string prompt(std::string_view instructions, std::string_view message);
// Leading and trailing white space removed, as the template's trim filter does.
std::string trim(std::string_view text);

inline constexpr std::string_view kBeginOfText = "<|begin_of_text|>";
inline constexpr std::string_view kEndOfText = "<|end_of_text|>";
inline constexpr std::string_view kStartHeader = "<|start_header_id|>";
inline constexpr std::string_view kEndHeader = "<|end_header_id|>";
inline constexpr std::string_view kEndOfTurn = "<|eot_id|>";
inline constexpr std::string_view kEndOfMessage = "<|eom_id|>";

} // namespace chat
} // namespace kestrin::engine
