/*
 * Draws a faint ring with a brighter arc on it and turns the arc with an endless animation. The
 * animation writes m_angle and asks for a repaint; show and hide events start and stop it, so the
 * constructor only sets it up.
 */
#include "app/views/paper/BusySpinner.h"

#include "app/views/paper/PaperTheme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kestrin {

BusySpinner::BusySpinner(QWidget* parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Working"));
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
}

bool BusySpinner::isSpinning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void BusySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Animations being off is checked at each show, so a change of that setting takes effect the
    // next time the spinner appears.
    if (PaperTheme::animationsEnabled() && !isSpinning())
        m_turn->start();
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = 1.75;
    // Inset by the pen's width so the stroke, centred on the outline, stays inside the widget: 14
    // - 3.5 leaves a ring 10.5 across.
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = PaperTheme::inkSecondary(scheme);
    p.setPen(QPen(PaperTheme::faded(track, 0.2 * opacity), pen));
    p.drawEllipse(ring);
    QPen arc(PaperTheme::faded(track, opacity), pen);
    arc.setCapStyle(Qt::RoundCap);
    // The arc starts at the top and spans 100 degrees clockwise. Negating m_angle turns it
    // clockwise too: at 90 the start is -1440 + 1440 = 0, the three o'clock point.
    p.setPen(arc);
    // Qt counts angles anticlockwise in sixteenths of a degree.
    p.drawArc(ring, int(-m_angle * 16) + 90 * 16, -100 * 16);
}

} // namespace kestrin
