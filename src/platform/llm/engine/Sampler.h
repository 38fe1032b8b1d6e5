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

    // The distribution `sample` draws from: after the penalty, temperature
    // and top-p, normalized; at temperature 0 all mass on the most likely
    // token. `logits` is modified as by `sample`.
    std::vector<double> distribution(std::vector<float>& logits, const std::vector<int>& history) const;
    // Whether a drafted token stands: with probability p(draft). The draft
    // came from a deterministic guess (all its mass on one token), so this
    // and drawWithout together give exactly p.
    bool acceptDraft(const std::vector<double>& p, int draft);
    // After a rejected draft: a draw from p with the draft's mass removed
    // and the rest renormalized.
    int drawWithout(const std::vector<double>& p, int draft);
    // A draw from p.
    int draw(const std::vector<double>& p);

private:
    void penalize(std::vector<float>& logits, const std::vector<int>& history) const;
    double uniform();

    SamplingOptions m_options;
    std::mt19937_64 m_rng;
};

} // namespace kestrin::engine
