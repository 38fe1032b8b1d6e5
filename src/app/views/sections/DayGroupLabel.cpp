/*
 * Shows one line of text above a group of rows, with a top padding that depends on whether the
 * group is the first. set is the single entry for both values; sizeHint and paintEvent each derive
 * the padding from the same flag, so the text stays inside the height the layout was asked for.
 */
#include "app/views/sections/DayGroupLabel.h"

#include "app/views/paper/PaperTheme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrin {

DayGroupLabel::DayGroupLabel(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    repaintOnSchemeChange(this);
}

QFont DayGroupLabel::labelFont()
{
    QFont font = PaperTheme::caption();
    font.setWeight(QFont::Medium);
    return font;
}

void DayGroupLabel::set(const QString& text, bool first)
{
    if (text == m_text && first == m_first)
        return;
    // The flag decides the top padding and with it the height. It is compared before m_first is
    // overwritten below.
    const bool resized = first != m_first;
    m_text = text;
    m_first = first;
    setAccessibleName(text);
    if (resized)
        updateGeometry();
    update();
}

QSize DayGroupLabel::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    const int top = m_first ? firstTopPadding : otherTopPadding;
    // With a font 16 px high the label asks for 2 + 16 + 2 = 20 px as the first one and 8 + 16 + 2
    // = 26 px otherwise.
    return {int(std::ceil(leadingPadding + fm.horizontalAdvance(m_text))), top + int(std::ceil(fm.height())) + bottomPadding};
}

QSize DayGroupLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void DayGroupLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(labelFont());
    // The inherited opacity goes into the pen's colour here, as text is all that is drawn.
    p.setPen(PaperTheme::faded(PaperTheme::inkTertiary(PaperTheme::colorScheme(this)), PaperTheme::inheritedOpacity(this)));
    const int top = m_first ? firstTopPadding : otherTopPadding;
    const QRect line(leadingPadding, top, width() - leadingPadding, height() - top - bottomPadding);
    const QString shown = QFontMetricsF(labelFont()).elidedText(m_text, Qt::ElideRight, line.width());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace kestrin
