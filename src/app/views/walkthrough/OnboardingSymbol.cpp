/*
 * Paints one named symbol across a fixed square widget, reading the stored name and colour at each
 * paint.
 */
#include "app/views/walkthrough/OnboardingSymbol.h"

#include "app/views/paper/SymbolIcon.h"

#include <QPainter>

namespace kestrin {

OnboardingSymbol::OnboardingSymbol(const QString& name, const QColor& color, int side, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_color(color)
    , m_side(side)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void OnboardingSymbol::setSymbol(const QString& name, const QColor& color)
{
    m_name = name;
    m_color = color;
    // Only schedules a paint: several changes before the event loop runs are drawn once, with the
    // last values.
    update();
}

void OnboardingSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(painter, m_name, m_color, QRectF(rect()));
}

} // namespace kestrin
