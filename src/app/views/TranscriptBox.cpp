/*
 * Paints word-wrapped text on a rounded card and lets layouts derive its height from its width.
 * heightForWidth measures with the same font, flags and padding that paintEvent draws with, so the
 * two have to change together. setText asks for a new layout pass as well as a repaint, because
 * new text can need another height.
 */
#include "app/views/TranscriptBox.h"

#include "app/views/PaperTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

namespace {
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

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

int TranscriptBox::heightForWidth(int width) const
{
    // The 1e6 height leaves the text unbounded downwards, and the width is held at 1 or more when
    // the padding uses up the whole widget. Empty text still gets one line's height.
    const QFontMetricsF fm(PaperTheme::transcription());
    const QRectF bounds = fm.boundingRect(QRectF(0, 0, std::max(1, width - 2 * padding), 1e6), kTextFlags, m_text);
    return int(std::ceil(std::max(bounds.height(), fm.height()))) + 2 * padding;
}

QSize TranscriptBox::sizeHint() const
{
    // A width of zero would measure a column one pixel wide and ask for a huge height, hence the
    // 300.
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
    p.drawText(QRectF(rect()).adjusted(padding, padding, -padding, -padding), kTextFlags, m_text);
}

} // namespace kestrin
