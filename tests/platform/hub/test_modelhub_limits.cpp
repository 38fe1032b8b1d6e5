// What a hub that misbehaves on purpose can do to a download, and what it
// must not: a trickle that never ends, a listing that never ends, a link
// planted under a partial file's name; and a quit that cannot wait.
#include "FolderContents.h"
#include "LoopbackHttpServer.h"

#include "platform/hub/ModelHubClient.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using kestrin::hub::HttpSession;
using kestrin::hub::ModelHubClient;
using kestrin::hub::ModelHubError;
using kestrin::hub::SnapshotOptions;
using kestrin::hub::TransferCancelledError;
using kestrin::hub::TransferLimits;
using kestrin::test::filesBelow;
using kestrin::test::LoopbackHttpServer;
using kestrin::test::readFile;

namespace {

const QString kRepo = QStringLiteral("acme/slow-model");

class ModelHubLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.serveRepository(kRepo, {{QStringLiteral("config.json"), QByteArray("{}")},
                                       {QStringLiteral("model.bin"), QByteArray(100 * 1024, 'm')}});
    }
    void TearDown() override { HttpSession::allowAll(); }

    // The weights served `bytes` at a time every `intervalMs`.
    void trickle(qint64 size, qint64 bytes, int intervalMs)
    {
        LoopbackHttpServer::Route route;
        route.body = QByteArray(size, 'm');
        route.trickleBytes = bytes;
        route.trickleIntervalMs = intervalMs;
        server.serveRepository(kRepo, {{QStringLiteral("config.json"), QByteArray("{}")}, {QStringLiteral("model.bin"), route.body}});
        server.setRoute(LoopbackHttpServer::resolvePath(kRepo, QStringLiteral("model.bin")), route);
    }

    LoopbackHttpServer server;
    kestrin::test::ScopedTempDir temp;
};

// The rate, not the time taken, decides: a slow transfer that keeps coming
// ends, one below the floor for a whole window fails and says so.
TEST_F(ModelHubLimitsTest, ATransferBelowTheFloorForAWindowFailsAsStalled)
{
    struct Case {
        const char* name;
        qint64 size;
        qint64 bytes;
        int intervalMs;
        bool stalls;
    };
    for (const Case& c : {Case{"10 bytes a second", 40, 1, 100, true},
                          Case{"40 KB a second for 2.5 s", 100 * 1024, 4096, 100, false}}) {
        SCOPED_TRACE(c.name);
        trickle(c.size, c.bytes, c.intervalMs);
        ModelHubClient client(server.endpoint());
        client.setTransferLimits(TransferLimits{std::chrono::milliseconds(1000), 1024});
        const QString folder = temp.filePath(QString::fromLatin1(c.name));
        QElapsedTimer clock;
        clock.start();
        try {
            client.snapshot(kRepo, QStringLiteral("main"), folder);
            EXPECT_FALSE(c.stalls) << "expected a stall";
            EXPECT_EQ(readFile(folder + QStringLiteral("/model.bin")), QByteArray(c.size, 'm'));
        } catch (const ModelHubError& e) {
            EXPECT_TRUE(c.stalls) << e.description().toStdString();
            EXPECT_EQ(e.description(), QStringLiteral("Could not download model.bin: the transfer stalled "
                                                      "(less than 1024 bytes a second over 1 s)"));
            EXPECT_LT(clock.elapsed(), 3000);
        }
    }
}

// Quitting ends a transfer on another thread at once, takes its partial
// file along, and lets no new transfer start.
TEST_F(ModelHubLimitsTest, CancellingEndsARunningTransferAndRefusesNewOnes)
{
    trickle(1000, 1, 100);
    const QString folder = temp.filePath(QStringLiteral("model"));
    const QString bodyPath = LoopbackHttpServer::resolvePath(kRepo, QStringLiteral("model.bin"));
    std::atomic<bool> done{false};
    QString failure;
    bool cancelled = false;
    SnapshotOptions options;
    options.markerFiles = QStringList{QStringLiteral("config.json")};
    std::thread worker([&] {
        try {
            ModelHubClient(server.endpoint()).snapshot(kRepo, QStringLiteral("main"), folder, options);
        } catch (const TransferCancelledError& e) {
            cancelled = true;
            failure = e.description();
        } catch (const ModelHubError& e) {
            failure = e.description();
        }
        done = true;
    });
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return server.bodyBytesSent(bodyPath) >= 3; }, 10000));
    ASSERT_TRUE(QFileInfo::exists(ModelHubClient::partialFileName(folder + QStringLiteral("/model.bin"))));
    HttpSession::cancelAll();
    EXPECT_TRUE(kestrin::test::waitUntil([&] { return done.load(); }, 2000));
    worker.join();
    EXPECT_TRUE(cancelled) << failure.toStdString();
    EXPECT_EQ(failure, QStringLiteral("The download of model.bin was cancelled: Kestrin is quitting"));
    EXPECT_EQ(filesBelow(folder), QStringList());

    // Nothing more is asked of the hub until transfers are allowed again.
    server.clearRequests();
    EXPECT_THROW(ModelHubClient(server.endpoint()).snapshot(kRepo, QStringLiteral("main"), folder), TransferCancelledError);
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().join(u'\n').toStdString();
    HttpSession::allowAll();
    trickle(1000, 1000, 1);
    ModelHubClient(server.endpoint()).snapshot(kRepo, QStringLiteral("main"), folder);
    EXPECT_EQ(readFile(folder + QStringLiteral("/model.bin")), QByteArray(1000, 'm'));
}

// A link planted where the partial file goes is never written through: the
// file it leads to keeps its bytes, and the download arrives whole.
TEST_F(ModelHubLimitsTest, ALinkInPlaceOfThePartialFileIsNotWrittenThrough)
{
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        const QString folder = temp.filePath(symbolic ? QStringLiteral("symbolic") : QStringLiteral("hard"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString victim = temp.filePath(symbolic ? QStringLiteral("victim-s") : QStringLiteral("victim-h"));
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("precious");
        }
        const QByteArray part = QFile::encodeName(ModelHubClient::partialFileName(folder + QStringLiteral("/model.bin")));
        const QByteArray target = QFile::encodeName(victim);
        ASSERT_EQ(symbolic ? ::symlink(target.constData(), part.constData()) : ::link(target.constData(), part.constData()), 0);

        ModelHubClient(server.endpoint()).snapshot(kRepo, QStringLiteral("main"), folder);
        EXPECT_EQ(readFile(victim), QByteArray("precious"));
        EXPECT_EQ(readFile(folder + QStringLiteral("/model.bin")), QByteArray(100 * 1024, 'm'));
        EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/model.bin")).isSymLink());
    }
}

// The listing is bounded as a whole, over all its pages: pages without end,
// entries without end and bytes without end each end in a clear error.
TEST_F(ModelHubLimitsTest, AListingPastItsBoundsFailsWithAClearError)
{
    struct Case {
        const char* name;
        int entriesPerPage;
        qint64 paddingPerPage;
        QString error;
        int mostPages;
    };
    const QString repo = QStringLiteral("acme/endless");
    const Case cases[] = {
        {"pages without end", 1, 0,
         QStringLiteral("The model repository sent a file list for acme/endless in more than 100 pages"), 100},
        {"30,000 entries a page", 30000, 0,
         QStringLiteral("The model repository lists more than 100000 files for acme/endless"), 4},
        {"20 MB a page", 1, 20 * 1024 * 1024,
         QStringLiteral("The model repository sent a file list that is too large"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.serveRepository(repo, {{QStringLiteral("a"), QByteArray("x")}});
        QJsonArray entries;
        for (int i = 0; i < c.entriesPerPage; ++i)
            entries.append(QJsonObject{{"type", "file"}, {"path", QStringLiteral("f%1").arg(i)}, {"size", 1}});
        const QString treePath = QStringLiteral("/api/models/%1/tree/%2").arg(repo, LoopbackHttpServer::commit);
        LoopbackHttpServer::Route page;
        page.body = QJsonDocument(entries).toJson(QJsonDocument::Compact);
        page.body.insert(1, QByteArray(c.paddingPerPage, ' '));
        // Every page names itself as the next.
        page.headers << qMakePair(QByteArray("Link"), (QStringLiteral("<") + treePath + QStringLiteral("?cursor=1>; rel=\"next\"")).toUtf8());
        server.setRoute(treePath, page);
        server.clearRequests();
        try {
            ModelHubClient(server.endpoint()).listFiles(repo, QStringLiteral("main"));
            ADD_FAILURE() << "expected an error";
        } catch (const ModelHubError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
        EXPECT_LE(server.hits(treePath), c.mostPages);
    }
}

} // namespace
