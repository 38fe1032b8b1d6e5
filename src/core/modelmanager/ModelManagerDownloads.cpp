#include "core/modelmanager/ModelManager.h"

#include "foundation/KestrinError.h"
#include "core/whisper/SpeechRecognizer.h"
#include "platform/hub/BlockingTask.h"
#include "platform/llm/LLMRuntime.h"
#include "platform/whisper/WhisperEngine.h"
#include "platform/whisper/WhisperModelStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace kestrin {
namespace {

// Hands a report from the downloading thread to the main thread. The manager
// is held weakly: a report that arrives after it is gone is dropped.
template <typename Apply>
void postToMainThread(Apply apply)
{
    QObject* context = QCoreApplication::instance();
    if (!context)
        return;
    QMetaObject::invokeMethod(context, std::move(apply), Qt::QueuedConnection);
}

// Removes a model folder; a link in its place is removed itself, never the
// folder it points to.
void removeModelFolder(const QString& path)
{
    const QFileInfo info(path);
    bool removed = false;
    if (info.isSymLink() || !info.isDir())
        removed = QFile::remove(path);
    else
        removed = QDir(path).removeRecursively();
    if (!removed)
        throw ModelManagerError(QStringLiteral("Could not delete %1").arg(path));
}

} // namespace

void ModelManager::applyWhisperProgress(quint64 serial, double fraction)
{
    // A report that arrives after its download ended, or after another
    // download started, must not overwrite the newer state.
    if (serial != m_whisperDownloadSerial
        || m_whisperDownloadState.stateCase() != DownloadState::Case::downloading)
        return;
    setWhisperDownloadProgress(fraction);
    setWhisperState(ModelLifecycleState::downloading(fraction));
}

void ModelManager::applyLLMProgress(quint64 serial, double fraction)
{
    if (serial != m_llmDownloadSerial || m_llmDownloadState.stateCase() != DownloadState::Case::downloading)
        return;
    setLlmDownloadProgress(fraction);
    setLlmState(ModelLifecycleState::downloading(fraction));
}

QCoro::Task<void> ModelManager::startWhisperDownload(const QString& name, quint64 serial)
{
    // The variant becomes part of a path: only catalogue variants go on.
    if (!whisper::WhisperModelStore::isKnownVariant(name))
        throw whisper::WhisperError(QStringLiteral("Unknown Whisper model: %1").arg(name));
    const QString base = whisperModelsDirectory();
    if (!QDir().mkpath(base) || !QFileInfo(base).isDir())
        throw ModelManagerError(QStringLiteral("Could not create the folder %1").arg(base));

    QPointer<ModelManager> self(this);
    hub::ProgressCallback progress = [self, serial](const hub::DownloadProgress& report) {
        const double fraction = report.fractionCompleted();
        postToMainThread([self, serial, fraction] {
            if (self)
                self->applyWhisperProgress(serial, fraction);
        });
    };
    return runBlocking([name, base, progress] { whisper::WhisperModelStore::download(name, base, progress); });
}

QCoro::Task<void> ModelManager::downloadWhisperModel(QString name)
{
    const quint64 serial = ++m_whisperDownloadSerial;
    setDownloadingWhisperModelId(name);
    setWhisperDownloadState(DownloadState::downloading());
    setWhisperDownloadProgress(0.0);
    setWhisperState(ModelLifecycleState::downloading(0.0));
    // The download outlives the manager when the application quits while it
    // runs: nothing is recorded on a manager that is gone.
    const QPointer<ModelManager> self(this);
    try {
        co_await startWhisperDownload(name, serial);
    } catch (const std::exception& e) {
        if (!self)
            throw;
        const QString description = describeError(e);
        setWhisperDownloadState(DownloadState::error(description));
        setDownloadingWhisperModelId(std::nullopt);
        setWhisperState(ModelLifecycleState::error(description));
        throw;
    }
    if (!self)
        co_return;
    setWhisperDownloadState(DownloadState::completed());
    setWhisperDownloadProgress(1.0);
    setDownloadingWhisperModelId(std::nullopt);
    setWhisperState(ModelLifecycleState::downloaded());
    emit whisperModelDownloaded();
}

QCoro::Task<void> ModelManager::startLLMDownload(quint64 serial)
{
    QPointer<ModelManager> self(this);
    llm::ProgressHandler progress = [self, serial](const llm::LoadProgress& report) {
        const double fraction = report.fractionCompleted();
        postToMainThread([self, serial, fraction] {
            if (self)
                self->applyLLMProgress(serial, fraction);
        });
    };
    std::shared_ptr<llm::LLMRuntime> runtime = llm::LLMRuntime::defaultRuntime();
    // The runtime fetches the files on its way to loading the model; the
    // loaded model itself is dropped here and loaded again by its user.
    return runBlocking([runtime, progress] { runtime->loadContainer(llmModelId, QStringLiteral("main"), progress); });
}

QCoro::Task<void> ModelManager::downloadLLMModel()
{
    const quint64 serial = ++m_llmDownloadSerial;
    setLlmDownloadState(DownloadState::downloading());
    setLlmDownloadProgress(0.0);
    setLlmState(ModelLifecycleState::downloading(0.0));
    // The download outlives the manager when the application quits while it
    // runs: nothing is recorded on a manager that is gone.
    const QPointer<ModelManager> self(this);
    try {
        co_await startLLMDownload(serial);
    } catch (const std::exception& e) {
        if (!self)
            throw;
        const QString description = describeError(e);
        setLlmDownloadState(DownloadState::error(description));
        setLlmState(ModelLifecycleState::error(description));
        throw;
    }
    if (!self)
        co_return;
    setLlmDownloadState(DownloadState::completed());
    setLlmDownloadProgress(1.0);
    setLlmState(ModelLifecycleState::downloaded());
    emit llmModelDownloaded();
}

void ModelManager::deleteWhisperModel(const QString& name)
{
    const auto path = SpeechRecognizer::resolveModelPath(name, whisperModelsDirectory());
    if (!path)
        return;
    // A model shipped with the application is never deleted.
    if (const auto resources = whisper::WhisperModelStore::resourceFolder()) {
        const QString root = QDir::cleanPath(*resources);
        if (*path == root || path->startsWith(root + u'/'))
            return;
    }
    removeModelFolder(*path);
    // While another variant downloads, the download's state and the one
    // Whisper state carry its progress: resetting them would let a second
    // download start and drop the running one's reports.
    if (!m_downloadingWhisperModelId) {
        setWhisperDownloadState(DownloadState::idle());
        setWhisperDownloadProgress(0.0);
        // The state follows the chosen variant: deleting another one leaves it.
        if (name == m_selectedWhisperModel)
            setWhisperState(ModelLifecycleState::notDownloaded());
    }
    emit objectWillChange();
}

void ModelManager::deleteLLMModel()
{
    const QString path = llmCacheDirectory();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        removeModelFolder(path);
    setLlmDownloadState(DownloadState::idle());
    setLlmDownloadProgress(0.0);
    setLlmState(ModelLifecycleState::notDownloaded());
    emit objectWillChange();
}

void ModelManager::resetDownloadState()
{
    setWhisperDownloadState(DownloadState::idle());
    setWhisperDownloadProgress(0.0);
}

void ModelManager::resetLLMDownloadState()
{
    setLlmDownloadState(DownloadState::idle());
    setLlmDownloadProgress(0.0);
}

} // namespace kestrin
