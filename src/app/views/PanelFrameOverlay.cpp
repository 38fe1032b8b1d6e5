/*
 * Paints the paper grain and a thin border across the whole widget while mouse input passes
 * through to what lies beneath. Each paint first tests whether the dirty area touches a rounded
 * corner. If so it clips to the rounded outline and strokes all of it; otherwise a plain
 * rectangular clip and straight edges are enough.
 */
#include "app/views/PanelFrameOverlay.h"

#include "app/views/PaperGrain.h"
#include "app/views/PaperTheme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrin {

PanelFrameOverlay::PanelFrameOverlay(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    repaintOnSchemeChange(this);
}

namespace {

// Whether a repaint reaches into one of the rounded corners: only then is
// the costly clip to the rounded outline needed.
bool touchesCorner(const QRect& dirty, const QRect& frame, int radius)
{
    // QRect's right and bottom are inclusive, hence `radius - 1`: with a width of 100 and a radius
    // of 12, the right squares start at 99 - 11 = 88 and cover 88 to 99.
    const QSize corner(radius, radius);
    for (const QRect& c : {QRect(frame.topLeft(), corner), QRect(frame.topRight() - QPoint(radius - 1, 0), corner),
                           QRect(frame.bottomLeft() - QPoint(0, radius - 1), corner),
                           QRect(frame.bottomRight() - QPoint(radius - 1, radius - 1), corner)})
        if (dirty.intersects(c))
            return true;
    return false;
}

} // namespace

bool PanelFrameOverlay::reachesCorner(const QRect& dirty) const
{
    // Rounded up so that a fractional radius still lies wholly within the tested squares.
    return touchesCorner(dirty, rect(), int(std::ceil(PaperTheme::overlayCornerRadius)));
}

void PanelFrameOverlay::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const QRectF frame = QRectF(rect());
    const qreal radius = PaperTheme::overlayCornerRadius;
    const bool corner = reachesCorner(event->rect());
    if (corner) {
        QPainterPath shape;
        shape.addRoundedRect(frame, radius, radius);
        p.setClipPath(shape);
        p.setClipRect(event->rect(), Qt::IntersectClip);
    } else {
        p.setClipRect(event->rect());
    }
    PaperGrain::paint(p, frame, scheme);
    // A pen is centred on its path, so moving the path in by half the border width keeps the whole
    // stroke inside the widget.
    const qreal half = PaperTheme::borderWidth / 2;
    const QRectF edge = frame.adjusted(half, half, -half, -half);
    p.setPen(QPen(PaperTheme::border(scheme), PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    if (corner) {
        // Replaces the rounded clip, which was meant for the grain; the outline's own smoothed
        // edge is then not cut a second time.
        p.setClipRect(event->rect());
        p.drawRoundedRect(edge, radius, radius);
    } else {
        // Away from the corners the border is four straight lines.
        p.drawLine(QPointF(edge.left(), edge.top() + radius), QPointF(edge.left(), edge.bottom() - radius));
        p.drawLine(QPointF(edge.right(), edge.top() + radius), QPointF(edge.right(), edge.bottom() - radius));
        p.drawLine(QPointF(edge.left() + radius, edge.top()), QPointF(edge.right() - radius, edge.top()));
        p.drawLine(QPointF(edge.left() + radius, edge.bottom()), QPointF(edge.right() - radius, edge.bottom()));
    }
}

} // namespace kestrin
