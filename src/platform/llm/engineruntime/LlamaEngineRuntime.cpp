#include "platform/llm/engineruntime/LlamaEngineRuntime.h"

#include "foundation/AppPaths.h"
#include "platform/llm/engineruntime/EngineModelContainer.h"
#include "platform/llm/fetching/FetchingRuntime.h"

#include <QDir>
#include <QFileInfo>

namespace kestrin::llm {

namespace {

// The repository id of a folder below <Caches>/models ("owner/name"); the
// folder's own name for a folder elsewhere.
QString repositoryIdFor(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    const QString root = QDir::cleanPath(QDir(AppPaths::caches()).filePath(QStringLiteral("models"))) + u'/';
    if (clean.startsWith(root))
        return clean.mid(root.size());
    return QFileInfo(clean).fileName();
}

} // namespace

std::shared_ptr<ModelContainer> loadLlamaEngine(const QString& folder)
{
    return loadEngineContainer(folder, repositoryIdFor(folder));
}

void registerLlamaEngine()
{
    FetchingRuntime::setEngineLoader(&loadLlamaEngine);
}

} // namespace kestrin::llm
