/*
 * Works out colours, fonts and symbol drawing from the palette, font and painter handed in,
 * keeping no state between calls. Most greys are blends of window background and window text, so
 * they suit light and dark desktops alike; status tints are fixed pairs picked by `isDark`. Text
 * styles are scaled copies of the body font with a lower limit on size.
 */
#include "app/views/SettingsStyle.h"

#include "app/views/SymbolIcon.h"

#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrin::settingsstyle {

namespace {

// An `amount` of 0 gives `base` and 1 gives `over`; alpha is dropped and the result is opaque.
QColor mix(const QColor& base, const QColor& over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

QFont scaled(const QFont& body, qreal factor, int minimumPoints)
{
    QFont font = body;
    // A font holds either a point or a pixel size, and the other reads as -1, so the unit in use
    // is kept. The pixel floor is two above the point floor: 10 pixels × 0.78 rounds to 8, which a
    // minimum of 7 raises to 9.
    if (body.pointSizeF() > 0)
        font.setPointSizeF(std::max<qreal>(minimumPoints, body.pointSizeF() * factor));
    else if (body.pixelSize() > 0)
        font.setPixelSize(std::max(minimumPoints + 2, qRound(body.pixelSize() * factor)));
    return font;
}

} // namespace

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor tint(Tint which, const QPalette& palette)
{
    const bool dark = isDark(palette);
    switch (which) {
    case Tint::green:
        return dark ? QColor(0x4C, 0xC2, 0x6A) : QColor(0x1E, 0x8E, 0x3E);
    case Tint::red:
        return dark ? QColor(0xFF, 0x6B, 0x61) : QColor(0xD0, 0x2B, 0x20);
    case Tint::orange:
        return dark ? QColor(0xFF, 0xA8, 0x40) : QColor(0xC2, 0x5E, 0x00);
    case Tint::blue:
        return dark ? QColor(0x5A, 0xA9, 0xFF) : QColor(0x1A, 0x66, 0xD0);
    }
    return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QPalette& palette)
{
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.68);
}

QColor tertiaryText(const QPalette& palette)
{
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.50);
}

QColor groupFill(const QPalette& palette)
{
    // Dark windows get the stronger blend, 0.06 against 0.035.
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), isDark(palette) ? 0.06 : 0.035);
}

QColor groupOutline(const QPalette& palette)
{
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.14);
}

QColor separator(const QPalette& palette)
{
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.12);
}

QColor quaternaryFill(const QPalette& palette)
{
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), isDark(palette) ? 0.14 : 0.08);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QFont calloutFont(const QFont& body)
{
    return scaled(body, 0.93, 8);
}

QFont captionFont(const QFont& body)
{
    return scaled(body, 0.85, 7);
}

QFont caption2Font(const QFont& body)
{
    return scaled(body, 0.78, 7);
}

QFont sectionHeaderFont(const QFont& body)
{
    QFont font = scaled(body, 0.93, 8);
    font.setWeight(QFont::DemiBold);
    return font;
}

void paintSymbol(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect)
{
    // The pixel ratio of the device actually painted on: a widget rendered
    // into a 2x picture paints through that picture's engine.
    qreal ratio = 1.0;
    if (painter.paintEngine() && painter.paintEngine()->paintDevice())
        ratio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    else if (painter.device())
        ratio = painter.device()->devicePixelRatioF();
    // The symbol is square, sized by the shorter side and rounded up: a 20 × 11.5 rectangle asks
    // for 12.
    const int side = static_cast<int>(std::ceil(std::min(rect.width(), rect.height())));
    const QPixmap pm = SymbolIcon::pixmap(name, color, side, ratio);
    if (pm.isNull())
        return;
    // Converts device pixels back to painter units: 24 pixels at a ratio of 2 are drawn 12 wide,
    // centred in `rect`. Drawing at this size maps the pixmap one to one onto the device when the
    // painter itself is not scaled.
    const QSizeF logical(pm.width() / ratio, pm.height() / ratio);
    painter.drawPixmap(QRectF(rect.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), pm,
                       QRectF(pm.rect()));
}

} // namespace kestrin::settingsstyle
