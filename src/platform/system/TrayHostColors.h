#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <optional>

namespace kestrin {

// The icon colour an X11 system tray asks of its icons, where the tray says
// one: the first colour of the _NET_SYSTEM_TRAY_COLORS property on the
// window that holds the screen's _NET_SYSTEM_TRAY_S<n> selection (freedesktop
// System Tray protocol 0.4). None off X11, without such a tray, or when it
// says nothing usable.
std::optional<QColor> trayHostForeground();

// Says when the tray may have changed under a running application: a tray
// came up (an X11 tray taking the screen's _NET_SYSTEM_TRAY_S<n> selection,
// or a StatusNotifier watcher registering on `bus`), or the X11 tray changed
// the colour it asks of its icons. Desktops start their tray after the
// applications of the session, and a panel may be restarted at any time.
class TrayHostWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TrayHostWatch(const QDBusConnection& bus, QObject* parent = nullptr);
    ~TrayHostWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // Comes after the event that caused it has reached Qt as well, so that
    // Qt's own view of the tray is up to date.
    void changed();

private:
    void followOwner(std::uint32_t owner);
    void announce();

    std::uint32_t m_selection = 0; // the atoms, 0 off X11
    std::uint32_t m_manager = 0;
    std::uint32_t m_colors = 0;
    std::uint32_t m_owner = 0; // the window holding the selection, 0 when none
    bool m_announcing = false;
};

} // namespace kestrin
