/*
 * A push button that paints itself from a Style value: font, padding, optional icon, colours and
 * one of several outlines. sizeHint() and paintEvent() add up the same text width, icon size and
 * gap, so the content fits and sits centred at the hinted size. Colours are worked out from the
 * current scheme at each paint, and the focus handlers remember whether the keyboard brought the
 * focus, which decides if the inner outline is drawn.
 */
#include "app/views/paper/CapsuleButton.h"

#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

namespace {
constexpr int kIconGap = 4;
}

CapsuleButton::CapsuleButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(std::move(style))
{
    setText(text);
    setAccessibleName(text);
    // Read from m_style because the parameter has been moved from. Measuring and painting also use
    // m_style.font, so a later setFont() on the widget would not change the drawn text.
    setFont(m_style.font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The icon is as tall as the font's ascent, so it scales with the text. Zero without an icon lets
// sizeHint() take the larger height without a special case.
int CapsuleButton::iconSize() const
{
    return m_style.icon.isEmpty() ? 0 : int(std::round(QFontMetricsF(m_style.font).ascent()));
}

QSize CapsuleButton::sizeHint() const
{
    const QFontMetricsF metrics(m_style.font);
    qreal width = metrics.horizontalAdvance(text());
    if (!m_style.icon.isEmpty())
        width += iconSize() + kIconGap;
    const qreal height = std::max<qreal>(metrics.height(), iconSize());
    return {int(std::ceil(width)) + 2 * m_style.horizontalPadding, int(std::ceil(height)) + 2 * m_style.verticalPadding};
}

QColor CapsuleButton::textColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // A text colour of its own comes first, then the tint, then the plain ink.
    if (m_style.textColor)
        return m_style.textColor(scheme);
    return m_style.tint ? m_style.tint(scheme) : PaperTheme::ink(scheme);
}

QColor CapsuleButton::fillColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // The bordered look ignores both the tint and backgroundOpacity.
    if (m_style.look == Look::Bordered)
        return PaperTheme::cardBackground(scheme);
    QColor fill = m_style.tint ? m_style.tint(scheme) : PaperTheme::ink(scheme);
    fill.setAlphaF(float(m_style.backgroundOpacity));
    return fill;
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // A disabled button is drawn at half strength; the factor goes into the fill, border, text and
    // icon alike.
    const qreal opacity = PaperTheme::inheritedOpacity(this) * (isEnabled() ? 1.0 : 0.5);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const qreal radius = m_style.look == Look::Capsule ? box.height() / 2 : PaperTheme::cardCornerRadius;
    QColor fill = fillColor();
    if (isDown())
        fill = fill.darker(115);
    painter.setBrush(PaperTheme::faded(fill, opacity));
    if (m_style.look == Look::Bordered)
        painter.setPen(QPen(PaperTheme::faded(PaperTheme::border(scheme), opacity), 1.0));
    else
        painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus() && m_keyboardFocus) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(PaperTheme::faded(PaperTheme::intentAccent(scheme), 0.6 * opacity), 1.0));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

    const QColor ink = PaperTheme::faded(textColor(), opacity);
    const QFontMetricsF metrics(m_style.font);
    qreal contentWidth = metrics.horizontalAdvance(text());
    if (!m_style.icon.isEmpty())
        contentWidth += iconSize() + kIconGap;
    // Icon, gap and text are centred as one block. In a button narrower than the block, x turns
    // negative and both ends run over equally.
    qreal x = (width() - contentWidth) / 2;
    if (!m_style.icon.isEmpty()) {
        const qreal side = iconSize();
        SymbolIcon::paint(painter, m_style.icon, ink, QRectF(x, (height() - side) / 2, side, side));
        x += side + kIconGap;
    }
    painter.setFont(m_style.font);
    painter.setPen(ink);
    // drawText() with a point expects the baseline, not the top. In a button 24 high, a font 16
    // high with an ascent of 12 gives 4 + 12 = 16.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), text());
}

void CapsuleButton::focusInEvent(QFocusEvent* event)
{
    // The reason is known only in this event, so it is kept for later paints.
    m_keyboardFocus = PaperTheme::isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void CapsuleButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void CapsuleButton::keyPressEvent(QKeyEvent* event)
{
    // These keys click on the press, whereas the base class would wait for Space to be released.
    // With a modifier held, the key goes to the base class instead.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace kestrin
