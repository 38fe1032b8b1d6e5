#include "platform/llm/engineruntime/LlamaEngineRuntime.h"

#include "core/foundation/AppPaths.h"
#include "platform/llm/engineruntime/EngineModelContainer.h"

#include <QDir>
#include <QFileInfo>

namespace kestrin::llm {

LocalEngineRuntime::LocalEngineRuntime(QString modelsRoot) : m_root(std::move(modelsRoot)) {}

void LocalEngineRuntime::setCacheLimit(qint64)
{
    // The engine keeps no buffer cache: weights are mapped, buffers are per request.
}

QString LocalEngineRuntime::folderFor(const QString& repositoryId) const
{
    const QString root = m_root.isEmpty() ? QDir(AppPaths::caches()).filePath(QStringLiteral("models")) : m_root;
    return QDir(root).filePath(repositoryId);
}

std::shared_ptr<ModelContainer> LocalEngineRuntime::loadContainer(const QString& repositoryId, const QString&, const ProgressHandler& progress)
{
    // A repository id is "owner/name": nothing in it may leave the models folder.
    const QStringList parts = repositoryId.split(u'/');
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            throw LLMRuntimeError(QStringLiteral("\"%1\" is not a valid model repository id").arg(repositoryId));
    const QString folder = folderFor(repositoryId);
    if (!QFileInfo(folder).isDir())
        throw LLMRuntimeError(QStringLiteral("The language model %1 is not downloaded (no folder %2)").arg(repositoryId, folder));
    auto container = loadLlamaEngine(folder, repositoryId);
    if (progress)
        progress(LoadProgress{1, 1});
    return container;
}

std::shared_ptr<ModelContainer> loadLlamaEngine(const QString& folder, const QString& repositoryId)
{
    return loadEngineContainer(folder, repositoryId);
}

void registerLlamaEngine()
{
    LLMRuntime::setDefaultRuntime(std::make_shared<LocalEngineRuntime>());
}

} // namespace kestrin::llm
