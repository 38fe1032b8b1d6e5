#pragma once

// A small stand-in for Plasma's shortcut service (org.kde.kglobalaccel) on a
// private test bus, as far as Plasma's portal and Kestrin meet it: components
// of actions with keys (Qt key codes), keys held by other shortcuts (KRunner's
// Alt+Space), and the calls Kestrin makes. As the real service: a preferred
// key is taken only for an action not stored yet, and a key another shortcut
// holds is stored as 0.

#include "support/FakeBusObject.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QKeySequence>
#include <QStringList>

#include <functional>
#include <utility>

namespace kestrin::test {

class FakePlasmaShortcutService : public FakeBusObject {
public:
    static inline const QString service = QStringLiteral("org.kde.kglobalaccel");
    static inline const QString path = QStringLiteral("/kglobalaccel");

    explicit FakePlasmaShortcutService(QDBusConnection bus)
        : FakeBusObject(std::move(bus), service, path)
    {
    }
    ~FakePlasmaShortcutService() override { stop(); }

    // Another shortcut of the desktop holds `key`.
    void hold(int key, const QString& owner) { m_heldByOthers.insert(key, owner); }
    // Plasma's portal registering an action of a session: the preferred key
    // counts only the first time.
    void registerAction(const QString& component, const QString& action, int preferredKey)
    {
        auto& keys = m_keys[component];
        if (keys.contains(action))
            return;
        keys.insert(action, {m_heldByOthers.contains(preferredKey) ? 0 : preferredKey});
    }
    QList<int> keysOf(const QString& component, const QString& action) const
    {
        return m_keys.value(component).value(action);
    }
    // Called with the action's new keys after a change, as the service tells
    // the portal (which then sends ShortcutsChanged).
    void onChanged(std::function<void(const QString&, const QString&, const QList<int>&)> changed)
    {
        m_changed = std::move(changed);
    }
    // Every method called, in order.
    QStringList calls() const { return m_calls; }

    // The key a portal's preferred trigger ("ALT+space", "CTRL+SHIFT+k")
    // names, as Plasma's portal reads it.
    static int keyOfTrigger(const QString& trigger)
    {
        QStringList parts = trigger.split(u'+');
        for (QString& part : parts) {
            if (part == u"LOGO")
                part = QStringLiteral("Meta");
        }
        const QKeySequence sequence = QKeySequence::fromString(parts.join(u'+'), QKeySequence::PortableText);
        return sequence.isEmpty() ? 0 : sequence[0].toCombined();
    }

    // While paused, calls wait unanswered (a busy service) until resume().
    void pause() { m_paused = true; }
    void resume()
    {
        m_paused = false;
        const auto waiting = std::exchange(m_waiting, {});
        for (const QDBusMessage& message : waiting)
            handleMessage(message, m_bus);
    }
    int waitingCalls() const { return int(m_waiting.size()); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (m_paused) {
            message.setDelayedReply(true);
            m_waiting.append(message);
            return true;
        }
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        m_calls.append(member);
        if (member == u"getComponent") {
            const QString component = args.value(0).toString();
            if (!m_keys.contains(component)) {
                connection.send(message.createErrorReply(QStringLiteral("org.kde.kglobalaccel.NoSuchComponent"),
                                                         QStringLiteral("The component doesn't exist.")));
            } else {
                connection.send(
                    message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/component/") + component))));
            }
            return true;
        }
        if (member == u"shortcut") {
            const QStringList id = qdbus_cast<QStringList>(args.value(0));
            connection.send(message.createReply(QVariant::fromValue(keysOf(id.value(0), id.value(1)))));
            return true;
        }
        if (member == u"isGlobalShortcutAvailable") {
            connection.send(message.createReply(!m_heldByOthers.contains(args.value(0).toInt())));
            return true;
        }
        if (member == u"setForeignShortcut") {
            const QStringList id = qdbus_cast<QStringList>(args.value(0));
            QList<int> keys = qdbus_cast<QList<int>>(args.value(1));
            connection.send(message.createReply());
            if (!m_keys.value(id.value(0)).contains(id.value(1)))
                return true;
            for (int& key : keys) {
                if (m_heldByOthers.contains(key))
                    key = 0;
            }
            m_keys[id.value(0)][id.value(1)] = keys;
            if (m_changed)
                m_changed(id.value(0), id.value(1), keys);
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such method")));
        return true;
    }

private:
    QHash<QString, QHash<QString, QList<int>>> m_keys;
    QHash<int, QString> m_heldByOthers;
    std::function<void(const QString&, const QString&, const QList<int>&)> m_changed;
    QStringList m_calls;
    bool m_paused = false;
    QList<QDBusMessage> m_waiting;
};

} // namespace kestrin::test
