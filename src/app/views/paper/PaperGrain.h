#pragma once

#include "app/views/paper/PaperTheme.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <vector>

class QPainter;

namespace kestrin {

// The faint speckle laid over the whole panel: 400 dots from a generator
// seeded the same way on every paint, so the texture never shimmers on a
// repaint. Clicks and hovering pass through it to the views beneath.
class PaperGrain : public QWidget {
    Q_OBJECT
public:
    static constexpr int dotCount = 400;
    static constexpr std::uint64_t seed = 42;

    struct Dot {
        QRectF rect; // the bounding square of the dot
        bool operator==(const Dot&) const = default;
    };

    explicit PaperGrain(QWidget* parent = nullptr);

    // The dots of a canvas of that size, the same on every call; none when
    // the canvas is empty.
    static std::vector<Dot> dots(const QSizeF& size);
    // Darkens light paper and lightens dark paper, very slightly.
    static QColor dotColor(ColorScheme scheme);
    // Paints the grain over `rect` (clipped to it).
    static void paint(QPainter& painter, const QRectF& rect, ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrin
