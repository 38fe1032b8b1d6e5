/*
 * Derives colours and fonts from the palette and font passed in, and paints tinted symbols at the
 * target's pixel ratio. Nothing is cached here, so calling again with a new palette or font is
 * enough to follow a desktop change.
 */
#include "app/views/MenuBarStyle.h"

#include "app/views/SymbolIcon.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrin::menubar {

// Lightness runs from 0 to 1. A grey of 128 gives about 0.502 and counts as light; 127 gives about
// 0.498 and counts as dark.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor tint(Tint which, const QPalette& palette)
{
    const bool dark = isDark(palette);
    switch (which) {
    case Tint::brown:
        return dark ? QColor(0xAC, 0x8E, 0x68) : QColor(0xA2, 0x84, 0x5E);
    case Tint::green:
        return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
    case Tint::blue:
        return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    case Tint::orange:
        return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
    }
    // Reached only by a value outside the enumerators.
    return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(isDark(palette) ? 0.6f : 0.55f);
    return c;
}

QColor separator(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(isDark(palette) ? 0.2f : 0.15f);
    return c;
}

QColor hoverWash(const QPalette& palette)
{
    QColor c = palette.color(QPalette::Highlight);
    c.setAlphaF(0.1f);
    return c;
}

namespace {
// A font is sized in points or in pixels, and the unused size reads -1, so the change is made in
// the unit in use. The delta is in points, converted at 4/3 pixels per point: -1.5 turns 13 pixels
// into 11. The floors keep text legible: 8 points less 1.5 gives 7, not 6.5.
QFont sized(const QFont& body, qreal delta)
{
    QFont f = body;
    if (body.pointSizeF() > 0)
        f.setPointSizeF(std::max<qreal>(7.0, body.pointSizeF() + delta));
    else if (body.pixelSize() > 0)
        f.setPixelSize(std::max(9, body.pixelSize() + static_cast<int>(std::lround(delta * 4 / 3))));
    return f;
}
} // namespace

QFont headlineFont(const QFont& body)
{
    QFont f = body;
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont calloutFont(const QFont& body)
{
    return sized(body, -0.5);
}

QFont captionFont(const QFont& body)
{
    return sized(body, -1.5);
}

void paintSymbol(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect)
{
    qreal ratio = 1.0;
    if (painter.paintEngine() && painter.paintEngine()->paintDevice())
        ratio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    else if (painter.device())
        ratio = painter.device()->devicePixelRatioF();
    const int side = static_cast<int>(std::ceil(std::min(rect.width(), rect.height())));
    const QPixmap pm = SymbolIcon::pixmap(name, color, side, ratio);
    if (pm.isNull())
        return;
    // The pixmap is measured in device pixels and the target in logical units. At ratio 2, a
    // pixmap 32 pixels wide covers 16 units, centred in the rectangle.
    const QSizeF logical(pm.width() / ratio, pm.height() / ratio);
    painter.drawPixmap(QRectF(rect.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), pm,
                       QRectF(pm.rect()));
}

} // namespace kestrin::menubar
