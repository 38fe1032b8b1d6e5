#pragma once

#include <QMetaType>
#include <QString>

namespace kestrin {

// The state of one model download as the settings window shows it.
class DownloadState {
public:
    enum class Case { idle, downloading, completed, error };

    static DownloadState idle() { return DownloadState(Case::idle); }
    static DownloadState downloading() { return DownloadState(Case::downloading); }
    static DownloadState completed() { return DownloadState(Case::completed); }
    static DownloadState error(QString message) { return DownloadState(Case::error, std::move(message)); }

    DownloadState() = default;
    Case stateCase() const { return m_case; }
    QString message() const { return m_message; } // the failure's description (error only)
    bool operator==(const DownloadState&) const = default;

private:
    explicit DownloadState(Case c, QString message = {})
        : m_case(c)
        , m_message(std::move(message))
    {
    }
    Case m_case = Case::idle;
    QString m_message;
};

// The state of one model: on disk or not, downloading, loading, usable.
class ModelLifecycleState {
public:
    enum class Case { notDownloaded, downloading, downloaded, loading, ready, error };

    static ModelLifecycleState notDownloaded() { return ModelLifecycleState(Case::notDownloaded); }
    static ModelLifecycleState downloading(double progress) { return ModelLifecycleState(Case::downloading, progress); }
    static ModelLifecycleState downloaded() { return ModelLifecycleState(Case::downloaded); }
    static ModelLifecycleState loading() { return ModelLifecycleState(Case::loading); }
    static ModelLifecycleState ready() { return ModelLifecycleState(Case::ready); }
    static ModelLifecycleState error(QString message) { return ModelLifecycleState(Case::error, 0.0, std::move(message)); }

    ModelLifecycleState() = default;
    Case stateCase() const { return m_case; }
    double progress() const { return m_progress; } // completed fraction (downloading only)
    QString message() const { return m_message; } // error only
    // The files are in place (downloaded, loading or loaded), so the model
    // can answer once it is loaded, also after an unload.
    bool isOnDisk() const { return m_case == Case::downloaded || m_case == Case::loading || m_case == Case::ready; }
    bool operator==(const ModelLifecycleState&) const = default;

private:
    explicit ModelLifecycleState(Case c, double progress = 0.0, QString message = {})
        : m_case(c)
        , m_progress(progress)
        , m_message(std::move(message))
    {
    }
    Case m_case = Case::notDownloaded;
    double m_progress = 0.0;
    QString m_message;
};

// One entry of the catalogue of downloadable Whisper models.
struct WhisperModelInfo {
    QString id;
    QString displayName;
    QString sizeDescription;
    QString description;

    bool operator==(const WhisperModelInfo&) const = default;
};

} // namespace kestrin

Q_DECLARE_METATYPE(kestrin::DownloadState)
Q_DECLARE_METATYPE(kestrin::ModelLifecycleState)
