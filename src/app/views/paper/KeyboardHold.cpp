/*
 * Grabs the keyboard through the widget's top-level native window and remembers that window only
 * when the grab succeeds; take() first ends an earlier hold.
 */
#include "app/views/paper/KeyboardHold.h"

#include <QWidget>

namespace kestrin {

bool KeyboardHold::take(const QWidget& widget)
{
    release();
    QWindow* window = widget.window()->windowHandle();
    if (window && window->setKeyboardGrabEnabled(true))
        m_window = window;
    return isHeld();
}

void KeyboardHold::release()
{
    if (m_window)
        m_window->setKeyboardGrabEnabled(false);
    m_window = nullptr;
}

} // namespace kestrin
