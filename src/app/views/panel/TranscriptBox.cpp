/*
 * Draws wrapped text on a rounded background and works out the height that text needs at a given
 * width. Measuring and painting share the font, the wrap option and the padding; if one side
 * changed alone, the reserved height would no longer match the drawn lines.
 */
#include "app/views/panel/TranscriptBox.h"

#include "app/views/paper/PaperTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace kestrin {

namespace {

// Lines break between words, and inside a word only when it is longer than
// the line (a pasted link).
QTextOption textOption()
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

qreal textHeight(const QString& text, qreal width)
{
    QString laid = text;
    // QTextLayout does not start a new line at a line feed, while drawText() in paintEvent() does.
    // The line separator makes the measured lines agree with the drawn ones.
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, PaperTheme::transcription());
    layout.setTextOption(textOption());
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

TranscriptBox::TranscriptBox(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    repaintOnSchemeChange(this);
}

void TranscriptBox::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// At a width of 300 the text wraps at 300 - 16 = 284. The floor of 1 keeps the line width positive
// in a box narrower than its padding, the font height leaves room for one line when the text is
// empty, and rounding up keeps a fraction of a pixel from being lost.
int TranscriptBox::heightForWidth(int width) const
{
    const QFontMetricsF fm(PaperTheme::transcription());
    const qreal height = textHeight(m_text, std::max(1, width - 2 * padding));
    return int(std::ceil(std::max(height, fm.height()))) + 2 * padding;
}

QSize TranscriptBox::sizeHint() const
{
    // Before the first layout there may be no width to measure with, so 300 stands in.
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize TranscriptBox::minimumSizeHint() const
{
    return {2 * padding, int(std::ceil(QFontMetricsF(PaperTheme::transcription()).height())) + 2 * padding};
}

void TranscriptBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
    p.fillPath(shape, PaperTheme::transcriptionBackground(scheme));
    p.setFont(PaperTheme::transcription());
    p.setPen(PaperTheme::ink(scheme));
    p.drawText(QRectF(rect()).adjusted(padding, padding, -padding, -padding), m_text, textOption());
}

} // namespace kestrin
