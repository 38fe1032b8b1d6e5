#pragma once

#include <stdexcept>
#include <string>

namespace kestrin::engine {

// Every failure of the engine: a missing or malformed model file, an
// unsupported configuration, a tokenizer that cannot be read. what() is a
// readable sentence naming the file and the problem.
class EngineError : public std::runtime_error {
public:
    explicit EngineError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace kestrin::engine
