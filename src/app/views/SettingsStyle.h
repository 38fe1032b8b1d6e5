#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrin::settingsstyle {

// The settings window follows the desktop's palette, not the panel's paper.
// The few status colours that have no palette role (the green of a grant,
// the red of a denial, the orange of a partial grant, the blue of an update)
// come in a light and a dark shade, chosen by how light the window is.
bool isDark(const QPalette& palette);

enum class Tint { green, red, orange, blue };
QColor tint(Tint which, const QPalette& palette);

// Text of lesser weight: captions, notes, sizes.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
// The filled groups of the form, their outline and the lines between rows.
QColor groupFill(const QPalette& palette);
QColor groupOutline(const QPalette& palette);
QColor separator(const QPalette& palette);
// The quiet fill behind a control that has no chrome of its own.
QColor quaternaryFill(const QPalette& palette);
QColor accent(const QPalette& palette);

// Text styles derived from the widget's own font, so that the desktop's font
// size carries through: callout a little smaller than body, caption smaller
// still, caption2 the smallest.
QFont calloutFont(const QFont& body);
QFont captionFont(const QFont& body);
QFont caption2Font(const QFont& body);
QFont sectionHeaderFont(const QFont& body);

// A bundled symbol tinted into `rect`, sharp at the device's pixel ratio.
void paintSymbol(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect);

} // namespace kestrin::settingsstyle
