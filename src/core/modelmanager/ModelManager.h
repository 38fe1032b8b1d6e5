#pragma once

#include "foundation/KestrinError.h"
#include "core/modelmanager/ModelStates.h"
#include "core/modelmanager/STTEngine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrin {

// A failure of the manager's own file work (creating or removing a folder).
class ModelManagerError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// Knows the chosen speech engine and Whisper variant, where the speech and
// language models live, whether each is on disk, and in which state each
// model is; downloads and deletes them. Used on the main thread only.
//
// Every assignment of a property emits objectWillChange() before the value is
// stored and the property's own signal after, whether or not the value
// differs. Progress reported by a download on another thread is handed to the
// main thread before it is published.
class ModelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrin::STTEngine selectedSTTEngine READ selectedSTTEngine WRITE setSelectedSTTEngine NOTIFY selectedSTTEngineChanged)
    Q_PROPERTY(double whisperDownloadProgress READ whisperDownloadProgress NOTIFY whisperDownloadProgressChanged)
    Q_PROPERTY(kestrin::DownloadState whisperDownloadState READ whisperDownloadState NOTIFY whisperDownloadStateChanged)
    Q_PROPERTY(std::optional<QString> downloadingWhisperModelId READ downloadingWhisperModelId NOTIFY downloadingWhisperModelIdChanged)
    Q_PROPERTY(double llmDownloadProgress READ llmDownloadProgress NOTIFY llmDownloadProgressChanged)
    Q_PROPERTY(kestrin::DownloadState llmDownloadState READ llmDownloadState NOTIFY llmDownloadStateChanged)
    Q_PROPERTY(kestrin::ModelLifecycleState whisperState READ whisperState WRITE setWhisperState NOTIFY whisperStateChanged)
    Q_PROPERTY(kestrin::ModelLifecycleState llmState READ llmState WRITE setLlmState NOTIFY llmStateChanged)
    Q_PROPERTY(QString selectedWhisperModel READ selectedWhisperModel WRITE setSelectedWhisperModel NOTIFY selectedWhisperModelChanged)
    Q_PROPERTY(bool sttReady READ sttReady)

public:
    using STTEngine = kestrin::STTEngine;
    using DownloadState = kestrin::DownloadState;
    using ModelLifecycleState = kestrin::ModelLifecycleState;

    static QList<WhisperModelInfo> whisperModels();
    static inline const QString defaultWhisperModel = QStringLiteral("openai_whisper-base");
    static inline const QString whisperModelKey = QStringLiteral("whisperModel");
    static inline const QString sttEngineKey = QStringLiteral("sttEngine");
    // The language model's repository id; its files lie in llmCacheDirectory().
    static inline const QString llmModelId = QStringLiteral("mlx-community/Llama-3.2-3B-Instruct-4bit");

    // <Application Support>/Kestrin/Models
    static QString modelsBaseDirectory();
    // modelsBaseDirectory()/whisper: the download base of the Whisper engine
    // and the models folder in which the recognizer looks.
    static QString whisperModelsDirectory();
    // <Caches>/models/mlx-community/Llama-3.2-3B-Instruct-4bit
    static QString llmCacheDirectory();

    // Builds the state from the user's settings and the disk; creates and
    // loads nothing.
    explicit ModelManager(QObject* parent = nullptr);
    ~ModelManager() override;

    STTEngine selectedSTTEngine() const { return m_selectedSTTEngine; }
    void setSelectedSTTEngine(STTEngine engine);
    QString selectedWhisperModel() const { return m_selectedWhisperModel; }
    void setSelectedWhisperModel(const QString& name);
    double whisperDownloadProgress() const { return m_whisperDownloadProgress; }
    DownloadState whisperDownloadState() const { return m_whisperDownloadState; }
    std::optional<QString> downloadingWhisperModelId() const { return m_downloadingWhisperModelId; }
    double llmDownloadProgress() const { return m_llmDownloadProgress; }
    DownloadState llmDownloadState() const { return m_llmDownloadState; }
    ModelLifecycleState whisperState() const { return m_whisperState; }
    void setWhisperState(const ModelLifecycleState& state);
    ModelLifecycleState llmState() const { return m_llmState; }
    void setLlmState(const ModelLifecycleState& state);

    // apple: always; a Whisper engine: only when its model is ready.
    bool sttReady() const;

    // A usable copy of the variant on disk (application resources count).
    bool isWhisperModelDownloaded(const QString& name) const;
    // "config.json" in llmCacheDirectory().
    bool isLLMModelDownloaded() const;

    // Downloads run from the main thread and report through the properties;
    // a failure is stored in both states and thrown.
    QCoro::Task<void> downloadWhisperModel(QString name);
    QCoro::Task<void> downloadLLMModel();
    // Removes a downloaded model; a failed removal throws and changes nothing.
    void deleteWhisperModel(const QString& name);
    void deleteLLMModel();
    void resetDownloadState();
    void resetLLMDownloadState();

signals:
    void objectWillChange();
    void selectedSTTEngineChanged(kestrin::STTEngine engine);
    void selectedWhisperModelChanged(const QString& name);
    void whisperDownloadProgressChanged(double progress);
    void whisperDownloadStateChanged(const kestrin::DownloadState& state);
    void downloadingWhisperModelIdChanged(const std::optional<QString>& id);
    void llmDownloadProgressChanged(double progress);
    void llmDownloadStateChanged(const kestrin::DownloadState& state);
    void whisperStateChanged(const kestrin::ModelLifecycleState& state);
    void llmStateChanged(const kestrin::ModelLifecycleState& state);
    // A Whisper variant or the language model has just been downloaded.
    void whisperModelDownloaded();
    void llmModelDownloaded();

protected:
    // Applies, on the main thread, a progress report of the download numbered
    // `serial` (downloads are numbered from 1 in the order they start).
    void applyWhisperProgress(quint64 serial, double fraction);
    void applyLLMProgress(quint64 serial, double fraction);

private:
    void setWhisperDownloadProgress(double progress);
    void setWhisperDownloadState(const DownloadState& state);
    void setDownloadingWhisperModelId(const std::optional<QString>& id);
    void setLlmDownloadProgress(double progress);
    void setLlmDownloadState(const DownloadState& state);

    QCoro::Task<void> startWhisperDownload(const QString& name, quint64 serial);
    QCoro::Task<void> startLLMDownload(quint64 serial);

    STTEngine m_selectedSTTEngine = STTEngine::apple;
    double m_whisperDownloadProgress = 0.0;
    DownloadState m_whisperDownloadState;
    std::optional<QString> m_downloadingWhisperModelId;
    double m_llmDownloadProgress = 0.0;
    DownloadState m_llmDownloadState;
    ModelLifecycleState m_whisperState;
    ModelLifecycleState m_llmState;
    QString m_selectedWhisperModel = defaultWhisperModel;

    quint64 m_whisperDownloadSerial = 0;
    quint64 m_llmDownloadSerial = 0;
};

} // namespace kestrin
