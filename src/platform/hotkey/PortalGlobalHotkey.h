#pragma once

#include "platform/hotkey/GlobalHotkey.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <optional>

namespace kestrin {

// The hold key through the desktop portal (org.freedesktop.portal.
// GlobalShortcuts, as Wayland desktops offer it): one session with one
// shortcut, "push-to-talk", whose Activated and Deactivated signals are the
// press and the release. The combination is only the preferred trigger: the
// desktop may ask the user, or let them pick another key.
//
// A new combination gets a new session, and the old one is closed only once
// the new one is bound, so a declined combination leaves the previous one
// working. When the portal lacks the interface (Debian 12's GNOME portal),
// the first grab reports unavailable().
class PortalGlobalHotkey final : public GlobalHotkey {
    Q_OBJECT
public:
    static constexpr const char* shortcutId = "push-to-talk";

    explicit PortalGlobalHotkey(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PortalGlobalHotkey() override;

    QString name() const override { return QStringLiteral("portal"); }
    Grab grab(const KeyCombination& combination, const QString& description) override;
    void ungrab() override;
    bool canGrab(const KeyCombination& combination) override;
    bool isHeld() const override { return m_held; }

    // The trigger the portal is asked for ("ALT+space", "CTRL+SHIFT+k"), in
    // the form the portal.s shortcut triggers take, from the current layout's keysym.
    static QString preferredTrigger(const KeyCombination& combination);

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Support { unknown, checking, present, absent };

    void checkSupport();
    void bindWanted();
    void createSession(const KeyCombination& combination, const QString& description);
    void bindShortcut(const QString& sessionPath, const KeyCombination& combination, const QString& description);
    void adoptSession(const QString& sessionPath, const KeyCombination& combination);
    void closeSession(const QString& sessionPath);
    QString requestPath(const QString& token) const;
    QString nextToken();
    // Calls `method` on the portal with a handle_token in `options` and runs
    // `done` with the Request's response (code, results).
    void callWithRequest(const QString& method, QList<QVariant> arguments, int optionsIndex,
                         std::function<void(uint, const QVariantMap&)> done);
    void endHold();

    QDBusConnection m_bus;
    Support m_support = Support::unknown;
    std::optional<KeyCombination> m_wanted;
    QString m_wantedDescription;
    std::optional<KeyCombination> m_current;
    QString m_sessionPath;
    quint64 m_attempt = 0;
    quint64 m_tokenCounter = 0;
    bool m_held = false;
};

} // namespace kestrin
