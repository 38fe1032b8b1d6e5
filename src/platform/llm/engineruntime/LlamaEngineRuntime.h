#pragma once

#include "platform/llm/LLMRuntime.h"

namespace kestrin::llm {

// A runtime that loads already-downloaded models with the CPU engine from
// <modelsRoot>/<repository id> (by default <Caches>/models), without fetching.
class LocalEngineRuntime : public LLMRuntime {
public:
    explicit LocalEngineRuntime(QString modelsRoot = {});

    void setCacheLimit(qint64 bytes) override;
    std::shared_ptr<ModelContainer> loadContainer(const QString& repositoryId, const QString& revision,
                                                  const ProgressHandler& progress) override;

    QString folderFor(const QString& repositoryId) const;

private:
    QString m_root;
};

// The engine loader the fetching runtime calls once a repository's files are
// in their folder.
std::shared_ptr<ModelContainer> loadLlamaEngine(const QString& folder, const QString& repositoryId);

// Installs the CPU engine as the application's language-model runtime; the
// application calls it once at start.
void registerLlamaEngine();

} // namespace kestrin::llm
