/*
 * Derives the walkthrough's colours and fonts from the palette and body font passed in. Nothing is
 * cached, so callers must ask again after either changes.
 */
#include "app/views/walkthrough/OnboardingStyle.h"

#include <algorithm>

namespace kestrin::onboardingstyle {

namespace {

QFont scaled(const QFont& body, qreal factor, QFont::Weight weight)
{
    QFont font = body;
    // pointSizeF() is -1 for a font sized in pixels; 10 points then stands in for the body size.
    const qreal points = body.pointSizeF() > 0 ? body.pointSizeF() : 10.0;
    // An 8 pt body at 0.8 gives 6.4 and is raised to 7, so with small bodies neighbouring styles
    // can come out equal.
    font.setPointSizeF(std::max<qreal>(7.0, points * factor));
    font.setWeight(weight);
    return font;
}

} // namespace

QColor tint(Tint which, const QPalette& palette)
{
    switch (which) {
    case Tint::green:
        return systemstyle::statusGreen(palette);
    case Tint::red:
        return systemstyle::statusRed(palette);
    case Tint::orange:
        return systemstyle::shade({QColor(0xC8, 0x64, 0x00), QColor(0xFF, 0xA8, 0x40)}, palette);
    case Tint::blue:
        return systemstyle::statusBlue(palette);
    case Tint::purple:
        return systemstyle::shade({QColor(0x8A, 0x3F, 0xC8), QColor(0xC0, 0x8C, 0xF2)}, palette);
    case Tint::brown:
        return systemstyle::shade({QColor(0x96, 0x6E, 0x46), QColor(0xC8, 0xA0, 0x78)}, palette);
    }
    // Reached only by a value outside the enumerators, which gets the plain text colour.
    return palette.color(QPalette::WindowText);
}

QColor quaternaryFill(const QPalette& palette)
{
    return systemstyle::towardText(palette, isDark(palette) ? 0.12 : 0.07);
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

QFont pixelFont(const QFont& body, int pixels, QFont::Weight weight)
{
    QFont font = body;
    // A pixel size replaces the point size, so the body's own size does not carry over.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace kestrin::onboardingstyle
