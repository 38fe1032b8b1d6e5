#pragma once

#include "core/models/STTBackend.h"
#include "core/models/TranscriptionTimeLimit.h"
#include "core/whisper/SpeechRecognizerError.h"
#include "platform/whisper/WhisperEngine.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrin {

// The speech-to-text backend for Whisper models: loads one downloaded
// variant into the engine and transcribes recordings with it. It also knows
// where a variant's files lie and when a folder holds a usable variant.
//
// Loads and transcriptions run on the thread pool; state changes happen on
// the caller's thread. A transcription is given up after the time limit of
// every speech backend (TranscriptionTimeLimit); the engine cannot be
// interrupted, so it finishes on its own and its result is dropped. Callers never run two loads, or a load and an unload,
// at once.
class SpeechRecognizer : public STTBackend {
public:
    class ModelState {
    public:
        enum class Case { notLoaded, loading, ready, error };

        static ModelState notLoaded() { return ModelState(Case::notLoaded); }
        static ModelState loading() { return ModelState(Case::loading); }
        static ModelState ready() { return ModelState(Case::ready); }
        static ModelState error(QString message) { return ModelState(Case::error, std::move(message)); }

        Case stateCase() const { return m_case; }
        // The error's text; empty for the other cases.
        QString message() const { return m_message; }
        bool operator==(const ModelState&) const = default;

    private:
        explicit ModelState(Case c, QString message = {})
            : m_case(c)
            , m_message(std::move(message))
        {
        }
        Case m_case;
        QString m_message;
    };

    SpeechRecognizer();
    ~SpeechRecognizer() override;

    bool isReady() const override;
    ModelState modelState() const { return m_modelState; }
    void setModelState(ModelState state) { m_modelState = std::move(state); }

    // Loads the variant `name` found below `modelsDir`; a variant already
    // ready is not loaded again. Throws SpeechRecognizerError::modelNotFound or
    // the engine's error.
    QCoro::Task<void> loadModel(QString name, QString modelsDir);
    void unloadModel();

    QCoro::Task<STTResult> transcribe(QString audioPath) override;
    QCoro::Task<STTResult> transcribe(QString audioPath, std::optional<QString> language);
    QCoro::Task<void> prepare() override;
    void teardown() override;

    // How long a transcription may run: `base` plus `perAudioSecond` for
    // every second of audio in the file.
    void setTimeLimit(std::chrono::milliseconds base, std::chrono::milliseconds perAudioSecond)
    {
        m_timeLimit.set(base, perAudioSecond);
    }
    std::chrono::milliseconds timeLimitFor(double audioSeconds) const { return m_timeLimit.forAudio(audioSeconds); }

    // The folder of a usable copy of the variant: first among the
    // application's resources, then in the download layout below
    // `modelsDir`. Only known variants are looked up. Looks at the disk on
    // every call.
    static std::optional<QString> resolveModelPath(const QString& model, const QString& modelsDir);
    static bool validateModelDirectory(const QString& path);

    // The decoding options of every transcription.
    static whisper::DecodingOptions decodingOptions(const std::optional<QString>& language);
    // How sure a result is, from its segments' average log-probabilities.
    static float confidence(const whisper::TranscriptionResult& result);

private:
    std::shared_ptr<whisper::WhisperEngine> m_pipe;
    std::optional<QString> m_currentModelName;
    ModelState m_modelState = ModelState::notLoaded();
    TranscriptionTimeLimit m_timeLimit;
};

} // namespace kestrin
