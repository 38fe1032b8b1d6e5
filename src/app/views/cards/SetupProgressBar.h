#pragma once

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace kestrin {

// The model setup card's download bar: a thin rounded track filled to the
// fraction done. A new fraction is eased into over a quarter second, so a
// download that reports in steps still moves smoothly; a lower fraction (a
// new download) is shown at once.
class SetupProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 4;
    static constexpr int easeMs = 250;

    explicit SetupProgressBar(QWidget* parent = nullptr);

    // A fraction from 0 to 1; anything else (NaN, infinite, out of range) is
    // clamped or, when not a number at all, read as 0.
    void setValue(double fraction);
    double value() const { return m_target; }
    double displayedValue() const { return m_shown; }
    // The value as the fraction to draw; never NaN.
    static double sanitized(double fraction);

    QSize sizeHint() const override { return {120, barHeight}; }
    QSize minimumSizeHint() const override { return {20, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_ease;
    double m_target = 0;
    double m_shown = 0;
};

} // namespace kestrin
