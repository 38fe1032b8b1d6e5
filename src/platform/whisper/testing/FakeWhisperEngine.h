#pragma once

#include "platform/whisper/WhisperEngine.h"

#include <QMutex>

#include <memory>
#include <optional>

namespace kestrin::whisper::testing {

// What the fake engines do, shared by every engine the fake loader creates.
// Thread-safe: engines are created and used on worker threads.
class FakeWhisperRuntime {
public:
    // Registers the fake loader with WhisperEngines; uninstall() (or the
    // destructor) puts back the state with no engine installed.
    FakeWhisperRuntime();
    ~FakeWhisperRuntime();

    void setResults(QList<TranscriptionResult> results);
    // The next loads (or transcriptions) fail with this text until cleared.
    void setLoadFailure(std::optional<QString> description);
    void setTranscribeFailure(std::optional<QString> description);

    int loadCount() const;
    QList<EngineConfig> loadConfigs() const;
    int transcribeCount() const;
    QList<std::pair<QString, DecodingOptions>> transcriptions() const;

    // Shared with the engines the loader created; opaque to tests.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kestrin::whisper::testing
