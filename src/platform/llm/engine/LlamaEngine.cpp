/*
 * Turns a model folder into chat replies. Loading checks that tokenizer and model fit together and
 * collects the ids that end a reply. A session then copies the engine's cached system prompt into
 * a key/value cache of its own, and each message is tokenized, run through the model in chunks and
 * answered token by token, with or without drafts. The session's cache carries the conversation
 * from turn to turn, so only new tokens are computed. Sessions share the engine's system prompt
 * caches, which a mutex guards.
 */
#include "platform/llm/engine/LlamaEngine.h"

#include "platform/llm/engine/ChatTemplate.h"
#include "platform/llm/engine/PromptLookup.h"
#include "platform/compute/EngineError.h"
#include "platform/compute/Json.h"
#include "platform/compute/ThreadPool.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace kestrin::engine {

namespace {

// Accepts both forms of an end-of-sequence entry: 7 appends one id, [7, 9] appends two. Other
// kinds, such as null, append nothing, which lets the caller move on to its next source.
void addIds(const Json& value, std::vector<int>& out)
{
    if (value.isNumber())
        out.push_back(int(value.integer()));
    else if (value.isArray())
        for (const Json& v : value.array())
            out.push_back(int(v.integer()));
}

// Each entry holds a whole prompt's keys and values, so their number is bounded.
constexpr size_t kMaxCachedPrompts = 4;

} // namespace

std::shared_ptr<LlamaEngine> LlamaEngine::load(const std::string& folder, ThreadPool* pool)
{
    namespace fs = std::filesystem;
    const fs::path dir(folder);
    auto engine = std::shared_ptr<LlamaEngine>(new LlamaEngine);
    // The pool is not owned: one passed in by the caller has to outlive the engine.
    engine->m_pool = pool ? pool : &ThreadPool::shared();
    engine->m_model = LlamaModel::load(folder);
    const fs::path tokenizerPath = dir / "tokenizer.json";
    std::error_code ec;
    // With an error code passed, a path that cannot be examined counts as missing instead of
    // throwing a filesystem error.
    if (!fs::exists(tokenizerPath, ec))
        throw EngineError("the model folder " + folder + " has no tokenizer.json");
    engine->m_tokenizer = Tokenizer::fromFile(tokenizerPath.string());
    // Checked once here, because later code relies on it: respond() dereferences the id of the
    // end-of-turn token without testing it.
    for (const auto token : {chat::kBeginOfText, chat::kStartHeader, chat::kEndHeader, chat::kEndOfTurn})
        if (!engine->m_tokenizer.tokenId(token))
            throw EngineError(tokenizerPath.string() + " lacks the chat token " + std::string(token));
    // A tokenizer smaller than the vocabulary is accepted; a larger one could yield ids for which
    // the model has no embedding row.
    if (engine->m_tokenizer.size() > engine->m_model->config().vocabSize)
        throw EngineError(tokenizerPath.string() + " has more tokens than the model's vocabulary");

    std::vector<int> stops;
    const fs::path generationPath = dir / "generation_config.json";
    if (fs::exists(generationPath, ec)) {
        const Json gen = Json::parseFile(generationPath.string());
        if (const Json* eos = gen.find("eos_token_id"))
            addIds(*eos, stops);
    }
    // config.json is consulted only when the generation settings gave no id; the two lists are not
    // merged.
    if (stops.empty()) {
        const Json config = Json::parseFile((dir / "config.json").string());
        if (const Json* eos = config.find("eos_token_id"))
            addIds(*eos, stops);
    }
    // Chat end tokens stop a reply whatever the configuration lists. Those the tokenizer lacks are
    // skipped, and the duplicates this may add are removed below.
    for (const auto token : {chat::kEndOfTurn, chat::kEndOfMessage, chat::kEndOfText})
        if (auto id = engine->m_tokenizer.tokenId(token))
            stops.push_back(*id);
    // The order matters beyond removing duplicates: isStopToken() searches this list by bisection.
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    engine->m_stopTokens = stops;
    return engine;
}

bool LlamaEngine::isStopToken(int id) const
{
    return std::binary_search(m_stopTokens.begin(), m_stopTokens.end(), id);
}

std::shared_ptr<const KVCache> LlamaEngine::systemPromptCache(const std::string& instructions, int prefillStepSize)
{
    // Held during the computation too, so sessions starting together with the same instructions
    // compute them once. Callers with other instructions wait as well.
    std::lock_guard lock(m_cacheMutex);
    auto it = m_systemCaches.find(instructions);
    if (it != m_systemCaches.end())
        return it->second;
    const std::vector<int> tokens = m_tokenizer.encode(chat::systemPart(instructions));
    auto cache = std::make_shared<KVCache>(m_model->newCache());
    cache->reserve(int(tokens.size()));
    const int step = std::max(1, prefillStepSize);
    // With 1000 tokens and a step of 512, the passes take 512 and then 488. No logits are
    // requested, since nothing is sampled after the system part.
    for (size_t i = 0; i < tokens.size(); i += size_t(step)) {
        const int n = int(std::min(tokens.size() - i, size_t(step)));
        m_model->forward(tokens.data() + i, n, *cache, nullptr, *m_pool);
    }
    // A fifth distinct prompt empties the whole map before it is stored. Callers still holding an
    // older cache keep it alive through their shared pointer.
    if (m_systemCaches.size() >= kMaxCachedPrompts)
        m_systemCaches.clear();
    m_systemCaches[instructions] = cache;
    return cache;
}

LlamaEngine::Generation LlamaEngine::generate(KVCache& cache, const std::vector<int>& prompt, const GenerationOptions& options,
                                              const std::vector<int>& context) const
{
    Generation result;
    // Without a prompt token no pass would fill the logits, and the first sample would come from
    // zeros.
    if (prompt.empty())
        throw EngineError("nothing to generate from: the prompt is empty");
    const int vocab = m_model->config().vocabSize;
    const int maxTokens = std::max(0, options.maxTokens);
    // A drafting pass feeds the pending token plus its drafts, hence the minus one: the batch
    // stays within kTokensComputedOneByOne.
    const int maxDraft = std::clamp(options.draftTokens, 0, kTokensComputedOneByOne - 1);
    // Drafts occupy positions before it is known whether they stand, so they need room beyond the
    // reply itself.
    cache.reserve(cache.length + int(prompt.size()) + maxTokens + 1 + maxDraft);
    std::vector<float> logits(vocab);
    const int step = std::max(1, options.prefillStepSize);
    for (size_t i = 0; i < prompt.size(); i += size_t(step)) {
        const int n = int(std::min(prompt.size() - i, size_t(step)));
        // Only the logits after the prompt's final token are sampled from, so earlier chunks skip
        // computing them.
        const bool last = i + size_t(n) == prompt.size();
        m_model->forward(prompt.data() + i, n, cache, last ? logits.data() : nullptr, *m_pool);
    }
    const uint64_t seed = options.seed ? *options.seed : std::random_device{}();
    Sampler sampler(options.sampling, seed);
    std::vector<int> history = prompt;
    // The sampler's history starts at this prompt, while the draft lookup also sees the earlier
    // conversation, where repeated text may be found.
    if (maxDraft > 0) {
        std::vector<int> seen = context;
        seen.insert(seen.end(), prompt.begin(), prompt.end());
        generateWithDrafts(cache, logits, sampler, history, seen, maxTokens, maxDraft, result);
        return result;
    }
    while (int(result.tokens.size()) < maxTokens) {
        const int token = sampler.sample(logits, history);
        if (isStopToken(token)) {
            result.stoppedByToken = true;
            break;
        }
        result.tokens.push_back(token);
        history.push_back(token);
        // Leaves before a pass whose logits nobody would read; the final token is therefore in the
        // reply but not in the cache.
        if (int(result.tokens.size()) == maxTokens)
            break;
        m_model->forward(&token, 1, cache, logits.data(), *m_pool);
    }
    return result;
}

// Speculative sampling with a deterministic guess: a drafted token x stands
// with probability p(x); the first one that does not is replaced by a draw
// from p without x, renormalized. Over both outcomes each token comes out
// with exactly probability p, so the reply's distribution is that of one
// token a pass. After the last standing draft the pass's next row gives one
// more token for free. The positions of drafts that fell are dropped from
// the cache, which then holds what a pass per token would have left.
void LlamaEngine::generateWithDrafts(KVCache& cache, std::vector<float>& logits, Sampler& sampler, std::vector<int>& history,
                                     std::vector<int>& seen, int maxTokens, int maxDraft, Generation& result) const
{
    const int vocab = m_model->config().vocabSize;
    const int maxPositions = m_model->config().maxPositions;
    std::vector<float> rows(size_t(maxDraft + 1) * vocab);
    std::vector<int> batch;
    // The pending token is chosen but neither in the reply nor in the cache yet. A limit of zero
    // gives -1, which skips the loop.
    int pending = maxTokens > 0 ? sampler.sample(logits, history) : -1;
    while (pending >= 0) {
        if (isStopToken(pending)) {
            result.stoppedByToken = true;
            return;
        }
        result.tokens.push_back(pending);
        history.push_back(pending);
        seen.push_back(pending);
        if (int(result.tokens.size()) == maxTokens)
            return;
        // Drafts may not exceed the tokens still wanted or the positions left after the pending
        // token. With a limit of 10 and 8 tokens in the reply, at most 2 are requested.
        const int room = std::min({maxDraft, maxTokens - int(result.tokens.size()), maxPositions - cache.length - 1});
        const std::vector<int> drafts = lookupDraft(seen, room);
        ++result.passes;
        if (drafts.empty()) {
            m_model->forward(&pending, 1, cache, logits.data(), *m_pool);
            pending = sampler.sample(logits, history);
            continue;
        }
        batch.assign(1, pending);
        batch.insert(batch.end(), drafts.begin(), drafts.end());
        const int base = cache.length;
        const int n = int(batch.size());
        // Asks for logits at all n positions: row i follows batch[i], so it judges drafts[i], and
        // the last row has no draft to judge.
        m_model->forward(batch.data(), n, cache, rows.data(), *m_pool, n);
        result.draftedTokens += int(drafts.size());
        int kept = 0; // drafts that entered the reply
        int next = -1;
        bool finished = false;
        for (int i = 0; i < n; ++i) {
            std::vector<float> row(rows.begin() + size_t(i) * vocab, rows.begin() + size_t(i + 1) * vocab);
            // Uses the history including the drafts accepted so far, as if the tokens had been
            // sampled singly; appending them later would change the distribution.
            const std::vector<double> p = sampler.distribution(row, history);
            if (i == n - 1) {
                next = sampler.draw(p);
                break;
            }
            const int draft = drafts[size_t(i)];
            if (!sampler.acceptDraft(p, draft)) {
                next = sampler.drawWithout(p, draft);
                break;
            }
            ++result.acceptedDrafts;
            // An accepted stop token counts as an accepted draft but enters neither the reply nor
            // the kept positions.
            if (isStopToken(draft)) {
                result.stoppedByToken = true;
                finished = true;
                break;
            }
            result.tokens.push_back(draft);
            history.push_back(draft);
            seen.push_back(draft);
            ++kept;
            if (int(result.tokens.size()) == maxTokens) {
                // A pass per token never feeds the reply's last token.
                --kept;
                finished = true;
                break;
            }
        }
        // Keeps the pending token and the drafts that stood. From base 100 with three drafts the
        // pass reaches 104; if only the first stands, the length returns to 102, and the
        // replacement is fed by the next pass.
        cache.truncate(base + 1 + kept);
        if (finished)
            return;
        pending = next;
    }
}

EngineSession::EngineSession(std::shared_ptr<LlamaEngine> engine, std::string instructions, GenerationOptions options)
    : m_engine(std::move(engine)), m_instructions(std::move(instructions)), m_options(options)
{
}

std::string EngineSession::respond(const std::string& message)
{
    std::vector<int> prompt;
    if (m_cache) {
        // The reply's stop token never entered the cache: close the turn.
        prompt.push_back(*m_engine->tokenizer().tokenId(chat::kEndOfTurn));
    }
    // Only the new message is encoded; earlier turns are already in the cache.
    const std::vector<int> user = m_engine->tokenizer().encode(chat::userPart(message));
    prompt.insert(prompt.end(), user.begin(), user.end());
    if (!m_cache) {
        // A private copy of the shared system prompt, with room for the whole
        // exchange: nothing this session adds is seen by any other.
        const auto shared = m_engine->systemPromptCache(m_instructions, m_options.prefillStepSize);
        m_cache.emplace(KVCache::copyWithRoom(*shared, shared->length + int(prompt.size()) + std::max(0, m_options.maxTokens) + 1
                                                       + std::max(0, m_options.draftTokens)));
    }
    // The lookup text starts with the system part, matching what the copied cache holds.
    if (m_seen.empty() && m_options.draftTokens > 0)
        m_seen = m_engine->tokenizer().encode(chat::systemPart(m_instructions));
    m_promptTokens = int(prompt.size());
    const auto generation = m_engine->generate(*m_cache, prompt, m_options, m_seen);
    m_lastReply = generation.tokens;
    // Extended after the call because generate() appends the prompt to its own copy of the
    // context; doing it earlier would put the prompt there twice.
    if (m_options.draftTokens > 0) {
        m_seen.insert(m_seen.end(), prompt.begin(), prompt.end());
        m_seen.insert(m_seen.end(), generation.tokens.begin(), generation.tokens.end());
    }
    return m_engine->tokenizer().decode(generation.tokens, true);
}

} // namespace kestrin::engine
