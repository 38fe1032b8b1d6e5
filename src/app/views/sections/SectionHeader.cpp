/*
 * Paints a fixed heading, symbol first and title after it, and sizes itself to exactly that
 * content. titleFont serves both measuring and drawing here, and CollapsibleSectionHeader uses it
 * too, so a change to it alters both kinds of heading.
 */
#include "app/views/sections/SectionHeader.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrin {

SectionHeader::SectionHeader(const QString& title, const QString& icon, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_icon(icon)
    , m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
    repaintOnSchemeChange(this);
}

QFont SectionHeader::titleFont()
{
    QFont font = PaperTheme::sectionHeader();
    // The tracking is part of the font, so every QFontMetricsF made from it counts the extra half
    // pixel per character.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QSize SectionHeader::sizeHint() const
{
    const QFontMetricsF fm(titleFont());
    const qreal width = iconSize + spacing + fm.horizontalAdvance(displayedTitle());
    // The taller of symbol and text sets the line: a font 14 px high gives 14 + 4 = 18 px with the
    // padding.
    const qreal height = std::max<qreal>(iconSize, fm.height());
    return {int(std::ceil(width)), int(std::ceil(height)) + topPadding};
}

void SectionHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(PaperTheme::inheritedOpacity(this));
    const QRectF line(0, topPadding, width(), height() - topPadding);
    // The symbol is centred on the line below the top padding, not on the whole widget. At a
    // height of 18 the line's centre is at 11, so the 11 px symbol starts at 5.5.
    SymbolIcon::paint(p, m_icon, m_color, QRectF(0, line.center().y() - iconSize / 2.0, iconSize, iconSize));
    p.setFont(titleFont());
    p.setPen(PaperTheme::inkSecondary(PaperTheme::colorScheme(this)));
    p.drawText(line.adjusted(iconSize + spacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               displayedTitle());
}

} // namespace kestrin
