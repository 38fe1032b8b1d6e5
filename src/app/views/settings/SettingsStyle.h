#pragma once

#include "app/views/paper/SystemStyle.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace kestrin::settingsstyle {

// The settings window follows the desktop's palette, not the panel's paper.
// The few status colours that have no palette role (the green of a grant,
// the red of a denial, the orange of a partial grant, the blue of an update)
// come in a light and a dark shade, chosen by how light the window is.
using systemstyle::isDark;

enum class Tint { green, red, orange, blue };
QColor tint(Tint which, const QPalette& palette);

// Text of lesser weight: captions, notes, sizes.
using systemstyle::secondaryText;
using systemstyle::tertiaryText;
// The filled groups of the form, their outline and the lines between rows.
QColor groupFill(const QPalette& palette);
QColor groupOutline(const QPalette& palette);
QColor separator(const QPalette& palette);
// The quiet fill behind a control that has no chrome of its own.
QColor quaternaryFill(const QPalette& palette);
using systemstyle::accent;

// Text styles derived from the widget's own font, so that the desktop's font
// size carries through: callout a little smaller than body, caption smaller
// still, caption2 the smallest.
QFont calloutFont(const QFont& body);
QFont captionFont(const QFont& body);
QFont caption2Font(const QFont& body);
QFont sectionHeaderFont(const QFont& body);

using systemstyle::paintSymbol;

} // namespace kestrin::settingsstyle
