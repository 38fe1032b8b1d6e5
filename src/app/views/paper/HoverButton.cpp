/*
 * Works out one hovered flag from the pointer, the focus and the two virtual tests, and sends the
 * eased value after it. The enter, leave and focus handlers all end in refreshHover() before the
 * base class sees the event. A subclass whose answer changes for another reason has to call
 * refreshHover() itself.
 */
#include "app/views/paper/HoverButton.h"

#include "app/views/paper/PaperTheme.h"

#include <QKeyEvent>

namespace kestrin {

HoverButton::HoverButton(QWidget* parent, bool clicksOnReturn)
    : QAbstractButton(parent)
    , m_clicksOnReturn(clicksOnReturn)
    , m_hover(new PaperTransition(this, 100))
{
}

qreal HoverButton::hoverValue() const
{
    return m_hover->value();
}

void HoverButton::refreshHover()
{
    const bool hovering = hoverAllowed() && (m_pointerInside || focusShowsHover());
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hover->setTarget(hovering);
}

void HoverButton::enterEvent(QEnterEvent* event)
{
    m_pointerInside = true;
    refreshHover();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event)
{
    m_pointerInside = false;
    refreshHover();
    QAbstractButton::leaveEvent(event);
}

void HoverButton::focusInEvent(QFocusEvent* event)
{
    refreshHover();
    QAbstractButton::focusInEvent(event);
}

void HoverButton::focusOutEvent(QFocusEvent* event)
{
    refreshHover();
    QAbstractButton::focusOutEvent(event);
}

void HoverButton::keyPressEvent(QKeyEvent* event)
{
    // Key_Enter is the keypad's key. Returning here leaves the event accepted, so no parent widget
    // acts on it too.
    if (m_clicksOnReturn && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace kestrin
