#pragma once

#include "app/views/paper/SystemStyle.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace kestrin::menubar {

// The menu window follows the desktop's palette. Its few named colours (the
// brown of the header symbol, the green todo circle, the blue and orange
// dots) have no palette role, so they come in a light and a dark shade,
// chosen by how light the window background is.
using systemstyle::isDark;

enum class Tint { brown, green, blue, orange };
QColor tint(Tint which, const QPalette& palette);

// Text of lesser weight (times, shortcuts, the "Today" heading). Unlike the
// forms' opaque greys these are the text colour made translucent.
QColor secondaryText(const QPalette& palette);
QColor separator(const QPalette& palette);
// The command rows' hover wash: the accent at a tenth.
QColor hoverWash(const QPalette& palette);

// The text styles, derived from the widget's own font so that the desktop's
// font size carries through.
QFont headlineFont(const QFont& body);
QFont calloutFont(const QFont& body);
QFont captionFont(const QFont& body);

using systemstyle::paintSymbol;

} // namespace kestrin::menubar
