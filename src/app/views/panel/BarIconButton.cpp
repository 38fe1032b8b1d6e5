/*
 * Draws one symbol over the whole of a fixed-size button, so a new look needs a repaint and no new
 * layout.
 */
#include "app/views/panel/BarIconButton.h"

#include "app/views/paper/SymbolIcon.h"

#include <QPainter>

namespace kestrin {

BarIconButton::BarIconButton(const QString& icon, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setFixedSize(symbolSize, symbolSize);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void BarIconButton::setLook(const QString& icon, const QColor& color)
{
    // Setting the look it already has costs no repaint, so an owner may call this freely.
    if (icon == m_icon && color == m_color)
        return;
    m_icon = icon;
    m_color = color;
    update();
}

void BarIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, m_icon, m_color, QRectF(rect()));
}

} // namespace kestrin
