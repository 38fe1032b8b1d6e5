// The real `kestrin` binary, start to finish: with the walkthrough complete it
// opens its panel on an X server of its own, and SIGTERM or SIGINT end it
// cleanly (exit 0) with the database closed and intact.
#include "support/KeyHolder.h"
#include "support/PrivateDisplay.h"

#include "core/modelmanager/ModelManager.h"
#include "foundation/Settings.h"
#include "platform/hub/FolderContents.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "platform/hub/ModelHubClient.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/ItemRepository.h"
#include "core/storage/sqlite/DatabaseWriter.h"
#include "platform/notify/TestBus.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>

namespace kestrin::test {
namespace {

// A home of its own for one run of the binary: settings with the walkthrough
// done and every permission answered (no consent dialogs), a database with
// one item; the binary's environment points there, at `display` and at the
// private test bus.
struct KestrinHome {
    ScopedTempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString databasePath;

    // `dataFolder`: where the item lies, the data folder or one of an
    // earlier version's.
    explicit KestrinHome(const PrivateDisplay& display, const QString& dataFolder = QStringLiteral("Kestrin"))
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(name), dir);
        }
        const QString dataDir = home.filePath(QStringLiteral("xdg_data_home/") + dataFolder);
        databasePath = dataDir + QStringLiteral("/hlv.sqlite");
        Settings settings(home.filePath(QStringLiteral("xdg_config_home/Kestrin/settings.json")));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        PermissionStore permissions(settings);
        for (Permission p : {Permission::microphone, Permission::speechRecognition, Permission::calendarEvents,
                             Permission::reminders, Permission::notifications})
            permissions.setState(p, PermissionState::granted);
        settings.sync();
        QDir().mkpath(dataDir);
        auto database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(databasePath));
        HLVItem item;
        item.title = QStringLiteral("Dentist");
        item.date = QStringLiteral("2099-03-04");
        item.time = QStringLiteral("09:30");
        item.originalInput = QStringLiteral("dentist march 4 2099 at 9:30");
        ItemRepository(database).insert(item);

        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display.name()));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), TestBus::address());
    }

    // The next start opens the walkthrough, and the language model comes
    // from `hubEndpoint`.
    void startAtTheWalkthrough(const QString& hubEndpoint) const
    {
        Settings settings(home.filePath(QStringLiteral("xdg_config_home/Kestrin/settings.json")));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), false);
        settings.setValue(hub::ModelHubClient::endpointKey, hubEndpoint);
        settings.sync();
    }

    // Windows of the binary that are on screen.
    QStringList visibleWindows(const QString& namePattern) const
    {
        QProcess search;
        search.setProcessEnvironment(env);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
};

QString kestrinBinary()
{
    return qEnvironmentVariable("KESTRIN_BINARY_DIR") + QStringLiteral("/src/app/kestrin");
}

// Sends the signal and waits for the end (at most `withinMs`); the exit
// status and output.
struct Ending {
    bool ended = false;
    qint64 tookMs = 0;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QString err;
};
Ending endWith(QProcess& kestrin, int signalNumber, int withinMs = 20000)
{
    Ending e;
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(kestrin.processId()), signalNumber);
    e.ended = waitUntil([&] { return kestrin.state() == QProcess::NotRunning; }, withinMs);
    e.tookMs = ending.elapsed();
    if (!e.ended) {
        kestrin.kill();
        kestrin.waitForFinished();
    }
    e.status = kestrin.exitStatus();
    e.code = kestrin.exitCode();
    e.out = QString::fromLocal8Bit(kestrin.readAllStandardOutput());
    e.err = QString::fromLocal8Bit(kestrin.readAllStandardError());
    return e;
}

class KestrinSmokeTest : public ::testing::TestWithParam<int> {};

TEST_P(KestrinSmokeTest, OpensItsPanelAndEndsCleanlyOnASignal)
{
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();
    KestrinHome home(display);
    // As an earlier version under a common umask left it.
    QFile::setPermissions(QFileInfo(home.databasePath).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    const mode_t previousMask = ::umask(022);

    QProcess kestrin;
    kestrin.setProcessEnvironment(home.env);
    kestrin.start(kestrinBinary(), {});
    ::umask(previousMask);
    ASSERT_TRUE(kestrin.waitForStarted(5000));

    // Its panel comes up on that display.
    const QString panelName = QStringLiteral("^Kestrin$");
    EXPECT_TRUE(waitUntil(
        [&] { return !home.visibleWindows(panelName).isEmpty() || kestrin.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(kestrin.state(), QProcess::Running) << kestrin.readAllStandardError().toStdString();
    EXPECT_EQ(home.visibleWindows(panelName).size(), 1);

    // The data folder and what the running instance keeps in it are its
    // owner's alone, though the folder was made wider before the start.
    const QFileInfo dataDir(QFileInfo(home.databasePath).absolutePath());
    const QFileInfo lockFile(dataDir.filePath() + QStringLiteral("/kestrin.lock"));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    ASSERT_TRUE(lockFile.exists());
    EXPECT_FALSE(dataDir.permissions() & others) << Qt::hex << int(dataDir.permissions());
    EXPECT_FALSE(lockFile.permissions() & others) << Qt::hex << int(lockFile.permissions());

    const Ending e = endWith(kestrin, GetParam());
    ASSERT_TRUE(e.ended) << "did not end on the signal";
    EXPECT_EQ(e.status, QProcess::NormalExit) << e.err.toStdString();
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    // No tray on a bare X server: said once, and it ran all the same.
    EXPECT_EQ(e.out.count(QStringLiteral("has no system tray")), 1) << e.out.toStdString();
    // Nobody else holds the key there: Kestrin has it, and says which.
    EXPECT_EQ(e.out.count(QStringLiteral("Hold Alt+Space to speak a command.")), 1) << e.out.toStdString();

    // The database was closed (its write-ahead log folded back and removed)
    // and holds what it held.
    EXPECT_FALSE(QFileInfo::exists(home.databasePath + QStringLiteral("-wal")));
    auto database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(home.databasePath));
    const QString check = database->reader().read([](sqlite::Connection& c) {
        const sqlite::DatabaseValue v = c.fetchValue(QStringLiteral("PRAGMA integrity_check"));
        return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
    });
    EXPECT_EQ(check, QStringLiteral("ok"));
    const auto items = ItemRepository(database).fetchAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().title, QStringLiteral("Dentist"));
}

// Starts Kestrin in `home` and waits for its window.
void startAndShow(QProcess& kestrin, const KestrinHome& home)
{
    kestrin.setProcessEnvironment(home.env);
    kestrin.start(kestrinBinary(), {});
    ASSERT_TRUE(kestrin.waitForStarted(5000));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !home.visibleWindows(QStringLiteral("^Kestrin$")).isEmpty()
                || kestrin.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(kestrin.state(), QProcess::Running) << kestrin.readAllStandardError().toStdString();
}

// Starts Kestrin in `home`, waits for its window, and ends it with SIGTERM:
// it must open the window, end cleanly and report no failed folder move.
void startShowAndEnd(const KestrinHome& home)
{
    QProcess kestrin;
    ASSERT_NO_FATAL_FAILURE(startAndShow(kestrin, home));
    const Ending e = endWith(kestrin, SIGTERM);
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    EXPECT_FALSE(e.out.contains(QStringLiteral("Failed to move"))) << e.out.toStdString();
}

TEST(KestrinDataFolderTest, AnEarlierVersionsFolderBecomesTheDataFolderWithItsItems)
{
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();
    KestrinHome home(display, AppDatabase::formerFolderName);
    const QString formerFolder = QFileInfo(home.databasePath).absolutePath();
    const QString dataFolder = home.home.filePath(QStringLiteral("xdg_data_home/Kestrin"));
    // Something else the user kept there goes along.
    QDir().mkpath(formerFolder + QStringLiteral("/Models/kept"));
    ASSERT_FALSE(QFileInfo::exists(dataFolder));

    ASSERT_NO_FATAL_FAILURE(startShowAndEnd(home));

    // The whole folder moved, and the running Kestrin used the item in it.
    EXPECT_FALSE(QFileInfo::exists(formerFolder));
    EXPECT_TRUE(QFileInfo(dataFolder + QStringLiteral("/Models/kept")).isDir());
    const QString databasePath = dataFolder + QStringLiteral("/hlv.sqlite");
    ASSERT_TRUE(QFileInfo::exists(databasePath));
    auto database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(databasePath));
    const auto items = ItemRepository(database).fetchAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().title, QStringLiteral("Dentist"));
}

// What an earlier run left behind when it was killed: an empty lock in a
// data folder it had just made (beside the earlier version's folder still
// waiting to move), the recording it was making, and a settings write cut
// short. None of it keeps Kestrin from starting, and none of it stays.
TEST(KestrinDataFolderTest, WhatAKilledRunLeftBehindNeitherBlocksAStartNorStays)
{
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();
    KestrinHome home(display, AppDatabase::formerFolderName);
    const QString dataFolder = home.home.filePath(QStringLiteral("xdg_data_home/Kestrin"));
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    QFile lock(dataFolder + QStringLiteral("/kestrin.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();

    const QString recordings = home.home.filePath(QStringLiteral("xdg_runtime_dir/kestrin"));
    ASSERT_TRUE(QDir().mkpath(recordings));
    QFile::setPermissions(recordings, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QString leftover = recordings + QStringLiteral("/hlv-recording-%1.wav").arg(gone);
    // Another running Kestrin's (this process stands in for it).
    const QString running = recordings + QStringLiteral("/hlv-recording-%1.wav").arg(::getpid());
    const QString unfinished = home.home.filePath(QStringLiteral("xdg_config_home/Kestrin/settings.json.Xy12Zw"));
    for (const QString& path : {leftover, running, unfinished}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }

    ASSERT_NO_FATAL_FAILURE(startShowAndEnd(home));

    // The earlier version's folder moved in with its item.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(home.databasePath).absolutePath()));
    auto database = std::make_shared<AppDatabase>(
        std::make_shared<sqlite::DatabasePool>(dataFolder + QStringLiteral("/hlv.sqlite")));
    const auto items = ItemRepository(database).fetchAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().title, QStringLiteral("Dentist"));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_FALSE(QFileInfo::exists(unfinished));
}

TEST(KestrinHotkeyTest, NamesTheKeyOnlyWhenNoOtherProgramHoldsIt)
{
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();
    KestrinHome home(display);
    // Alt+Space (the Space key's X keycode, Mod1) kept by a window manager.
    KeyHolder holder(display.name(), 65, 8);
    ASSERT_TRUE(holder.holds());

    QProcess kestrin;
    kestrin.setProcessEnvironment(home.env);
    kestrin.start(kestrinBinary(), {});
    ASSERT_TRUE(kestrin.waitForStarted(5000));
    QString out;
    EXPECT_TRUE(waitUntil(
        [&] {
            out += QString::fromLocal8Bit(kestrin.readAllStandardOutput());
            return out.contains(QStringLiteral("Failed to register hotkey")) || kestrin.state() != QProcess::Running;
        },
        30000));
    ASSERT_EQ(kestrin.state(), QProcess::Running) << kestrin.readAllStandardError().toStdString();
    const Ending e = endWith(kestrin, SIGTERM);
    out += e.out;
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("to speak a command"))) << out.toStdString();
}

// A desktop's tray as the StatusNotifier protocol has it: the watcher that
// items register with, with a host present.
class FakeTrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }
    QStringList registered;

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        registered << service;
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();
};

// Whether the tray is there when Kestrin starts, or comes after (a desktop
// still logging in, a tray extension switched on later).
class KestrinTrayTest : public ::testing::TestWithParam<bool> {};

TEST_P(KestrinTrayTest, WithATrayTheIconRegistersAndClickingItOpensTheMenuWindow)
{
    const bool late = GetParam();
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();
    KestrinHome home(display);

    QDBusConnection bus = TestBus::connect(QStringLiteral("tray"));
    FakeTrayWatcher watcher;
    const auto startTray = [&] {
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                      | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    };
    // The tray goes with the test: the connection outlives it, and a name
    // left on it would be a tray already there for the next test.
    const std::unique_ptr<void, std::function<void(void*)>> stopTray(&watcher, [&](void*) {
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    });
    if (!late) {
        ASSERT_TRUE(startTray());
    }

    QProcess kestrin;
    kestrin.setProcessEnvironment(home.env);
    kestrin.start(kestrinBinary(), {});
    ASSERT_TRUE(kestrin.waitForStarted(5000));
    QString out;
    if (late) {
        ASSERT_TRUE(waitUntil(
            [&] {
                out += QString::fromLocal8Bit(kestrin.readAllStandardOutput());
                return out.contains(QStringLiteral("has no system tray")) || kestrin.state() != QProcess::Running;
            },
            30000));
        ASSERT_EQ(kestrin.state(), QProcess::Running) << kestrin.readAllStandardError().toStdString();
        ASSERT_TRUE(startTray());
    }
    EXPECT_TRUE(waitUntil([&] { return !watcher.registered.isEmpty() || kestrin.state() != QProcess::Running; },
                          30000));
    ASSERT_EQ(watcher.registered.size(), 1);
    const QString item = watcher.registered.front();

    // A click on the icon drops the menu window (280 wide) down.
    const QStringList before = home.visibleWindows(QStringLiteral(".*"));
    QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << 600 << 10;
    bus.call(activate);
    QString menuWindow;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QString& w : home.visibleWindows(QStringLiteral(".*")))
                if (!before.contains(w))
                    menuWindow = w;
            return !menuWindow.isEmpty();
        },
        10000));
    QProcess geometry;
    geometry.setProcessEnvironment(home.env);
    geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), menuWindow});
    geometry.waitForFinished(5000);
    EXPECT_TRUE(QString::fromLatin1(geometry.readAllStandardOutput()).contains(QStringLiteral("Geometry: 280x")));

    const Ending e = endWith(kestrin, SIGTERM);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    out += e.out;
    // Said only where there was no tray at first.
    EXPECT_EQ(out.count(QStringLiteral("has no system tray")), late ? 1 : 0) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(TrayStart, KestrinTrayTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TrayComesLater" : "TrayAtStart"; });

// A quit must not wait for a model download: against a hub that sends one
// byte a second, SIGTERM ends Kestrin within 2 s, and the partial file goes.
TEST(KestrinQuitTest, ASignalDuringAModelDownloadEndsKestrinAtOnceWithoutItsPartialFile)
{
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();
    KestrinHome home(display);
    LoopbackHttpServer hub;
    const QString weights = QStringLiteral("model.safetensors");
    hub.serveRepository(ModelManager::llmModelId, {{QStringLiteral("config.json"), QByteArray("{}")},
                                                   {weights, QByteArray(1 << 20, 'w')}});
    LoopbackHttpServer::Route trickle;
    trickle.body = QByteArray(1 << 20, 'w');
    trickle.trickleBytes = 1;
    trickle.trickleIntervalMs = 1000;
    const QString weightsPath = LoopbackHttpServer::resolvePath(ModelManager::llmModelId, weights);
    hub.setRoute(weightsPath, trickle);
    home.startAtTheWalkthrough(hub.endpoint());
    const QString modelFolder
        = home.home.filePath(QStringLiteral("xdg_cache_home/models/") + ModelManager::llmModelId);
    const QString partial = hub::ModelHubClient::partialFileName(modelFolder + u'/' + weights);

    QProcess kestrin;
    kestrin.setProcessEnvironment(home.env);
    kestrin.start(kestrinBinary(), {});
    ASSERT_TRUE(kestrin.waitForStarted(5000));
    QStringList walkthrough;
    EXPECT_TRUE(waitUntil(
        [&] {
            walkthrough = home.visibleWindows(QStringLiteral("^Kestrin$"));
            return !walkthrough.isEmpty() || kestrin.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(walkthrough.size(), 1) << kestrin.readAllStandardError().toStdString();

    // Each step's way on is the button at the right end of the bottom row,
    // except where a step to skip offers "Skip" left of it (a click there
    // hits nothing on the other steps). The step before the model's starts
    // the download, after which the row is empty while it runs, so a click
    // too many does nothing.
    const auto downloading = [&] { return hub.bodyBytesSent(weightsPath) > 0 && QFileInfo::exists(partial); };
    for (int click = 0; click < 16 && !downloading(); ++click) {
        QProcess xdotool;
        xdotool.setProcessEnvironment(home.env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                  walkthrough.front(), QString::number(click % 2 == 0 ? 330 : 440),
                                                  QStringLiteral("422"), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(xdotool.waitForFinished(5000));
        waitUntil(downloading, 1000);
    }
    ASSERT_TRUE(waitUntil(downloading, 5000)) << hub.requests().join(u'\n').toStdString();
    ASSERT_EQ(kestrin.state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    const Ending e = endWith(kestrin, SIGTERM, 2000);
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(e.ended) << "still running 2 s after SIGTERM";
    EXPECT_EQ(e.status, QProcess::NormalExit);
    EXPECT_EQ(e.code, 0) << e.err.toStdString();
    std::cout << "Kestrin ended " << took << " ms after SIGTERM during a download\n";
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_EQ(filesBelow(modelFolder), QStringList());
}

// Calendar entries that once held the start-up check for minutes or for
// good, and quit with it: each written down for removal, so that the check
// looks it up by name as well as reading the folder.
TEST(KestrinCalendarFilesTest, ACalendarEntryThatReadsSlowlyOrNeverHoldsNeitherStartNorQuit)
{
    ASSERT_TRUE(QFileInfo::exists(kestrinBinary())) << kestrinBinary().toStdString();
    ASSERT_TRUE(TestBus::available());
    const QString uid = QStringLiteral("6A0C1E2D-0000-4000-8000-0000000000A1");
    const struct {
        const char* what;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a 40 MB line",
         [&uid](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid.toUtf8()
                     + "\r\nDTSTART:20990304T093000Z\r\nSUMMARY:");
             f.write(QByteArray(40 * 1024 * 1024, 'x'));
             f.write("\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateDisplay display(PrivateDisplay::Options{});
        ASSERT_TRUE(display.isRunning()) << display.error();
        KestrinHome home(display);
        const QString folder = home.home.filePath(QStringLiteral("xdg_data_home/Kestrin/Calendars/calendar"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_NO_FATAL_FAILURE(c.make(folder + u'/' + uid + QStringLiteral(".ics")));
        {
            auto database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(home.databasePath));
            ItemRepository(database).recordPendingRemovals({{uid, QStringLiteral("gone"), true, false, false}});
        }

        QElapsedTimer started;
        started.start();
        QProcess kestrin;
        ASSERT_NO_FATAL_FAILURE(startAndShow(kestrin, home));
        const qint64 shownMs = started.elapsed();
        const Ending e = endWith(kestrin, SIGTERM, 2000);
        EXPECT_TRUE(e.ended) << "still running " << e.tookMs << " ms after SIGTERM";
        EXPECT_EQ(e.code, 0) << e.err.toStdString();
        std::printf("%s: panel shown after %lld ms, ended %lld ms after SIGTERM\n", c.what, shownMs, e.tookMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KestrinSmokeTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

} // namespace
} // namespace kestrin::test

#include "test_kestrin_smoke.moc"
