#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace kestrin::engine {

struct SamplingOptions {
    float temperature = 0.6f; // 0: always the most likely token
    float topP = 1.0f;
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
};

// Picks the next token from the logits: repetition penalty over the recent
// tokens, then argmax at temperature 0, or temperature and nucleus (top-p)
// sampling driven by a seeded generator, so one seed gives one reply.
class Sampler {
public:
    Sampler(const SamplingOptions& options, uint64_t seed);
    // `logits` is modified (penalty, temperature).
    int sample(std::vector<float>& logits, const std::vector<int>& history);

private:
    double uniform();

    SamplingOptions m_options;
    std::mt19937_64 m_rng;
};

} // namespace kestrin::engine
