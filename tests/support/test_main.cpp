// main() of every test executable: private XDG folders, a Qt application, then
// GoogleTest. Tests that need a display run under xvfb-run (scripts/test).
//
// Skips cannot hide: a run that passed with skipped tests says so on its last
// line and exits with 77, which CTest reports as a skip (kestrin_add_test);
// under CI=true a skip that is not marked KESTRIN_SKIP_UNSUPPORTED fails the
// run, since the setup script installs everything else a test needs.
#include "support/Skips.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kestrin::test {
namespace {
QString g_root;
}
QString processRoot()
{
    return g_root;
}
} // namespace kestrin::test

namespace {

// CTest's SKIP_RETURN_CODE (cmake/KestrinHelpers.cmake); 77 by custom.
constexpr int kSkippedExitCode = 77;

bool runningInCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return ci == "true" || ci == "1";
}

// Collects the skips that no machine should need: those for a component the
// setup script installs.
class SkipAudit : public ::testing::EmptyTestEventListener {
public:
    // GoogleTest holds its own lock while it reports a part result, so the
    // running test is remembered here rather than asked for there.
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        m_current = std::string(test.test_suite_name()) + '.' + test.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_current = "(set-up of the test program)"; }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.skipped() || std::strstr(result.message(), kestrin::test::kUnsupportedHere))
            return;
        m_forbidden.push_back(m_current + ": " + result.message());
    }

    const std::vector<std::string>& forbidden() const { return m_forbidden; }

private:
    std::string m_current = "(set-up of the test program)";
    std::vector<std::string> m_forbidden;
};

// Removes the process's folder once the process is gone, however it ends: a
// failed assertion that aborts, a crash, SIGTERM from a user, SIGKILL from
// CTest's time limit. None of those run QTemporaryDir's destructor, and a
// folder per aborted run would pile up in the temporary directory. A child
// forked before any thread exists waits for the end of a pipe only this
// process holds open (close-on-exec, so no program the tests start keeps it).
void removeWhenGone(const QString& folder)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    const std::string path = folder.toStdString();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    if (pid > 0) {
        close(ends[0]);
        return; // the write end stays open, unused, for the process's life
    }
    close(ends[1]);
    // Out of CTest's output pipes, so that a test's result never waits on it.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Not in the test's process group's way when it is stopped with ^Z.
    setsid();
    char byte;
    for (;;) {
        const ssize_t got = read(ends[0], &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    // Another thread may have held the allocator's lock at the fork: exec
    // rather than walk the tree here.
    execl("/bin/rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/kestrin-test-XXXXXX"));
    root.setAutoRemove(true);
    removeWhenGone(root.path());
    kestrin::test::g_root = root.path();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = root.path() + u'/' + QString::fromLatin1(name).toLower();
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, dir.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    ::testing::InitGoogleTest(&argc, argv);
    auto* audit = new SkipAudit; // owned by GoogleTest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(audit);
    int result = RUN_ALL_TESTS();

    if (runningInCi() && !audit->forbidden().empty()) {
        for (const std::string& skip : audit->forbidden())
            std::printf("[  FAILED  ] %s\n", skip.c_str());
        std::printf("%zu test(s) skipped for a component the setup script installs (CI=true): failing the run.\n",
                    audit->forbidden().size());
        result = 1;
    }
    const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (result == 0 && skipped > 0) {
        std::printf("%d test(s) skipped: reported to CTest as a skip.\n", skipped);
        result = kSkippedExitCode;
    }
    std::fflush(stdout);
    return result;
}
