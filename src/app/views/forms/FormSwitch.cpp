/*
 * Draws the switch from a single number, the knob transition's value, which both places the knob
 * and mixes the track colour. Each change of the checked state, whether from setOn or the user,
 * arrives through the toggled signal and gives the transition its new target. The user's signal
 * comes from nextCheckState instead, which QAbstractButton runs for a click but not for
 * setChecked.
 */
#include "app/views/forms/FormSwitch.h"

#include "app/views/paper/PaperTheme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

FormSwitch::FormSwitch(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent)
    , m_accent(PaperTheme::eventAccent(ColorScheme::Light))
    , m_knob(new PaperTransition(this, 150))
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { m_knob->setTarget(on); });
}

void FormSwitch::setOn(bool on)
{
    setChecked(on);
}

void FormSwitch::setAccent(const QColor& color)
{
    if (m_accent == color)
        return;
    m_accent = color;
    update();
}

QSize FormSwitch::sizeHint() const
{
    // Room around the track for the focus ring.
    return {trackWidth + 4, trackHeight + 4};
}

void FormSwitch::nextCheckState()
{
    // The base flips the state first, so isChecked() below is already the new one.
    QAbstractButton::nextCheckState();
    emit userToggled(isChecked());
}

void FormSwitch::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() does nothing while the switch is disabled. Return is kept here either way, as
        // the form would take it for its confirm button.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void FormSwitch::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this) * (isEnabled() ? 1.0 : 0.4);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const qreal t = m_knob->value();

    QColor off = PaperTheme::ruleLine(scheme);
    QColor on = m_accent;
    // Each channel moves on its own from off to on: 200 towards 100 at t = 0.25 gives 175. Alpha
    // is not mixed; the opacity is applied afterwards.
    QColor fill(qRound(off.red() + (on.red() - off.red()) * t), qRound(off.green() + (on.green() - off.green()) * t),
                qRound(off.blue() + (on.blue() - off.blue()) * t));
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(fill, opacity));
    p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);

    const qreal knob = trackHeight - 3;
    // The knob is 12 wide, so it travels 26 - 12 - 3 = 11, from x = 3.5 to 14.5, with a gap of 1.5
    // at either end.
    const qreal x = track.left() + 1.5 + (track.width() - knob - 3) * t;
    p.setBrush(PaperTheme::faded(QColor(Qt::white), opacity));
    p.setPen(QPen(PaperTheme::faded(PaperTheme::border(scheme), opacity), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(PaperTheme::faded(m_accent, 0.8 * opacity), 1.5));
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), trackHeight / 2.0 + 1.5, trackHeight / 2.0 + 1.5);
    }
}

} // namespace kestrin
