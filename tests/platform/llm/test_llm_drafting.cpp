// Drafting by prompt lookup and the speculative sampling rule: guesses change
// how many forward passes an answer takes, never the answer's distribution,
// and at temperature 0 never the answer itself.
#include "EngineTestSupport.h"

#include "platform/compute/CpuLevel.h"
#include "platform/llm/engine/ChatTemplate.h"
#include "platform/llm/engine/Kernels.h"
#include "platform/llm/engine/LlamaEngine.h"
#include "platform/llm/engine/PromptLookup.h"
#include "platform/llm/engine/Sampler.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::engine;

namespace {

// ------------------------------------------------------------ prompt lookup

struct LookupCase {
    const char* what;
    std::vector<int> sequence;
    int maxDraft;
    int minMatch;
    std::vector<int> draft;
};

TEST(PromptLookup, ProposesWhatFollowedTheLongestEarlierMatch)
{
    const LookupCase cases[] = {
        {"two-token match", {1, 2, 3, 4, 1, 2}, 3, 1, {3, 4, 1}},
        {"the longer match wins over a more recent shorter one", {5, 1, 2, 9, 7, 2, 8, 1, 2}, 2, 1, {9, 7}},
        {"equally long: the most recent", {3, 8, 3, 9, 3}, 4, 1, {9, 3}},
        {"the draft stops at the sequence's end", {7, 7}, 5, 1, {7}},
        {"no earlier occurrence", {1, 2, 3}, 4, 1, {}},
        {"a match shorter than asked for", {4, 1, 5, 1}, 3, 2, {}},
        {"no room for a draft", {1, 2, 1}, 0, 1, {}},
        {"too short to match", {1}, 3, 1, {}},
        {"a key copied from the instructions", {10, 11, 12, 13, 14, 20, 21, 10, 11}, 8, 1, {12, 13, 14, 20, 21, 10, 11}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookupDraft(c.sequence, c.maxDraft, c.minMatch), c.draft) << c.what;
}

// ------------------------------------------------------------ the acceptance rule

// The token a check of one deterministic guess gives: the guess when it
// stands, else the draw that replaces it.
int checkDraft(Sampler& sampler, const std::vector<double>& p, int draft)
{
    return sampler.acceptDraft(p, draft) ? draft : sampler.drawWithout(p, draft);
}

// Pearson's statistic of the counts against n * p over the tokens p allows;
// a token p forbids makes it infinite.
double chiSquare(const std::vector<int>& counts, const std::vector<double>& p, int n, int* freedom)
{
    double x2 = 0;
    *freedom = -1;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] <= 0) {
            if (counts[i] > 0)
                return INFINITY;
            continue;
        }
        const double expected = n * p[i];
        x2 += (counts[i] - expected) * (counts[i] - expected) / expected;
        ++*freedom;
    }
    return x2;
}

// The 0.1% points of the chi-square distribution, by degrees of freedom.
double criticalValue(int freedom)
{
    static const double table[] = {0, 10.83, 13.82, 16.27, 18.47, 20.52, 22.46, 24.32, 26.12};
    return table[freedom];
}

TEST(SpeculativeSampling, CheckedGuessesComeOutWithTheModelsProbabilities)
{
    // A six-token vocabulary; whichever token is guessed, and however likely
    // the model finds it, the token that comes out must follow p.
    const std::vector<float> logits = {2.0f, 1.2f, 0.4f, 0.0f, -0.7f, -3.0f};
    struct Setting {
        float temperature;
        float topP;
    };
    constexpr int kTrials = 40000;
    std::printf("%-12s %-6s %-6s %-10s %-10s %-8s %s\n", "temperature", "top-p", "guess", "p(guess)", "accepted", "chi2", "dof");
    for (const Setting setting : {Setting{1.0f, 1.0f}, Setting{0.7f, 1.0f}, Setting{1.0f, 0.8f}}) {
        SamplingOptions options;
        options.temperature = setting.temperature;
        options.topP = setting.topP;
        Sampler sampler(options, 20261217);
        std::vector<float> work = logits;
        const std::vector<double> p = sampler.distribution(work, {});
        for (int guess = 0; guess < int(logits.size()); ++guess) {
            SCOPED_TRACE("temperature " + std::to_string(setting.temperature) + ", top-p " + std::to_string(setting.topP)
                         + ", guess " + std::to_string(guess));
            std::vector<int> counts(logits.size(), 0);
            int accepted = 0;
            for (int i = 0; i < kTrials; ++i) {
                const bool stands = sampler.acceptDraft(p, guess);
                accepted += stands ? 1 : 0;
                ++counts[size_t(stands ? guess : sampler.drawWithout(p, guess))];
            }
            int freedom = 0;
            const double x2 = chiSquare(counts, p, kTrials, &freedom);
            std::printf("%-12.2f %-6.2f %-6d %-10.4f %-10.4f %-8.2f %d\n", setting.temperature, setting.topP, guess, p[size_t(guess)],
                        double(accepted) / kTrials, x2, freedom);
            ASSERT_GE(freedom, 1);
            EXPECT_LT(x2, criticalValue(freedom));
            // The guess stands with probability p(guess): within five standard deviations.
            const double sd = std::sqrt(kTrials * p[size_t(guess)] * (1 - p[size_t(guess)]));
            EXPECT_NEAR(accepted, kTrials * p[size_t(guess)], 5 * sd + 1);
        }
    }
}

TEST(SpeculativeSampling, AtTemperatureZeroOnlyTheMostLikelyTokenComesOut)
{
    SamplingOptions options;
    options.temperature = 0;
    Sampler sampler(options, 1);
    std::vector<float> logits = {0.5f, 3.0f, 2.9f, -1.0f};
    const std::vector<double> p = sampler.distribution(logits, {});
    EXPECT_EQ(p, (std::vector<double>{0, 1, 0, 0}));
    for (int guess = 0; guess < 4; ++guess)
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(checkDraft(sampler, p, guess), 1);
}

TEST(SpeculativeSampling, TheDistributionIsWhatSampleDrawsFrom)
{
    // A repetition penalty and a nucleus: the distribution the guesses are
    // checked against must be the one plain sampling uses.
    SamplingOptions options;
    options.temperature = 0.8f;
    options.topP = 0.9f;
    options.repetitionPenalty = 1.3f;
    const std::vector<float> logits = {1.0f, 0.9f, -0.2f, 0.3f, 2.0f};
    const std::vector<int> history = {0, 4};
    Sampler sampler(options, 5);
    std::vector<float> work = logits;
    const std::vector<double> p = sampler.distribution(work, history);
    constexpr int kTrials = 40000;
    std::vector<int> counts(logits.size(), 0);
    Sampler plain(options, 6);
    for (int i = 0; i < kTrials; ++i) {
        std::vector<float> l = logits;
        ++counts[size_t(plain.sample(l, history))];
    }
    int freedom = 0;
    const double x2 = chiSquare(counts, p, kTrials, &freedom);
    EXPECT_EQ(p[2], 0.0) << "outside the nucleus";
    ASSERT_GE(freedom, 1);
    EXPECT_LT(x2, criticalValue(freedom));
}

// ------------------------------------------------------------ generation

struct DraftModel {
    const char* name;
    int groupSize;
    int headDim;
    uint64_t seed;
};

class GreedyWithDrafts : public ::testing::TestWithParam<DraftModel> {
};

// A random model's greedy answers soon repeat themselves, which prompt lookup
// guesses: checked in batches, guesses stand and fall, and every token, the
// stop and the cache left behind must be those of one token a pass, on every
// kernel level the processor has.
TEST_P(GreedyWithDrafts, AnswersAreTokenForTokenThoseOfOneTokenAPass)
{
    const DraftModel variant = GetParam();
    test::ScopedTempDir dir;
    auto shape = test::tinyShape();
    shape.groupSize = variant.groupSize;
    shape.headDim = variant.headDim;
    shape.seed = variant.seed;
    test::writeTinyModel(dir.path(), shape);
    auto engine = LlamaEngine::load(dir.path().toStdString());
    const std::vector<std::string> commands = {"lunch with Sam Friday at noon", "remind me to call mom at 5:30pm",
                                               "buy milk buy milk buy milk", "dentist"};
    const std::string instructions = "Output JSON with \"type\", \"title\", \"date_raw\" and \"time_raw\".";
    const std::vector<int> system = engine->tokenizer().encode(chat::systemPart(instructions));
    const auto original = kernels::activeLevel();
    int drafted = 0;
    int accepted = 0;
    int passes = 0;
    int tokens = 0;
    for (const auto level : kernels::supportedLevels()) {
        SCOPED_TRACE(kernels::levelName(level));
        kernels::setLevel(level);
        for (const auto& command : commands) {
            SCOPED_TRACE(command);
            const std::vector<int> prompt = engine->tokenizer().encode(chat::userPart(command));
            const auto run = [&](int draftTokens, KVCache& cache) {
                GenerationOptions options;
                options.maxTokens = 48;
                options.sampling.temperature = 0;
                options.draftTokens = draftTokens;
                cache = engine->model().newCache();
                engine->model().forward(system.data(), int(system.size()), cache, nullptr, engine->pool());
                return engine->generate(cache, prompt, options, system);
            };
            KVCache plainCache;
            const auto plain = run(0, plainCache);
            for (const int k : {1, 3, 7}) {
                SCOPED_TRACE(k);
                KVCache cache;
                const auto drafting = run(k, cache);
                EXPECT_EQ(drafting.tokens, plain.tokens);
                EXPECT_EQ(drafting.stoppedByToken, plain.stoppedByToken);
                EXPECT_EQ(cache.length, plainCache.length);
                drafted += drafting.draftedTokens;
                accepted += drafting.acceptedDrafts;
                passes += drafting.passes;
                tokens += int(drafting.tokens.size());
            }
        }
    }
    kernels::setLevel(original);
    std::printf("%d tokens in %d passes; %d of %d guesses stood\n", tokens, passes, accepted, drafted);
    // Both ways of a check were taken.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(drafted, accepted);
    EXPECT_LT(passes, tokens);
}

// Greedy answers stay the same only if a checking pass gives every position
// exactly the logits a single-token step there gives: a near tie on a real
// model turns on the last bit.
TEST_P(GreedyWithDrafts, ACheckingPassGivesEveryPositionTheLogitsOfASingleStep)
{
    const DraftModel variant = GetParam();
    test::ScopedTempDir dir;
    auto shape = test::tinyShape();
    shape.groupSize = variant.groupSize;
    shape.headDim = variant.headDim;
    shape.seed = variant.seed;
    test::writeTinyModel(dir.path(), shape);
    auto engine = LlamaEngine::load(dir.path().toStdString());
    const LlamaModel& model = engine->model();
    const int vocab = model.config().vocabSize;
    const std::vector<int> prompt = {5, 17, 3, 42, 9, 28, 11};
    const std::vector<int> batch = {7, 11, 13, 2, 40, 19, 23, 31};
    ASSERT_EQ(int(batch.size()), kTokensComputedOneByOne);
    const auto original = kernels::activeLevel();
    for (const auto level : kernels::supportedLevels()) {
        SCOPED_TRACE(kernels::levelName(level));
        kernels::setLevel(level);
        KVCache start = model.newCache();
        model.forward(prompt.data(), int(prompt.size()), start, nullptr, engine->pool());
        std::vector<float> steps;
        {
            KVCache cache = start;
            std::vector<float> logits(vocab);
            for (const int token : batch) {
                model.forward(&token, 1, cache, logits.data(), engine->pool());
                steps.insert(steps.end(), logits.begin(), logits.end());
            }
        }
        for (int n = 2; n <= kTokensComputedOneByOne; ++n) {
            SCOPED_TRACE(n);
            KVCache cache = start;
            std::vector<float> rows(size_t(n) * vocab);
            model.forward(batch.data(), n, cache, rows.data(), engine->pool(), n);
            EXPECT_EQ(cache.length, start.length + n);
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), steps.begin())) << "rows differ from the single steps'";
            // The last rows alone, as the prompt's pass asks for one.
            std::vector<float> last(vocab);
            KVCache again = start;
            model.forward(batch.data(), n, again, last.data(), engine->pool());
            EXPECT_TRUE(std::equal(last.begin(), last.end(), steps.begin() + size_t(n - 1) * vocab));
        }
    }
    kernels::setLevel(original);
}

// A session looks guesses up in its instructions and everything said so
// far, over several messages; its replies stay those of one token a pass.
TEST_P(GreedyWithDrafts, SessionRepliesAreTheSameOverAConversation)
{
    const DraftModel variant = GetParam();
    test::ScopedTempDir dir;
    auto shape = test::tinyShape();
    shape.groupSize = variant.groupSize;
    shape.headDim = variant.headDim;
    shape.seed = variant.seed;
    test::writeTinyModel(dir.path(), shape);
    auto engine = LlamaEngine::load(dir.path().toStdString());
    const auto conversation = [&](int draftTokens) {
        GenerationOptions options;
        options.maxTokens = 24;
        options.sampling.temperature = 0;
        options.draftTokens = draftTokens;
        EngineSession session(engine, "Answer with \"type\" and \"title\".", options);
        std::vector<std::string> replies;
        for (const char* message : {"lunch with Sam", "and dinner with Sam", "dinner"})
            replies.push_back(session.respond(message));
        return replies;
    };
    const auto plain = conversation(0);
    EXPECT_EQ(conversation(4), plain);
    EXPECT_EQ(conversation(7), plain);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GreedyWithDrafts,
                         ::testing::Values(DraftModel{"groups_of_32", 32, 16, 23},
                                           // Single tokens take the one-region step where the processor allows it.
                                           DraftModel{"groups_of_64_wide_heads", 64, 64, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
