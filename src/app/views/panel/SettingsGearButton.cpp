/*
 * Draws a gear whose ink follows the pointer: enter and leave set m_hovering and ask for a
 * repaint, and paintEvent asks currentSymbolColor() for the ink to use.
 */
#include "app/views/panel/SettingsGearButton.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QPainter>

namespace kestrin {

SettingsGearButton::SettingsGearButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(side, side);
    // A click leaves the focus where it was, such as in a text field.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Settings"));
    repaintOnSchemeChange(this);
}

QColor SettingsGearButton::currentSymbolColor() const
{
    // Looked up on each call, so the repaint after a scheme change needs no stored color brought
    // up to date.
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    return m_hovering ? PaperTheme::inkSecondary(scheme) : PaperTheme::faded(PaperTheme::inkTertiary(scheme), 0.5);
}

void SettingsGearButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsGearButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SettingsGearButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Dividing by 2.0 keeps the half pixel: 7 left over gives a margin of 3.5 on both sides.
    const qreal x = (width() - symbolSize) / 2.0;
    const qreal y = (height() - symbolSize) / 2.0;
    SymbolIcon::paint(p, QStringLiteral("gear"), currentSymbolColor(), QRectF(x, y, symbolSize, symbolSize));
    // Only the keyboard gives the gear focus.
    if (hasFocus())
        PaperTheme::paintFocusRing(p, QRectF(rect()), side / 2.0, PaperTheme::colorScheme(this));
}

} // namespace kestrin
