#pragma once

#include "foundation/KestrinError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin::llm {

// A failure of the runtime: loading, fetching or generating. description()
// is the readable text shown to the user and stored in the model's state.
class LLMRuntimeError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// How a reply is generated.
struct GenerateParameters {
    int maxTokens = 512;
    float temperature = 0.6f;
    float topP = 1.0f;
    std::optional<float> repetitionPenalty;   // none: no penalty
    int repetitionContextSize = 20;
    std::optional<int> maxKVSize;              // none: no limit on the key-value cache
    std::optional<int> kvBits;                 // none: no cache quantization
    int kvGroupSize = 64;
    int quantizedKVStart = 0;
    int prefillStepSize = 512;
    std::optional<quint64> seed;               // none: a random seed

    bool operator==(const GenerateParameters&) const = default;
};

// Progress of fetching a model's files: bytes done over bytes total.
struct LoadProgress {
    qint64 completedBytes = 0;
    qint64 totalBytes = 0;
    double fractionCompleted() const { return totalBytes > 0 ? double(completedBytes) / double(totalBytes) : 0.0; }
};
using ProgressHandler = std::function<void(const LoadProgress&)>;

// One conversation: instructions (the system message) and parameters fixed at
// creation; each respond() sends one user message and returns the whole reply.
// Blocking; call it on a worker thread. Throws LLMRuntimeError.
class ChatSession {
public:
    virtual ~ChatSession() = default;
    virtual QString respond(const QString& message) = 0;
};

// A loaded model. Shared: a session keeps its container alive, so dropping the
// owner's reference (an idle unload, system sleep) never frees a model that a
// running extraction still uses.
class ModelContainer : public std::enable_shared_from_this<ModelContainer> {
public:
    virtual ~ModelContainer() = default;
    virtual QString repositoryId() const = 0;
    virtual std::unique_ptr<ChatSession> makeSession(const QString& instructions, const GenerateParameters& parameters) = 0;
};

// The runtime: loads model containers by repository id and revision, fetching
// missing files into <Caches>/models/<repository id>. Blocking calls; run them
// on a worker thread. Throws LLMRuntimeError.
class LLMRuntime {
public:
    virtual ~LLMRuntime() = default;
    // A process-wide cap on the runtime's buffer cache, in bytes.
    virtual void setCacheLimit(qint64 bytes) = 0;
    virtual std::shared_ptr<ModelContainer> loadContainer(const QString& repositoryId, const QString& revision,
                                                          const ProgressHandler& progress) = 0;

    // The runtime the application uses. Until an engine registers itself it
    // is one whose every load fails with "no language-model runtime is installed".
    static std::shared_ptr<LLMRuntime> defaultRuntime();
    static void setDefaultRuntime(std::shared_ptr<LLMRuntime> runtime);
};

} // namespace kestrin::llm
