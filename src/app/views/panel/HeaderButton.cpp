/*
 * Paints a small icon button whose symbol and background follow the hover value supplied by
 * HoverButton. Keyboard focus is made to count as hover through focusShowsHover(), which relies on
 * the reason noted when the focus arrived. Colours are looked up at each paint, so a change of
 * scheme needs only a repaint.
 */
#include "app/views/panel/HeaderButton.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/PlainText.h"
#include "app/views/paper/SymbolIcon.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

HeaderButton::HeaderButton(const QString& icon, const QString& help, QWidget* parent)
    : HoverButton(parent)
    , m_icon(icon)
{
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(help));
    setAccessibleName(help);
    repaintOnSchemeChange(this);
}

void HeaderButton::setIconAndHelp(const QString& icon, const QString& help)
{
    // The help text has no field of its own; the accessible name is the stored copy it is compared
    // with.
    if (icon == m_icon && help == accessibleName())
        return;
    m_icon = icon;
    setToolTip(plainToolTip(help));
    setAccessibleName(help);
    update();
}

QColor HeaderButton::currentSymbolColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // Blends from secondary to full ink as the hover value rises, so the symbol changes in step
    // with the square behind it.
    return PaperTheme::mix(PaperTheme::inkSecondary(scheme), PaperTheme::ink(scheme), hoverValue());
}

bool HeaderButton::focusShowsHover() const
{
    // Focus shows only when it came from the keyboard: the panel's first
    // button takes the focus by itself whenever the panel is activated.
    return hasFocus() && m_keyboardFocus;
}

void HeaderButton::focusInEvent(QFocusEvent* event)
{
    // Noted before the base class handles the event, so that focusShowsHover() already answers for
    // this focus and not the previous one.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    HoverButton::focusInEvent(event);
}

void HeaderButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal t = hoverValue();
    if (t > 0) {
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        // The square fades in with the hover value: halfway through, its strength is 0.1.
        p.fillPath(square, PaperTheme::faded(PaperTheme::inkTertiary(scheme), 0.2 * t));
    }
    const qreal x = (width() - symbolSize) / 2.0;
    const qreal y = (height() - symbolSize) / 2.0;
    SymbolIcon::paint(p, m_icon, currentSymbolColor(), QRectF(x, y, symbolSize, symbolSize));
    if (focusShowsHover())
        PaperTheme::paintFocusRing(p, QRectF(rect()), cornerRadius, scheme);
}

} // namespace kestrin
