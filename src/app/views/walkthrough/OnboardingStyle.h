#pragma once

#include "app/views/paper/SystemStyle.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace kestrin::onboardingstyle {

// The walkthrough follows the desktop's palette. Its status colours (the
// green of a grant, the red of a refusal, ...) have no palette role, so each
// comes in a light and a dark shade, chosen by how light the window is.
using systemstyle::isDark;

enum class Tint { green, red, orange, blue, purple, brown };
QColor tint(Tint which, const QPalette& palette);

using systemstyle::primaryText;
using systemstyle::secondaryText;
using systemstyle::tertiaryText;
// The quiet fill behind the hotkey text.
QColor quaternaryFill(const QPalette& palette);
using systemstyle::accent;

// Text styles scaled from the desktop's body font, so that its size carries
// through: title2 > title3 > body > callout > caption > caption2.
QFont title2Font(const QFont& body);
QFont title3Font(const QFont& body);
QFont calloutFont(const QFont& body);
QFont captionFont(const QFont& body);
QFont caption2Font(const QFont& body);
// A font of `pixels` pixels in the body's family.
QFont pixelFont(const QFont& body, int pixels, QFont::Weight weight = QFont::Normal);

} // namespace kestrin::onboardingstyle
