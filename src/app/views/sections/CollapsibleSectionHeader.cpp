/*
 * Draws a foldable section's heading and turns a click anywhere on it into a change of the
 * expanded flag. Clicks and outside callers both go through setExpanded, which emits
 * expandedChanged only for a real change, so an owner can echo the value back without a loop.
 * Painting runs left to right with a moving x: chevron, symbol, title, count. The size hint and
 * the eliding in shownTitle use the same widths as the painting, so the three have to change
 * together.
 */
#include "app/views/sections/CollapsibleSectionHeader.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"
#include "app/views/sections/SectionHeader.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

CollapsibleSectionHeader::CollapsibleSectionHeader(const QString& title, const QString& icon, const QColor& color,
                                                   int count, bool expanded, QWidget* parent)
    : HoverButton(parent, true)
    , m_title(title)
    , m_icon(icon)
    , m_color(color)
    , m_count(count)
    , m_expanded(expanded)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The click takes the same path as a call from outside, so the accessible text, the repaint
    // and the signal can't differ between the two.
    connect(this, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    refreshAccessibleName();
    repaintOnSchemeChange(this);
}

void CollapsibleSectionHeader::setExpanded(bool expanded)
{
    // This guard ends the round trip with an owner that answers expandedChanged by calling
    // setExpanded with the same value.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refreshAccessibleName();
    update();
    emit expandedChanged(expanded);
}

void CollapsibleSectionHeader::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    refreshAccessibleName();
    // The count's text is part of the size hint: going from 9 to 10 adds a digit. A fold needs no
    // such call, since both chevrons are drawn in the same box.
    updateGeometry();
    update();
}

QString CollapsibleSectionHeader::chevronSymbol() const
{
    return m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

void CollapsibleSectionHeader::refreshAccessibleName()
{
    // A title "Done" with a count of 3 is announced as "Done (3)": the title as given, not the
    // upper-case form that is drawn.
    setAccessibleName(QStringLiteral("%1 %2").arg(m_title, countText()));
    setAccessibleDescription(m_expanded ? tr("Expanded") : tr("Collapsed"));
}

QSize CollapsibleSectionHeader::sizeHint() const
{
    const QFontMetricsF title(SectionHeader::titleFont());
    const QFontMetricsF tiny(PaperTheme::tiny());
    // The fixed parts take 10 + 4 + 11 + 4 = 29 px before the title, and another 4 px separates it
    // from the count.
    const qreal width = chevronWidth + spacing + iconSize + spacing + title.horizontalAdvance(displayedTitle()) + spacing
                        + tiny.horizontalAdvance(countText());
    const qreal line = std::max({qreal(iconSize), title.height(), tiny.height()});
    return {int(std::ceil(width)), int(std::ceil(line)) + topPadding + bottomPadding};
}

QSize CollapsibleSectionHeader::minimumSizeHint() const
{
    // A minimum width of 0 lets a narrow panel squeeze the header; shownTitle then shortens the
    // title. The height has no such slack.
    return {0, sizeHint().height()};
}

QString CollapsibleSectionHeader::shownTitle() const
{
    const QFontMetricsF title(SectionHeader::titleFont());
    // At a width of 200 with a count 20 px wide, the title gets 200 - 29 - 4 - 20 = 147 px.
    const qreal available = width() - (chevronWidth + spacing + iconSize + spacing) - spacing
                            - QFontMetricsF(PaperTheme::tiny()).horizontalAdvance(countText());
    // In a very narrow header the difference turns negative, so it is held at 0.
    return title.elidedText(displayedTitle(), Qt::ElideRight, std::max<qreal>(0, available));
}

bool CollapsibleSectionHeader::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void CollapsibleSectionHeader::paintEvent(QPaintEvent*)
{
    const ColorScheme s = PaperTheme::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    p.setOpacity(opacity);

    // The highlight's alpha follows the hover value up to 0.3; at 0 nothing is filled.
    if (const qreal hover = hoverValue(); hover > 0) {
        QColor tint = PaperTheme::ruleLine(s);
        tint.setAlphaF(float(0.3 * hover));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.fillPath(path, tint);
    }

    const QRectF line(0, topPadding, width(), height() - topPadding - bottomPadding);
    const qreal cy = line.center().y();
    qreal x = 0;
    // The 9 px chevron is centred in its 10 px column, so it starts half a pixel in.
    SymbolIcon::paint(p, chevronSymbol(), m_color,
                      QRectF(x + (chevronWidth - chevronSize) / 2.0, cy - chevronSize / 2.0, chevronSize, chevronSize));
    x += chevronWidth + spacing;
    SymbolIcon::paint(p, m_icon, m_color, QRectF(x, cy - iconSize / 2.0, iconSize, iconSize));
    x += iconSize + spacing;

    const QFont titleFont = SectionHeader::titleFont();
    p.setFont(titleFont);
    p.setPen(PaperTheme::inkSecondary(s));
    const QString title = shownTitle();
    const qreal titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    // The title is already elided, so its rectangle may run to the right edge without reaching
    // into the count.
    p.drawText(QRectF(x, line.top(), std::max<qreal>(0, width() - x), line.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    // The count follows the title's drawn width, elided or not, instead of sticking to the right
    // edge.
    x += titleWidth + spacing;

    p.setFont(PaperTheme::tiny());
    p.setPen(PaperTheme::inkTertiary(s));
    p.drawText(QRectF(x, line.top(), std::max<qreal>(0, width() - x), line.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, countText());

    if (hasFocus()) {
        // Keyboard focus: a quiet outline inside the highlight.
        QColor ring = PaperTheme::inkTertiary(s);
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 1));
        p.setBrush(Qt::NoBrush);
        // Insetting by half a pixel puts the 1 px pen wholly inside the widget; on the bare
        // rectangle half of the stroke would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    }
}

} // namespace kestrin
