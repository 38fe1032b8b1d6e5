#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

namespace kestrin::hub {
class Sha256;
}

namespace kestrin::hub {

// Blocking HTTP on the calling thread: each call spins a local event loop
// until its reply ends. Meant for worker threads; one session per thread.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();

    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray linkHeader;
    };
    // A GET whose (small) body is returned whole. Network failures throw;
    // HTTP error statuses are returned for the caller to word.
    Response get(const QUrl& url);

    struct FileTransfer {
        int status = 0;
        qint64 bodyBytes = 0;         // bytes written by this transfer
        qint64 rangeStart = -1;       // start of a 206 answer, -1 otherwise
        std::optional<qint64> totalLength; // whole length of the file when the server said so
    };
    // Streams a GET into `file` (opened for writing, positioned by the caller
    // through `resumeFrom`): a 206 answer appends at resumeFrom, a 200 answer
    // truncates and starts over. `hash` sees exactly the bytes written.
    // `onBytes` is told of every chunk written. Failures throw with
    // `displayName` in the text; the file keeps what arrived.
    FileTransfer download(const QUrl& url, QFile& file, qint64 resumeFrom, Sha256* hash,
                          const QString& displayName, const std::function<void(qint64)>& onBytes);

    static QByteArray userAgent();

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace kestrin::hub
