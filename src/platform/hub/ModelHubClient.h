#pragma once

#include "platform/hub/HttpSession.h"
#include "platform/hub/ModelHubError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrin::hub {

// One file of a repository as the hub lists it.
struct RepoFile {
    QString path;                 // relative to the repository root
    std::optional<qint64> size;   // bytes, when the listing gives it
    QString sha256;               // lower-case hex, only for files stored as large objects

    bool operator==(const RepoFile&) const = default;
};

// Bytes fetched so far over the bytes the whole download needs (files
// already in place count as done).
struct DownloadProgress {
    qint64 completedBytes = 0;
    qint64 totalBytes = 0;

    double fractionCompleted() const
    {
        return totalBytes > 0 ? double(completedBytes) / double(totalBytes) : 0.0;
    }
    bool operator==(const DownloadProgress&) const = default;
};
using ProgressCallback = std::function<void(const DownloadProgress&)>;

struct SnapshotOptions {
    // Glob patterns ("*.json", "model.safetensors"); empty takes every file.
    QStringList allowPatterns;
    // Files that tell a reader the folder is usable. They are held back and
    // renamed into place only after every other file arrived complete, so a
    // folder holding them is never a partial download.
    QStringList markerFiles;
    // Called on the downloading thread, never decreasing, ending at total.
    ProgressCallback progress;
};

// Client of a model hub that speaks the Hugging Face HTTP API. The endpoint
// is the "modelHubEndpoint" setting, the public hub by default.
//
// The blocking calls run on the calling thread (a worker thread: they spin a
// local event loop); the asynchronous ones run them on the thread pool.
class ModelHubClient {
public:
    static inline const QString endpointKey = QStringLiteral("modelHubEndpoint");
    static inline const QString defaultEndpoint = QStringLiteral("https://huggingface.co");

    // Uses the endpoint from the settings.
    ModelHubClient();
    explicit ModelHubClient(QString endpoint);

    QString endpoint() const { return m_endpoint; }
    // How slow a transfer may be before it fails as stalled.
    void setTransferLimits(TransferLimits limits) { m_limits = limits; }
    static QString configuredEndpoint();

    // Every file of the repository at the revision, with sizes and checksums
    // where the hub gives them. Throws ModelHubError.
    QList<RepoFile> listFiles(const QString& repositoryId, const QString& revision) const;

    // Makes `targetFolder` hold the repository's (selected) files: files
    // already there with the listed size are kept, the others fetched. A
    // broken earlier attempt is resumed where the server allows it. Returns
    // the folder. Throws ModelHubError; whatever arrived stays for the next
    // attempt, except a file sent longer than listed or one whose write
    // failed (a full disk), which is removed. Downloads into one folder
    // never overlap.
    QString snapshot(const QString& repositoryId, const QString& revision, const QString& targetFolder,
                     const SnapshotOptions& options = {}) const;

    QCoro::Task<QString> snapshotAsync(QString repositoryId, QString revision, QString targetFolder,
                                       SnapshotOptions options = {}) const;

    // The name a file is streamed to until it is complete and checked.
    static QString partialFileName(const QString& finalPath);

private:
    QString m_endpoint;
    TransferLimits m_limits;
};

} // namespace kestrin::hub
