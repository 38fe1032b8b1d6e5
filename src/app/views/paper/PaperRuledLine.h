#pragma once

#include <QWidget>

namespace kestrin {

// The thin rule between parts of the panel: half a pixel of the rule colour,
// as wide as its container gives it.
class PaperRuledLine : public QWidget {
    Q_OBJECT
public:
    explicit PaperRuledLine(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrin
