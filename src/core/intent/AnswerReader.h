#pragma once

#include "core/models/LLMOutput.h"

#include <QStringView>

#include <optional>

namespace kestrin::intent {

// Reads an answer straight from the JSON text, for speed on the common case:
// one pass, no intermediate document. It accepts only plain, well-formed JSON
// whose meaning is beyond doubt and gives no answer for anything else (a
// duplicate key, an exponent, an escaped surrogate, a value of the wrong kind,
// malformed text); the caller then decodes with LLMOutput::decode, which stays
// the authority. Whatever this accepts, LLMOutput::decode decodes the same.
//
// `cutShort`, when given, is set when the text ends before its object is
// closed, every character up to there being plain JSON: no decoder can read
// such a text, so the caller need not try.
std::optional<LLMOutput> readAnswer(QStringView json, bool* cutShort = nullptr);

} // namespace kestrin::intent
