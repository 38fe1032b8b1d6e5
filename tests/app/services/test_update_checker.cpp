// The version feed checked against a real HTTP server on the loopback.
#include "app/services/UpdateChecker.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>

#include <mutex>

#include <gtest/gtest.h>

using namespace kestrin;
using namespace kestrin::test;

namespace {

const QString feedPath = QStringLiteral("/api/version.json");

// Fixture with an HTTP server of its own, a clock that stands still and 1.9.2 as the running
// version. Settings and application version belong to the whole process, so they are reset around
// every test; a check time left by one test could make checkIfNeeded() skip the request in the
// next.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::instance().clear();
        clock = std::make_unique<FixedClock>(QStringLiteral("2025-07-04T08:00:00"));
        savedVersion = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.9.2"));
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationVersion(savedVersion);
        clock.reset();
        Settings::instance().clear();
    }

    QUrl feed() const { return QUrl(server.endpoint() + feedPath); }
    // A later call replaces the answer for the same path; the loops below count on that to change
    // the feed from case to case.
    void serve(int status, const QByteArray& body)
    {
        LoopbackHttpServer::Route route;
        route.status = status;
        route.body = body;
        route.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        server.setRoute(feedPath, route);
    }
    static double now() { return Clock::now().toMSecsSinceEpoch() / 1000.0; }
    static std::optional<double> stored()
    {
        if (!Settings::instance().contains(UpdateChecker::lastCheckKey))
            return std::nullopt;
        return Settings::instance().doubleValue(UpdateChecker::lastCheckKey);
    }
    // Runs checkIfNeeded() to its end.
    void checkAndWait(UpdateChecker& checker)
    {
        checker.checkIfNeeded();
        // Waits for the reply to go as well as for the flag, so no transfer runs on into the next
        // case. ASSERT_TRUE in a helper leaves only the helper, so the caller goes on after a
        // failure here.
        ASSERT_TRUE(waitUntil([&] { return checker.hasChecked() && pendingReplies(checker) == 0; }, 10000));
    }
    // Counts by class name because Qt's concrete reply classes are private. findChildren()
    // searches the whole tree below the checker; a reply parented outside it would count as
    // finished.
    static int pendingReplies(UpdateChecker& checker)
    {
        int n = 0;
        for (QObject* o : checker.findChildren<QObject*>())
            n += QByteArray(o->metaObject()->className()).contains("Reply") ? 1 : 0;
        return n;
    }

    LoopbackHttpServer server;
    std::unique_ptr<FixedClock> clock;
    QString savedVersion;
};

// One answer of the feed and what the checker should hold after it. Refused cases leave out the
// last three members, which then are nullopt.
struct FeedCase {
    const char* name;
    int status;
    QByteArray body;
    bool published;
    std::optional<QString> latest;
    std::optional<QString> download;
    std::optional<QString> notes;
};

TEST_F(UpdateCheckerTest, OnlyAWellFormedAnswerWithStatus200IsTaken)
{
    const QList<FeedCase> cases = {
        // Notes are text: markup in them is kept as written, never read.
        {"newer", 200,
         R"({"latest_version":"1.10.0","download_url":"https://kestrin.app/dl","release_notes":"Faster start.<br><img src=x>","extra":1})",
         true, "1.10.0", "https://kestrin.app/dl", "Faster start.<br><img src=x>"},
        {"same", 200, R"({"latest_version":"1.9.2"})", true, "1.9.2", std::nullopt, std::nullopt},
        {"older, nulls", 200, R"({"latest_version":"1.9.1","download_url":null,"release_notes":null})", true, "1.9.1",
         std::nullopt, std::nullopt},
        {"404", 404, R"({"latest_version":"2.0"})", false},
        {"500", 500, R"({"latest_version":"2.0"})", false},
        {"not JSON", 200, "<html>maintenance</html>", false},
        {"truncated", 200, R"({"latest_version":"2.0")", false},
        {"an array", 200, R"([{"latest_version":"2.0"}])", false},
        {"no version", 200, R"({"version":"2.0"})", false},
        {"version not text", 200, R"({"latest_version":2.0})", false},
        {"link not text", 200, R"({"latest_version":"2.0","download_url":5})", false},
        {"key case differs", 200, R"({"Latest_Version":"2.0"})", false},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the check time goes; the version an earlier case kept stays in the settings. The
        // refused cases therefore also show that a failed check does not fall back on it.
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        serve(c.status, c.body);
        UpdateChecker checker(feed());
        QSignalSpy latestChanged(&checker, &UpdateChecker::latestVersionChanged);
        checkAndWait(checker);
        EXPECT_TRUE(checker.hasChecked());
        EXPECT_EQ(checker.latestVersion(), c.latest);
        EXPECT_EQ(checker.downloadURL(), c.download);
        EXPECT_EQ(checker.releaseNotes(), c.notes);
        EXPECT_EQ(latestChanged.count(), c.published ? 1 : 0);
        if (c.published)
            EXPECT_EQ(stored(), now());
        else
            EXPECT_FALSE(stored()); // the next showing of the tab tries again
    }
}

TEST_F(UpdateCheckerTest, UpdateAvailableComparesNumbersByValue)
{
    struct Case {
        const char* feed;
        const char* running;
        bool available;
    };
    // Parts compare as numbers: 1.10.0 beats 1.9.2 because 10 is more than 9, although as text it
    // sorts first. 1.0.04 equals 1.0.4, missing parts do not stop 2 from beating 1.99.99, and a
    // letter after equal numbers, as in 1.0.4b, counts as newer. The running version "unknown"
    // gets no update offered.
    for (const Case& c : {Case{"1.10.0", "1.9.2", true}, Case{"1.9.2", "1.9.2", false}, Case{"1.9.1", "1.9.2", false},
                          Case{"2", "1.99.99", true}, Case{"1.0.10", "1.0.9", true}, Case{"1.0.04", "1.0.4", false},
                          Case{"1.0.4b", "1.0.4", true}, Case{"1.0.4", "unknown", false}}) {
        SCOPED_TRACE(std::string(c.feed) + " vs " + c.running);
        QCoreApplication::setApplicationVersion(QString::fromLatin1(c.running));
        serve(200, QByteArray(R"({"latest_version":")") + c.feed + "\"}");
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        UpdateChecker checker(feed());
        EXPECT_FALSE(checker.updateAvailable()); // nothing known yet
        checkAndWait(checker);
        EXPECT_EQ(checker.updateAvailable(), c.available);
    }
    // Without a version of its own the running one reads "unknown".
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(UpdateChecker(feed()).currentVersion(), "unknown");
}

TEST_F(UpdateCheckerTest, ChecksAtMostOnceADayButNotBlockedByAFutureTime)
{
    serve(200, R"({"latest_version":"1.10.0"})");
    struct Case {
        const char* name;
        std::optional<double> storedOffset; // seconds relative to now
        bool requests;
    };
    // The limit is 86400 seconds: an age of 86399 skips the request, 86400 makes it. A time ahead
    // of the clock makes it too, be it a minute or three days. The case without a stored time has
    // to come first, since its request fills the settings that the skipped cases read.
    for (const Case& c : {Case{"never checked", std::nullopt, true}, Case{"three hours ago", -3 * 3600.0, false},
                          Case{"a second short of a day", -86399.0, false}, Case{"a day ago", -86400.0, true},
                          Case{"clock set back: a time three days ahead", 3 * 86400.0, true},
                          Case{"a minute ahead", 60.0, true}}) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        if (c.storedOffset)
            Settings::instance().setValue(UpdateChecker::lastCheckKey, now() + *c.storedOffset);
        else
            Settings::instance().remove(UpdateChecker::lastCheckKey);
        UpdateChecker checker(feed());
        checkAndWait(checker);
        EXPECT_TRUE(checker.hasChecked());
        EXPECT_EQ(server.hits(feedPath), c.requests ? 1 : 0);
        // A skipped check publishes what the last one found (the first case's).
        EXPECT_EQ(checker.latestVersion(), std::optional<QString>("1.10.0"));
        EXPECT_TRUE(checker.hasResult());
        if (c.requests)
            EXPECT_EQ(stored(), now()); // a future time is replaced by now
        else
            EXPECT_EQ(stored(), now() + *c.storedOffset);
    }
}

TEST_F(UpdateCheckerTest, ASilentServerIsGivenUpAfterTheTimeOut)
{
    // Accepts the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    UpdateChecker checker(QUrl(QStringLiteral("http://127.0.0.1:%1/api/version.json").arg(silent.serverPort())));
    checker.setTimeout(std::chrono::milliseconds(300));
    QElapsedTimer elapsed;
    elapsed.start();
    checker.checkIfNeeded();
    EXPECT_FALSE(checker.hasChecked()); // returns at once; the outcome comes later
    ASSERT_TRUE(waitUntil([&] { return checker.hasChecked(); }, 10000));
    // 50 ms below the time-out leaves room for a timer that fires a little early, while a
    // connection refused at once would still fail here.
    EXPECT_GE(elapsed.elapsed(), 250);
    EXPECT_FALSE(checker.latestVersion());
    EXPECT_FALSE(stored());
    EXPECT_EQ(UpdateChecker::defaultTimeout, std::chrono::milliseconds(15000));
}

// The time-out bounds the whole check: a feed that sends a byte every tenth
// of a second never lets the transfer's own time-out run out.
TEST_F(UpdateCheckerTest, ATricklingFeedIsGivenUpWhenTheWholeCheckTakesTooLong)
{
    LoopbackHttpServer::Route route;
    // A valid feed of 543 bytes, so nothing but the time can refuse it. At one byte every 100 ms
    // it needs about 54 seconds, against a time-out of 500 ms.
    route.body = QByteArray(R"({"latest_version":"2.0","release_notes":")") + QByteArray(500, 'x') + "\"}";
    route.trickleBytes = 1;
    route.trickleIntervalMs = 100;
    server.setRoute(feedPath, route);
    UpdateChecker checker(feed());
    checker.setTimeout(std::chrono::milliseconds(500));
    QElapsedTimer elapsed;
    elapsed.start();
    checker.checkIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return checker.hasChecked(); }, 3000)) << "still reading the feed";
    EXPECT_GE(elapsed.elapsed(), 450);
    EXPECT_FALSE(checker.latestVersion());
    EXPECT_FALSE(checker.hasResult());
    EXPECT_FALSE(stored());
}

// The version is shown and kept: only one made like a version, of a
// version's length, is taken; otherwise the feed counts as unreadable. One
// kept by an earlier release without that check is not shown either.
TEST_F(UpdateCheckerTest, OnlyAPlausibleVersionIsTaken)
{
    struct Case {
        const char* name;
        QString version;
        bool taken;
    };
    // "1." and 30 digits make 32 characters, the longest version taken. The 64 KB case stays just
    // below 65536 bytes with its JSON around it, so the version's length and not the feed's size
    // is what refuses it.
    const Case cases[] = {
        {"release", QStringLiteral("1.10.0"), true},
        {"pre-release", QStringLiteral("2.0.0-beta.2+build~1"), true},
        {"32 characters", QStringLiteral("1.") + QString(30, u'9'), true},
        {"33 characters", QStringLiteral("1.") + QString(31, u'9'), false},
        {"64 KB", QStringLiteral("1.") + QString(64 * 1024 - 100, u'9'), false},
        {"empty", QString(), false},
        {"words", QStringLiteral("Update now"), false},
        {"markup", QStringLiteral("<b>2.0</b>"), false},
        {"line break", QStringLiteral("2.0\nfree"), false},
        {"letters first", QStringLiteral("v2.0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::instance().clear();
        // QJsonDocument escapes the line break, so the feed stays valid JSON and the version alone
        // decides.
        serve(200, QJsonDocument(QJsonObject{{"latest_version", c.version}}).toJson());
        UpdateChecker checker(feed());
        checkAndWait(checker);
        EXPECT_EQ(checker.hasResult(), c.taken);
        EXPECT_EQ(checker.latestVersion(), c.taken ? std::optional<QString>(c.version) : std::nullopt);
        EXPECT_EQ(stored().has_value(), c.taken);
        EXPECT_EQ(UpdateChecker::isPlausibleVersion(c.version), c.taken);
    }

    Settings::instance().clear();
    // A check one minute old keeps checkIfNeeded() from asking, so the kept version is the sole
    // source. It is 65537 characters long and has to be refused on reading.
    Settings::instance().setValue(UpdateChecker::lastCheckKey, now() - 60.0);
    Settings::instance().setValue(UpdateChecker::lastLatestVersionKey, QString(64 * 1024, u'9') + u'x');
    UpdateChecker checker(feed());
    checkAndWait(checker);
    EXPECT_FALSE(checker.latestVersion());
    EXPECT_FALSE(checker.hasResult());
}

TEST_F(UpdateCheckerTest, ANullLinkClearsAnEarlierOneAndFailuresKeepWhatWasPublished)
{
    UpdateChecker checker(feed());
    serve(200, R"({"latest_version":"1.10.0","download_url":"https://kestrin.app/dl","release_notes":"Notes"})");
    // check() asks whatever the stored check time says; this test relies on it for three requests
    // in a row with the clock standing still.
    checker.check();
    ASSERT_TRUE(waitUntil([&] { return checker.downloadURL().has_value(); }));

    serve(500, "");
    const int before = server.hits(feedPath);
    checker.check();
    // A failed check changes nothing one could wait for. The request count shows that the server
    // was asked, the missing reply that the checker is done with the answer.
    ASSERT_TRUE(waitUntil([&] { return server.hits(feedPath) == before + 1 && pendingReplies(checker) == 0; }));
    EXPECT_EQ(checker.downloadURL(), "https://kestrin.app/dl");
    EXPECT_EQ(checker.latestVersion(), "1.10.0");

    serve(200, R"({"latest_version":"1.11.0","download_url":null})");
    QSignalSpy linkChanged(&checker, &UpdateChecker::downloadURLChanged);
    checker.check();
    ASSERT_TRUE(waitUntil([&] { return checker.latestVersion() == QStringLiteral("1.11.0"); }));
    EXPECT_FALSE(checker.downloadURL());
    EXPECT_FALSE(checker.releaseNotes());
    EXPECT_EQ(linkChanged.count(), 1);
}

// What the checker logs while a test runs.
std::mutex g_logMutex;
QStringList g_log;
// Qt calls the handler on whichever thread logs, hence the lock. Messages are not passed on to the
// previous handler, so they are kept here instead of printed.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard lock(g_logMutex);
    g_log << message;
}

class UpdateCheckerLogTest : public UpdateCheckerTest {
protected:
    void SetUp() override
    {
        UpdateCheckerTest::SetUp();
        g_log.clear();
        // Installed last and taken out first in TearDown(), so the fixture's own steps stay out of
        // the log. Null as the previous handler is valid: installing it brings back Qt's default.
        m_previous = qInstallMessageHandler(recordMessage);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        UpdateCheckerTest::TearDown();
    }
    static QString logged()
    {
        std::lock_guard lock(g_logMutex);
        return g_log.join(u'\n');
    }
    QtMessageHandler m_previous = nullptr;
};

// A feed far past any real one, well-formed all the same, so that only the
// bound keeps it from being published: it is cut off while it arrives, with
// or without an announced length.
TEST_F(UpdateCheckerLogTest, AnOversizedFeedIsCutOffWhileItArrives)
{
    const QByteArray head = R"({"latest_version":"2.0","release_notes":")";
    const QByteArray tail = "\"}";
    // 64 MiB, 1024 times the 65536 bytes the checker accepts, and so made in pieces by the
    // function below.
    const qint64 size = 64 * 1024 * 1024;
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "length not announced");
        g_log.clear();
        server.clearRequests();
        LoopbackHttpServer::Route route;
        route.size = size;
        route.announceLength = announced;
        // Builds a stretch of the body from its position: the head at the start, the tail in the
        // last two bytes, x between. At size - 2 the index into tail is 0, at size - 1 it is 1, so
        // a piece may begin or end anywhere. It captures copies, so it does not depend on the
        // locals of this loop pass.
        route.generate = [=](qint64 offset, qint64 length) {
            QByteArray chunk(length, 'x');
            for (qint64 i = 0; i < length; ++i) {
                const qint64 at = offset + i;
                if (at < head.size())
                    chunk[i] = head[at];
                else if (at >= size - tail.size())
                    chunk[i] = tail[at - (size - tail.size())];
            }
            return chunk;
        };
        server.setRoute(feedPath, route);
        Settings::instance().remove(UpdateChecker::lastCheckKey);

        UpdateChecker checker(feed());
        checkAndWait(checker);
        EXPECT_FALSE(checker.latestVersion());
        EXPECT_FALSE(checker.releaseNotes());
        EXPECT_FALSE(checker.hasResult());
        EXPECT_FALSE(stored());
        EXPECT_FALSE(Settings::instance().contains(UpdateChecker::lastReleaseNotesKey));
        // Stopped early: what the server got out is socket buffers, not the body.
        EXPECT_LT(server.bodyBytesSent(feedPath), 16 * 1024 * 1024);
        EXPECT_TRUE(logged().contains(QStringLiteral("Update feed from 127.0.0.1 is larger than 65536 bytes")))
            << logged().toStdString();
    }
}

// Notes longer than the bound are cut before anyone sees them: published,
// kept in the settings and (from an older version's settings) read back.
TEST_F(UpdateCheckerLogTest, LongReleaseNotesAreCutBeforeTheyArePublishedOrKept)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    struct Case {
        const char* name;
        QString notes;
        QString expected;
    };
    const qsizetype bound = UpdateChecker::maxReleaseNotesChars;
    // The bound is 4096 UTF-16 units with the ellipsis included: 4095 letters and the ellipsis.
    // For the emoji a cut at 4095 would split a pair, so it moves back one unit to 2047 whole
    // pairs, 4094 units. Both long cases stay below the 65536 bytes of the feed (30000 and 40000
    // bytes of notes), so only the notes are cut.
    const QList<Case> cases{
        {"plain", QString(30000, u'a'), QString(bound - 1, u'a') + QChar(0x2026)},
        {"surrogate pair at the cut", smile.repeated(10000), smile.repeated((bound - 2) / 2) + QChar(0x2026)},
        {"exactly the bound", QString(bound, u'b'), QString(bound, u'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        serve(200, QJsonDocument(QJsonObject{{"latest_version", "2.0"}, {"release_notes", c.notes}}).toJson());
        UpdateChecker checker(feed());
        checkAndWait(checker);
        EXPECT_EQ(checker.releaseNotes(), c.expected);
        EXPECT_EQ(Settings::instance().stringValue(UpdateChecker::lastReleaseNotesKey), c.expected);
        EXPECT_EQ(logged().contains(QStringLiteral("Release notes from the update feed cut")), c.notes != c.expected)
            << logged().toStdString();
    }

    // Notes an older version kept whole: cut when read and stored cut.
    g_log.clear();
    // Three hours is within the day, so no request goes out and the notes come from the settings.
    Settings::instance().setValue(UpdateChecker::lastCheckKey, now() - 3 * 3600.0);
    Settings::instance().setValue(UpdateChecker::lastLatestVersionKey, QStringLiteral("2.0"));
    Settings::instance().setValue(UpdateChecker::lastReleaseNotesKey, QString(1024 * 1024, u'n'));
    server.clearRequests();
    UpdateChecker checker(feed());
    checkAndWait(checker);
    EXPECT_EQ(server.hits(feedPath), 0);
    EXPECT_EQ(checker.releaseNotes(), QString(bound - 1, u'n') + QChar(0x2026));
    EXPECT_EQ(Settings::instance().stringValue(UpdateChecker::lastReleaseNotesKey), *checker.releaseNotes());
    EXPECT_TRUE(logged().contains(QStringLiteral("Release notes kept in the settings cut from 1048576 to 4095 characters")))
        << logged().toStdString();
}

// Stands in for the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name through the meta-object, so it has to stay a slot
    // called open that takes one QUrl. That is also why the class needs Q_OBJECT and the moc
    // include at the end of the file.
    void open(const QUrl& url) { opened << url; }
};

TEST_F(UpdateCheckerTest, OnlyAnHttpsDownloadLinkIsOpened)
{
    UrlCatcher browser;
    // The refused schemes get the handler too: a link opened by mistake is then counted here and
    // does not reach the real desktop.
    for (const char* scheme : {"https", "http", "file", "javascript", "ftp"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &browser, "open");
    struct Case {
        const char* link;
        bool opened;
    };
    // The scheme's case does not matter. Besides other schemes, links without a scheme or a host
    // are refused, and so are links with user information: what stands before an @ is not the
    // host, so a link can begin with the expected name and lead elsewhere.
    for (const Case& c : {Case{"https://kestrin.app/download/1.10.0", true}, Case{"HTTPS://kestrin.app/dl", true},
                          Case{"http://kestrin.app/dl", false}, Case{"file:///usr/bin/rm", false},
                          Case{"javascript:alert(1)", false}, Case{"ftp://kestrin.app/dl", false},
                          Case{"https:///no-host", false}, Case{"kestrin.app/dl", false},
                          Case{"https://user:pw@kestrin.app/dl", false}, Case{"https://kestrin.app@evil.example/dl", false}}) {
        SCOPED_TRACE(c.link);
        browser.opened.clear();
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        serve(200, QByteArray(R"({"latest_version":"2.0","download_url":")") + c.link + "\"}");
        UpdateChecker checker(feed());
        checkAndWait(checker);
        // The refusal happens at opening, not at reading: downloadURL() gives the raw text, and
        // safeDownloadURL() has a value just for the links that openDownloadPage() opens.
        ASSERT_EQ(checker.downloadURL(), QString::fromLatin1(c.link)); // published as given
        EXPECT_EQ(checker.openDownloadPage(), c.opened);
        EXPECT_EQ(browser.opened.size(), c.opened ? 1 : 0);
        EXPECT_EQ(checker.safeDownloadURL().has_value(), c.opened);
    }
    // URL handlers belong to the whole process and point to the local browser object, so they have
    // to go before it does.
    for (const char* scheme : {"https", "http", "file", "javascript", "ftp"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

TEST_F(UpdateCheckerTest, TheApplicationsFeedIsHttpsOnTheConfiguredHost)
{
    // Without a URL argument the checker puts the feed's address together from the host in the
    // settings, or a built-in host when none is stored; scheme and path stay the same.
    EXPECT_EQ(UpdateChecker().feedURL(), QUrl("https://updates.kestrin.app/api/version.json"));
    Settings::instance().setValue(UpdateChecker::hostKey, QStringLiteral("releases.example.org"));
    EXPECT_EQ(UpdateChecker().feedURL(), QUrl("https://releases.example.org/api/version.json"));

    // A host that does not form an address: nothing is asked, the check ends.
    Settings::instance().setValue(UpdateChecker::hostKey, QStringLiteral("bad host/with path"));
    UpdateChecker checker;
    EXPECT_FALSE(checker.feedURL().isValid());
    checker.checkIfNeeded();
    // True straight after the call, with no event loop run, unlike a check that waits for a
    // server. No check time is stored, so a corrected host can be asked without waiting a day.
    EXPECT_TRUE(checker.hasChecked());
    EXPECT_FALSE(stored());
}

} // namespace

#include "test_update_checker.moc"
