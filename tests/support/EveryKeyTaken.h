#pragma once

#include "platform/hotkey/GlobalHotkey.h"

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

} // namespace kestrin::test
