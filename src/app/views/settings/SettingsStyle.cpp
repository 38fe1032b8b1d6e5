/*
 * Derives the settings window's colours and fonts from a palette and a body font passed in.
 * Nothing is kept between calls, so a caller has to ask again after a palette or font change. The
 * text styles all go through scaled(), which keeps small desktop fonts from shrinking below a
 * floor.
 */
#include "app/views/settings/SettingsStyle.h"

#include <algorithm>

namespace kestrin::settingsstyle {

namespace {

// Scales in the unit the font was set in, as QFont reports -1 for the other one. For captions
// (0.85, floor 7) a 10 pt body gives 8.5 pt, while 8 pt gives 6.8, raised to 7. In pixels the
// floor is 2 higher: 13 px gives 11, and nothing goes below 9.
QFont scaled(const QFont& body, qreal factor, int minimumPoints)
{
    QFont font = body;
    if (body.pointSizeF() > 0)
        font.setPointSizeF(std::max<qreal>(minimumPoints, body.pointSizeF() * factor));
    else if (body.pixelSize() > 0)
        font.setPixelSize(std::max(minimumPoints + 2, qRound(body.pixelSize() * factor)));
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
        // The settings window's own orange: its light shade is not the
        // walkthrough's.
        return systemstyle::shade({QColor(0xC2, 0x5E, 0x00), QColor(0xFF, 0xA8, 0x40)}, palette);
    case Tint::blue:
        return systemstyle::statusBlue(palette);
    }
    return palette.color(QPalette::WindowText);
}

QColor groupFill(const QPalette& palette)
{
    return systemstyle::towardText(palette, isDark(palette) ? 0.06 : 0.035);
}

QColor groupOutline(const QPalette& palette)
{
    return systemstyle::towardText(palette, 0.14);
}

QColor separator(const QPalette& palette)
{
    return systemstyle::towardText(palette, 0.12);
}

QColor quaternaryFill(const QPalette& palette)
{
    return systemstyle::towardText(palette, isDark(palette) ? 0.14 : 0.08);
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

} // namespace kestrin::settingsstyle
