#include "TestNotificationServer.h"

#include "TestBus.h"

#include <QDBusConnectionInterface>

namespace kestrin::test {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
int g_serial = 0;
} // namespace

TestNotificationServer::TestNotificationServer(QObject* parent)
    : QObject(parent)
{
}

TestNotificationServer::~TestNotificationServer()
{
    stop();
}

bool TestNotificationServer::start()
{
    if (m_running)
        return true;
    // A fresh connection each time: a name once disconnected is not reusable.
    m_connectionName = QStringLiteral("kestrin-test-notification-server-%1").arg(++g_serial);
    QDBusConnection bus = TestBus::connect(m_connectionName);
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    if (!bus.registerService(kService)) {
        bus.unregisterObject(kPath);
        return false;
    }
    m_running = true;
    return true;
}

void TestNotificationServer::stop()
{
    if (!m_running)
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_running = false;
}

QStringList TestNotificationServer::actionKeys(const Call& call)
{
    QStringList keys;
    for (int i = 0; i + 1 < call.actions.size(); i += 2)
        keys << call.actions[i];
    return keys;
}

void TestNotificationServer::invokeAction(uint id, const QString& actionKey)
{
    emit ActionInvoked(id, actionKey);
    emit NotificationClosed(id, 2);
}

uint TestNotificationServer::Notify(const QString& app_name, uint, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    const uint id = m_nextId++;
    calls.append(Call{id, app_name, summary, body, actions, hints});
    return id;
}

void TestNotificationServer::CloseNotification(uint id)
{
    closedByClient.append(id);
    emit NotificationClosed(id, 3);
}

QStringList TestNotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
}

QString TestNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("Kestrin tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("test-notification-server");
}

} // namespace kestrin::test
