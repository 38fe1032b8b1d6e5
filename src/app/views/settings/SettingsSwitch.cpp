/*
 * Paints a label and a sliding knob on top of QAbstractButton, which supplies the toggling and the
 * checked state that paintEvent() reads. sizeHint() and paintEvent() both respect the contents
 * margins, which SettingsSection::addRow() sets as row padding, while hitButton() takes the whole
 * rectangle, so a click on the padding counts too.
 */
#include "app/views/settings/SettingsSwitch.h"

#include "app/views/settings/SettingsStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrin {

namespace {
constexpr int labelGap = 12;
constexpr int knobInset = 2;
} // namespace

SettingsSwitch::SettingsSwitch(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SettingsSwitch::sizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(text()) + labelGap + trackWidth + 2 + m.left() + m.right(),
            std::max(fm.height(), trackHeight) + 2 + m.top() + m.bottom()};
}

QSize SettingsSwitch::minimumSizeHint() const
{
    return sizeHint();
}

bool SettingsSwitch::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRect area = contentsRect();
    // The track keeps its full width; when room is short, the label gives way and is elided.
    const QRect textRect(area.left(), area.top(), area.width() - trackWidth - labelGap, area.height());
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));

    // QRect::right() is left + width - 1, so the track ends one pixel short of the contents' edge.
    const QRectF track(area.right() - trackWidth, area.top() + (area.height() - trackHeight) / 2.0, trackWidth, trackHeight);
    QPainterPath path;
    path.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    const QColor on = settingsstyle::accent(pal);
    // darker() with a factor below 100 lightens: 80 brightens the off track on a dark palette, 115
    // darkens it on a light one.
    p.fillPath(path, isChecked() ? on : settingsstyle::quaternaryFill(pal).darker(settingsstyle::isDark(pal) ? 80 : 115));
    const qreal knob = trackHeight - 2 * knobInset;
    // The knob is 20 - 2 * 2 = 16 across. Measured from the track's left edge it starts at 2 when
    // off and at 34 - 2 - 16 = 16 when on.
    const qreal x = isChecked() ? track.right() - knobInset - knob : track.left() + knobInset;
    const QRectF knobRect(x, track.top() + knobInset, knob, knob);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knobRect);
    if (hasFocus()) {
        p.setPen(QPen(on, 1.5));
        p.setBrush(Qt::NoBrush);
        // The focus ring lies 2 outside the track, so its radius grows by 2 as well, from 10 to
        // 12, to stay parallel to the rounded ends.
        p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), trackHeight / 2.0 + 2, trackHeight / 2.0 + 2);
    }
}

} // namespace kestrin
