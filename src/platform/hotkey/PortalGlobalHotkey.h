#pragma once

#include "platform/hotkey/GlobalHotkey.h"
#include "platform/hotkey/PlasmaShortcutService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kestrin {

// The hold key through the desktop portal (org.freedesktop.portal.
// GlobalShortcuts, as Wayland desktops offer it): one session with one
// shortcut, "push-to-talk", whose Activated and Deactivated signals are the
// press and the release. The combination is only the preferred trigger: the
// desktop may ask the user, let them pick another key, or bind none; what it
// answers (and later ShortcutsChanged) is binding().
//
// Desktops file the shortcut under the session's token (Plasma names its
// shortcut component after it), so every session takes the same token: a
// new combination closes the old session before the new one opens, and the
// desktop then changes the key of the one shortcut it already knows instead
// of keeping a second one grabbed for nobody. A combination the desktop
// declines is followed by a bind of the previous one. When the portal lacks
// the interface (Debian 12's GNOME portal), the first grab reports
// unavailable().
//
// Plasma's portal keeps the key it stored first whatever is asked later, and
// names the key asked for even when another shortcut holds it; where
// Plasma's shortcut service is on the bus, a new combination is given to it
// directly and the key is read back from it (PlasmaShortcutService).
class PortalGlobalHotkey final : public GlobalHotkey {
    Q_OBJECT
public:
    static constexpr const char* shortcutId = "push-to-talk";
    // The session's token, the same in every session and every process.
    static constexpr const char* sessionToken = "kestrin_push_to_talk";
    // What the shortcut does, for a grab that names nothing else.
    static constexpr const char* defaultDescription = "Hold to record a command";
    // The longest trigger text taken from the desktop; longer ones are cut.
    static constexpr int maxTriggerLength = 64;

    explicit PortalGlobalHotkey(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PortalGlobalHotkey() override;

    QString name() const override { return QStringLiteral("portal"); }
    Grab grab(const KeyCombination& combination, const QString& description) override;
    void ungrab() override;
    bool canGrab(const KeyCombination& combination) override;
    bool isHeld() const override { return m_held; }
    Binding binding() const override { return m_binding; }
    QString boundTrigger() const override { return m_boundTrigger; }

    // The trigger the portal is asked for ("ALT+space", "CTRL+SHIFT+k"), in
    // the form the portal.s shortcut triggers take, from the current layout's keysym.
    static QString preferredTrigger(const KeyCombination& combination);

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QVariantMap& details, const QDBusMessage& message);

private:
    enum class Support { unknown, checking, present, absent };
    // What one answer of the desktop said of our shortcut.
    struct Heard {
        Binding binding = Binding::unassigned;
        QString trigger;
    };

    void checkSupport();
    void bindWanted();
    void createSession(const KeyCombination& combination, quint64 attempt);
    void bindShortcut(const QString& sessionPath, const KeyCombination& combination, quint64 attempt);
    // Ends the cycle of `attempt` when a newer grab or an ungrab overtook it:
    // its session goes, and the newest wish (if any) is bound.
    bool overtaken(quint64 attempt, const QString& sessionPath);
    // With the session bound, brings Plasma's shortcut service in line: a
    // new combination is assigned there, and what it holds is the key.
    void settle(const QString& sessionPath, const KeyCombination& combination, const Heard& portalHeard,
                quint64 attempt);
    // What the service's keys for our action say (none: cannot tell).
    static Heard heardOfKeys(const QList<int>& keys);
    static QString boundedTrigger(const QString& text);
    // A rebind the desktop's shortcut service would not take: the session
    // keeps the previous combination and the refusal is reported.
    void keepPrevious(const QString& sessionPath, const Heard& heard, const QString& reason);
    void adoptSession(const QString& sessionPath, const KeyCombination& combination, const Heard& heard);
    void declined(const QString& reason);
    // Forgets the adopted session the desktop has closed.
    void dropClosedSession();
    // Closes the session (none: nothing to close) and runs `next` once the
    // portal has answered, so that the token is free again.
    void closeSession(const QString& sessionPath, std::function<void()> next = {});
    QVariant shortcutList(const KeyCombination& combination) const;
    // Our shortcut in a portal's a(sa{sv}) list; empty when it is not listed
    // or the value is not such a list.
    static std::optional<Heard> heardOf(const QVariant& shortcuts);
    void setBinding(const Heard& heard);
    QString requestPath(const QString& token) const;
    QString nextToken();
    // Calls `method` on the portal with a handle_token in `options` and runs
    // `done` with the Request's response (code, results).
    void callWithRequest(const QString& method, QList<QVariant> arguments, int optionsIndex,
                         std::function<void(uint, const QVariantMap&)> done);
    void endHold();
    // Whether a press or release names our shortcut in a session of ours (a
    // bound one, or one whose key is still being asked for).
    bool isOurs(const QString& sessionPath, const QString& id) const;

    QDBusConnection m_bus;
    PlasmaShortcutService* m_plasma = nullptr;
    Support m_support = Support::unknown;
    std::optional<KeyCombination> m_wanted;
    QString m_wantedDescription;
    std::optional<KeyCombination> m_current;
    QString m_sessionPath;
    quint64 m_attempt = 0;
    quint64 m_tokenCounter = 0;
    bool m_held = false;
    // A close, create and bind under way; grabs meanwhile wait for its end.
    bool m_busy = false;
    // The session of the cycle under way, once the portal has made it, and
    // what the desktop has said of our shortcut in it so far.
    QString m_cycleSession;
    std::optional<Heard> m_cycleHeard;
    // The cycle's session once bound, while its key is asked of Plasma's
    // shortcut service: the desktop already delivers its presses.
    QString m_settlingSession;
    // The desktop closed the settling session before its key was known.
    bool m_settlingClosed = false;
    // The combination bound before the cycle, bound again if it is declined.
    std::optional<KeyCombination> m_restoreTo;
    bool m_restoring = false;
    Binding m_binding = Binding::asRequested;
    QString m_boundTrigger;
};

} // namespace kestrin
