/*
 * Keeps two fractions apart: the target last asked for and the one now drawn. setValue() cleans
 * its input, then either jumps to the target or starts an animation whose ticks move the drawn
 * fraction and request a repaint. Painting reads only the drawn fraction.
 */
#include "app/views/cards/SetupProgressBar.h"

#include "app/views/paper/PaperTheme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrin {

SetupProgressBar::SetupProgressBar(QWidget* parent)
    : QWidget(parent)
    , m_ease(new QVariantAnimation(this))
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Download progress"));
    m_ease->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_ease, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

double SetupProgressBar::sanitized(double fraction)
{
    // std::clamp would return NaN unchanged, as every comparison with it is false. Infinities need
    // no such test: they clamp to 1 or 0.
    if (std::isnan(fraction))
        return 0.0;
    return std::clamp(fraction, 0.0, 1.0);
}

void SetupProgressBar::setValue(double fraction)
{
    const double target = sanitized(fraction);
    // Repeating the current target leaves a running ease alone; restarting it at each identical
    // report would keep slowing it down.
    if (target == m_target && (m_ease->state() == QAbstractAnimation::Running || m_shown == target))
        return;
    m_target = target;
    m_ease->stop();
    const int duration = PaperTheme::animationDuration(easeMs);
    // Compared with the drawn fraction, not the old target: with 0.3 drawn on the way to 0.6, a
    // new target of 0.5 still eases upward.
    if (target < m_shown || duration == 0 || !isVisible()) {
        m_shown = target;
        update();
        return;
    }
    m_ease->setDuration(duration);
    // Starts from what is drawn now, so an interrupted ease goes on without a jump.
    m_ease->setStartValue(m_shown);
    m_ease->setEndValue(target);
    m_ease->start();
}

void SetupProgressBar::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    const qreal radius = height() / 2.0;
    p.setBrush(PaperTheme::faded(PaperTheme::ink(scheme), 0.12 * opacity));
    p.drawRoundedRect(track, radius, radius);
    const qreal filled = track.width() * m_shown;
    if (filled <= 0)
        return;
    p.setBrush(PaperTheme::faded(PaperTheme::reminderAccent(scheme), opacity));
    // The fill is at least as wide as it is high, so its ends stay round: 1% of a 200 px track is
    // 2 px, drawn as 4.
    p.drawRoundedRect(QRectF(0, 0, std::max(filled, qreal(height())), height()), radius, radius);
}

} // namespace kestrin
