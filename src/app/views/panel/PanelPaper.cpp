#include "app/views/panel/PanelPaper.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace kestrin {

void PanelPaper::paint(QPainter& p, const QRect& box, const QRect& dirty, const QRect& header, ColorScheme scheme,
                       bool seeThrough, const QBrush& outside)
{
    const QColor paper = PaperTheme::background(scheme);
    const QColor headerPaper = PaperTheme::headerBackground(scheme);
    // Clipping to the rounded outline costs as much as the rest of a repaint
    // (the outline is rasterised over the whole panel, and every fill then
    // goes through it): the outline is drawn only in the corner squares, the
    // rest is plain rectangles.
    const qreal radius = PaperTheme::overlayCornerRadius;
    const int side = int(std::ceil(radius));
    const QRect corners[] = {QRect(box.left(), box.top(), side, side),
                             QRect(box.right() - side + 1, box.top(), side, side),
                             QRect(box.right() - side + 1, box.bottom() - side + 1, side, side),
                             QRect(box.left(), box.bottom() - side + 1, side, side)};
    QRegion straight(dirty);
    for (const QRect& corner : corners)
        straight -= corner;
    for (const QRect& part : straight) {
        p.fillRect(part, paper);
        const QRect head = part & header;
        if (!head.isEmpty())
            p.fillRect(head, headerPaper);
    }
    const QRectF outer(box);
    const qreal w = outer.width();
    const qreal h = outer.height();
    const qreal d = 2 * radius;
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 4; ++i) {
        if (!corners[i].intersects(dirty))
            continue;
        // The corner square inside the outline, its arc the outline's own.
        QPainterPath piece;
        switch (i) {
        case 0:
            piece.moveTo(radius, radius);
            piece.lineTo(0, radius);
            piece.arcTo(QRectF(0, 0, d, d), 180, -90);
            break;
        case 1:
            piece.moveTo(w - radius, radius);
            piece.lineTo(w - radius, 0);
            piece.arcTo(QRectF(w - d, 0, d, d), 90, -90);
            break;
        case 2:
            piece.moveTo(w - radius, h - radius);
            piece.lineTo(w, h - radius);
            piece.arcTo(QRectF(w - d, h - d, d, d), 0, -90);
            break;
        default:
            piece.moveTo(radius, h - radius);
            piece.lineTo(radius, h);
            piece.arcTo(QRectF(0, h - d, d, d), 270, -90);
            break;
        }
        piece.closeSubpath();
        piece.translate(outer.topLeft());
        // Outside the outline: see-through where a compositor shows the
        // desktop and the panel's shadow there; else the window's background,
        // as the window would have filled it (its brush copied straight in),
        // under the mask that cuts the corner.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (seeThrough)
            p.fillRect(corners[i] & dirty, Qt::transparent);
        else
            p.fillRect(corners[i] & dirty, outside);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillPath(piece, paper);
        if (corners[i].intersects(header)) {
            p.save();
            p.setClipRect(header & dirty);
            p.fillPath(piece, headerPaper);
            p.restore();
        }
    }
}

} // namespace kestrin
