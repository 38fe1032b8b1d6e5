#include "app/views/panel/PanelFrameOverlay.h"

#include "app/views/paper/PaperGrain.h"
#include "app/views/paper/PaperTheme.h"

#include <QHash>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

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
    return touchesCorner(dirty, rect(), int(std::ceil(PaperTheme::overlayCornerRadius)));
}

namespace {

// The grain clipped to the rounded outline with the border over it, for one
// panel size, pixel ratio and scheme. Drawn afresh on every repaint they
// cost milliseconds (400 antialiased dots, the clip to the outline, the
// stroke of the whole border); the panel repaints a few rows at a time, so
// the picture is made once and kept, with the few pixels it covers: almost
// all of it is clear, and copying only the covered pixels spares reading
// megabytes of nothing on every repaint. A few recent ones are kept (light
// and dark, full and compact).
struct FramePicture {
    QImage image;
    QList<QRect> covered; // in the image's pixels, not overlapping
};

QList<QRect> coveredRects(const QImage& image)
{
    // Runs of covered pixels on each line; a run the same as one on the line
    // above lengthens that rectangle.
    QList<QRect> rects;
    QHash<quint64, qsizetype> open;
    QHash<quint64, qsizetype> next;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        next.clear();
        int x = 0;
        while (x < image.width()) {
            while (x < image.width() && qAlpha(line[x]) == 0)
                ++x;
            if (x == image.width())
                break;
            const int start = x;
            while (x < image.width() && qAlpha(line[x]) != 0)
                ++x;
            const quint64 key = (quint64(start) << 32) | quint64(x - start);
            const auto above = open.constFind(key);
            if (above != open.cend()) {
                rects[*above].setBottom(y);
                next.insert(key, *above);
            } else {
                rects.append(QRect(start, y, x - start, 1));
                next.insert(key, rects.size() - 1);
            }
        }
        open.swap(next);
    }
    return rects;
}

const FramePicture& framePicture(const QSize& size, qreal ratio, ColorScheme scheme)
{
    struct Entry {
        QSize size;
        qreal ratio;
        ColorScheme scheme;
        FramePicture picture;
    };
    static std::vector<Entry> cache;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->size == size && it->ratio == ratio && it->scheme == scheme) {
            std::rotate(cache.begin(), it, it + 1);
            return cache.front().picture;
        }
    }
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame(QPointF(0, 0), QSizeF(size));
        const qreal radius = PaperTheme::overlayCornerRadius;
        QPainterPath shape;
        shape.addRoundedRect(frame, radius, radius);
        p.setClipPath(shape);
        PaperGrain::paint(p, frame, scheme);
        p.setClipping(false);
        const qreal half = PaperTheme::borderWidth / 2;
        p.setPen(QPen(PaperTheme::border(scheme), PaperTheme::borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(half, half, -half, -half), radius, radius);
    }
    constexpr std::size_t kept = 4;
    if (cache.size() >= kept)
        cache.pop_back();
    QList<QRect> covered = coveredRects(image);
    cache.insert(cache.begin(), Entry{size, ratio, scheme, FramePicture{std::move(image), std::move(covered)}});
    return cache.front().picture;
}

// The painter's scale to device pixels, when it is only a scale and a move
// by whole device pixels: then a picture made at that scale lands exactly on
// the pixels the drawing would have covered.
std::optional<qreal> wholePixelScale(const QPainter& painter)
{
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || !(t.m11() > 0) || t.m11() != t.m22())
        return std::nullopt;
    auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!whole(t.dx()) || !whole(t.dy()))
        return std::nullopt;
    return t.m11();
}

} // namespace

void PanelFrameOverlay::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const QRect dirty = event->rect() & rect();
    if (dirty.isEmpty())
        return;
    if (const std::optional<qreal> scale = wholePixelScale(p)) {
        const qreal ratio = *scale;
        const FramePicture& picture = framePicture(size(), ratio, scheme);
        const QRect exposed = QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio).toAlignedRect();
        p.setClipRect(dirty);
        for (const QRect& covered : picture.covered) {
            const QRect part = covered & exposed;
            if (!part.isEmpty())
                p.drawImage(QRectF(QPointF(part.topLeft()) / ratio, QSizeF(part.size()) / ratio), picture.image, part);
        }
        return;
    }
    // Any other transform (a scaled or rotated rendering): drawn directly.
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    const qreal radius = PaperTheme::overlayCornerRadius;
    QPainterPath shape;
    shape.addRoundedRect(frame, radius, radius);
    p.setClipPath(shape);
    p.setClipRect(dirty, Qt::IntersectClip);
    PaperGrain::paint(p, frame, scheme);
    p.setClipRect(dirty);
    const qreal half = PaperTheme::borderWidth / 2;
    p.setPen(QPen(PaperTheme::border(scheme), PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(half, half, -half, -half), radius, radius);
}

} // namespace kestrin
