#pragma once

#include "platform/whisper/WhisperEngine.h"

#include <memory>

namespace kestrin::engine {
class WhisperModel;
struct WhisperDecodeOptions;
} // namespace kestrin::engine

namespace kestrin::whisper {

// A Whisper model loaded on the CPU engine. Transcriptions on one engine run
// one at a time; the loaded weights are shared with nothing else and freed
// with the last reference.
class CpuWhisperEngine : public WhisperEngine {
public:
    explicit CpuWhisperEngine(std::shared_ptr<const engine::WhisperModel> model);
    ~CpuWhisperEngine() override;

    // Loads the model of config.modelFolder; never downloads. Throws
    // WhisperError with a readable description when a file is missing or
    // malformed.
    static std::shared_ptr<CpuWhisperEngine> load(const EngineConfig& config);

    QList<TranscriptionResult> transcribe(const QString& audioPath, const DecodingOptions& options) override;

    const engine::WhisperModel& model() const { return *m_model; }

    // The engine's decoding options for the interface's options.
    static engine::WhisperDecodeOptions engineOptions(const DecodingOptions& options);

private:
    std::shared_ptr<const engine::WhisperModel> m_model;
    struct Private;
    std::unique_ptr<Private> d;
};

// Installs the CPU engine as the application's Whisper engine; the
// application calls it once at start.
void registerCpuWhisperEngine();

} // namespace kestrin::whisper
