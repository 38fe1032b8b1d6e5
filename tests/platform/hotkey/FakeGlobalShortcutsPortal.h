#pragma once

// A small stand-in for the desktop portal's GlobalShortcuts interface on a
// private test bus: owns org.freedesktop.portal.Desktop, answers
// CreateSession and BindShortcuts through Request objects as the portal does,
// and lets a test press (Activated) and release (Deactivated) the bound
// shortcut, change its key (ShortcutsChanged) or close the session. It plays
// the desktops known to differ (see Desktop). Header-only so that tests of
// several folders can use it without a library of their own.

#include "FakePlasmaShortcutService.h"
#include "support/FakeBusObject.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kestrin::test {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct FakeShortcut {
    QString id;
    QVariantMap properties;

    QString description() const { return properties.value(QStringLiteral("description")).toString(); }
    QString preferredTrigger() const { return properties.value(QStringLiteral("preferred_trigger")).toString(); }
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const FakeShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, FakeShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace kestrin::test

Q_DECLARE_METATYPE(kestrin::test::FakeShortcut)

namespace kestrin::test {

class FakeGlobalShortcutsPortal : public FakeBusObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // `offerInterface` false plays a portal that predates GlobalShortcuts
    // (Debian 12's): the service is there, the interface is not.
    // How the desktop behind the portal takes and reports shortcuts.
    enum class Desktop {
        // Binds what BindShortcuts asks for and says nothing of it.
        silent,
        // As the interface says: BindShortcuts takes the shortcuts and its
        // answer lists them with the trigger bound.
        interface,
        // Plasma 5.27: takes the session's shortcuts only from CreateSession's
        // "shortcuts" option and lists them in CreateSession's answer; its
        // BindShortcuts binds nothing and answers an empty list.
        plasma,
    };

    explicit FakeGlobalShortcutsPortal(QDBusConnection bus, bool offerInterface = true)
        : FakeBusObject(std::move(bus), service, path)
        , m_offerInterface(offerInterface)
    {
        qDBusRegisterMetaType<FakeShortcut>();
        qDBusRegisterMetaType<QList<FakeShortcut>>();
    }

    ~FakeGlobalShortcutsPortal() override { stop(); }

    // Session and request objects live below the portal's path.
    bool start() { return FakeBusObject::start(true); }

    // The answer to the next BindShortcuts: 0 granted, 1 cancelled by the
    // user, 2 other failure.
    void setBindResponse(uint code) { m_bindResponse = code; }
    void setDesktop(Desktop desktop) { m_desktop = desktop; }
    // The trigger_description the desktop gives for the key it binds; none:
    // the answers list the shortcut without one (no key bound).
    void setTrigger(std::optional<QString> trigger) { m_trigger = std::move(trigger); }

    // Plasma's shortcut service behind the portal (Desktop::plasma): a
    // session's shortcuts are registered there, and a change of their keys
    // there reaches the session as ShortcutsChanged, named as Plasma names
    // keys ("" for a key lost to another shortcut).
    void setShortcutService(FakePlasmaShortcutService* service)
    {
        m_service = service;
        if (!service)
            return;
        service->onChanged([this](const QString&, const QString&, const QList<int>& keys) {
            QString text;
            for (const int key : keys) {
                if (key != 0) {
                    text = QKeySequence(key).toString(QKeySequence::NativeText);
                    break;
                }
            }
            m_trigger = text;
            m_bus.send(QDBusMessage::createSignal(path, interface, QStringLiteral("ShortcutsChanged"))
                       << QVariant::fromValue(QDBusObjectPath(m_takenBy)) << QVariant::fromValue(answered(m_taken)));
        });
    }

    // The shortcuts the desktop took (by the rules of its Desktop) and has
    // not dropped with their session: what a user finds in its settings.
    QList<FakeShortcut> takenShortcuts() const { return m_taken; }
    // The shortcut lists received, per call.
    QList<FakeShortcut> lastCreateSessionShortcuts() const { return m_createShortcuts; }
    QList<FakeShortcut> lastBindShortcuts() const { return m_bindShortcuts; }
    // The session_handle_token of every CreateSession, in order.
    QStringList sessionTokens() const { return m_sessionTokens; }
    // The desktop changes the key of the bound session's shortcuts.
    void changeShortcuts(std::optional<QString> trigger)
    {
        m_trigger = std::move(trigger);
        m_bus.send(QDBusMessage::createSignal(path, interface, QStringLiteral("ShortcutsChanged"))
                   << QVariant::fromValue(QDBusObjectPath(m_boundSession)) << QVariant::fromValue(answered(m_taken)));
    }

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
            if (m_takenBy == message.path())
                m_taken.clear();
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
            const QString token = options.value(QStringLiteral("session_handle_token")).toString();
            const QString session = objectPath(QStringLiteral("session"), message.service(), token);
            m_sessionTokens.append(token);
            m_createShortcuts = readShortcuts(options.value(QStringLiteral("shortcuts")));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            // As the portal, which cannot make a session where one lives.
            if (m_openSessions.contains(session)) {
                respond(request, 2, {});
                return true;
            }
            m_openSessions.append(session);
            QVariantMap results{{QStringLiteral("session_handle"), session}};
            if (m_desktop == Desktop::plasma) {
                take(session, m_createShortcuts);
                if (m_service) {
                    for (const FakeShortcut& shortcut : std::as_const(m_createShortcuts))
                        m_service->registerAction(token, shortcut.id,
                                                  FakePlasmaShortcutService::keyOfTrigger(shortcut.preferredTrigger()));
                }
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(answered(m_taken)));
            }
            respond(request, 0, results);
            return true;
        }
        if (member == u"BindShortcuts") {
            const QList<QVariant> args = message.arguments();
            const QString session = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
            m_bindShortcuts = readShortcuts(args.value(1));
            if (!m_bindShortcuts.isEmpty()) {
                m_lastShortcutId = m_bindShortcuts.last().id;
                m_lastTrigger = m_bindShortcuts.last().preferredTrigger();
            }
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            ++m_bindCount;
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            const uint code = m_bindResponse;
            m_bindResponse = 0;
            QVariantMap results;
            if (code == 0 && m_openSessions.contains(session)) {
                m_boundSession = session;
                if (m_desktop == Desktop::interface) {
                    take(session, m_bindShortcuts);
                    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(answered(m_taken)));
                } else if (m_desktop == Desktop::plasma) {
                    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(QList<FakeShortcut>()));
                }
            }
            respond(request, m_openSessions.contains(session) ? code : 2, results);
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

    static QList<FakeShortcut> readShortcuts(const QVariant& value)
    {
        if (!value.canConvert<QDBusArgument>())
            return {};
        return qdbus_cast<QList<FakeShortcut>>(value.value<QDBusArgument>());
    }

    void take(const QString& session, const QList<FakeShortcut>& shortcuts)
    {
        m_takenBy = session;
        m_taken = shortcuts;
    }

    // The shortcuts as the desktop lists them back: their description, and
    // the key bound when there is one.
    QList<FakeShortcut> answered(const QList<FakeShortcut>& shortcuts) const
    {
        QList<FakeShortcut> result;
        for (const FakeShortcut& shortcut : shortcuts) {
            QVariantMap properties{{QStringLiteral("description"), shortcut.description()}};
            if (m_trigger)
                properties.insert(QStringLiteral("trigger_description"), *m_trigger);
            result.append({shortcut.id, properties});
        }
        return result;
    }

    void emitShortcut(const QString& signal, const QString& id)
    {
        m_bus.send(QDBusMessage::createSignal(path, interface, signal)
                   << QVariant::fromValue(QDBusObjectPath(m_boundSession)) << id << qulonglong(1000) << QVariantMap());
    }

    bool m_offerInterface;
    uint m_bindResponse = 0;
    Desktop m_desktop = Desktop::silent;
    FakePlasmaShortcutService* m_service = nullptr;
    std::optional<QString> m_trigger;
    QList<FakeShortcut> m_taken;
    QString m_takenBy;
    QList<FakeShortcut> m_createShortcuts;
    QList<FakeShortcut> m_bindShortcuts;
    QStringList m_sessionTokens;
    QStringList m_openSessions;
    QString m_boundSession;
    int m_bindCount = 0;
    QString m_lastTrigger;
    QString m_lastShortcutId;
    QStringList m_calls;
    QString m_registeredAppId;
};

} // namespace kestrin::test
