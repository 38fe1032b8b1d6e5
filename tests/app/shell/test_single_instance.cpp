// One Kestrin per session, and the command line: the real `kestrin` binary
// started beside an instance that owns the session-bus name (this test, on a
// private bus) hands over and leaves; `kestrin --toggle-recording` starts and
// then stops a recording in the running one.
#include "AppModelFixture.h"

#include "app/shell/KestrinApp.h"
#include "app/shell/SingleInstance.h"
#include "foundation/AppPaths.h"
#include "platform/notify/TestBus.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrin::test {
namespace {

// Starts the real binary as a child process on a private session bus and judges it by exit code,
// output and what it leaves in the data folder. In the hand-over tests this process plays the
// running Kestrin: it claims the bus name through SingleInstance first, and its handlers answer
// while runKestrin turns the event loop. Two separate guards are covered: the bus name within a
// session, where a second start exits 0, and the lock file in the data folder across sessions,
// where it exits 1. KESTRIN_BINARY_DIR must point at the build tree.
QString kestrinBinary()
{
    return qEnvironmentVariable("KESTRIN_BINARY_DIR") + QStringLiteral("/src/app/kestrin");
}

struct ChildRun {
    // Stays -1 when the child did not start, ran out of time or crashed, so it cannot be confused
    // with the codes 0, 1 and 2 expected by the tests.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the binary on the private bus, offscreen, with this process's XDG
// folders, keeping the event loop turning so that this process can answer it.
ChildRun runKestrin(const QStringList& arguments, const QString& busAddress)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(kestrinBinary(), arguments);
    ChildRun run;
    if (!process.waitForStarted(5000))
        return run;
    // A blocking waitForFinished would stop this process from serving the child's D-Bus call, and
    // the two would wait on each other. waitUntil keeps events flowing, for up to 30 seconds.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
    // A child that outlives the wait is killed and reported as -1 with empty output, so a hang
    // shows up as a wrong exit code.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess's exit code means something only after a normal exit, so a crash is mapped to -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

class SingleInstanceTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // A missing bus fails these tests rather than skipping them, since the runs below need an
        // address to give the child.
        ASSERT_TRUE(TestBus::available());
        ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    }
    void TearDown() override
    {
        // The instance goes first because its toggle handler calls into `app`. Left to the
        // destructor, the members would go in reverse order of declaration, with `app` first.
        instance.reset();
        app.reset();
        AppModelTest::TearDown();
    }

    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<KestrinApp> app;
};

TEST_F(SingleInstanceTest, OnlyOneOwnerOfTheNameAtATime)
{
    // A bus name belongs to a connection, so each object needs its own. On a shared connection the
    // second claim would not meet a rival.
    SingleInstance first(TestBus::connect(QStringLiteral("first")));
    SingleInstance second(TestBus::connect(QStringLiteral("second")));
    EXPECT_TRUE(first.claim());
    QString error;
    EXPECT_FALSE(second.claim(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(second.isPrimary());
}

TEST_F(SingleInstanceTest, ASecondStartShowsTheFirstOnesPanelAndExitsZero)
{
    instance = std::make_unique<SingleInstance>(TestBus::connect(QStringLiteral("owner")));
    // The name must be held before the child starts; otherwise the child would find no owner and
    // carry on as the running instance.
    ASSERT_TRUE(instance->claim());
    int asked = 0;
    instance->onShowPanel = [&] { ++asked; };

    const ChildRun run = runKestrin({}, TestBus::address());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The handler runs inside runKestrin's wait. Exactly one call is expected, so a repeated
    // hand-over fails too.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("already running"))) << run.out.toStdString();
    // It left before opening the database.
    EXPECT_FALSE(QFileInfo::exists(AppPaths::appDataDir() + QStringLiteral("/hlv.sqlite")));
}

TEST_F(SingleInstanceTest, AStartInAnotherSessionOfTheSameUserLeavesTheDatabaseAlone)
{
    // Another session's Kestrin: not on this bus, but holding the data folder.
    QDir().mkpath(AppPaths::appDataDir());
    // QLockFile records the process id of its holder. That is this live test process, so the child
    // has to treat the lock as held.
    QLockFile other(AppPaths::appDataDir() + QStringLiteral("/kestrin.lock"));
    ASSERT_TRUE(other.tryLock(0));

    const ChildRun run = runKestrin({}, TestBus::address());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("already running in another session"))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(AppPaths::appDataDir() + QStringLiteral("/hlv.sqlite")));
}

// A lock file is no proof of a running Kestrin: one left behind empty (a
// kill right after it was made) or naming a process that is gone keeps no
// start out.
TEST_F(SingleInstanceTest, ALockFileLeftBehindNeverBlocksAStart)
{
    // The child exits at once and is reaped, which leaves a process id that was real but no longer
    // belongs to a running process. _exit keeps the copy from running the test program's exit
    // handlers.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QString dataDir = AppPaths::appDataDir();
    const QString database = dataDir + QStringLiteral("/hlv.sqlite");
    // In QLockFile's layout the lines are process id, application name and host name.
    for (const QByteArray& content : {QByteArray(), QByteArray::number(gone) + "\nKestrin\nelsewhere\n"}) {
        SCOPED_TRACE(content.isEmpty() ? "empty" : "a process that is gone");
        // Each round starts with an empty folder. Without this the database from the first round
        // would satisfy the second round's existence check.
        QDir(dataDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataDir));
        QFile lock(dataDir + QStringLiteral("/kestrin.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();

        // runKestrin waits for the child to end, but here a successful start keeps running, so the
        // process is driven by hand.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), TestBus::address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(kestrinBinary(), {});
        ASSERT_TRUE(process.waitForStarted(5000));
        // Past the lock, it opens the database.
        EXPECT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(database) || process.state() == QProcess::NotRunning; }, 30000));
        // The wait above also ends when the child quits, so this tells a start that got through
        // from one that gave up.
        EXPECT_EQ(process.state(), QProcess::Running);
        ::kill(pid_t(process.processId()), SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // A child that ignores SIGTERM is killed, so that it is not still using the data folder
        // when the next round deletes it.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        // Ending with code 0 after SIGTERM requires the program to handle the signal and leave
        // normally instead of being struck down by it.
        EXPECT_EQ(process.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_FALSE(err.contains(QStringLiteral("already running"))) << err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(database));
    }
}

TEST_F(SingleInstanceTest, ToggleRecordingFromASecondProcessStartsThenStopsARecording)
{
    KestrinApp::Options options;
    // The model is built on demand and handed to the app, so from then on the test reaches it
    // through viewModel() and not through the fixture.
    options.makeModel = [this] {
        makeModel();
        return std::move(model);
    };
    options.menuBarExtra = false;
    options.startup.setupOverlay = [this](AppViewModel& m) -> OverlayWindowControl* {
        m.setOverlay(&overlay);
        return &overlay;
    };
    // Leaves the hotkey out, so the only thing that toggles recording is the call from the second
    // process.
    options.startup.setupHotkey = nullptr;
    app = std::make_unique<KestrinApp>(options);
    app->body();
    instance = std::make_unique<SingleInstance>(TestBus::connect(QStringLiteral("owner")));
    ASSERT_TRUE(instance->claim());
    instance->onToggleRecording = [this] { app->toggleRecording(); };
    AppViewModel& running = *app->viewModel();

    const ChildRun start = runKestrin({QStringLiteral("--toggle-recording")}, TestBus::address());
    EXPECT_EQ(start.exitCode, 0) << start.err.toStdString();
    // Checked without a wait: once the child has exited with 0, the recording must already be
    // under way.
    EXPECT_EQ(running.pipelineState().kind(), PipelineState::Case::recording);

    // The transcript and the model's reply are queued before the second toggle, because stopping
    // the recording sets the rest of the pipeline going.
    systemSpeech->results.push_back(STTResult{QStringLiteral("lunch with Sam Friday at noon"), 0.9f});
    reply(QStringLiteral(R"({"type":"event","title":"Lunch with Sam","date_raw":"friday","time_raw":"noon"})"));
    const ChildRun stop = runKestrin({QStringLiteral("--toggle-recording")}, TestBus::address());
    EXPECT_EQ(stop.exitCode, 0) << stop.err.toStdString();
    // The child only passes on the request. Transcribing and saving go on in this process after it
    // has left, so the end state needs a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return running.pipelineState().kind() == PipelineState::Case::done; }, 10000))
        << running.pipelineState().statusText().toStdString();
    EXPECT_EQ(running.lastTranscription(), QStringLiteral("lunch with Sam Friday at noon"));
    ASSERT_EQ(allItems().size(), 1u);
    // The title comes from the queued JSON, not from the spoken words, which shows that the
    // extraction result was what got stored.
    EXPECT_EQ(allItems().front().title, QStringLiteral("Lunch with Sam"));
}

TEST_F(SingleInstanceTest, ToggleRecordingWithoutARunningKestrinSaysSo)
{
    const ChildRun run = runKestrin({QStringLiteral("--toggle-recording")}, TestBus::address());
    // With no owner on the bus the option reports failure; it does not start a Kestrin of its own.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Kestrin is not running"))) << run.err.toStdString();
}

TEST_F(SingleInstanceTest, TheCommandLine)
{
    const ChildRun version = runKestrin({QStringLiteral("--version")}, TestBus::address());
    EXPECT_EQ(version.exitCode, 0);
    // Compared whole, newline included, so a change of version has to be made here as well.
    EXPECT_EQ(version.out, QStringLiteral("Kestrin 1.0.4\n"));

    const ChildRun help = runKestrin({QStringLiteral("--help")}, TestBus::address());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: kestrin [options]"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--toggle-recording")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("on your computer")));
    // QCommandLineParser's built-in help option can bring a --help-all entry with it. It must not
    // be listed, and the table below expects it to be refused.
    EXPECT_FALSE(help.out.contains(QStringLiteral("help-all")));
    for (const QString& line : help.out.split(u'\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();

    struct Case {
        QStringList arguments;
        QString message;
    };
    // Qt applications normally take -platform for themselves, yet here it has to be refused like
    // any unknown option. The message names the whole word, so a single dash must not be read as a
    // bundle of one-letter options.
    const QList<Case> wrong = {
        {{QStringLiteral("--bogus")}, QStringLiteral("Unknown option 'bogus'")},
        {{QStringLiteral("--help-all")}, QStringLiteral("Unknown option 'help-all'")},
        {{QStringLiteral("-platform"), QStringLiteral("xcb")}, QStringLiteral("Unknown option 'platform'")},
        {{QStringLiteral("-x")}, QStringLiteral("Unknown option 'x'")},
        {{QStringLiteral("extra")}, QStringLiteral("unexpected argument 'extra'")},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ChildRun run = runKestrin(c.arguments, TestBus::address());
        // Usage errors have their own code, 2, apart from the 1 used when a start or a request is
        // turned down.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("Usage: kestrin [options]"))) << run.err.toStdString();
        // The message and the usage text belong on standard error, so a script reading standard
        // output gets nothing from a mistyped call.
        EXPECT_TRUE(run.out.isEmpty());
    }
}

} // namespace
} // namespace kestrin::test
