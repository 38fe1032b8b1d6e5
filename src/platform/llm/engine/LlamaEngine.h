#pragma once

#include "platform/llm/engine/LlamaModel.h"
#include "platform/llm/engine/Sampler.h"
#include "platform/compute/Tokenizer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::engine {

class ThreadPool;

struct GenerationOptions {
    int maxTokens = 512;
    SamplingOptions sampling;
    int prefillStepSize = 512;
    std::optional<uint64_t> seed; // none: a random seed
    // Tokens guessed ahead by prompt lookup and checked in one forward pass
    // (at most kTokensComputedOneByOne - 1); 0 decodes one token a pass. The
    // reply's distribution is the same either way, and at temperature 0 the
    // reply itself.
    int draftTokens = 0;
};

// A loaded model folder: weights, tokenizer and stop tokens, plus the
// key-value caches of the system prompts seen so far, computed once and
// shared read-only by the sessions that start from them.
class LlamaEngine : public std::enable_shared_from_this<LlamaEngine> {
public:
    // Reads config.json, the safetensors weights, tokenizer.json and
    // generation_config.json of `folder`. Throws EngineError.
    static std::shared_ptr<LlamaEngine> load(const std::string& folder, ThreadPool* pool = nullptr);

    const LlamaModel& model() const { return *m_model; }
    const Tokenizer& tokenizer() const { return m_tokenizer; }
    const std::vector<int>& stopTokens() const { return m_stopTokens; }
    bool isStopToken(int id) const;
    ThreadPool& pool() const { return *m_pool; }

    // The cache after the system part of the chat for `instructions`.
    std::shared_ptr<const KVCache> systemPromptCache(const std::string& instructions, int prefillStepSize);

    struct Generation {
        std::vector<int> tokens; // the reply, without its stop token
        bool stoppedByToken = false;
        int passes = 0;         // forward passes after the prompt's
        int draftedTokens = 0;  // guesses checked
        int acceptedDrafts = 0; // guesses that stood
    };
    // Feeds `prompt` after the cache's content in chunks of prefillStepSize,
    // then generates until a stop token or maxTokens tokens. `context` is
    // what the cache already holds, where drafts are looked up with the
    // prompt and the reply.
    Generation generate(KVCache& cache, const std::vector<int>& prompt, const GenerationOptions& options,
                        const std::vector<int>& context = {}) const;

private:
    void generateWithDrafts(KVCache& cache, std::vector<float>& logits, Sampler& sampler, std::vector<int>& history,
                            std::vector<int>& seen, int maxTokens, int maxDraft, Generation& result) const;

    std::shared_ptr<LlamaModel> m_model;
    Tokenizer m_tokenizer;
    std::vector<int> m_stopTokens;
    ThreadPool* m_pool = nullptr;
    std::mutex m_cacheMutex;
    std::map<std::string, std::shared_ptr<const KVCache>> m_systemCaches;
};

// One conversation with fixed instructions: the first message starts from the
// cached system prompt; later messages continue the same conversation.
class EngineSession {
public:
    EngineSession(std::shared_ptr<LlamaEngine> engine, std::string instructions, GenerationOptions options);
    // The reply's bytes (UTF-8 unless the model stopped inside a character).
    std::string respond(const std::string& message);
    const std::vector<int>& lastReplyTokens() const { return m_lastReply; }
    int promptTokenCount() const { return m_promptTokens; }

private:
    std::shared_ptr<LlamaEngine> m_engine;
    std::string m_instructions;
    GenerationOptions m_options;
    std::optional<KVCache> m_cache;
    std::vector<int> m_seen; // the tokens in m_cache, where drafts are looked up
    std::vector<int> m_lastReply;
    int m_promptTokens = 0;
};

} // namespace kestrin::engine
