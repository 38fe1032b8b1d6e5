#pragma once

#include "platform/hub/ModelHubError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

namespace kestrin::hub {
class Sha256;
}

namespace kestrin::hub {

// A failed transfer whose bytes on disk are worth nothing to a later attempt
// (more than the file may hold) or must go to give the space back (a full
// disk): the caller removes the file.
class DiscardedTransferError : public ModelHubError {
public:
    using ModelHubError::ModelHubError;
};

// A transfer ended by cancelAll(): the application is quitting, so what
// arrived goes like after any other discarded transfer.
class TransferCancelledError : public DiscardedTransferError {
public:
    using DiscardedTransferError::DiscardedTransferError;
};

// How slow a transfer may be before it counts as stalled: a server that
// trickles a byte now and then would otherwise hold it for hours.
struct TransferLimits {
    // A transfer that receives less than minimumBytesPerSecond on average over
    // one window fails; the first window starts with the request.
    std::chrono::milliseconds stallWindow{60'000};
    qint64 minimumBytesPerSecond = 1024;
};

// Blocking HTTP on the calling thread: each call spins a local event loop
// until its reply ends. Meant for worker threads; one session per thread.
class HttpSession {
public:
    explicit HttpSession(TransferLimits limits = {});
    ~HttpSession();

    // Ends every transfer under way, on whichever thread, and refuses the
    // ones asked for after it: quitting must not wait for a download. Any
    // thread may call it.
    static void cancelAll();
    // Lets transfers run again after cancelAll() (a test's next case).
    static void allowAll();

    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray linkHeader;
    };
    // A GET whose (small) body is returned whole, redirected only within the
    // same scheme, host and port; a body past `maxBytes` is cut off and
    // throws. Network failures throw; HTTP error statuses are returned for
    // the caller to word.
    Response get(const QUrl& url, qint64 maxBytes);

    struct FileTransfer {
        int status = 0;
        qint64 bodyBytes = 0;         // bytes written by this transfer
        qint64 rangeStart = -1;       // start of a 206 answer, -1 otherwise
        std::optional<qint64> totalLength; // whole length of the file when the server said so
    };
    // Streams a GET into `file` (opened unbuffered for writing, positioned by
    // the caller through `resumeFrom`): a 206 answer appends at resumeFrom, a
    // 200 answer truncates and starts over. `hash` sees exactly the bytes
    // written. `onBytes` is told of every chunk written. With `maxSize`, the
    // file never grows past it plus one byte: a server that announces or
    // sends more is cut off. Failures throw with `displayName` in the text;
    // the file keeps what arrived, except after DiscardedTransferError. A
    // transfer slower than the session's limits fails as stalled.
    FileTransfer download(const QUrl& url, QFile& file, qint64 resumeFrom, Sha256* hash,
                          const QString& displayName, const std::function<void(qint64)>& onBytes,
                          std::optional<qint64> maxSize = std::nullopt);

    static QByteArray userAgent();

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    TransferLimits m_limits;
};

} // namespace kestrin::hub
