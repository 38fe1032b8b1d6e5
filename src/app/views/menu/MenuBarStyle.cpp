/*
 * Derives the menu's colours and fonts from the palette and font the caller passes in. Nothing is
 * stored, so a change of desktop theme or font shows at the next paint. The callout and caption
 * sizes share one helper, sized.
 */
#include "app/views/menu/MenuBarStyle.h"

#include <algorithm>
#include <cmath>

namespace kestrin::menubar {

QColor tint(Tint which, const QPalette& palette)
{
    switch (which) {
    case Tint::brown:
        return systemstyle::shade({QColor(0xA2, 0x84, 0x5E), QColor(0xAC, 0x8E, 0x68)}, palette);
    case Tint::green:
        return systemstyle::shade({QColor(0x34, 0xC7, 0x59), QColor(0x30, 0xD1, 0x58)}, palette);
    case Tint::blue:
        return systemstyle::shade({QColor(0x00, 0x7A, 0xFF), QColor(0x0A, 0x84, 0xFF)}, palette);
    case Tint::orange:
        return systemstyle::shade({QColor(0xFF, 0x95, 0x00), QColor(0xFF, 0x9F, 0x0A)}, palette);
    }
    // Reached only by a value outside the enum. With no default in the switch, compilers can warn
    // when a new tint lacks a case.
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
// A QFont is sized in points or in pixels, and the unused measure reads -1, so the one in use is
// adjusted. delta is in points: -1.5 turns 10 points into 8.5, or 13 pixels into 11. The floors of
// 7 points and 9 pixels limit the shrinking.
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

} // namespace kestrin::menubar
