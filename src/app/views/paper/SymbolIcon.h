#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrin {

// Our own symbols, named as the views name them ("mic.fill",
// "checkmark.circle.fill", ...): one-colour SVGs bundled under
// :/icons/<name>.svg and tinted where they are painted, so one file serves
// every colour, scheme and pixel ratio.
class SymbolIcon {
public:
    // Whether a symbol of that name is bundled.
    static bool exists(const QString& name);

    // The symbol tinted in `color`, `logicalSize` pixels square, rendered for
    // `devicePixelRatio` so that it stays sharp on dense screens. An unknown
    // name gives an empty pixmap (and one warning per name).
    static QPixmap pixmap(const QString& name, const QColor& color, int logicalSize, qreal devicePixelRatio);

    // Paints the symbol tinted into `rect`, at the painter's pixel ratio.
    static void paint(QPainter& painter, const QString& name, const QColor& color, const QRectF& rect);
};

} // namespace kestrin
