#include "TestBus.h"

#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace kestrin::test {
namespace {

const QString kSession = QStringLiteral("session");

QString servicesPath()
{
    return processRoot() + QStringLiteral("/test-bus-services");
}

class PrivateDaemon : public ::testing::Environment {
public:
    QString address;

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
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    void TearDown() override
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(2000);
        }
    }

private:
    QProcess m_daemon;
};

PrivateDaemon* daemon()
{
    static PrivateDaemon* d = [] {
        auto* created = new PrivateDaemon; // owned by GoogleTest once added
        ::testing::AddGlobalTestEnvironment(created);
        created->start();
        return created;
    }();
    return d;
}

} // namespace

QString TestBus::address()
{
    if (!daemon()->address.isEmpty())
        return daemon()->address;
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
    return daemon()->address.isEmpty() ? QString() : servicesPath();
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
