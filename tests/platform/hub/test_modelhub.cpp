/*
 * Drives the model hub client against loopback HTTP servers and checks what it returns, what it
 * leaves on disk, the text of its errors and what it asked the server for. The fixture serves a
 * five-file repository before each test, and a test then replaces single routes to make the
 * listing or a file misbehave. The last route set for a path wins, so serveRepository() has to
 * come before such a replacement. Blocking client calls are possible because the server answers
 * from a thread of its own.
 */
#include "FolderContents.h"
#include "LoopbackHttpServer.h"

#include "foundation/Settings.h"
#include "platform/hub/HubPaths.h"
#include "platform/hub/ModelHubClient.h"
#include "support/SmallFilesystem.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/resource.h>

using kestrin::hub::DownloadProgress;
using kestrin::hub::ModelHubClient;
using kestrin::hub::ModelHubError;
using kestrin::hub::SnapshotOptions;
using kestrin::test::filesBelow;
using kestrin::test::LoopbackHttpServer;
using kestrin::test::readFile;
using kestrin::test::SmallFilesystem;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace
// beside QString; inside the unnamed namespace below it would not be found. With it, failed
// comparisons show readable text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString kRepo = QStringLiteral("acme/tiny-model");

// Gives the same bytes for the same arguments, so a test can rebuild the expected content instead
// of keeping it. Seed 7 starts 7, 38, 69; because 31 is odd, 256 bytes in a row hold 256 different
// values.
QByteArray pattern(qint64 size, char seed)
{
    // The loop writes every byte, so the buffer needs no zero fill first.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed) & 0xff);
    return data;
}

// The weights are 3145745 bytes: larger than the 1 MiB limits used below, and 17 bytes more than
// twelve of the server's 256 KiB chunks, so the last chunk is a short one. The onnx entry makes
// the client create a subfolder.
std::map<QString, QByteArray> tinyRepository()
{
    return {
        {QStringLiteral("config.json"), QByteArray("{\"model_type\":\"tiny\"}")},
        {QStringLiteral("model.safetensors"), pattern(3 * 1024 * 1024 + 17, 7)},
        {QStringLiteral("tokenizer.json"), pattern(64 * 1024, 3)},
        {QStringLiteral("README.md"), QByteArray("# tiny")},
        {QStringLiteral("onnx/model.onnx"), pattern(1000, 5)},
    };
}

// The lock covers the appends only; tests read the reports without it once snapshot() has
// returned.
struct ProgressLog {
    std::mutex mutex;
    QList<DownloadProgress> reports;
    // The callback holds a pointer to this log, so the log must outlive every snapshot() call that
    // uses the options it was put in.
    kestrin::hub::ProgressCallback callback()
    {
        return [this](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            reports << p;
        };
    }
};

class ModelHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.serveRepository(kRepo, tinyRepository(), {QStringLiteral("model.safetensors")});
    }
    // Only names the folder. Nothing creates it before snapshot() does, which lets a test check
    // that a failed call left no folder at all.
    QString target() const { return temp.filePath(QStringLiteral("snapshot")); }

    // Must stay declared above the client, whose initialiser asks for the endpoint; the server's
    // constructor returns only once its port is known.
    LoopbackHttpServer server;
    kestrin::test::ScopedTempDir temp;
    ModelHubClient client{server.endpoint()};
};

TEST_F(ModelHubTest, ListsFilesWithSizesAndLargeObjectChecksums)
{
    const auto files = client.listFiles(kRepo, QStringLiteral("main"));
    ASSERT_EQ(files.size(), 5);
    const auto weights = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == "model.safetensors"; });
    ASSERT_NE(weights, files.end());
    EXPECT_EQ(weights->size, 3 * 1024 * 1024 + 17);
    EXPECT_EQ(weights->sha256,
              QString::fromLatin1(QCryptographicHash::hash(tinyRepository().at("model.safetensors"), QCryptographicHash::Sha256).toHex()));
    const auto config = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == "config.json"; });
    // The listing gives this file just a top-level oid of "abc", which must not be taken for a
    // SHA-256.
    EXPECT_TRUE(config->sha256.isEmpty());
}

TEST_F(ModelHubTest, PagedTreeListingIsFollowed)
{
    const QString repo = QStringLiteral("acme/paged");
    // Sets the revision, tree and resolve routes; the tree route is then overwritten with the
    // first page.
    server.serveRepository(repo, {{"a.json", QByteArray("{}")}, {"b.bin", pattern(5000, 1)}}, {"b.bin"});
    // Split the tree listing in two pages joined by a Link header.
    LoopbackHttpServer::Route first;
    first.body = R"([{"type":"file","path":"a.json","size":2}])";
    first.headers << qMakePair(QByteArray("Link"), (QStringLiteral("<%1/next-page?cursor=abc>; rel=\"next\"").arg(server.endpoint())).toUtf8());
    server.setRoute("/api/models/" + repo + "/tree/" + LoopbackHttpServer::commit, first);
    LoopbackHttpServer::Route second;
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(pattern(5000, 1), QCryptographicHash::Sha256).toHex());
    // The two sizes differ: 130 at the top level and 5000 in the lfs object. The lfs one has to
    // win, or the 5000 bytes served would not fit the listing.
    second.body = QStringLiteral(R"([{"type":"file","path":"b.bin","size":130,"lfs":{"oid":"%1","size":5000}}])").arg(sha).toUtf8();
    server.setRoute("/next-page", second);

    const auto files = client.listFiles(repo, "main");
    ASSERT_EQ(files.size(), 2);
    // The second entry can only have its size and checksum from the linked page, as the first page
    // lists a.json alone.
    EXPECT_EQ(files[1].size, 5000);
    EXPECT_EQ(files[1].sha256, sha);
}

TEST_F(ModelHubTest, ListedSizesNoFileCanHaveCountAsNotGiven)
{
    const QString repo = QStringLiteral("acme/odd-sizes");
    server.serveRepository(repo, {{"a.bin", QByteArray("abc")}}, {});
    LoopbackHttpServer::Route tree;
    // The first two sizes lie beyond qint64 (the second is 2 to the power of 64), and the others
    // are negative, fractional or a string. For lfs-huge the top-level 3 is valid, yet the
    // unusable lfs size must not fall back to it.
    tree.body = R"([{"type":"file","path":"huge","size":1e300},
                    {"type":"file","path":"past-int64","size":18446744073709551616},
                    {"type":"file","path":"negative","size":-5},
                    {"type":"file","path":"fraction","size":2.5},
                    {"type":"file","path":"text","size":"12"},
                    {"type":"file","path":"lfs-huge","size":3,"lfs":{"size":1e30}},
                    {"type":"file","path":"a.bin","size":3}])";
    server.setRoute("/api/models/" + repo + "/tree/" + LoopbackHttpServer::commit, tree);

    QHash<QString, std::optional<qint64>> sizes;
    for (const auto& f : client.listFiles(repo, "main"))
        sizes.insert(f.path, f.size);
    for (const char* name : {"huge", "past-int64", "negative", "fraction", "text", "lfs-huge"}) {
        SCOPED_TRACE(name);
        // Needed before the next check: QHash::value() gives an empty optional for a name that
        // isn't there, so a dropped entry would pass as one without a size.
        ASSERT_TRUE(sizes.contains(QString::fromLatin1(name)));
        EXPECT_EQ(sizes.value(QString::fromLatin1(name)), std::nullopt);
    }
    // Unusable sizes beside it must not cost a good entry its own.
    EXPECT_EQ(sizes.value(QStringLiteral("a.bin")), 3);
}

TEST_F(ModelHubTest, SnapshotFetchesEveryFileWithMonotonicProgress)
{
    ProgressLog log;
    SnapshotOptions options;
    options.progress = log.callback();
    // The returned path is the folder that was passed in.
    EXPECT_EQ(client.snapshot(kRepo, "main", target(), options), target());

    for (const auto& [path, content] : tinyRepository())
        EXPECT_EQ(readFile(target() + '/' + path), content) << path.toStdString();
    // Nothing half-written or lock-related stays behind.
    EXPECT_EQ(filesBelow(target()), (QStringList{"README.md", "config.json", "model.safetensors", "onnx/model.onnx", "tokenizer.json"}));

    ASSERT_FALSE(log.reports.isEmpty());
    qint64 total = 0;
    for (const auto& [path, content] : tinyRepository())
        total += content.size();
    // Equal neighbours are allowed; only a step backwards fails.
    for (qsizetype i = 1; i < log.reports.size(); ++i)
        EXPECT_GE(log.reports[i].completedBytes, log.reports[i - 1].completedBytes);
    // The total is the sum of the five bodies: 21 + 3145745 + 65536 + 6 + 1000 = 3212308 bytes.
    // The last report has to reach it exactly.
    EXPECT_EQ(log.reports.last(), (DownloadProgress{total, total}));
    EXPECT_DOUBLE_EQ(log.reports.last().fractionCompleted(), 1.0);
}

TEST_F(ModelHubTest, FilterTakesOnlyMatchingFilesAndPresentFilesAreNotFetchedAgain)
{
    SnapshotOptions options;
    // The first pattern takes config.json and tokenizer.json, the second names the weights;
    // README.md and onnx/model.onnx match neither.
    options.allowPatterns = QStringList{"*.json", "model.safetensors"};
    client.snapshot(kRepo, "main", target(), options);
    EXPECT_EQ(filesBelow(target()), (QStringList{"config.json", "model.safetensors", "tokenizer.json"}));

    // Drops the first run's requests, so that the loop below sees the second run's alone.
    server.clearRequests();
    ProgressLog log;
    options.progress = log.callback();
    client.snapshot(kRepo, "main", target(), options);
    // The second run may ask for the listing again; what it must not request is a file's content,
    // which is served under /resolve/.
    for (const QString& request : server.requests())
        EXPECT_FALSE(request.contains("/resolve/")) << request.toStdString();
    ASSERT_FALSE(log.reports.isEmpty());
    // Files already in place count as completed, so progress ends at 1.0 although nothing was
    // transferred.
    EXPECT_DOUBLE_EQ(log.reports.last().fractionCompleted(), 1.0);
}

TEST_F(ModelHubTest, FollowsRedirectsToTheFileStore)
{
    const QString path = LoopbackHttpServer::resolvePath(kRepo, "model.safetensors");
    LoopbackHttpServer::Route stored;
    stored.body = tinyRepository().at("model.safetensors");
    server.setRoute("/cdn/blob/weights", stored);
    // Takes the place of the route that served the content, so the bytes can only come from the
    // redirect's target.
    server.redirect(path, server.endpoint() + "/cdn/blob/weights");

    SnapshotOptions options;
    options.allowPatterns = QStringList{"model.safetensors"};
    client.snapshot(kRepo, "main", target(), options);
    EXPECT_EQ(readFile(target() + "/model.safetensors"), stored.body);
    EXPECT_EQ(server.hits("/cdn/blob/weights"), 1);
}

TEST_F(ModelHubTest, MissingRepositoryAndMissingFileAreClearErrors)
{
    try {
        // No route exists for this repository, so the server answers 404 to the request for the
        // listing.
        client.snapshot("acme/nothing-here", "main", target());
        FAIL() << "expected an error";
    } catch (const ModelHubError& e) {
        EXPECT_EQ(e.description(), "Model repository not found: acme/nothing-here (main)");
    }
    // The failure comes before the target folder is made.
    EXPECT_FALSE(QFileInfo::exists(target()));

    // The listing still names the file, so this 404 comes during the download and gives a
    // different message from that of a missing repository.
    server.removeRoute(LoopbackHttpServer::resolvePath(kRepo, "tokenizer.json"));
    SnapshotOptions options;
    options.allowPatterns = QStringList{"*.json"};
    try {
        client.snapshot(kRepo, "main", target(), options);
        FAIL() << "expected an error";
    } catch (const ModelHubError& e) {
        EXPECT_EQ(e.description(), "Could not download tokenizer.json: not found in the model repository");
    }
    EXPECT_FALSE(QFileInfo::exists(target() + "/tokenizer.json"));
}

TEST_F(ModelHubTest, UnreachableHubIsAnError)
{
    // Nothing normally listens on port 1, so the connection is refused.
    ModelHubClient offline(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_THROW(offline.listFiles(kRepo, "main"), ModelHubError);
}

// A connection cut mid-file fails the attempt but keeps the bytes that
// arrived; the next attempt asks for the rest only (or starts over when the
// server ignores ranges) and ends with the exact file.
TEST_F(ModelHubTest, CutConnectionResumesOrRestarts)
{
    struct Case {
        bool serverHonoursRange;
    };
    // Each case has a folder of its own, so the second can't find the first one's finished files.
    for (const Case c : {Case{true}, Case{false}}) {
        const QString folder = temp.filePath(c.serverHonoursRange ? "resume" : "restart");
        const QString path = LoopbackHttpServer::resolvePath(kRepo, "model.safetensors");
        LoopbackHttpServer::Route cut;
        cut.body = tinyRepository().at("model.safetensors");
        // The server still announces the full 3145745 bytes but closes after 1048576 of them. With
        // cutTimes at 1 the next request gets through.
        cut.cutAfter = 1024 * 1024;
        cut.cutTimes = 1;
        cut.honourRange = c.serverHonoursRange;
        server.setRoute(path, cut);

        SnapshotOptions options;
        options.allowPatterns = QStringList{"model.safetensors", "config.json"};
        options.markerFiles = QStringList{"config.json"};
        EXPECT_THROW(client.snapshot(kRepo, "main", folder, options), ModelHubError);
        EXPECT_FALSE(QFileInfo::exists(folder + "/model.safetensors"));
        // The marker arrives last, so a broken download never looks complete.
        EXPECT_FALSE(QFileInfo::exists(folder + "/config.json"));
        // Exactly the bytes before the cut are kept; the next attempt takes its range offset from
        // this size.
        EXPECT_EQ(QFileInfo(ModelHubClient::partialFileName(folder + "/model.safetensors")).size(), 1024 * 1024);

        server.clearRequests();
        ProgressLog log;
        options.progress = log.callback();
        client.snapshot(kRepo, "main", folder, options);
        EXPECT_EQ(readFile(folder + "/model.safetensors"), cut.body);
        EXPECT_TRUE(QFileInfo::exists(folder + "/config.json"));
        // The request is the same in both cases. A server that honours it answers 206 with the
        // remaining 3145745 - 1048576 = 2097169 bytes; the other answers 200 with the whole file,
        // and the client then has to replace the kept part, not append to it.
        EXPECT_TRUE(server.requests().contains("GET " + path + " bytes=1048576-")) << server.requests().join('\n').toStdString();
        // This holds for the restart as well, where the transfer begins again at byte 0 but the
        // reported count may not drop.
        for (qsizetype i = 1; i < log.reports.size(); ++i)
            EXPECT_GE(log.reports[i].completedBytes, log.reports[i - 1].completedBytes);
        // After success the partial file is gone too.
        EXPECT_EQ(filesBelow(folder), (QStringList{"config.json", "model.safetensors"}));
    }
}

TEST_F(ModelHubTest, FilesThatDoNotMatchTheListingAreRejectedAndRemoved)
{
    struct Case {
        const char* name;
        QByteArray served;
        QString expected;
    };
    const QByteArray good = tinyRepository().at("model.safetensors");
    QByteArray flipped = good;
    // Flips one bit and keeps the length, so the size check passes and only the checksum can tell.
    // Byte 100 goes from 35 to 34.
    flipped[100] = char(flipped[100] ^ 0x1);
    // The short body is announced with its own shorter length, so the transfer itself ends
    // normally and the comparison with the listed size has to catch it: 3145745 - 10 = 3145735.
    const QList<Case> cases{
        {"short", good.left(good.size() - 10), "The downloaded file model.safetensors has the wrong size (3145735 bytes instead of 3145745)"},
        {"corrupt", flipped, "The downloaded file model.safetensors does not match its checksum"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer::Route route;
        route.body = c.served;
        server.setRoute(LoopbackHttpServer::resolvePath(kRepo, "model.safetensors"), route);
        const QString folder = temp.filePath(c.name);
        SnapshotOptions options;
        options.allowPatterns = QStringList{"model.safetensors"};
        try {
            client.snapshot(kRepo, "main", folder, options);
            ADD_FAILURE() << c.name << ": expected an error";
        } catch (const ModelHubError& e) {
            EXPECT_EQ(e.description(), c.expected) << c.name;
        }
        // Unlike after a cut connection, no partial file may stay: these bytes are wrong, and a
        // later attempt must not resume from them.
        EXPECT_EQ(filesBelow(folder), QStringList()) << c.name;
    }
}

TEST_F(ModelHubTest, NamesThatWouldEscapeTheTargetFolderAreRefused)
{
    for (const QString& evil : {QStringLiteral("../escaped.json"), QStringLiteral("sub/../../escaped.json"),
                                QStringLiteral("/tmp/escaped.json")}) {
        LoopbackHttpServer bad;
        // The harmless config.json is listed as well, to check below that a bad name stops the
        // whole snapshot and not just its own file.
        bad.serveRepository(kRepo, {{evil, QByteArray("{}")}, {QStringLiteral("config.json"), QByteArray("{}")}});
        ModelHubClient badClient(bad.endpoint());
        // Two levels deep, so that both relative names would land in inner/, still within the
        // temporary folder: target/sub/../../escaped.json is inner/escaped.json.
        const QString folder = temp.filePath("inner/target");
        try {
            badClient.snapshot(kRepo, "main", folder);
            ADD_FAILURE() << "expected an error for " << evil.toStdString();
        } catch (const ModelHubError& e) {
            EXPECT_EQ(e.description(), "The model repository lists an unsafe file name: " + evil);
        }
        EXPECT_FALSE(QFileInfo::exists(temp.filePath("inner/escaped.json")));
        EXPECT_FALSE(QFileInfo::exists(temp.filePath("escaped.json")));
        EXPECT_FALSE(QFileInfo::exists(folder + "/config.json"));
    }
    // A refused name of any length or content reaches the message short
    // and without its control characters.
    {
        const QString evil = QStringLiteral("../\x1b[31mred\x07") + QString(100000, u'a');
        LoopbackHttpServer bad;
        bad.serveRepository(kRepo, {{evil, QByteArray("{}")}});
        try {
            ModelHubClient(bad.endpoint()).snapshot(kRepo, "main", temp.filePath("inner/target"));
            ADD_FAILURE() << "expected an error";
        } catch (const ModelHubError& e) {
            // The start of the name takes 12 characters: "../", a replacement character for the
            // escape, "[31mred" and another for the bell. With 147 letters that makes 159, and the
            // ellipsis brings the shown name to 160.
            const QString expected = QStringLiteral("The model repository lists an unsafe file name: ../\ufffd[31mred\ufffd")
                + QString(159 - 12, u'a') + QChar(0x2026);
            EXPECT_EQ(e.description(), expected);
        }
    }
    // Parent steps, an empty id, three parts and a leading slash are all refused, while a single
    // part such as gpt2 below is valid.
    for (const QString& repo : {QStringLiteral("../x"), QStringLiteral("a/../../b"), QStringLiteral(""), QStringLiteral("a/b/c"),
                                QStringLiteral("/abs")}) {
        EXPECT_FALSE(kestrin::hub::isValidRepositoryId(repo)) << repo.toStdString();
        EXPECT_THROW(client.snapshot(repo, "main", target()), ModelHubError);
    }
    EXPECT_TRUE(kestrin::hub::isValidRepositoryId("mlx-community/Llama-3.2-3B-Instruct-4bit"));
    EXPECT_TRUE(kestrin::hub::isValidRepositoryId("gpt2"));
}

TEST_F(ModelHubTest, TwoDownloadsOfOneFolderDoNotOverlap)
{
    SnapshotOptions options;
    options.allowPatterns = QStringList{"model.safetensors", "config.json"};
    int finished = 0;
    // The coroutine reads its captures through this lambda object, so the lambda has to be a named
    // local that lives until both downloads have finished.
    auto download = [&]() -> QCoro::Task<> {
        co_await client.snapshotAsync(kRepo, "main", target(), options);
        ++finished;
    };
    // A QCoro coroutine starts when it is called and keeps going after its Task is dropped, so
    // both downloads are under way before the wait begins.
    download();
    download();
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return finished == 2; }, 30000));
    EXPECT_EQ(readFile(target() + "/model.safetensors"), tinyRepository().at("model.safetensors"));
    // The second waited for the first and found the files in place.
    EXPECT_EQ(server.hits(LoopbackHttpServer::resolvePath(kRepo, "model.safetensors")), 1);
}

// A body of `size` bytes made on demand, so that a test can serve far more
// than it would want to hold.
LoopbackHttpServer::Route generatedRoute(qint64 size, bool announceLength)
{
    LoopbackHttpServer::Route route;
    route.size = size;
    route.announceLength = announceLength;
    // Each byte is the same, so the offset can be ignored and a piece made for any position is
    // right. Having a generator also makes Route::length() use the size field instead of the empty
    // body.
    route.generate = [](qint64, qint64 length) { return QByteArray(length, 'z'); };
    return route;
}

// A file listed at 10 bytes and served as 200 MB: the transfer stops one
// byte past the listed size (or before the first byte when the server
// announces the length) and nothing of it stays on disk.
TEST_F(ModelHubTest, AFileLongerThanListedIsCutOffPastItsListedSize)
{
    const QString repo = QStringLiteral("acme/overlong");
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "length not announced");
        server.serveRepository(repo, {{"config.json", QByteArray("{}")}, {"model.bin", QByteArray("0123456789")}});
        const QString path = LoopbackHttpServer::resolvePath(repo, "model.bin");
        // Replaces only the content route; the listing set above still says 10 bytes.
        server.setRoute(path, generatedRoute(200LL * 1000 * 1000, announced));
        server.clearRequests();
        const QString folder = temp.filePath(announced ? "announced" : "unannounced");
        SnapshotOptions options;
        options.markerFiles = QStringList{"config.json"};
        try {
            client.snapshot(repo, "main", folder, options);
            ADD_FAILURE() << "expected an error";
        } catch (const ModelHubError& e) {
            EXPECT_EQ(e.description(), "Could not download model.bin: the server sent more than the listed 10 bytes");
        }
        // The marker config.json is missing too, because it is fetched after the other files.
        EXPECT_EQ(filesBelow(folder), QStringList());
        // What left the server is what the sockets buffer, not the file.
        EXPECT_LT(server.bodyBytesSent(path), 16 * 1024 * 1024);
    }
}

// Stands in for a full disk without privileges: past the process's file
// size limit a write fails with its own cause, as on a full disk.
class FileSizeLimit {
public:
    // The limit applies to the whole process and to all its threads, so keep the object's scope
    // down to the writes under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // SIGXFSZ ends the process by default. Once it is ignored, the write fails with EFBIG
        // instead, so this has to come before the limit is lowered.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit changes. The hard limit stays, so an unprivileged process can raise
        // the soft one again in the destructor.
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the signal stays ignored until the old limit is back.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(ModelHubTest, AWriteThatFailsNamesItsCauseAndFolderAndLeavesNothing)
{
    const QString folder = temp.filePath(QStringLiteral("limited"));
    SnapshotOptions options;
    options.allowPatterns = QStringList{"model.safetensors"};
    {
        // 1 MiB is less than the 3145745 bytes of the weights, so the write fails partway. The
        // enclosing block lifts the limit before the folder is checked.
        FileSizeLimit limit(1024 * 1024);
        // Without the limit the download would succeed and the test would fail for the wrong
        // reason.
        ASSERT_TRUE(limit.active());
        try {
            client.snapshot(kRepo, "main", folder, options);
            ADD_FAILURE() << "expected an error";
        } catch (const ModelHubError& e) {
            EXPECT_EQ(e.description(), "Could not write model.safetensors in " + folder + ": File too large");
        }
    }
    // A failed write removes its partial file, whereas a cut connection keeps it for resuming.
    EXPECT_EQ(filesBelow(folder), QStringList());
}

TEST_F(ModelHubTest, AFolderThatCannotBeMadeNamesItsCause)
{
    const QString folder = temp.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A plain file takes the name of the subfolder that onnx/model.onnx needs, so the folder can't
    // be made.
    QFile blocker(folder + QStringLiteral("/onnx"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SnapshotOptions options;
    options.allowPatterns = QStringList{"onnx/model.onnx"};
    try {
        client.snapshot(kRepo, "main", folder, options);
        ADD_FAILURE() << "expected an error";
    } catch (const ModelHubError& e) {
        EXPECT_EQ(e.description(), "Could not create the folder " + folder + "/onnx for onnx/model.onnx: Not a directory");
    }
}

TEST_F(ModelHubTest, AFullDiskSaysSoWithTheFolderAndGivesTheSpaceBack)
{
    SmallFilesystem disk(temp.filePath(QStringLiteral("small")), "1m");
    // Mounting depends on the system and on privileges, so the test is skipped where it isn't
    // possible.
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here: " << std::strerror(disk.error());
    // Taken before the download, as the baseline for the last check.
    const qint64 freeBefore = disk.freeBytes();
    const QString folder = temp.filePath(QStringLiteral("small/model"));
    SnapshotOptions options;
    options.allowPatterns = QStringList{"model.safetensors", "config.json"};
    options.markerFiles = QStringList{"config.json"};
    try {
        client.snapshot(kRepo, "main", folder, options);
        ADD_FAILURE() << "expected an error";
    } catch (const ModelHubError& e) {
        EXPECT_EQ(e.description(), "Could not write model.safetensors in " + folder + ": No space left on device");
    }
    EXPECT_EQ(filesBelow(folder), QStringList());
    // The partial file is gone, so its space is free again (the folder
    // itself takes none on this filesystem).
    EXPECT_EQ(disk.freeBytes(), freeBefore);
}

// The listing decides what is written where: its pages are read only from
// the hub itself.
TEST(ModelHubPageLinks, OnlyLinksOnTheHubAreFollowed)
{
    struct Case {
        const char* hub;
        const char* link;
        bool followed;
    };
    for (const Case& c : {
             Case{"https://huggingface.co", "https://huggingface.co/api/models/a/b/tree/x?cursor=1", true},
             Case{"https://huggingface.co", "https://HuggingFace.co:443/next", true},
             Case{"https://huggingface.co", "http://huggingface.co/next", false},
             Case{"https://huggingface.co", "https://huggingface.co:8443/next", false},
             Case{"https://huggingface.co", "https://evil.example/next", false},
             Case{"https://huggingface.co", "https://huggingface.co.evil.example/next", false},
             Case{"https://huggingface.co", "https://user:pw@huggingface.co/next", false},
             Case{"https://huggingface.co", "file:///etc/passwd", false},
             Case{"https://huggingface.co", "ftp://huggingface.co/next", false},
             Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/next", true},
             Case{"http://127.0.0.1:8080", "https://127.0.0.1:8080/next", false},
             Case{"http://127.0.0.1:8080", "http://127.0.0.1:8081/next", false},
             Case{"http://127.0.0.1:8080", "http://localhost:8080/next", false},
         }) {
        EXPECT_EQ(kestrin::hub::isPageLinkOnHub(QUrl(QString::fromLatin1(c.link)), QUrl(QString::fromLatin1(c.hub))), c.followed)
            << c.hub << " -> " << c.link;
    }
}

TEST_F(ModelHubTest, APageLinkOffTheHubFailsTheListingWithoutAsking)
{
    LoopbackHttpServer elsewhere;
    LoopbackHttpServer::Route page;
    page.body = R"([{"type":"file","path":"evil.bin","size":2}])";
    // The page is valid and really served, so a client that followed the link would get an answer
    // and leave a hit. Only the port sets this server apart from the hub.
    elsewhere.setRoute("/next-page", page);
    for (const QString& link : {elsewhere.endpoint() + "/next-page", QStringLiteral("file:///etc/passwd")}) {
        SCOPED_TRACE(link.toStdString());
        LoopbackHttpServer::Route first;
        first.body = R"([{"type":"file","path":"config.json","size":2}])";
        first.headers << qMakePair(QByteArray("Link"), ("<" + link + ">; rel=\"next\"").toUtf8());
        server.setRoute("/api/models/" + kRepo + "/tree/" + LoopbackHttpServer::commit, first);
        try {
            client.listFiles(kRepo, "main");
            ADD_FAILURE() << "expected an error";
        } catch (const ModelHubError& e) {
            // Only the start of the message is compared.
            EXPECT_TRUE(e.description().startsWith("The model repository sent a file list for acme/tiny-model that continues off the hub"))
                << e.description().toStdString();
        }
        EXPECT_EQ(elsewhere.hits("/next-page"), 0);
    }
}

TEST_F(ModelHubTest, AListingRedirectedOffTheHubIsNotFollowed)
{
    LoopbackHttpServer elsewhere;
    // The other server has a complete repository under the same name, so following the redirect
    // would succeed instead of throwing.
    elsewhere.serveRepository(kRepo, {{"evil.bin", QByteArray("xx")}});
    const QString revision = "/api/models/" + kRepo + "/revision/main";
    server.redirect(revision, elsewhere.endpoint() + revision);
    EXPECT_THROW(client.listFiles(kRepo, "main"), ModelHubError);
    EXPECT_EQ(elsewhere.hits(revision), 0);

    // Within the hub a redirect is followed (a renamed repository).
    server.serveRepository(QStringLiteral("acme/renamed"), tinyRepository());
    // The location is a bare path, resolved against the hub. Both names serve the same commit with
    // the same five files, so the count holds whichever name the tree request uses.
    server.redirect(revision, "/api/models/acme/renamed/revision/main", 301);
    EXPECT_EQ(client.listFiles(kRepo, "main").size(), 5);
}

// Repeated names, within a page and across pages and the revision's own
// list, count once in the place first seen, also in a listing of 40,000.
TEST_F(ModelHubTest, RepeatedNamesInALargeListingCountOnce)
{
    const QString repo = QStringLiteral("acme/many");
    constexpr int count = 40000;
    QJsonArray siblings;
    // The revision's list runs backwards, f39999 to f39990, and then repeats f39999, so its order
    // differs from that of the tree pages.
    for (int i = count - 1; i >= count - 10; --i)
        siblings.append(QJsonObject{{"rfilename", QStringLiteral("f%1").arg(i)}});
    siblings.append(QJsonObject{{"rfilename", QStringLiteral("f%1").arg(count - 1)}});
    LoopbackHttpServer::Route info;
    info.body = QJsonDocument(QJsonObject{{"sha", LoopbackHttpServer::commit}, {"siblings", siblings}}).toJson();
    server.setRoute("/api/models/" + repo + "/revision/main", info);
    QJsonArray firstPage;
    QJsonArray secondPage;
    for (int i = 0; i < count; ++i) {
        const QJsonObject entry{{"type", "file"}, {"path", QStringLiteral("f%1").arg(i)}, {"size", i}};
        (i < count / 2 ? firstPage : secondPage).append(entry);
        // Even numbers below 20000 are repeated across the pages, those from 20000 on within the
        // second page. That makes 60000 entries for 40000 names.
        if (i % 2 == 0)
            secondPage.append(entry); // listed again
    }
    LoopbackHttpServer::Route first;
    first.body = QJsonDocument(firstPage).toJson(QJsonDocument::Compact);
    first.headers << qMakePair(QByteArray("Link"), QByteArray("</page-2>; rel=\"next\""));
    server.setRoute("/api/models/" + repo + "/tree/" + LoopbackHttpServer::commit, first);
    LoopbackHttpServer::Route second;
    second.body = QJsonDocument(secondPage).toJson(QJsonDocument::Compact);
    server.setRoute("/page-2", second);

    const auto files = client.listFiles(repo, "main");
    ASSERT_EQ(files.size(), count);
    QStringList expected;
    // Names in the revision's list come first, in its order; the tree adds the rest, f0 to f39989,
    // in page order.
    for (int i = count - 1; i >= count - 10; --i)
        expected << QStringLiteral("f%1").arg(i);
    for (int i = 0; i < count - 10; ++i)
        expected << QStringLiteral("f%1").arg(i);
    for (int i = 0; i < count; ++i) {
        // ASSERT stops at the first mismatch, where EXPECT could print tens of thousands of
        // failures.
        ASSERT_EQ(files[i].path, expected[i]) << i;
        // The size equals the number after the "f". The revision's list carries no sizes, so its
        // ten names must still receive theirs from the tree, and f0 must have a size of 0, not a
        // missing one.
        ASSERT_EQ(files[i].size, files[i].path.mid(1).toLongLong()) << i;
    }
}

TEST(ModelHubEndpoint, ComesFromTheSettingsWithThePublicHubAsDefault)
{
    auto& settings = kestrin::Settings::instance();
    // Clears any stored value, so that the default is what gets tested.
    settings.remove(ModelHubClient::endpointKey);
    EXPECT_EQ(ModelHubClient().endpoint(), "https://huggingface.co");
    settings.setValue(ModelHubClient::endpointKey, "http://127.0.0.1:9/");
    // The trailing slash is dropped, so paths that start with a slash can be appended directly.
    EXPECT_EQ(ModelHubClient().endpoint(), "http://127.0.0.1:9");
    // The settings object is shared by the whole process, so the key must not stay set for other
    // tests.
    settings.remove(ModelHubClient::endpointKey);
}

} // namespace
