// A test program ends what it started: the private bus daemon and its folder
// go with it, whether it passes, fails, aborts or is stopped by a signal.
// Each case runs this program again as a child that uses the bus, then looks
// for the child's daemon and folder once the child is gone.
#include "TestBus.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kestrin::test {
namespace {

const char kModeVariable[] = "KESTRIN_BUS_CLEANUP_CHILD";

// The child: started only by the cases below (disabled, so a plain run of
// this program skips nothing and runs none of it).
TEST(BusCleanupChild, DISABLED_UsesTheBus)
{
    const QByteArray mode = qgetenv(kModeVariable);
    ASSERT_FALSE(mode.isEmpty());
    ASSERT_TRUE(TestBus::client().isConnected());
    std::printf("root=%s\n", qPrintable(processRoot()));
    std::fflush(stdout);
    if (mode == "fail")
        ADD_FAILURE() << "failing on purpose";
    else if (mode == "abort")
        std::abort();
    else if (mode == "hold")
        for (;;)
            QThread::sleep(1);
}

// The daemon whose configuration lies in `root`, or 0.
qint64 daemonOf(const QString& root)
{
    const QByteArray config = (QStringLiteral("--config-file=") + root + QStringLiteral("/test-bus.conf")).toUtf8();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A zombie's command line reads empty: it has ended.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(config))
            return pid;
    }
    return 0;
}

struct Ending {
    const char* mode;
    int signal; // 0: the child ends by itself
};

class BusCleanup : public ::testing::TestWithParam<Ending> {};

TEST_P(BusCleanup, LeavesNoDaemonAndNoFolder)
{
    const Ending ending = GetParam();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kModeVariable), QString::fromLatin1(ending.mode));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=BusCleanupChild.DISABLED_UsesTheBus")});
    ASSERT_TRUE(child.waitForStarted(10000));

    QByteArray output;
    QString root;
    ASSERT_TRUE(waitUntil(
        [&] {
            output += child.readAllStandardOutput();
            const int at = output.indexOf("root=");
            const int end = output.indexOf('\n', at);
            if (at >= 0 && end > at)
                root = QString::fromUtf8(output.mid(at + 5, end - at - 5));
            return !root.isEmpty() || child.state() == QProcess::NotRunning;
        },
        30000))
        << output.toStdString();
    ASSERT_FALSE(root.isEmpty()) << output.toStdString() << child.readAllStandardError().toStdString();
    const qint64 daemon = daemonOf(root);
    if (ending.signal == 0 || child.state() == QProcess::NotRunning) {
        // A child that ends by itself may already have taken its daemon.
    } else {
        ASSERT_NE(daemon, 0) << "no daemon found for " << root.toStdString();
    }
    if (ending.signal != 0)
        ::kill(static_cast<pid_t>(child.processId()), ending.signal);
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));

    EXPECT_TRUE(waitUntil([&] { return daemonOf(root) == 0; }, 10000)) << "daemon left: " << daemonOf(root);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(root); }, 10000)) << "folder left: " << root.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Endings, BusCleanup,
                         ::testing::Values(Ending{"pass", 0}, Ending{"fail", 0}, Ending{"abort", 0},
                                           Ending{"hold", SIGTERM}, Ending{"hold", SIGKILL}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             const char* how = info.param.signal == SIGTERM ? "Term"
                                               : info.param.signal == SIGKILL ? "Kill"
                                                                               : "";
                             return std::string(info.param.mode) + how;
                         });

} // namespace
} // namespace kestrin::test
