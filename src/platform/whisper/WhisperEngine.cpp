/*
 * Hands out engines through one process-wide loader slot guarded by a mutex: registering a loader
 * fills it, resetting stores an empty function, and creation calls whatever it holds.
 */
#include "platform/whisper/WhisperEngine.h"

#include <QMutex>
#include <QMutexLocker>

namespace kestrin::whisper {
namespace {

QMutex g_mutex;
EngineLoader& loaderSlot()
{
    static EngineLoader loader;
    return loader;
}

} // namespace

std::shared_ptr<WhisperEngine> WhisperEngines::create(const EngineConfig& config)
{
    EngineLoader loader;
    {
        // The loader is copied out under the lock and called after it, so a slow model load does
        // not hold up a thread that swaps the loader.
        QMutexLocker lock(&g_mutex);
        loader = loaderSlot();
    }
    if (!loader)
        throw WhisperError(QStringLiteral("no Whisper runtime is installed"));
    std::shared_ptr<WhisperEngine> engine = loader(config);
    if (!engine)
        throw WhisperError(QStringLiteral("The Whisper model could not be loaded from %1").arg(config.modelFolder));
    return engine;
}

void WhisperEngines::setEngineLoader(EngineLoader loader)
{
    QMutexLocker lock(&g_mutex);
    loaderSlot() = std::move(loader);
}

void WhisperEngines::resetEngineLoader()
{
    setEngineLoader({});
}

} // namespace kestrin::whisper
