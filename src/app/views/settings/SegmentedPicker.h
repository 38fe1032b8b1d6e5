#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

namespace kestrin {

// A row of joined segments of which one is chosen: the settings window's
// picker for a few fixed words. valueChanged() comes only from the user.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    // Value and label of each segment, in order.
    using Options = QList<QPair<QString, QString>>;

    explicit SegmentedPicker(Options options, QWidget* parent = nullptr);

    QString value() const;
    // Chooses the segment of `value`; an unknown value chooses none.
    void setValue(const QString& value);
    Options options() const { return m_options; }
    // Where a segment lies (tests click it).
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void valueChanged(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    Options m_options;
    int m_current = -1;
};

} // namespace kestrin
