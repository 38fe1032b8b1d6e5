/*
 * Turns bundled SVG files into tinted pixmaps and draws them. paint() takes the size from the
 * rectangle and the ratio from the painter's device, and pixmap() answers from a cache shared by
 * all callers or renders the file once. A name without a valid file comes back as a null pixmap,
 * which paint() skips. Calls belong on the GUI thread, as QPixmap requires and as the unlocked
 * cache relies on.
 */
#include "app/views/paper/SymbolIcon.h"

#include <QCache>
#include <QFile>
#include <QPaintDevice>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <cmath>

namespace kestrin {

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

// Rendering an SVG costs far more than drawing a pixmap, and rows repaint on
// every hover: tinted pixmaps are kept by name, colour, size and ratio.
QCache<QString, QPixmap>& cache()
{
    // Entries go in at the default cost of 1, so 256 counts pixmaps, whatever their size; the
    // least recently used are dropped first.
    static QCache<QString, QPixmap> c(256);
    return c;
}

} // namespace

bool SymbolIcon::exists(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

QPixmap SymbolIcon::pixmap(const QString& name, const QColor& color, int logicalSize, qreal devicePixelRatio)
{
    if (logicalSize <= 0)
        return {};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // HexArgb keeps the alpha in the key, so the same colour at two opacities makes two entries.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name, color.name(QColor::HexArgb)).arg(logicalSize).arg(ratio);
    if (const QPixmap* hit = cache().object(key))
        return *hit;

    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid()) {
        static QSet<QString> warned;
        if (!warned.contains(name)) {
            warned.insert(name);
            qWarning("No bundled symbol named %s", qPrintable(name));
        }
        return {};
    }
    // Rounded up to whole pixels: 11 at a ratio of 1.25 is 13.75, so 14.
    const int pixels = static_cast<int>(std::ceil(logicalSize * ratio));
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    {
        QPainter p(&result);
        p.setRenderHint(QPainter::Antialiasing);
        // Keep the symbol's proportions inside the square.
        QSizeF size = renderer.defaultSize();
        if (size.isEmpty())
            size = QSizeF(pixels, pixels);
        // The tighter side decides: a 20 x 10 symbol in 22 pixels scales by min(1.1, 2.2) = 1.1 to
        // 22 x 11, with 5.5 pixels free above and below.
        const qreal scale = std::min(pixels / size.width(), pixels / size.height());
        const QSizeF drawn = size * scale;
        renderer.render(&p, QRectF(QPointF((pixels - drawn.width()) / 2, (pixels - drawn.height()) / 2), drawn));
        // SourceIn keeps the coverage drawn so far and replaces its colour, so the SVG's own
        // colours do not matter and smooth edges stay smooth.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(result.rect(), color);
    }
    // Set only after drawing, since the code above counts in raw pixels; with a ratio of 2 already
    // set, its coordinates would come out doubled.
    result.setDevicePixelRatio(ratio);
    // The cache owns this copy and may delete it on a later insert, so callers get a pixmap by
    // value and not a pointer into the cache.
    cache().insert(key, new QPixmap(result));
    return result;
}

void SymbolIcon::paint(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int side = static_cast<int>(std::ceil(std::min(rect.width(), rect.height())));
    const QPixmap pm = pixmap(name, color, side, ratio);
    if (pm.isNull())
        return;
    // The size follows the rounded pixmap, not the rectangle: 14 pixels at 1.25 are drawn 11.2
    // wide, so the picture is not rescaled.
    const QSizeF logical(pm.width() / ratio, pm.height() / ratio);
    painter.drawPixmap(QRectF(rect.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), pm,
                       QRectF(pm.rect()));
}

} // namespace kestrin
