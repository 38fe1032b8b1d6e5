#pragma once

#include "platform/llm/LLMRuntime.h"

#include <QString>

#include <functional>
#include <atomic>
#include <memory>

namespace kestrin::llm {

// Loads a model by repository id and revision: missing files are fetched from
// the configured model hub into <Caches>/models/<repository id> ("config.json"
// arriving last, so its presence means a complete download), then the folder
// goes to the engine loader. With no engine registered, every load fails
// after the fetch with "no language-model runtime is installed".
class FetchingRuntime : public LLMRuntime {
public:
    using EngineLoader = std::function<std::shared_ptr<ModelContainer>(const QString& folder)>;

    // Registered by the inference engine at start; an empty loader removes it.
    static void setEngineLoader(EngineLoader loader);
    // <Caches>/models/<repository id>
    static QString modelFolder(const QString& repositoryId);

    void setCacheLimit(qint64 bytes) override;
    qint64 cacheLimit() const;
    std::shared_ptr<ModelContainer> loadContainer(const QString& repositoryId, const QString& revision,
                                                  const ProgressHandler& progress) override;

private:
    std::atomic<qint64> m_cacheLimit{0};
};

// Makes a FetchingRuntime the default runtime. Called once by the
// application at start.
void installFetchingRuntime();

} // namespace kestrin::llm
