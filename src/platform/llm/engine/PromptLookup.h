#pragma once

#include <vector>

namespace kestrin::engine {

// Guesses how an answer goes on without asking the model: an answer of the
// extraction instructions copies their keys and the command's words, so the
// tokens that followed the latest earlier occurrence of the answer's last
// tokens are a good guess for the next ones.
//
// `sequence` is everything the model has seen and said so far (instructions,
// command, answer up to its newest token). Finds the longest run of at least
// `minMatch` tokens ending the sequence that also occurs earlier (the most
// recent one among equally long runs) and returns up to `maxDraft` of the
// tokens that followed it; nothing when no run matches.
std::vector<int> lookupDraft(const std::vector<int>& sequence, int maxDraft, int minMatch = 1);

} // namespace kestrin::engine
