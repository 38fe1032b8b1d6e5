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
    // Plasma's shortcut service beside the portal: not there, there, or
    // there with KRunner holding Alt+Space as on a fresh Plasma.
    enum class PlasmaService { none, running, withKRunnerOnAltSpace };

    HotkeyOnFakePortal(FakeGlobalShortcutsPortal::Desktop desktop, std::optional<QString> trigger,
                       PlasmaService plasma = PlasmaService::none)
        : portal(TestBus::connect(QStringLiteral("fake-portal")))
        , shortcutService(TestBus::connect(QStringLiteral("fake-kglobalaccel")))
    {
        portal.setDesktop(desktop);
        portal.setTrigger(std::move(trigger));
        m_started = TestBus::available() && portal.start();
        if (plasma != PlasmaService::none) {
            m_started = m_started && shortcutService.start();
            portal.setShortcutService(&shortcutService);
            if (plasma == PlasmaService::withKRunnerOnAltSpace)
                shortcutService.hold(FakePlasmaShortcutService::keyOfTrigger(QStringLiteral("ALT+space")),
                                     QStringLiteral("krunner.desktop"));
        }
        HotkeyManager::shared().setPlatformHotkey(std::make_unique<PortalGlobalHotkey>(TestBus::client()));
        HotkeyManager::shared().setup({}, {});
    }

    ~HotkeyOnFakePortal()
    {
        HotkeyManager::shared().teardown();
        HotkeyManager::shared().setPlatformHotkey(nullptr);
        portal.stop();
        shortcutService.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-kglobalaccel"));
    }

    // Whether the fakes took their bus names (else nothing will answer).
    bool started() const { return m_started; }

    FakeGlobalShortcutsPortal portal;
    FakePlasmaShortcutService shortcutService;

private:
    bool m_started = false;
};

} // namespace kestrin::test
