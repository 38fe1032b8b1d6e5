/*
 * Makes one process the owner of a session-bus name and lets other processes call it. claim
 * exports the object and then requests the name; the static ask functions send a blocking call to
 * whoever owns it. In the owner the call arrives as a slot, passes the check of the caller's user
 * id and runs the callback, if one is set. The destructor gives up the name before the object, the
 * reverse of claiming.
 */
#include "app/shell/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <unistd.h>

namespace kestrin {

namespace {

// Blocks the calling thread until the reply comes, for at most 10000 ms. A normal reply is
// success, whatever it holds; an error or a timeout is failure. `error` may be null.
bool call(const QDBusConnection& bus, const QString& method, QString* error)
{
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus (%1)").arg(bus.lastError().message());
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath,
                                                          SingleInstance::interfaceName, method);
    // Only a running instance answers; nothing is started for the call.
    message.setAutoStartService(false);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // Both names mean that nobody owns the service. Other errors, such as the refusal sent by
    // callerAllowed, keep their own text.
    if (error)
        *error = reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
                         || reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")
                     ? QStringLiteral("Kestrin is not running")
                     : reply.errorMessage();
    return false;
}

} // namespace

SingleInstance::SingleInstance(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SingleInstance::~SingleInstance()
{
    if (m_primary)
        m_bus.unregisterService(serviceName);
    if (m_registeredObject)
        m_bus.unregisterObject(objectPath);
}

bool SingleInstance::claim(QString* error)
{
    if (m_primary)
        return true;
    if (!m_bus.isConnected() || !m_bus.interface()) {
        if (error)
            *error = QStringLiteral("no session bus (%1)").arg(m_bus.lastError().message());
        return false;
    }
    // The object first, so that whoever sees the name finds it answering.
    if (!m_registeredObject)
        m_registeredObject = m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    // DontQueueService makes a taken name fail at once instead of putting this process in line for
    // it; DontAllowReplacement keeps a later process from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    m_primary = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    // Without the name the object goes too, so a failed claim leaves nothing exported and can be
    // tried again.
    if (!m_primary) {
        if (m_registeredObject)
            m_bus.unregisterObject(objectPath);
        m_registeredObject = false;
        if (error)
            *error = reply.isValid() ? QStringLiteral("another Kestrin owns %1").arg(serviceName)
                                     : reply.error().message();
    }
    return m_primary;
}

bool SingleInstance::callerAllowed()
{
    // A direct call within the process has no bus message whose sender could be looked up.
    if (!calledFromDBus())
        return true;
    // The bus itself reports the uid behind the sender's connection name, so the caller has no say
    // in it. A failed lookup is refused like a foreign uid.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == uint(::getuid()))
        return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Kestrin answers only its own user"));
    return false;
}

void SingleInstance::ShowPanel()
{
    if (callerAllowed() && onShowPanel)
        onShowPanel();
}

void SingleInstance::ToggleRecording()
{
    if (callerAllowed() && onToggleRecording)
        onToggleRecording();
}

bool SingleInstance::askToShowPanel(const QDBusConnection& bus, QString* error)
{
    return call(bus, QStringLiteral("ShowPanel"), error);
}

bool SingleInstance::askToToggleRecording(const QDBusConnection& bus, QString* error)
{
    return call(bus, QStringLiteral("ToggleRecording"), error);
}

} // namespace kestrin
