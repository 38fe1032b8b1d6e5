/*
 * Paints a 20-pixel square button from a symbol name and two colours. hoverValue(), which comes
 * from the base class, sets both the blend of the icon colour and the strength of the tint behind
 * it, so the two change together. The colours are read afresh at each paint, which is why
 * setColors() only stores them and asks for a repaint.
 */
#include "app/views/paper/RowActionButton.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrin {

RowActionButton::RowActionButton(const QString& icon, const QColor& color, const QColor& hoverColor, QWidget* parent)
    : HoverButton(parent, true)
    , m_icon(icon)
    , m_color(color)
    , m_hoverColor(hoverColor)
{
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The hover look is drawn from hoverValue(), so the extra repaints Qt makes on enter and leave
    // under WA_Hover are not needed.
    setAttribute(Qt::WA_Hover, false);
}

void RowActionButton::setColors(const QColor& color, const QColor& hoverColor)
{
    if (color == m_color && hoverColor == m_hoverColor)
        return;
    m_color = color;
    m_hoverColor = hoverColor;
    update();
}

QColor RowActionButton::currentIconColor() const
{
    return PaperTheme::mix(m_color, m_hoverColor, hoverValue());
}

QSize RowActionButton::sizeHint() const
{
    return {side, side};
}

void RowActionButton::paintEvent(QPaintEvent*)
{
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    if (opacity <= 0)
        return;
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity);
    const QRectF square(0, 0, side, side);
    const qreal hover = hoverValue();
    if (hover > 0) {
        QColor tint = PaperTheme::inkTertiary(scheme);
        // Half hovered gives 0.2 * 0.5 = 0.1; the painter's opacity multiplies that again.
        tint.setAlphaF(float(0.2 * hover));
        QPainterPath path;
        path.addRoundedRect(square, cornerRadius, cornerRadius);
        p.fillPath(path, tint);
    }
    // The caption2 style's symbol size, centred in the square.
    const qreal glyph = 11;
    // (20 - 11) / 2 leaves 4.5 pixels on each side.
    SymbolIcon::paint(p, m_icon, currentIconColor(),
                      QRectF((side - glyph) / 2, (side - glyph) / 2, glyph, glyph));
    // Only the keyboard gives these buttons focus.
    if (hasFocus())
        PaperTheme::paintFocusRing(p, square, cornerRadius, scheme);
}

} // namespace kestrin
