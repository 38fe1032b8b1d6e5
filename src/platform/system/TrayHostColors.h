#pragma once

#include <QColor>

#include <optional>

namespace kestrin {

// The icon colour an X11 system tray asks of its icons, where the tray says
// one: the first colour of the _NET_SYSTEM_TRAY_COLORS property on the
// window that holds the screen's _NET_SYSTEM_TRAY_S<n> selection (freedesktop
// System Tray protocol 0.4). None off X11, without such a tray, or when it
// says nothing usable.
std::optional<QColor> trayHostForeground();

} // namespace kestrin
