#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrin::systemstyle {

// What the windows drawn in the desktop's own palette (the menu window, the
// settings window, the walkthrough) have in common. Each window's style keeps
// only what is its own: its fonts and the named colours only it uses.

bool isDark(const QPalette& palette);

// A named colour without a palette role, in its light and dark shade; the
// shade follows how light the window background is.
struct Shade {
    QColor light;
    QColor dark;
};
QColor shade(const Shade& which, const QPalette& palette);

// The status colours of the settings window and the walkthrough: the green of
// a grant, the red of a denial, the blue of something to act on.
QColor statusGreen(const QPalette& palette);
QColor statusRed(const QPalette& palette);
QColor statusBlue(const QPalette& palette);

// The window background moved `amount` of the way toward the window text:
// an opaque grey that reads the same on any background colour.
QColor towardText(const QPalette& palette, qreal amount);

QColor primaryText(const QPalette& palette);
// Text of lesser weight in the forms: captions, notes, sizes.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor accent(const QPalette& palette);

// Draws a bundled symbol tinted into `rect`, rendered for the pixel ratio of
// the device actually painted on (a widget rendered into a 2x picture paints
// through that picture's engine, not its own 1x device).
void paintSymbol(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect);

} // namespace kestrin::systemstyle
