#pragma once

#include <QPointer>
#include <QWindow>

class QWidget;

namespace kestrin {

// The whole keyboard held by one window while a hotkey recorder listens. A
// window manager or another program may keep a combination for itself with
// a passive grab (openbox keeps Alt+Space for its window menu): pressed, it
// would open that menu and never reach the recorder. Holding the keyboard
// outranks every passive grab (on X11 an active keyboard grab), so every
// combination arrives and the recorder can say whether Kestrin could have
// it. Where the platform has no such grab (Wayland) nothing is held and the
// recorder sees what reaches the window. Let go on release() or destruction.
class KeyboardHold {
public:
    KeyboardHold() = default;
    ~KeyboardHold() { release(); }
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

    // Holds the keyboard for the window of `widget`; false when it cannot
    // (not on screen, another program holds the keyboard, no such grab).
    bool take(const QWidget& widget);
    void release();
    bool isHeld() const { return !m_window.isNull(); }

private:
    QPointer<QWindow> m_window;
};

} // namespace kestrin
