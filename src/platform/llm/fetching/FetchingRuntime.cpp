/*
 * Turns a repository id into a loaded model: the id is checked, its folder is filled from the hub
 * if the marker file is absent, and the engine loader reads that folder. The loader lives in one
 * process-wide slot, so it serves each instance and must be registered before a load reaches its
 * last step. Hub errors are rethrown as LLMRuntimeError.
 */
#include "platform/llm/fetching/FetchingRuntime.h"

#include "foundation/AppPaths.h"
#include "platform/hub/HubPaths.h"
#include "platform/hub/ModelHubClient.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace kestrin::llm {
namespace {

QMutex g_mutex;
FetchingRuntime::EngineLoader& loaderSlot()
{
    // Built on first use, so registration works even during static initialization. Access it only
    // with g_mutex held.
    static FetchingRuntime::EngineLoader loader;
    return loader;
}

} // namespace

void FetchingRuntime::setEngineLoader(EngineLoader loader)
{
    QMutexLocker lock(&g_mutex);
    loaderSlot() = std::move(loader);
}

QString FetchingRuntime::modelFolder(const QString& repositoryId)
{
    // Plain joining with no check of the id, which loadContainer validates first.
    return AppPaths::caches() + QStringLiteral("/models/") + repositoryId;
}

void FetchingRuntime::setCacheLimit(qint64 bytes)
{
    m_cacheLimit = bytes;
}

qint64 FetchingRuntime::cacheLimit() const
{
    return m_cacheLimit;
}

std::shared_ptr<ModelContainer> FetchingRuntime::loadContainer(const QString& repositoryId, const QString& revision,
                                                               const ProgressHandler& progress)
{
    // The id becomes a path below the cache folder.
    if (!hub::isValidRepositoryId(repositoryId))
        throw LLMRuntimeError(QStringLiteral("Invalid model repository id: %1").arg(repositoryId));
    const QString folder = modelFolder(repositoryId);

    hub::SnapshotOptions options;
    options.markerFiles = QStringList{QStringLiteral("config.json")};
    if (progress) {
        options.progress = [progress](const hub::DownloadProgress& p) {
            progress(LoadProgress{p.completedBytes, p.totalBytes});
        };
    }
    // "config.json" is put in place last, so its presence means an earlier
    // fetch completed: the model then loads without asking the hub, offline too.
    try {
        if (!QFileInfo::exists(folder + QStringLiteral("/config.json")))
            hub::ModelHubClient().snapshot(repositoryId, revision.isEmpty() ? QStringLiteral("main") : revision, folder,
                                       options);
    } catch (const hub::ModelHubError& e) {
        throw LLMRuntimeError(e.description());
    }

    EngineLoader loader;
    {
        QMutexLocker lock(&g_mutex);
        // Copied out so the lock is not held during a long load; replacing the loader meanwhile
        // leaves this load on its own copy.
        loader = loaderSlot();
    }
    if (!loader)
        throw LLMRuntimeError(QStringLiteral("no language-model runtime is installed"));
    std::shared_ptr<ModelContainer> container = loader(folder);
    // A loader may also signal failure by returning null, so callers get either a container or an
    // exception.
    if (!container)
        throw LLMRuntimeError(QStringLiteral("The language model in %1 could not be loaded").arg(folder));
    return container;
}

void installFetchingRuntime()
{
    LLMRuntime::setDefaultRuntime(std::make_shared<FetchingRuntime>());
}

} // namespace kestrin::llm
