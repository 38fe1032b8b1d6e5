#pragma once

#include "app/services/HotkeyManager.h"
#include "platform/hotkey/FakeGlobalShortcutsPortal.h"
#include "platform/hotkey/PortalGlobalHotkey.h"
#include "platform/notify/TestBus.h"
#include "support/TestEnvironment.h"

#include <memory>
#include <optional>

namespace kestrin::test {

// The application's hotkey set up through the desktop portal, a fake one on
// the test's private bus playing `desktop` with the trigger it binds. Ends
// with the hotkey torn down and no platform layer left.
class HotkeyOnFakePortal {
public:
    HotkeyOnFakePortal(FakeGlobalShortcutsPortal::Desktop desktop, std::optional<QString> trigger)
        : portal(TestBus::connect(QStringLiteral("fake-portal")))
    {
        portal.setDesktop(desktop);
        portal.setTrigger(std::move(trigger));
        m_started = TestBus::available() && portal.start();
        HotkeyManager::shared().setPlatformHotkey(std::make_unique<PortalGlobalHotkey>(TestBus::client()));
        HotkeyManager::shared().setup({}, {});
    }

    ~HotkeyOnFakePortal()
    {
        HotkeyManager::shared().teardown();
        HotkeyManager::shared().setPlatformHotkey(nullptr);
        portal.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    // Whether the fake portal took the bus name (else nothing will answer).
    bool started() const { return m_started; }

    FakeGlobalShortcutsPortal portal;

private:
    bool m_started = false;
};

} // namespace kestrin::test
