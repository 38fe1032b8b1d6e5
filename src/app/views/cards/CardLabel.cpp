/*
 * Breaks a text into lines itself and paints them one by one. visibleLines is the single source of
 * those lines: heightForWidth counts them and paintEvent draws them, both stepping by lineHeight,
 * so the reserved height matches what is drawn. The colour is kept as a function and resolved at
 * each paint, so it follows the scheme without being set again.
 */
#include "app/views/cards/CardLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace kestrin {

CardLabel::CardLabel(const QString& text, const QFont& font, Color color, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_color(std::move(color))
    , m_maxLines(maxLines)
{
    setFont(font);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // hasHeightForWidth reads m_maxLines, which is already initialized here and has no setter, so
    // the policy holds for the label's whole life.
    policy.setHeightForWidth(hasHeightForWidth());
    setSizePolicy(policy);
}

void CardLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void CardLabel::setColor(Color color)
{
    m_color = std::move(color);
    update();
}

QColor CardLabel::currentColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // An empty colour function falls back to the plain ink.
    return m_color ? m_color(scheme) : PaperTheme::ink(scheme);
}

int CardLabel::lineHeight() const
{
    return int(std::ceil(QFontMetricsF(m_font).height()));
}

QStringList CardLabel::visibleLines(int width) const
{
    // A negative width means the widget's own; the clamp then keeps a widget of zero width from
    // handing the layout a width of 0.
    if (width < 0)
        width = this->width();
    width = std::max(width, 1);
    const QFontMetricsF metrics(m_font);
    if (m_maxLines == 1)
        return {metrics.elidedText(m_text, Qt::ElideRight, width)};

    QStringList lines;
    // Explicit line breaks are kept; each paragraph wraps on its own.
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, m_font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    // Everything past the limit is joined to the last kept line and cut to the width. With
    // m_maxLines 2 and four lines, the second, third and fourth become one string that is elided.
    if (m_maxLines > 0 && lines.size() > m_maxLines) {
        QString last = lines[m_maxLines - 1];
        for (int k = m_maxLines; k < lines.size(); ++k)
            last += lines[k];
        lines = lines.mid(0, m_maxLines);
        // The ellipsis must show even when the kept line would fit by itself.
        QString cut = metrics.elidedText(last + QStringLiteral("\u2026\u2026"), Qt::ElideRight, width);
        lines.last() = cut;
    }
    // Wrapping leaves the space at a break on the earlier line. It is trimmed only now because the
    // join above adds no separator and relies on that space to keep words apart.
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    return lines;
}

int CardLabel::heightForWidth(int width) const
{
    return int(visibleLines(width).size()) * lineHeight();
}

QSize CardLabel::sizeHint() const
{
    // The natural width is that of the longest unwrapped paragraph, rounded up, with one pixel to
    // spare so that rounding doesn't force a wrap: 120.4 gives 122.
    const QFontMetricsF metrics(m_font);
    qreal widest = 0;
    for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    const int width = int(std::ceil(widest)) + 1;
    return {width, m_maxLines == 1 ? lineHeight() : heightForWidth(width)};
}

QSize CardLabel::minimumSizeHint() const
{
    // A single line may shrink to 24 pixels and a wrapping label to 60, but a shorter text asks
    // for no more than its natural width: 40 stays 40.
    const int natural = sizeHint().width();
    return {std::min(natural, m_maxLines == 1 ? 24 : 60), lineHeight()};
}

void CardLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(PaperTheme::faded(currentColor(), PaperTheme::inheritedOpacity(this)));
    const QFontMetricsF metrics(m_font);
    const int step = lineHeight();
    // drawText takes the baseline at a point, so the first line starts one ascent down instead of
    // at 0.
    qreal y = metrics.ascent();
    for (const QString& line : visibleLines()) {
        painter.drawText(QPointF(0, y), line);
        y += step;
    }
}

} // namespace kestrin
