// The real `kestrin` binary, start to finish: with the walkthrough complete it
// opens its panel on an X server of its own, and SIGTERM or SIGINT end it
// cleanly (exit 0) with the database closed and intact.
#include "PrivateDisplay.h"

#include "core/foundation/Settings.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/ItemRepository.h"
#include "core/storage/sqlite/DatabaseWriter.h"
#include "platform/notify/TestBus.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

namespace kestrin::test {
namespace {

class KestrinSmokeTest : public ::testing::TestWithParam<int> {};

TEST_P(KestrinSmokeTest, OpensItsPanelAndEndsCleanlyOnASignal)
{
    const int signalNumber = GetParam();
    const QString binary = qEnvironmentVariable("KESTRIN_BINARY_DIR") + QStringLiteral("/src/app/kestrin");
    ASSERT_TRUE(QFileInfo::exists(binary)) << binary.toStdString();
    ASSERT_TRUE(TestBus::available());
    PrivateDisplay display(PrivateDisplay::Options{});
    ASSERT_TRUE(display.isRunning()) << display.error();

    // A home of its own: settings with the walkthrough done and every
    // permission answered (no consent dialogs), a database with one item.
    ScopedTempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), dir);
    }
    const QString dataDir = home.filePath(QStringLiteral("xdg_data_home/Kestrin"));
    const QString databasePath = dataDir + QStringLiteral("/hlv.sqlite");
    {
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
    }
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display.name()));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), TestBus::address());

    QProcess kestrin;
    kestrin.setProcessEnvironment(env);
    kestrin.start(binary, {});
    ASSERT_TRUE(kestrin.waitForStarted(5000));

    // Its panel comes up on that display.
    QProcessEnvironment xdotoolEnv = env;
    auto panelWindow = [&] {
        QProcess search;
        search.setProcessEnvironment(xdotoolEnv);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Kestrin$")});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).trimmed();
    };
    EXPECT_TRUE(waitUntil([&] { return !panelWindow().isEmpty() || kestrin.state() == QProcess::NotRunning; },
                          30000));
    ASSERT_EQ(kestrin.state(), QProcess::Running) << kestrin.readAllStandardError().toStdString();
    EXPECT_FALSE(panelWindow().isEmpty());

    ::kill(pid_t(kestrin.processId()), signalNumber);
    EXPECT_TRUE(waitUntil([&] { return kestrin.state() == QProcess::NotRunning; }, 20000));
    if (kestrin.state() != QProcess::NotRunning) {
        kestrin.kill();
        kestrin.waitForFinished();
        FAIL() << "did not end on the signal";
    }
    const QString out = QString::fromLocal8Bit(kestrin.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(kestrin.readAllStandardError());
    EXPECT_EQ(kestrin.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(kestrin.exitCode(), 0) << err.toStdString();
    // No tray on a bare X server: said once, and it ran all the same.
    EXPECT_EQ(out.count(QStringLiteral("has no system tray")), 1) << out.toStdString();

    // The database was closed (its write-ahead log folded back and removed)
    // and holds what it held.
    EXPECT_FALSE(QFileInfo::exists(databasePath + QStringLiteral("-wal")));
    auto database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(databasePath));
    const QString check = database->reader().read([](sqlite::Connection& c) {
        const sqlite::DatabaseValue v = c.fetchValue(QStringLiteral("PRAGMA integrity_check"));
        return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
    });
    EXPECT_EQ(check, QStringLiteral("ok"));
    const auto items = ItemRepository(database).fetchAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().title, QStringLiteral("Dentist"));
}

INSTANTIATE_TEST_SUITE_P(Signals, KestrinSmokeTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

} // namespace
} // namespace kestrin::test
