#include "platform/hub/HttpSession.h"

#include "platform/hub/ModelHubError.h"
#include "platform/hub/Sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <set>

namespace kestrin::hub {
namespace {

// A transfer that receives nothing for this long fails instead of hanging.
constexpr int kTransferTimeoutMs = 60'000;
// Bounds what the network layer buffers ahead of the disk writes, so memory
// stays flat however large the file.
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;
constexpr qint64 kChunkBytes = 1024 * 1024;

QNetworkRequest makeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, HttpSession::userAgent());
    return request;
}

// The replies waited for now, on every thread, for cancelAll() to end.
std::atomic<bool> g_cancelled{false};
std::mutex g_runningMutex;
std::set<QNetworkReply*>& runningReplies()
{
    static std::set<QNetworkReply*> replies;
    return replies;
}

// Holds a reply in the running set while it is waited for. A reply started
// after cancelAll() ends at once: the flag is read under the same lock under
// which cancelAll() walks the set, so no reply slips between the two.
class RunningReply {
public:
    explicit RunningReply(QNetworkReply* reply)
        : m_reply(reply)
    {
        std::lock_guard lock(g_runningMutex);
        if (g_cancelled) {
            reply->abort();
            return;
        }
        runningReplies().insert(reply);
    }
    ~RunningReply()
    {
        std::lock_guard lock(g_runningMutex);
        runningReplies().erase(m_reply);
    }
    RunningReply(const RunningReply&) = delete;
    RunningReply& operator=(const RunningReply&) = delete;

private:
    QNetworkReply* m_reply;
};

enum class Ending { finished, cancelled, stalled };

// Waits until the reply ends, cancelAll() ends it, or it receives less than
// the limits' rate over one window (counted from the request, so a server
// that never answers stalls too).
Ending waitFor(QNetworkReply* reply, const TransferLimits& limits)
{
    RunningReply running(reply);
    bool stalled = false;
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        qint64 received = 0;
        qint64 receivedAtWindowStart = 0;
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 bytes, qint64) { received = bytes; });
        const qint64 leastPerWindow = limits.minimumBytesPerSecond * limits.stallWindow.count() / 1000;
        QTimer window;
        window.setInterval(limits.stallWindow);
        QObject::connect(&window, &QTimer::timeout, &loop, [&] {
            if (received - receivedAtWindowStart < leastPerWindow) {
                stalled = true;
                reply->abort();
            }
            receivedAtWindowStart = received;
        });
        window.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (g_cancelled)
        return Ending::cancelled;
    return stalled ? Ending::stalled : Ending::finished;
}

QString stallText(const TransferLimits& limits)
{
    return QStringLiteral("the transfer stalled (less than %1 bytes a second over %2 s)")
        .arg(limits.minimumBytesPerSecond)
        .arg(double(limits.stallWindow.count()) / 1000.0);
}

std::optional<qint64> parseContentRange(const QByteArray& value, qint64* start)
{
    // "bytes 100-199/1000"
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto match = pattern.match(QString::fromLatin1(value.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    *start = match.captured(1).toLongLong();
    if (match.captured(3) == QLatin1String("*"))
        return std::nullopt;
    return match.captured(3).toLongLong();
}

// Writes all of `data`, going on after a short write: the system names the
// cause (a full disk, a file-size limit) only on the write that stores
// nothing, and a write cut short reports none.
bool writeAll(QFile& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

HttpSession::HttpSession(TransferLimits limits)
    : m_manager(std::make_unique<QNetworkAccessManager>())
    , m_limits(limits)
{
    m_manager->setAutoDeleteReplies(false);
}

HttpSession::~HttpSession() = default;

void HttpSession::cancelAll()
{
    std::lock_guard lock(g_runningMutex);
    g_cancelled = true;
    // Each reply is ended on its own thread, whose local event loop runs
    // the call; a reply gone before that drops it with its posted events.
    for (QNetworkReply* reply : runningReplies())
        QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
}

void HttpSession::allowAll()
{
    std::lock_guard lock(g_runningMutex);
    g_cancelled = false;
}

QByteArray HttpSession::userAgent()
{
    const QString version = QCoreApplication::applicationVersion();
    return QByteArrayLiteral("Kestrin/") + (version.isEmpty() ? QByteArrayLiteral("0") : version.toLatin1());
}

HttpSession::Response HttpSession::get(const QUrl& url, qint64 maxBytes)
{
    QNetworkRequest request = makeRequest(url);
    // A listing decides what is written where: it comes from the hub alone,
    // so a redirect may not lead off it (files may, to the hub's store).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(m_manager->get(request));
    // A listing is small; a server sending without end is cut off.
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [&](qint64 received, qint64) {
        if (received > maxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    const Ending ending = waitFor(reply.get(), m_limits);
    if (ending == Ending::cancelled)
        throw TransferCancelledError(QStringLiteral("The model repository was not asked: Kestrin is quitting"));
    if (ending == Ending::stalled)
        throw ModelHubError(QStringLiteral("Could not reach the model repository: %1").arg(stallText(m_limits)));
    if (tooLarge)
        throw ModelHubError(QStringLiteral("The model repository sent a file list that is too large"));
    Response response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && response.status == 0)
        throw ModelHubError(QStringLiteral("Could not reach the model repository: %1").arg(reply->errorString()));
    response.body = reply->readAll();
    response.linkHeader = reply->rawHeader("Link");
    return response;
}

HttpSession::FileTransfer HttpSession::download(const QUrl& url, QFile& file, qint64 resumeFrom,
                                                Sha256* hash, const QString& displayName,
                                                const std::function<void(qint64)>& onBytes,
                                                std::optional<qint64> maxSize)
{
    QNetworkRequest request = makeRequest(url);
    if (resumeFrom > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeFrom) + '-');
    // Compressed transfer would make lengths and ranges refer to other bytes.
    request.setRawHeader("Accept-Encoding", "identity");

    std::unique_ptr<QNetworkReply> reply(m_manager->get(request));
    reply->setReadBufferSize(kReadBufferBytes);

    FileTransfer transfer;
    bool started = false;
    QString writeError;
    bool tooLong = false;
    qint64 written = resumeFrom; // bytes the file holds
    QByteArray chunk;

    auto begin = [&]() -> bool {
        if (started)
            return true;
        transfer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (transfer.status == 206) {
            qint64 start = -1;
            transfer.totalLength = parseContentRange(reply->rawHeader("Content-Range"), &start);
            transfer.rangeStart = start;
            if (start != resumeFrom)
                return false; // a range we did not ask for: treated as an error below
        } else if (transfer.status == 200) {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                transfer.totalLength = length.toLongLong();
            // The server sends the whole file: start over.
            if (!file.resize(0) || !file.seek(0)) {
                writeError = file.errorString();
                return false;
            }
            written = 0;
            if (hash)
                hash->reset();
        } else {
            return false;
        }
        // A file announced longer than it may be is refused before a byte
        // of it is written.
        if (maxSize && transfer.totalLength && *transfer.totalLength > *maxSize) {
            tooLong = true;
            return false;
        }
        started = true;
        return true;
    };

    auto drain = [&]() {
        if (!writeError.isEmpty() || tooLong)
            return;
        if (!started && !begin()) {
            reply->abort();
            return;
        }
        while (reply->bytesAvailable() > 0) {
            qint64 want = std::min<qint64>(kChunkBytes, reply->bytesAvailable());
            // One byte past the listed size is enough to know the file is
            // not the one listed; nothing more is read.
            if (maxSize)
                want = std::min(want, *maxSize + 1 - written);
            chunk.resize(want);
            const qint64 n = reply->read(chunk.data(), chunk.size());
            if (n <= 0)
                break;
            if (!writeAll(file, chunk.constData(), n)) {
                writeError = file.errorString();
                reply->abort();
                return;
            }
            written += n;
            if (hash)
                hash->addData(QByteArrayView(chunk.constData(), n));
            transfer.bodyBytes += n;
            if (onBytes)
                onBytes(n);
            if (maxSize && written > *maxSize) {
                tooLong = true;
                reply->abort();
                return;
            }
        }
    };

    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), drain);
    const Ending ending = waitFor(reply.get(), m_limits);
    if (ending == Ending::cancelled)
        throw TransferCancelledError(QStringLiteral("The download of %1 was cancelled: Kestrin is quitting").arg(displayName));
    if (ending == Ending::stalled)
        throw ModelHubError(QStringLiteral("Could not download %1: %2").arg(displayName, stallText(m_limits)));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (writeError.isEmpty() && (status == 200 || status == 206) && reply->error() == QNetworkReply::NoError)
        drain();

    if (!writeError.isEmpty())
        throw DiscardedTransferError(QStringLiteral("Could not write %1 in %2: %3")
                                         .arg(displayName, QDir::toNativeSeparators(QFileInfo(file.fileName()).absolutePath()),
                                              writeError));
    if (tooLong)
        throw DiscardedTransferError(QStringLiteral("Could not download %1: the server sent more than the listed %2 bytes")
                                         .arg(displayName)
                                         .arg(*maxSize));
    if (transfer.status == 0)
        transfer.status = status;
    if (transfer.status == 206 && transfer.rangeStart != resumeFrom)
        throw ModelHubError(QStringLiteral("Could not download %1: the server answered with another part of the file")
                                .arg(displayName));
    if (transfer.status == 416 || transfer.status == 200 || transfer.status == 206) {
        if (reply->error() != QNetworkReply::NoError && transfer.status != 416)
            throw ModelHubError(QStringLiteral("Could not download %1: %2").arg(displayName, reply->errorString()));
        // A connection closed early can end without an error: the announced
        // length tells a cut transfer (kept for resuming) from a whole one.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (transfer.status != 416 && announced.isValid() && transfer.bodyBytes < announced.toLongLong())
            throw ModelHubError(QStringLiteral("Could not download %1: the connection closed before the file was complete")
                                    .arg(displayName));
        return transfer;
    }
    if (transfer.status == 0)
        throw ModelHubError(QStringLiteral("Could not download %1: %2").arg(displayName, reply->errorString()));
    if (transfer.status == 404 || transfer.status == 401)
        throw ModelHubError(QStringLiteral("Could not download %1: not found in the model repository").arg(displayName));
    throw ModelHubError(QStringLiteral("Could not download %1: the server answered HTTP %2")
                            .arg(displayName)
                            .arg(transfer.status));
}

} // namespace kestrin::hub
