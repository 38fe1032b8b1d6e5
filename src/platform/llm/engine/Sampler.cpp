/*
 * Turns logits into a token id, either in one go or by way of an explicit probability vector used
 * to check drafted tokens. `sample` penalizes, scales, trims to the nucleus and draws;
 * `distribution` repeats those steps but stops before the draw, which `acceptDraft`, `drawWithout`
 * or `draw` then makes. A draw picks a random point below the total weight and subtracts weights
 * until it turns negative. Only the generator changes between calls, so the order of draws matters
 * for a given seed.
 */
#include "platform/llm/engine/Sampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrin::engine {

Sampler::Sampler(const SamplingOptions& options, uint64_t seed) : m_options(options), m_rng(seed) {}

double Sampler::uniform()
{
    // The top 53 bits fill a double's precision exactly; dividing by 2^53 gives a value in [0, 1),
    // never 1.
    return double(m_rng() >> 11) * (1.0 / 9007199254740992.0);
}

void Sampler::penalize(std::vector<float>& logits, const std::vector<int>& history) const
{
    const int n = int(logits.size());
    if (m_options.repetitionPenalty && *m_options.repetitionPenalty > 0 && m_options.repetitionContextSize > 0) {
        const float p = *m_options.repetitionPenalty;
        const size_t from = history.size() > size_t(m_options.repetitionContextSize) ? history.size() - m_options.repetitionContextSize : 0;
        std::vector<int> recent(history.begin() + long(from), history.end());
        std::sort(recent.begin(), recent.end());
        // A token seen several times in the window is penalized once, not once per occurrence.
        recent.erase(std::unique(recent.begin(), recent.end()), recent.end());
        // Dividing a negative logit would raise it, so the sign picks the operation: with p =
        // 1.25, 2 becomes 1.6 and -2 becomes -2.5.
        for (const int id : recent)
            if (id >= 0 && id < n)
                logits[id] = logits[id] < 0 ? logits[id] * p : logits[id] / p;
    }
}

int Sampler::sample(std::vector<float>& logits, const std::vector<int>& history)
{
    const int n = int(logits.size());
    penalize(logits, history);
    // On a tie the lowest id wins. `logits` must not be empty, since `best` is used as an index.
    const int best = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    if (!(m_options.temperature > 0))
        return best;

    const float maxLogit = logits[best];
    const float invT = 1.0f / m_options.temperature;
    std::vector<double> probs(n);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // Measured from the maximum, the best token weighs exp(0) = 1 and large logits cannot
        // overflow.
        probs[i] = std::exp(double(logits[i] - maxLogit) * invT);
        sum += probs[i];
    }
    // NaN or infinite logits end up here and fall back to the argmax.
    if (!(sum > 0) || !std::isfinite(sum))
        return best;

    if (m_options.topP > 0 && m_options.topP < 1) {
        // The smallest set of most likely tokens whose mass reaches top-p.
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // Ties are ordered by id, so the nucleus is the same on every run and in `distribution`.
        std::sort(order.begin(), order.end(), [&](int a, int b) { return probs[a] > probs[b] || (probs[a] == probs[b] && a < b); });
        // The weights are not normalized, so top-p is scaled by their sum: weights 1, 0.6, 0.4 at
        // top-p 0.7 give a target of 1.4 and keep two tokens.
        const double target = double(m_options.topP) * sum;
        double mass = 0;
        size_t keep = 0;
        while (keep < order.size()) {
            mass += probs[order[keep++]];
            if (mass >= target)
                break;
        }
        double u = uniform() * mass;
        for (size_t i = 0; i < keep; ++i) {
            u -= probs[order[i]];
            if (u < 0)
                return order[i];
        }
        // Reached only when rounding leaves `u` at or above zero after the last kept token.
        return order[keep - 1];
    }
    double u = uniform() * sum;
    for (int i = 0; i < n; ++i) {
        u -= probs[i];
        if (u < 0)
            return i;
    }
    return best;
}

// Draws nothing from the generator. The penalty is written into `logits`, so passing the same
// vector twice would penalize it twice.
std::vector<double> Sampler::distribution(std::vector<float>& logits, const std::vector<int>& history) const
{
    const int n = int(logits.size());
    penalize(logits, history);
    std::vector<double> probs(size_t(n), 0.0);
    const int best = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    if (!(m_options.temperature > 0)) {
        probs[best] = 1;
        return probs;
    }
    const float maxLogit = logits[best];
    const float invT = 1.0f / m_options.temperature;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        probs[i] = std::exp(double(logits[i] - maxLogit) * invT);
        sum += probs[i];
    }
    if (!(sum > 0) || !std::isfinite(sum)) {
        std::fill(probs.begin(), probs.end(), 0.0);
        probs[best] = 1;
        return probs;
    }
    double mass = sum;
    if (m_options.topP > 0 && m_options.topP < 1) {
        // The same nucleus as `sample` keeps; the tokens outside it get none.
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return probs[a] > probs[b] || (probs[a] == probs[b] && a < b); });
        const double target = double(m_options.topP) * sum;
        mass = 0;
        size_t keep = 0;
        while (keep < order.size()) {
            mass += probs[order[keep++]];
            if (mass >= target)
                break;
        }
        for (size_t i = keep; i < order.size(); ++i)
            probs[order[i]] = 0;
    }
    // `mass` covers just the kept tokens: weights 1 and 0.6 become 0.625 and 0.375.
    for (double& p : probs)
        p /= mass;
    return probs;
}

bool Sampler::acceptDraft(const std::vector<double>& p, int draft)
{
    if (draft < 0 || draft >= int(p.size()))
        return false;
    // Certain outcomes return without using a random number, so at temperature 0 checking drafts
    // leaves the generator untouched.
    if (p[draft] >= 1)
        return true;
    if (p[draft] <= 0)
        return false;
    return uniform() < p[draft];
}

int Sampler::drawWithout(const std::vector<double>& p, int draft)
{
    double rest = 0;
    int fallback = -1;
    for (int i = 0; i < int(p.size()); ++i)
        if (i != draft && p[i] > 0) {
            rest += p[i];
            // The likeliest remaining token doubles as the answer when rounding exhausts the walk
            // below.
            if (fallback < 0 || p[i] > p[fallback])
                fallback = i;
        }
    if (fallback < 0)
        return draft; // all mass on the draft: nothing else can be drawn
    // With p = 0.5, 0.3, 0.2 and draft 0, `rest` is 0.5, so token 1 comes up with probability 0.6;
    // times the 0.5 chance of rejection, that restores its 0.3.
    double u = uniform() * rest;
    for (int i = 0; i < int(p.size()); ++i) {
        if (i == draft || !(p[i] > 0))
            continue;
        u -= p[i];
        if (u < 0)
            return i;
    }
    return fallback;
}

int Sampler::draw(const std::vector<double>& p)
{
    // No index equals -1, so nothing is excluded; -1 also comes back if `p` has no positive entry.
    return drawWithout(p, -1);
}

} // namespace kestrin::engine
