#pragma once

// A small stand-in for the desktop portal's GlobalShortcuts interface on a
// private test bus: owns org.freedesktop.portal.Desktop, answers
// CreateSession and BindShortcuts through Request objects as the portal does,
// and lets a test press (Activated) and release (Deactivated) the bound
// shortcut or close the session. Header-only so that tests of several folders
// can use it without a library of their own.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

namespace kestrin::test {

class FakeGlobalShortcutsPortal : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // `offerInterface` false plays a portal that predates GlobalShortcuts
    // (Debian 12's): the service is there, the interface is not.
    explicit FakeGlobalShortcutsPortal(QDBusConnection bus, bool offerInterface = true)
        : m_bus(std::move(bus))
        , m_offerInterface(offerInterface)
    {
    }

    ~FakeGlobalShortcutsPortal() override { stop(); }

    bool start()
    {
        m_started = m_bus.registerService(service) &&
                    m_bus.registerVirtualObject(path, this, QDBusConnection::SubPath);
        return m_started;
    }

    void stop()
    {
        if (!m_started)
            return;
        m_bus.unregisterObject(path, QDBusConnection::UnregisterTree);
        m_bus.unregisterService(service);
        m_started = false;
    }

    // The answer to the next BindShortcuts: 0 granted, 1 cancelled by the
    // user, 2 other failure.
    void setBindResponse(uint code) { m_bindResponse = code; }

    // Sessions opened and not closed, and the last one bound.
    QStringList openSessions() const { return m_openSessions; }
    QString boundSession() const { return m_boundSession; }
    int bindCount() const { return m_bindCount; }
    QString lastPreferredTrigger() const { return m_lastTrigger; }
    QString lastShortcutId() const { return m_lastShortcutId; }
    // Every call received, as "interface.member", in order.
    QStringList calls() const { return m_calls; }
    QString registeredAppId() const { return m_registeredAppId; }

    void activate(const QString& id = QStringLiteral("push-to-talk")) { emitShortcut(QStringLiteral("Activated"), id); }
    void deactivate(const QString& id = QStringLiteral("push-to-talk"))
    {
        emitShortcut(QStringLiteral("Deactivated"), id);
    }
    // The desktop ends the bound session (the user removed the shortcut).
    void closeBoundSession()
    {
        const QString session = m_boundSession;
        m_openSessions.removeAll(session);
        m_boundSession.clear();
        m_bus.send(QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Closed"))
                   << QVariantMap());
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        m_calls.append(message.interface() + u'.' + member);
        if (message.interface() == u"org.freedesktop.host.portal.Registry" && member == u"Register") {
            m_registeredAppId = message.arguments().value(0).toString();
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == u"org.freedesktop.DBus.Properties" && member == u"Get") {
            const QList<QVariant> args = message.arguments();
            if (m_offerInterface && args.value(0).toString() == interface && args.value(1).toString() == u"version")
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            else
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such interface")));
            return true;
        }
        if (message.interface() == u"org.freedesktop.portal.Session" && member == u"Close") {
            m_openSessions.removeAll(message.path());
            if (m_boundSession == message.path())
                m_boundSession.clear();
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != interface || !m_offerInterface) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such method")));
            return true;
        }
        if (member == u"CreateSession") {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            const QString session = objectPath(QStringLiteral("session"), message.service(),
                                               options.value(QStringLiteral("session_handle_token")).toString());
            m_openSessions.append(session);
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(request, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == u"BindShortcuts") {
            const QList<QVariant> args = message.arguments();
            const QString session = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
            readShortcuts(args.value(1).value<QDBusArgument>());
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            ++m_bindCount;
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            const uint code = m_bindResponse;
            m_bindResponse = 0;
            if (code == 0 && m_openSessions.contains(session))
                m_boundSession = session;
            respond(request, m_openSessions.contains(session) ? code : 2, {});
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such method")));
        return true;
    }

private:
    static QString objectPath(const QString& kind, QString sender, const QString& token)
    {
        sender.remove(0, sender.startsWith(u':') ? 1 : 0);
        sender.replace(u'.', u'_');
        return QStringLiteral("%1/%2/%3/%4").arg(path, kind, sender, token);
    }

    void respond(const QString& request, uint code, const QVariantMap& results)
    {
        m_bus.send(QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                              QStringLiteral("Response"))
                   << code << results);
    }

    void readShortcuts(const QDBusArgument& argument)
    {
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id;
            QVariantMap properties;
            argument.beginStructure();
            argument >> id >> properties;
            argument.endStructure();
            m_lastShortcutId = id;
            m_lastTrigger = properties.value(QStringLiteral("preferred_trigger")).toString();
        }
        argument.endArray();
    }

    void emitShortcut(const QString& signal, const QString& id)
    {
        m_bus.send(QDBusMessage::createSignal(path, interface, signal)
                   << QVariant::fromValue(QDBusObjectPath(m_boundSession)) << id << qulonglong(1000) << QVariantMap());
    }

    QDBusConnection m_bus;
    bool m_offerInterface;
    bool m_started = false;
    uint m_bindResponse = 0;
    QStringList m_openSessions;
    QString m_boundSession;
    int m_bindCount = 0;
    QString m_lastTrigger;
    QString m_lastShortcutId;
    QStringList m_calls;
    QString m_registeredAppId;
};

} // namespace kestrin::test
