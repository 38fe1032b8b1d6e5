/*
 * Draws an icon button whose highlight fades in and out. Pointer and focus events feed
 * refreshHover, which merges them into one hover state and gives a PaperTransition its target.
 * paintEvent takes both the background's strength and the symbol's colour from that transition's
 * current value, so the two change together.
 */
#include "app/views/HeaderButton.h"

#include "app/views/PaperTheme.h"
#include "app/views/SymbolIcon.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

namespace {

// Blends each channel, alpha included, along a straight line: t = 0 gives `from`, t = 1 gives
// `to`, and red going from 0.2 to 0.6 is 0.4 at t = 0.5.
QColor mix(const QColor& from, const QColor& to, qreal t)
{
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
                            lerp(from.alphaF(), to.alphaF()));
}

} // namespace

HeaderButton::HeaderButton(const QString& icon, const QString& help, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_hover(new PaperTransition(this, 100))
{
    setFixedSize(side, side);
    // Tab can reach the button, while a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(help);
    setAccessibleName(help);
    repaintOnSchemeChange(this);
}

void HeaderButton::setIconAndHelp(const QString& icon, const QString& help)
{
    if (icon == m_icon && help == toolTip())
        return;
    m_icon = icon;
    setToolTip(help);
    setAccessibleName(help);
    update();
}

QColor HeaderButton::currentSymbolColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    return mix(PaperTheme::inkSecondary(scheme), PaperTheme::ink(scheme), m_hover->value());
}

void HeaderButton::refreshHover()
{
    // Focus shows only when it came from the keyboard: the panel's first
    // button takes the focus by itself whenever the panel is activated.
    const bool hovering = m_pointerInside || (hasFocus() && m_keyboardFocus);
    // Pointer and keyboard can overlap: when the pointer leaves a button that still has keyboard
    // focus, the state stays true and the transition is left alone.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hover->setTarget(hovering);
}

void HeaderButton::enterEvent(QEnterEvent* event)
{
    m_pointerInside = true;
    refreshHover();
    QAbstractButton::enterEvent(event);
}

void HeaderButton::leaveEvent(QEvent* event)
{
    m_pointerInside = false;
    refreshHover();
    QAbstractButton::leaveEvent(event);
}

void HeaderButton::focusInEvent(QFocusEvent* event)
{
    // Not cleared when the focus goes; refreshHover also asks hasFocus, so an old value has no
    // effect until the next focus-in replaces it.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    refreshHover();
    QAbstractButton::focusInEvent(event);
}

void HeaderButton::focusOutEvent(QFocusEvent* event)
{
    // hasFocus is already false here, so the highlight stays only while the pointer is inside.
    refreshHover();
    QAbstractButton::focusOutEvent(event);
}

void HeaderButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal t = m_hover->value();
    // At rest nothing is drawn behind the symbol. The fill grows with t up to 0.2, so halfway it
    // is 0.1.
    if (t > 0) {
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.fillPath(square, PaperTheme::faded(PaperTheme::inkTertiary(scheme), 0.2 * t));
    }
    // Centres the symbol: (24 - 12) / 2 leaves 6 pixels on each side.
    const qreal x = (width() - symbolSize) / 2.0;
    const qreal y = (height() - symbolSize) / 2.0;
    SymbolIcon::paint(p, m_icon, currentSymbolColor(), QRectF(x, y, symbolSize, symbolSize));
}

} // namespace kestrin
