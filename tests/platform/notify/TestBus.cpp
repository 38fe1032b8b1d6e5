#include "TestBus.h"

#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace kestrin::test {
namespace {

const QString kSession = QStringLiteral("session");

QString servicesPath()
{
    return processRoot() + QStringLiteral("/test-bus-services");
}

// Registered with GoogleTest before any test runs, so that its tear-down
// ends the daemon however many tests used it; the daemon is started at the
// first use, so a program whose chosen tests need no bus starts none. A
// program that never reaches the tear-down (an abort, a signal, CTest's time
// limit) takes the daemon with it: the daemon gets SIGTERM when its parent
// ends.
class PrivateDaemon : public ::testing::Environment {
public:
    const QString& address()
    {
        if (!m_tried) {
            m_tried = true;
            start();
        }
        return m_address;
    }

    void TearDown() override
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

private:
    void start()
    {
        const QString config = processRoot() + QStringLiteral("/test-bus.conf");
        QDir().mkpath(servicesPath());
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                       "<servicedir>%2</servicedir>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(processRoot(), servicesPath())
                       .toUtf8());
        file.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
        const pid_t parent = getpid();
        m_daemon.setChildProcessModifier([parent] {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may have ended between the fork and the line above.
            if (getppid() != parent)
                _exit(1);
        });
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    QProcess m_daemon;
    QString m_address;
    bool m_tried = false;
};

// Owned by GoogleTest once added; added while the program's globals are made,
// which is before main() runs the tests.
PrivateDaemon* const g_daemon = [] {
    auto* created = new PrivateDaemon;
    ::testing::AddGlobalTestEnvironment(created);
    return created;
}();

PrivateDaemon* daemon()
{
    return g_daemon;
}

} // namespace

QString TestBus::address()
{
    if (!daemon()->address().isEmpty())
        return daemon()->address();
    return QDBusConnection::sessionBus().isConnected() ? kSession : QString();
}

QDBusConnection TestBus::connect(const QString& connectionName)
{
    const QString where = address();
    if (where == kSession)
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    return QDBusConnection::connectToBus(where, connectionName);
}

QString TestBus::serviceDirectory()
{
    return daemon()->address().isEmpty() ? QString() : servicesPath();
}

bool TestBus::reloadConfig()
{
    if (serviceDirectory().isEmpty())
        return false;
    const QDBusMessage reply = client().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    return reply.type() == QDBusMessage::ReplyMessage;
}

QDBusConnection TestBus::client()
{
    if (address() == kSession)
        return QDBusConnection::sessionBus();
    static const QDBusConnection bus = connect(QStringLiteral("kestrin-test-client"));
    return bus;
}

} // namespace kestrin::test
