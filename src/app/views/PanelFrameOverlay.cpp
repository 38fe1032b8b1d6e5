#include "app/views/PanelFrameOverlay.h"

#include "app/views/PaperGrain.h"
#include "app/views/PaperTheme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {

PanelFrameOverlay::PanelFrameOverlay(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    repaintOnSchemeChange(this);
}

void PanelFrameOverlay::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const QRectF frame = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(frame, PaperTheme::overlayCornerRadius, PaperTheme::overlayCornerRadius);
    p.setClipPath(shape);
    p.setClipRect(event->rect(), Qt::IntersectClip);
    PaperGrain::paint(p, frame, scheme);
    p.setClipping(false);
    const qreal half = PaperTheme::borderWidth / 2;
    p.setPen(QPen(PaperTheme::border(scheme), PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(half, half, -half, -half), PaperTheme::overlayCornerRadius,
                      PaperTheme::overlayCornerRadius);
}

} // namespace kestrin
