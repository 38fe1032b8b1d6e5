/*
 * Draws a small icon button whose colours fade between rest and hover. Pointer and focus events
 * feed one hovering state, which sets the target of a transition; painting reads the transition's
 * current value for both the icon colour and the background tint.
 */
#include "app/views/RowActionButton.h"

#include "app/views/PaperTheme.h"
#include "app/views/SymbolIcon.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

namespace {

// Alpha is blended as well, so a translucent rest colour fades smoothly into an opaque hover
// colour.
QColor mix(const QColor& from, const QColor& to, qreal t)
{
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
                            lerp(from.alphaF(), to.alphaF()));
}

} // namespace

RowActionButton::RowActionButton(const QString& icon, const QColor& color, const QColor& hoverColor, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_color(color)
    , m_hoverColor(hoverColor)
    , m_hover(new PaperTransition(this, 100))
{
    setFixedSize(side, side);
    // Focus comes by Tab and not by clicking, so a click does not leave the button looking hovered
    // after the pointer has gone.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Without this attribute Qt does not add repaints of its own on enter and leave; the hover
    // look is driven by `m_hover`.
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
    return mix(m_color, m_hoverColor, m_hover->value());
}

QSize RowActionButton::sizeHint() const
{
    return {side, side};
}

void RowActionButton::refreshHover()
{
    // Pointer and focus each suffice, so leaving with the pointer keeps the look while focus
    // remains. Call this after either input changes; a result equal to the last one leaves the
    // transition alone.
    const bool hovering = isEnabled() && (m_pointerInside || hasFocus());
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hover->setTarget(hovering);
}

void RowActionButton::enterEvent(QEnterEvent* event)
{
    m_pointerInside = true;
    refreshHover();
    QAbstractButton::enterEvent(event);
}

void RowActionButton::leaveEvent(QEvent* event)
{
    m_pointerInside = false;
    refreshHover();
    QAbstractButton::leaveEvent(event);
}

void RowActionButton::focusInEvent(QFocusEvent* event)
{
    refreshHover();
    QAbstractButton::focusInEvent(event);
}

void RowActionButton::focusOutEvent(QFocusEvent* event)
{
    // Qt has already moved the focus when this event arrives, so `hasFocus()` is false here and
    // only the pointer can keep the hover look.
    refreshHover();
    QAbstractButton::focusOutEvent(event);
}

void RowActionButton::keyPressEvent(QKeyEvent* event)
{
    // The base class handles Space but not Return. Returning early keeps the key from travelling
    // on to the parent, where a dialog could take it for its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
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
    const qreal hover = m_hover->value();
    if (hover > 0) {
        QColor tint = PaperTheme::inkTertiary(scheme);
        // Full hover gives an alpha of 0.2; halfway through the fade it is 0.1.
        tint.setAlphaF(float(0.2 * hover));
        QPainterPath path;
        path.addRoundedRect(square, cornerRadius, cornerRadius);
        p.fillPath(path, tint);
    }
    // The caption2 style's symbol size, centred in the square.
    const qreal glyph = 11;
    // The offset is (20 - 11) / 2 = 4.5 on each side.
    SymbolIcon::paint(p, m_icon, currentIconColor(),
                      QRectF((side - glyph) / 2, (side - glyph) / 2, glyph, glyph));
}

} // namespace kestrin
