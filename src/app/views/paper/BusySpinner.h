#pragma once

#include <QWidget>

class QVariantAnimation;

namespace kestrin {

// A small indeterminate spinner in the secondary ink: an arc that turns
// while the spinner is shown and stops (no wake-ups) while it is hidden.
// With the overlay's animations off it stands still.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 14;

    explicit BusySpinner(QWidget* parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_turn;
    qreal m_angle = 0;
};

} // namespace kestrin
