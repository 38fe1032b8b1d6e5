#pragma once

#include <QString>

namespace kestrin {

// What the current keyboard layout puts on a key position (X keycode, evdev
// code + 8), at its first shift level: from the X server's key map on X11,
// else from the system's default XKB layout.
class KeyboardLayout {
public:
    // The key's character ("a", "ä", "1"), empty when it gives none (Return,
    // keypad keys with Num Lock off, unknown keycodes).
    static QString text(quint32 keycode);
    // The key's keysym name as xkbcommon spells it ("a", "space", "F1"),
    // empty when the layout has nothing there.
    static QString keysymName(quint32 keycode);
    // The key as Qt names it (Qt::Key_Space, Qt::Key_A, Qt::Key_F13), the
    // form Plasma's shortcut service stores; 0 for keys it has no name for.
    static int qtKey(quint32 keycode);
};

} // namespace kestrin
