#pragma once

// A small HTTP/1.1 server on 127.0.0.1 running in a thread of its own, for
// tests and benchmarks of the model hub client. It serves fixed routes
// (status, headers, body), honours single byte ranges, can cut a connection
// after a number of body bytes, and streams large bodies in chunks so that it
// never holds more than a few megabytes in its socket buffers.
// Header-only and without moc so that a benchmark can include it as well.

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>
#include <future>
#include <map>
#include <memory>

namespace kestrin::test {

class LoopbackHttpServer {
public:
    struct Route {
        int status = 200;
        QByteArray body;
        // Instead of `body`: a body of `size` bytes produced on demand.
        qint64 size = -1;
        std::function<QByteArray(qint64 offset, qint64 length)> generate;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Close the connection after this many body bytes (the announced
        // length stays the full one). -1: never. Applies to the next `cutTimes` requests.
        qint64 cutAfter = -1;
        int cutTimes = 1 << 30;
        bool honourRange = true;
        // False: no Content-Length, the body ends when the connection closes.
        bool announceLength = true;
        // Above 0: the body goes out `trickleBytes` at a time, one such
        // piece every `trickleIntervalMs`, as from a server that barely sends.
        int trickleIntervalMs = 0;
        qint64 trickleBytes = 1;

        qint64 length() const { return generate ? size : body.size(); }
    };

    LoopbackHttpServer()
        : m_thread(std::make_unique<Thread>(this))
    {
        std::future<quint16> port = m_thread->portPromise.get_future();
        m_thread->start();
        m_port = port.get();
    }

    ~LoopbackHttpServer()
    {
        m_thread->quit();
        m_thread->wait();
    }

    quint16 port() const { return m_port; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    void setRoute(const QString& path, Route route)
    {
        QMutexLocker lock(&m_mutex);
        m_routes[path] = std::make_shared<Route>(std::move(route));
    }
    void removeRoute(const QString& path)
    {
        QMutexLocker lock(&m_mutex);
        m_routes.erase(path);
    }
    void redirect(const QString& from, const QString& to, int status = 302)
    {
        Route route;
        route.status = status;
        route.headers << qMakePair(QByteArray("Location"), to.toUtf8());
        setRoute(from, route);
    }
    // "GET <path> [range]" for every request, in order.
    QStringList requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    int hits(const QString& path) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const QString& r : m_requests)
            n += r.split(u' ').value(1) == path ? 1 : 0;
        return n;
    }
    void clearRequests()
    {
        QMutexLocker lock(&m_mutex);
        m_requests.clear();
        m_bodyBytesSent.clear();
    }
    // Body bytes handed to the sockets for `path` since the last clearRequests():
    // tells a client that stopped reading from one that took everything.
    qint64 bodyBytesSent(const QString& path) const
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_bodyBytesSent.find(path);
        return it == m_bodyBytesSent.end() ? 0 : it->second;
    }

    // A repository in the hub's API form: the revision and tree listings and
    // a resolve route per file. Files named in `largeObjects` are listed with
    // their SHA-256, as the hub lists large files.
    static inline const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    void serveRepository(const QString& repositoryId, const std::map<QString, QByteArray>& files,
                         const QStringList& largeObjects = {}, const QString& revision = QStringLiteral("main"))
    {
        QJsonArray siblings;
        QJsonArray tree;
        for (const auto& [path, content] : files) {
            siblings.append(QJsonObject{{"rfilename", path}});
            QJsonObject entry{{"type", "file"}, {"path", path}, {"size", qint64(content.size())}, {"oid", "abc"}};
            if (largeObjects.contains(path)) {
                entry.insert("lfs", QJsonObject{{"oid", QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())},
                                                {"size", qint64(content.size())},
                                                {"pointerSize", 130}});
            }
            tree.append(entry);
            Route file;
            file.body = content;
            setRoute(QStringLiteral("/%1/resolve/%2/%3").arg(repositoryId, commit, path), file);
        }
        Route info;
        info.body = QJsonDocument(QJsonObject{{"id", repositoryId}, {"sha", commit}, {"siblings", siblings}}).toJson();
        setRoute(QStringLiteral("/api/models/%1/revision/%2").arg(repositoryId, revision), info);
        Route listing;
        listing.body = QJsonDocument(tree).toJson();
        setRoute(QStringLiteral("/api/models/%1/tree/%2").arg(repositoryId, commit), listing);
    }
    static QString resolvePath(const QString& repositoryId, const QString& path)
    {
        return QStringLiteral("/%1/resolve/%2/%3").arg(repositoryId, commit, path);
    }

private:
    struct Connection {
        QByteArray request;
        std::shared_ptr<Route> route;
        QString path;
        qint64 position = 0;
        qint64 end = 0;
        qint64 cutAt = -1;
        bool responding = false;
        bool trickleWaiting = false;
        std::function<void()> pumpLater;
    };

    class Thread : public QThread {
    public:
        explicit Thread(LoopbackHttpServer* owner)
            : m_owner(owner)
        {
        }
        std::promise<quint16> portPromise;

    protected:
        void run() override
        {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
                while (QTcpSocket* socket = server.nextPendingConnection())
                    m_owner->accept(socket);
            });
            portPromise.set_value(server.serverPort());
            exec();
        }

    private:
        LoopbackHttpServer* m_owner;
    };

    void accept(QTcpSocket* socket)
    {
        auto state = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state] {
            if (state->responding)
                return;
            state->request += socket->readAll();
            if (state->request.contains("\r\n\r\n"))
                respond(socket, *state);
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, state] { pump(socket, *state); });
        state->pumpLater = [this, socket, weak = std::weak_ptr<Connection>(state)] {
            if (const auto s = weak.lock()) {
                s->trickleWaiting = false;
                pump(socket, *s);
            }
        };
    }

    void respond(QTcpSocket* socket, Connection& state)
    {
        state.responding = true;
        const QList<QByteArray> lines = state.request.left(state.request.indexOf("\r\n\r\n")).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(first.value(1)));
        path = path.section(u'?', 0, 0);
        QByteArray range;
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
        }
        std::shared_ptr<Route> route;
        {
            QMutexLocker lock(&m_mutex);
            m_requests << (QStringLiteral("GET ") + path + (range.isEmpty() ? QString() : u' ' + QString::fromLatin1(range)));
            auto it = m_routes.find(path);
            if (it != m_routes.end()) {
                route = it->second;
                if (route->cutAfter >= 0 && route->cutTimes > 0) {
                    state.cutAt = route->cutAfter;
                    --route->cutTimes;
                }
            }
        }
        if (!route) {
            route = std::make_shared<Route>();
            route->status = 404;
            route->body = "Not found";
        }
        state.route = route;
        state.path = path;

        const qint64 length = route->length();
        qint64 start = 0;
        qint64 end = length;
        int status = route->status;
        static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
        const auto match = rangePattern.match(QString::fromLatin1(range));
        QByteArray head;
        if (status == 200 && route->honourRange && match.hasMatch()) {
            start = match.captured(1).toLongLong();
            if (!match.captured(2).isEmpty())
                end = std::min(length, match.captured(2).toLongLong() + 1);
            if (start >= length) {
                status = 416;
                start = end = 0;
                head += "Content-Range: bytes */" + QByteArray::number(length) + "\r\n";
            } else {
                status = 206;
                head += "Content-Range: bytes " + QByteArray::number(start) + '-' + QByteArray::number(end - 1) + '/'
                        + QByteArray::number(length) + "\r\n";
            }
        }
        for (const auto& [name, value] : route->headers)
            head += name + ": " + value + "\r\n";
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        response += head;
        if (route->announceLength)
            response += "Content-Length: " + QByteArray::number(end - start) + "\r\n";
        response += "Connection: close\r\n\r\n";
        socket->write(response);
        state.position = start;
        state.end = end;
        if (state.cutAt >= 0)
            state.cutAt += start;
        pump(socket, state);
    }

    void pump(QTcpSocket* socket, Connection& state)
    {
        if (!state.route)
            return;
        if (state.trickleWaiting)
            return;
        const bool trickle = state.route->trickleIntervalMs > 0;
        const qint64 chunk = trickle ? state.route->trickleBytes : 256 * 1024;
        while (socket->bytesToWrite() < 2 * chunk && state.position < state.end && !state.trickleWaiting) {
            qint64 n = std::min(chunk, state.end - state.position);
            if (state.cutAt >= 0)
                n = std::min(n, state.cutAt - state.position);
            if (n <= 0)
                break;
            const Route& r = *state.route;
            socket->write(r.generate ? r.generate(state.position, n) : r.body.mid(state.position, n));
            state.position += n;
            {
                QMutexLocker lock(&m_mutex);
                m_bodyBytesSent[state.path] += n;
            }
            if (trickle) {
                state.trickleWaiting = true;
                QTimer::singleShot(state.route->trickleIntervalMs, socket, state.pumpLater);
            }
        }
        const bool cut = state.cutAt >= 0 && state.position >= state.cutAt && state.position < state.end;
        if ((state.position >= state.end || cut) && socket->bytesToWrite() == 0) {
            state.route.reset();
            // A cut is a plain close before the announced length: the client
            // sees the body end early.
            socket->disconnectFromHost();
        }
    }

    mutable QMutex m_mutex;
    std::map<QString, std::shared_ptr<Route>> m_routes;
    QStringList m_requests;
    std::map<QString, qint64> m_bodyBytesSent;
    std::unique_ptr<Thread> m_thread;
    quint16 m_port = 0;
};

} // namespace kestrin::test
