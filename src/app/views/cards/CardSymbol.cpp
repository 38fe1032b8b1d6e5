/*
 * Draws a named symbol in a tint worked out at each paint from the colour scheme and the inherited
 * opacity, so a change of either needs only a repaint. The size is fixed at construction, which is
 * why setName repaints without asking for a new layout.
 */
#include "app/views/cards/CardSymbol.h"

#include "app/views/paper/SymbolIcon.h"

#include <QPainter>

namespace kestrin {

CardSymbol::CardSymbol(const QString& name, int size, Color color, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_color(std::move(color))
{
    setFixedSize(size, size);
}

void CardSymbol::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

QColor CardSymbol::currentColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // Without a colour function the symbol takes the secondary ink.
    const QColor base = m_color ? m_color(scheme) : PaperTheme::inkSecondary(scheme);
    return PaperTheme::faded(base, PaperTheme::inheritedOpacity(this));
}

void CardSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    SymbolIcon::paint(painter, m_name, currentColor(), QRectF(0, 0, m_size, m_size));
}

} // namespace kestrin
