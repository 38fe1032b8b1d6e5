#pragma once

#include "platform/llm/LLMRuntime.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kestrin::llm {

// A runtime that answers from a script instead of a model. Replies are taken
// in order: first from the queue of the session's instructions, then from the
// common queue; with nothing scripted, respond() fails. Loads and responses
// can be failed on demand or held until released, and every load and request
// is recorded. Thread-safe: the code under test calls it on worker threads.
class ScriptedLLMRuntime : public LLMRuntime {
public:
    struct Load {
        QString repositoryId;
        QString revision;
    };
    struct Request {
        QString instructions;
        GenerateParameters parameters;
        QString message;
    };

    ScriptedLLMRuntime();
    ~ScriptedLLMRuntime() override;

    // Script. An empty `instructions` means the common queue.
    void queueReply(const QString& reply, const QString& instructions = {});
    void queueFailure(const QString& description, const QString& instructions = {});
    // The next load fails with `description` (once).
    void failNextLoad(const QString& description);
    // Progress reported, in order, by every load before it finishes.
    void setLoadProgress(const QList<LoadProgress>& steps);

    // While held, loads (responses) wait inside the runtime until released.
    void holdLoads(bool hold);
    void holdResponses(bool hold);

    // What happened.
    QList<Load> loads() const;
    QList<Request> requests() const;
    std::optional<qint64> cacheLimit() const;
    int waitingLoads() const;
    int waitingResponses() const;
    // Containers not yet freed, across every runtime of the process.
    static int liveContainers();

    // LLMRuntime
    void setCacheLimit(qint64 bytes) override;
    std::shared_ptr<ModelContainer> loadContainer(const QString& repositoryId, const QString& revision,
                                                  const ProgressHandler& progress) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kestrin::llm
