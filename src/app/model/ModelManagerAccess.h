#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kestrin {

// What the application model needs of the model manager: the chosen speech
// engine and Whisper variant, whether each model is on disk, and the two
// lifecycle states that the model moves while it loads and unloads. The
// states are kept here; the disk checks and the choice can be overridden by
// the manager that backs it (and by tests).
class ModelManagerAccess : public QObject {
    Q_OBJECT
public:
    enum class STTEngine { apple, whisperBase, whisperTurbo };

    class ModelLifecycleState {
    public:
        enum class Case { notDownloaded, downloading, downloaded, loading, ready, error };

        ModelLifecycleState() = default;
        static ModelLifecycleState notDownloaded() { return ModelLifecycleState(Case::notDownloaded); }
        static ModelLifecycleState downloading(double progress) { return ModelLifecycleState(Case::downloading, {}, progress); }
        static ModelLifecycleState downloaded() { return ModelLifecycleState(Case::downloaded); }
        static ModelLifecycleState loading() { return ModelLifecycleState(Case::loading); }
        static ModelLifecycleState ready() { return ModelLifecycleState(Case::ready); }
        static ModelLifecycleState error(const QString& message) { return ModelLifecycleState(Case::error, message); }

        Case kind() const { return m_case; }
        QString message() const { return m_message; }
        double progress() const { return m_progress; }
        bool operator==(const ModelLifecycleState&) const = default;

    private:
        explicit ModelLifecycleState(Case c, QString message = {}, double progress = 0.0)
            : m_case(c), m_message(std::move(message)), m_progress(progress) {}
        Case m_case = Case::notDownloaded;
        QString m_message;
        double m_progress = 0.0;
    };

    static QString rawValue(STTEngine engine);
    static std::optional<STTEngine> engineFromRawValue(const QString& text);
    static bool isWhisper(STTEngine engine) { return engine != STTEngine::apple; }
    static std::optional<QString> whisperModelName(STTEngine engine);

    static inline const QString defaultWhisperModel = QStringLiteral("openai_whisper-base");

    explicit ModelManagerAccess(QObject* parent = nullptr);
    ~ModelManagerAccess() override;

    virtual STTEngine selectedSTTEngine() const { return m_engine; }
    // Every assignment counts, also of the engine already chosen: the change
    // is announced, the engine stored, a Whisper engine's variant selected,
    // and then selectedSTTEngineAssigned is emitted.
    virtual void setSelectedSTTEngine(STTEngine engine);
    virtual QString selectedWhisperModel() const { return m_whisperModel; }
    virtual void setSelectedWhisperModel(const QString& name);

    virtual QString whisperModelsDirectory() const;
    virtual bool isWhisperModelDownloaded(const QString& name) const;
    virtual bool isLLMModelDownloaded() const;

    ModelLifecycleState whisperState() const { return m_whisperState; }
    void setWhisperState(const ModelLifecycleState& state);
    ModelLifecycleState llmState() const { return m_llmState; }
    void setLLMState(const ModelLifecycleState& state);

    // The chosen engine can transcribe now.
    bool sttReady() const;

    // Reads the stored choice ("sttEngine", "whisperModel") and the disk.
    void restoreFromSettings();

signals:
    // Announced before each change of the manager's state.
    void objectWillChange();
    void selectedSTTEngineAssigned(kestrin::ModelManagerAccess::STTEngine engine);

private:
    STTEngine m_engine = STTEngine::apple;
    QString m_whisperModel = defaultWhisperModel;
    ModelLifecycleState m_whisperState;
    ModelLifecycleState m_llmState;
};

} // namespace kestrin
