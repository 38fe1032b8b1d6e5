#include "platform/llm/engine/PromptLookup.h"

#include <algorithm>

namespace kestrin::engine {

namespace {

// Longer runs than this say nothing more about what follows, and bound the
// search's cost on a long conversation.
constexpr int kLongestUsefulMatch = 32;

} // namespace

std::vector<int> lookupDraft(const std::vector<int>& sequence, int maxDraft, int minMatch)
{
    const int n = int(sequence.size());
    if (maxDraft <= 0 || n < 2)
        return {};
    minMatch = std::max(1, minMatch);
    int bestEnd = -1;
    int bestLength = 0;
    // Candidate runs end at j, before the sequence's own last token; the
    // newest are tried first, so a tie keeps the most recent one.
    for (int j = n - 2; j >= 0; --j) {
        int length = 0;
        while (length < kLongestUsefulMatch && length <= j && sequence[j - length] == sequence[n - 1 - length])
            ++length;
        if (length > bestLength) {
            bestLength = length;
            bestEnd = j;
            if (length == kLongestUsefulMatch)
                break;
        }
    }
    if (bestEnd < 0 || bestLength < minMatch)
        return {};
    const int count = std::min(maxDraft, n - 1 - bestEnd);
    return std::vector<int>(sequence.begin() + bestEnd + 1, sequence.begin() + bestEnd + 1 + count);
}

} // namespace kestrin::engine
