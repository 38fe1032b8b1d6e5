#pragma once

#include "app/services/HotkeyManager.h"
#include "platform/hotkey/GlobalHotkey.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrin::test {

// The desktop's side of the hotkey where a window manager keeps every key
// for itself (openbox holds Alt+Space): every grab is refused.
class EveryKeyTaken : public GlobalHotkey {
public:
    QString name() const override { return QStringLiteral("x11"); }
    Grab grab(const KeyCombination&, const QString&) override { return Grab::refused; }
    void ungrab() override {}
    bool canGrab(const KeyCombination&) override { return false; }
    bool isHeld() const override { return false; }
};

// Sets the application's hotkey up on such a desktop, quietly: the notice
// that the key is taken goes to standard output, not into the test's log.
inline void setUpWithEveryKeyTaken()
{
    HotkeyManager& hotkeys = HotkeyManager::shared();
    hotkeys.setPlatformHotkey(std::make_unique<EveryKeyTaken>());
    testing::internal::CaptureStdout();
    hotkeys.setup({}, {});
    testing::internal::GetCapturedStdout();
}

} // namespace kestrin::test
