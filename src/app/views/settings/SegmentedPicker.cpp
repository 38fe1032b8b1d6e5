/*
 * Draws a row of equal-width segments by hand and lets the mouse or the arrow keys pick one. The
 * index m_current, -1 for none, is the only state that changes after construction. Mouse and keys
 * go through choose(), the one place that emits valueChanged(), while setValue() changes the index
 * silently. Painting and hit testing share segmentRect(), so what is drawn is what can be clicked.
 */
#include "app/views/settings/SegmentedPicker.h"

#include "app/views/settings/SettingsStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

namespace {
constexpr int segmentPaddingH = 12;
constexpr int segmentPaddingV = 3;
constexpr qreal radius = 6;
} // namespace

SegmentedPicker::SegmentedPicker(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QString SegmentedPicker::value() const
{
    // The index needs no upper check, because setValue() and choose() store only -1 or a valid
    // position and m_options stays fixed.
    return m_current >= 0 ? m_options[m_current].first : QString();
}

void SegmentedPicker::setValue(const QString& value)
{
    // There is no early exit, so with duplicate values the last match wins.
    int index = -1;
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options[i].first == value)
            index = i;
    }
    if (index != m_current) {
        m_current = index;
        update();
    }
}

QSize SegmentedPicker::sizeHint() const
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (const auto& option : m_options)
        widest = std::max(widest, fm.horizontalAdvance(option.second));
    const int segment = widest + 2 * segmentPaddingH;
    // The 2 extra pixels are the border that segmentRect() takes off again: three options with a
    // widest label of 40 give 3 * 64 + 2 = 194, and 64 for each segment.
    return {segment * int(m_options.size()) + 2, fm.height() + 2 * segmentPaddingV + 4};
}

QRect SegmentedPicker::segmentRect(int index) const
{
    if (m_options.isEmpty())
        return {};
    const int inner = width() - 2;
    // Multiplying before dividing spreads the rounding, so neighbours meet without gaps: width 100
    // with three segments gives edges 1, 33, 66 and 99.
    const int left = 1 + inner * index / int(m_options.size());
    const int right = 1 + inner * (index + 1) / int(m_options.size());
    return QRect(left, 1, right - left, height() - 2);
}

void SegmentedPicker::choose(int index)
{
    if (index < 0 || index >= m_options.size() || index == m_current)
        return;
    // The index is stored before the signal, so a slot that calls value() reads the new choice.
    m_current = index;
    update();
    emit valueChanged(m_options[index].first);
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    for (int i = 0; i < m_options.size(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint()))
            choose(i);
    }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    // With nothing chosen, either arrow picks the first segment; at the ends the clamped index
    // equals the current one and choose() ignores it.
    if (event->key() == Qt::Key_Left)
        choose(std::max(0, m_current - 1));
    else if (event->key() == Qt::Key_Right)
        choose(std::min(int(m_options.size()) - 1, m_current + 1));
    else
        QWidget::keyPressEvent(event);
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(outer, radius, radius);
    p.fillPath(frame, settingsstyle::quaternaryFill(pal));
    p.setPen(QPen(settingsstyle::groupOutline(pal), 1));
    p.drawPath(frame);

    for (int i = 0; i < m_options.size(); ++i) {
        const QRect r = segmentRect(i);
        const bool chosen = i == m_current;
        if (chosen) {
            QPainterPath chip;
            chip.addRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
            // A separator sits on a segment's left edge and is left out on both sides of the chip:
            // with four segments and index 1 chosen, only index 3 draws one.
            p.fillPath(chip, settingsstyle::accent(pal));
        } else if (i > 0 && i - 1 != m_current) {
            p.fillRect(QRectF(r.left(), r.top() + 5, 1, r.height() - 10), settingsstyle::separator(pal));
        }
        p.setPen(chosen ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
        p.drawText(r, Qt::AlignCenter, m_options[i].second);
    }
    if (hasFocus()) {
        p.setPen(QPen(settingsstyle::accent(pal), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

} // namespace kestrin
