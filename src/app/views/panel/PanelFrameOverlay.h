#pragma once

#include <QWidget>

namespace kestrin {

// Laid over the whole overlay panel: the paper grain and the rounded
// border, above every view of the panel so that the header's own paper
// does not cover them. The pointer passes through it.
class PanelFrameOverlay : public QWidget {
    Q_OBJECT
public:
    explicit PanelFrameOverlay(QWidget* parent);

    // Whether a repaint of `dirty` reaches into a rounded corner (only then
    // is the rounded outline needed to clip it).
    bool reachesCorner(const QRect& dirty) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrin
