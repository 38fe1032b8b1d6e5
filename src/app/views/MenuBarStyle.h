#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrin::menubar {

// The menu window follows the desktop's palette. Its few named colours (the
// brown of the header symbol, the green todo circle, the blue and orange
// dots) have no palette role, so they come in a light and a dark shade,
// chosen by how light the window background is.
bool isDark(const QPalette& palette);

enum class Tint { brown, green, blue, orange };
QColor tint(Tint which, const QPalette& palette);

// Text of lesser weight (times, shortcuts, the "Today" heading).
QColor secondaryText(const QPalette& palette);
QColor separator(const QPalette& palette);
// The command rows' hover wash: the accent at a tenth.
QColor hoverWash(const QPalette& palette);

// The text styles, derived from the widget's own font so that the desktop's
// font size carries through.
QFont headlineFont(const QFont& body);
QFont calloutFont(const QFont& body);
QFont captionFont(const QFont& body);

// Draws a bundled symbol tinted into `rect`, rendered for the pixel ratio of
// the device actually painted on (a widget rendered into a 2x picture paints
// through its own 1x device).
void paintSymbol(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect);

} // namespace kestrin::menubar
