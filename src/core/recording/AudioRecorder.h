#pragma once

#include "platform/audio/AudioInputEngine.h"
#include "platform/audio/WavWriter.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {
class PermissionStore;
}

// Records the microphone for one spoken command at a time into one temporary
// WAV file ("hlv-recording-<pid>.wav" in a folder only this user can enter),
// 16-bit PCM at the microphone's own rate and channel count. The recorder
// never asks for microphone permission: without the user's grant it behaves as
// if there were no input. Used from the main thread only.
class AudioRecorder {
public:
    using EngineFactory = std::function<std::unique_ptr<kestrin::AudioInputEngine>()>;

    // `makeEngine` gives the input for each recording; by default the
    // system's default audio input.
    explicit AudioRecorder(kestrin::PermissionStore& permissions, EngineFactory makeEngine = {});
    AudioRecorder();
    // Ends a recording still running and deletes the remembered file: once
    // the recorder is gone (Kestrin quits) nothing reads it any more.
    ~AudioRecorder();

    // Starts a recording and returns the file's location. Throws
    // AudioRecorderError, kestrin::AudioFileError when the file cannot be
    // created, or kestrin::AudioInputError when the input does not start.
    QUrl startRecording();

    // Ends the recording. The file's location when it holds audio (more than
    // its 44-byte header); otherwise the file is deleted and nothing returned.
    std::optional<QUrl> stopRecording();

    // Deletes the file of the last recording, if one is remembered.
    void cleanupTempFile();

    bool isRecording() const { return m_isRecording; }

    // The first write failure of the current or last recording, if any. Each
    // failure is also printed as "Failed to write recording: " and the reason.
    std::optional<QString> lastWriteError() const { return m_writeError; }

    // Where recordings of this process are written. Throws kestrin::AudioFileError
    // when no private folder can be made.
    static QString recordingPath();

    // Deletes the recordings that earlier runs left in that folder (a crash,
    // a kill): files named as this recorder names them whose process is
    // gone. Another running Kestrin's recording and anything else stay.
    // Returns how many were deleted.
    static int removeLeftoverRecordings();

private:
    void writeBuffer(QByteArrayView pcm);

    kestrin::PermissionStore& m_permissions;
    EngineFactory m_makeEngine;
    std::unique_ptr<kestrin::AudioInputEngine> m_audioEngine;
    std::unique_ptr<kestrin::WavWriter> m_audioFile;
    std::optional<QUrl> m_recordingURL;
    bool m_isRecording = false;
    std::optional<QString> m_writeError;
};
