/*
 * Works out colours from a palette and draws symbols for windows that follow the desktop's look.
 * Nothing is stored: the colours are computed from the palette passed in, so a changed palette
 * shows at the next call. Status colours pick one of two fixed shades through isDark(), while the
 * lesser text greys are blended from the window and text colours by towardText().
 */
#include "app/views/paper/SystemStyle.h"

#include "app/views/paper/SymbolIcon.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrin::systemstyle {

bool isDark(const QPalette& palette)
{
    // HSL lightness is the mean of the strongest and weakest channel. A #808080 window (0.502)
    // counts as light, #7F7F7F (0.498) as dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor shade(const Shade& which, const QPalette& palette)
{
    return isDark(palette) ? which.dark : which.light;
}

QColor statusGreen(const QPalette& palette)
{
    return shade({QColor(0x1E, 0x8E, 0x3E), QColor(0x4C, 0xC2, 0x6A)}, palette);
}

QColor statusRed(const QPalette& palette)
{
    return shade({QColor(0xD0, 0x2B, 0x20), QColor(0xFF, 0x6B, 0x61)}, palette);
}

QColor statusBlue(const QPalette& palette)
{
    return shade({QColor(0x1A, 0x66, 0xD0), QColor(0x5A, 0xA9, 0xFF)}, palette);
}

QColor towardText(const QPalette& palette, qreal amount)
{
    const QColor base = palette.color(QPalette::Window);
    const QColor over = palette.color(QPalette::WindowText);
    // An amount of 0 gives the window colour and 1 the text colour. Black text on white at 0.68
    // gives 1 - 0.68 = 0.32 per channel, about #525252. No alpha is passed, so the result is
    // opaque even if a palette colour is not.
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

QColor primaryText(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QPalette& palette)
{
    return towardText(palette, 0.68);
}

QColor tertiaryText(const QPalette& palette)
{
    return towardText(palette, 0.50);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

void paintSymbol(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect)
{
    qreal ratio = 1.0;
    // The engine's device is asked first; painter.device() serves only when there is no engine or
    // it has no device.
    if (painter.paintEngine() && painter.paintEngine()->paintDevice())
        ratio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    else if (painter.device())
        ratio = painter.device()->devicePixelRatioF();
    const int side = static_cast<int>(std::ceil(std::min(rect.width(), rect.height())));
    // SymbolIcon::paint() would take its ratio from painter.device(), so the pixmap is fetched
    // here with the ratio found above.
    const QPixmap pm = SymbolIcon::pixmap(name, color, side, ratio);
    if (pm.isNull())
        return;
    const QSizeF logical(pm.width() / ratio, pm.height() / ratio);
    painter.drawPixmap(QRectF(rect.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), pm,
                       QRectF(pm.rect()));
}

} // namespace kestrin::systemstyle
