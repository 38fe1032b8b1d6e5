#include "core/recording/AudioRecorder.h"

#include "foundation/Logging.h"
#include "core/recording/AudioRecorderError.h"
#include "platform/audio/PrivateRuntimeDirectory.h"
#include "platform/permissions/PermissionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using kestrin::Permission;
using kestrin::PermissionState;

AudioRecorder::AudioRecorder(kestrin::PermissionStore& permissions, EngineFactory makeEngine)
    : m_permissions(permissions)
    , m_makeEngine(makeEngine ? std::move(makeEngine) : EngineFactory(&kestrin::makeDefaultAudioInputEngine))
{
}

AudioRecorder::AudioRecorder()
    : AudioRecorder(kestrin::PermissionStore::instance())
{
}

AudioRecorder::~AudioRecorder()
{
    // The engine goes first so that no buffer arrives for a file that is gone.
    if (m_audioEngine) {
        m_audioEngine->stop();
        m_audioEngine->removeTap();
    }
    if (m_audioFile)
        m_audioFile->close();
    m_audioFile.reset();
    cleanupTempFile();
}

int AudioRecorder::removeLeftoverRecordings()
{
    QString folder;
    try {
        folder = kestrin::privateRuntimeDirectory();
    } catch (const std::exception&) {
        return 0; // no folder, nothing left in it
    }
    static const QRegularExpression name(QStringLiteral(R"(^hlv-recording-([1-9][0-9]{0,9})\.wav$)"));
    const qint64 own = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList entries = QDir(folder).entryList({QStringLiteral("hlv-recording-*.wav")}, QDir::Files | QDir::System);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (!ok || pid == own || pid > std::numeric_limits<pid_t>::max())
            continue;
        // Only a process that is certainly gone: a live one (or one this user
        // may not signal) may still be writing its file.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QByteArray native = QFile::encodeName(folder + u'/' + entry);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        if (::unlink(native.constData()) == 0)
            ++removed;
    }
    return removed;
}

QString AudioRecorder::recordingPath()
{
    return kestrin::privateRuntimeDirectory() + QStringLiteral("/hlv-recording-")
        + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".wav");
}

QUrl AudioRecorder::startRecording()
{
    if (m_isRecording)
        throw AudioRecorderError::alreadyRecording();

    if (m_audioEngine) {
        m_audioEngine->stop();
        m_audioEngine->removeTap();
    }
    m_audioEngine = m_makeEngine();

    // Linux does not guard the microphone itself: Kestrin's own grant does.
    // A granted microphone the sound server does not offer (none plugged in,
    // or only the speakers' monitor) is a different matter, and is said so:
    // asking for the permission again would not help.
    const kestrin::AudioInputFormat format = m_audioEngine->inputFormat();
    if (m_permissions.state(Permission::microphone) != PermissionState::granted)
        throw AudioRecorderError::noMicrophoneAccess();
    if (format.sampleRate <= 0 || format.channelCount <= 0)
        throw AudioRecorderError::noMicrophoneFound();

    const QString path = recordingPath();
    auto file = std::make_unique<kestrin::WavWriter>();
    file->open(path, format.sampleRate, format.channelCount);

    m_audioFile = std::move(file);
    m_recordingURL = QUrl::fromLocalFile(path);
    m_writeError.reset();

    m_audioEngine->installTap([this](QByteArrayView pcm) { writeBuffer(pcm); });
    try {
        m_audioEngine->start();
    } catch (...) {
        // The file stays, remembered, for cleanupTempFile(); only its handle goes.
        m_audioEngine->removeTap();
        m_audioFile->close();
        m_audioFile.reset();
        throw;
    }

    m_isRecording = true;
    return *m_recordingURL;
}

void AudioRecorder::writeBuffer(QByteArrayView pcm)
{
    if (!m_audioFile)
        return;
    if (!m_audioFile->write(pcm.data(), pcm.size()) && !m_writeError) {
        // One line per recording: a full disk would otherwise repeat it per buffer.
        m_writeError = m_audioFile->errorString();
        kestrin::printLine(QStringLiteral("Failed to write recording: ") + *m_writeError);
    }
}

std::optional<QUrl> AudioRecorder::stopRecording()
{
    if (!m_isRecording)
        return std::nullopt;

    m_audioEngine->stop();
    m_audioEngine->removeTap();

    bool headerWritten = true;
    if (m_audioFile) {
        headerWritten = m_audioFile->close();
        if (!headerWritten) {
            // Without its sizes the file reads as empty: better dropped than handed on.
            if (!m_writeError)
                m_writeError = m_audioFile->errorString();
            kestrin::printLine(QStringLiteral("Failed to write recording: ") + m_audioFile->errorString());
        }
        m_audioFile.reset();
    }
    m_isRecording = false;

    if (headerWritten && m_recordingURL) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(m_recordingURL->toLocalFile());
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_size > kestrin::WavWriter::kHeaderSize)
            return m_recordingURL;
    }
    cleanupTempFile();
    return std::nullopt;
}

void AudioRecorder::cleanupTempFile()
{
    if (!m_recordingURL)
        return;
    const QByteArray native = QFile::encodeName(m_recordingURL->toLocalFile());
    ::unlink(native.constData()); // already gone is fine
    m_recordingURL.reset();
}
