/*
 * Derives colours and fonts from the palette and body font the caller passes in. Colours are
 * palette roles taken as they are, light and dark pairs chosen by how light the window is, or
 * blends of the window background towards its text colour. Fonts are changed copies of the body
 * font. Nothing is cached, so callers must ask again after a palette or font change.
 */
#include "app/views/OnboardingStyle.h"

#include <algorithm>

namespace kestrin::onboardingstyle {

namespace {

// Blends each channel linearly: 0 gives `base`, 1 gives `over`. Alpha is not carried over, so the
// result is opaque. Black over white at 0.68 gives a grey of 0.32.
QColor mix(const QColor& base, const QColor& over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

// A font sized in pixels reports no point size, so 10 points stands in for it. The floor is 7
// points: 8 × 0.8 = 6.4 becomes 7.
QFont scaled(const QFont& body, qreal factor, QFont::Weight weight)
{
    QFont font = body;
    const qreal points = body.pointSizeF() > 0 ? body.pointSizeF() : 10.0;
    font.setPointSizeF(std::max<qreal>(7.0, points * factor));
    font.setWeight(weight);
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
        return dark ? QColor(0xFF, 0xA8, 0x40) : QColor(0xC8, 0x64, 0x00);
    case Tint::blue:
        return dark ? QColor(0x5A, 0xA9, 0xFF) : QColor(0x1A, 0x66, 0xD0);
    case Tint::purple:
        return dark ? QColor(0xC0, 0x8C, 0xF2) : QColor(0x8A, 0x3F, 0xC8);
    case Tint::brown:
        return dark ? QColor(0xC8, 0xA0, 0x78) : QColor(0x96, 0x6E, 0x46);
    }
    return palette.color(QPalette::WindowText);
}

QColor primaryText(const QPalette& palette)
{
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

QColor quaternaryFill(const QPalette& palette)
{
    return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), isDark(palette) ? 0.12 : 0.07);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QFont title2Font(const QFont& body)
{
    return scaled(body, 1.6, QFont::DemiBold);
}

QFont title3Font(const QFont& body)
{
    return scaled(body, 1.4, QFont::Medium);
}

QFont calloutFont(const QFont& body)
{
    return scaled(body, 0.95, QFont::Normal);
}

QFont captionFont(const QFont& body)
{
    return scaled(body, 0.88, QFont::Normal);
}

QFont caption2Font(const QFont& body)
{
    return scaled(body, 0.8, QFont::Normal);
}

// The pixel size replaces the body's point size, so this text does not grow with the desktop font;
// family and other attributes still carry over.
QFont pixelFont(const QFont& body, int pixels, QFont::Weight weight)
{
    QFont font = body;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace kestrin::onboardingstyle
