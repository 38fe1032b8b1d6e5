/*
 * Fades a sheet of paper color from full cover to none: lift() shows the widget and starts the
 * animation, each step stores its value in m_cover and asks for a repaint, and the end of the fade
 * hides the widget again.
 */
#include "app/views/panel/PaperVeil.h"

#include "app/views/paper/PaperTheme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kestrin {

PaperVeil::PaperVeil(QWidget* parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_cover = v.toReal();
        update();
    });
    connect(m_fade, &QVariantAnimation::finished, this, &QWidget::hide);
}

void PaperVeil::lift(int durationMs)
{
    const int duration = PaperTheme::animationDuration(durationMs);
    if (duration <= 0)
        return;
    m_cover = 1.0;
    // A lift during a running fade starts over; stopping midway emits no finished, so the veil is
    // not hidden.
    m_fade->stop();
    m_fade->setDuration(duration);
    show();
    raise();
    m_fade->start();
}

void PaperVeil::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), PaperTheme::faded(PaperTheme::background(PaperTheme::colorScheme(this)), m_cover));
}

} // namespace kestrin
