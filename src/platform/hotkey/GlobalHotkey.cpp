#include "platform/hotkey/GlobalHotkey.h"

#include "platform/hotkey/PortalGlobalHotkey.h"
#include "platform/hotkey/X11GlobalHotkey.h"

namespace kestrin {

std::unique_ptr<GlobalHotkey> GlobalHotkey::createForSession(const QDBusConnection& sessionBus)
{
    // On X11 the grab works whatever the desktop; on Wayland (Qt on Xwayland
    // included, where grabs see only keys meant for X11 windows) only the
    // compositor can hand out a system-wide key, through the portal.
    if (!X11GlobalHotkey::isXwayland()) {
        if (auto x11 = X11GlobalHotkey::create())
            return x11;
    }
    return std::make_unique<PortalGlobalHotkey>(sessionBus);
}

} // namespace kestrin
