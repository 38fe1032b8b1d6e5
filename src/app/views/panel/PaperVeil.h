#pragma once

#include <QWidget>

class QVariantAnimation;

namespace kestrin {

// The panel's paper laid over the list that compact mode just brought in,
// fading away: the new list comes up out of the paper instead of popping
// in. It takes no clicks.
class PaperVeil : public QWidget {
    Q_OBJECT
public:
    explicit PaperVeil(QWidget* parent);

    // Covers what is under it at once and fades over `durationMs` (when
    // animations are on; else nothing shows).
    void lift(int durationMs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_fade;
    qreal m_cover = 0;
};

} // namespace kestrin
