#include "TestNotificationServer.h"

#include "TestBus.h"

#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    removeActivatable();
}

QString TestNotificationServer::activationPath(const char* name) const
{
    return m_activationDir + u'/' + QLatin1String(name);
}

bool TestNotificationServer::makeActivatable()
{
    const QString services = TestBus::serviceDirectory();
    if (services.isEmpty())
        return false;
    removeActivatable();
    m_activationDir = processRoot() + QStringLiteral("/activation-%1").arg(++g_serial);
    if (!QDir().mkpath(m_activationDir)
        || ::mkfifo(QFile::encodeName(activationPath("release")).constData(), 0600) != 0)
        return false;
    // The helper's output file is made before it blocks on the pipe: its
    // existence says the bus has started it. It ends when the pipe is
    // closed (serveActivation(), failActivation()), or after 30 s.
    QFile script(activationPath("helper.sh"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // It ends with a failure, which the bus reports to the waiting call when
    // the server was not started meanwhile (an activated program that ends
    // with success is taken to have forked the server, which is awaited).
    script.write(QStringLiteral("[ -e '%1' ] && exit 1\ntimeout 30 cat '%2' > '%3'\nexit 1\n")
                     .arg(activationPath("disabled"), activationPath("release"), activationPath("started"))
                     .toUtf8());
    script.close();
    QFile service(services + QStringLiteral("/org.freedesktop.Notifications.service"));
    if (!service.open(QIODevice::WriteOnly))
        return false;
    service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=/bin/sh %2\n")
                      .arg(kService, activationPath("helper.sh"))
                      .toUtf8());
    service.close();
    return TestBus::reloadConfig();
}

void TestNotificationServer::removeActivatable()
{
    if (m_activationDir.isEmpty())
        return;
    failActivation();
    QFile::remove(TestBus::serviceDirectory() + QStringLiteral("/org.freedesktop.Notifications.service"));
    TestBus::reloadConfig();
    QDir(m_activationDir).removeRecursively();
    m_activationDir.clear();
}

void TestNotificationServer::failActivation()
{
    if (m_activationDir.isEmpty())
        return;
    // A helper started from now on ends at once; one that was started ends
    // when the pipe it reads is closed.
    QFile disabled(activationPath("disabled"));
    disabled.open(QIODevice::WriteOnly);
    disabled.close();
    if (activationRequested())
        releaseHelper(2000);
}

bool TestNotificationServer::activationRequested() const
{
    return !m_activationDir.isEmpty() && QFile::exists(activationPath("started"));
}

bool TestNotificationServer::serveActivation(int timeoutMs)
{
    if (!waitUntil([this] { return activationRequested(); }, timeoutMs) || !start())
        return false;
    return releaseHelper(timeoutMs);
}

bool TestNotificationServer::releaseHelper(int timeoutMs)
{
    // The helper opens the pipe just after making its file; opening the
    // other end succeeds once it waits there, and closing it ends the helper.
    const QByteArray release = QFile::encodeName(activationPath("release"));
    const bool released = waitUntil(
        [&release] {
            const int fd = ::open(release.constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return false;
            ::close(fd);
            return true;
        },
        timeoutMs);
    // A helper started again later makes the file anew.
    if (released)
        QFile::remove(activationPath("started"));
    return released;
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

const TestNotificationServer::Call* TestNotificationServer::callFor(uint id) const
{
    for (const Call& call : calls)
        if (call.id == id)
            return &call;
    return nullptr;
}

void TestNotificationServer::invokeAction(uint id, const QString& actionKey)
{
    emit ActionInvoked(id, actionKey);
    const Call* call = callFor(id);
    if (!call || !call->hints.value(QStringLiteral("resident")).toBool())
        emit NotificationClosed(id, 2);
}

uint TestNotificationServer::Notify(const QString& app_name, uint, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints,
                                    int expire_timeout)
{
    const uint id = m_nextId++;
    calls.append(Call{id, app_name, summary, body, actions, hints, expire_timeout});
    const int lifetime = expire_timeout < 0 ? defaultExpireMs : expire_timeout;
    if (lifetime > 0) {
        QTimer::singleShot(lifetime, this, [this, id] {
            if (!m_running)
                return;
            expired.append(id);
            emit NotificationClosed(id, 1);
        });
    }
    return id;
}

void TestNotificationServer::CloseNotification(uint id)
{
    closedByClient.append(id);
    emit NotificationClosed(id, 3);
}

QStringList TestNotificationServer::GetCapabilities()
{
    return capabilities;
}

QString TestNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("Kestrin tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("test-notification-server");
}

} // namespace kestrin::test
