#pragma once

#include "app/model/HLVItemDisplay.h"

#include <QWidget>

namespace kestrin {

// One of today's items in the menu window: a leading mark, the display time
// when there is one, and the title on one line. A todo's mark is a green
// circle that completes the item when clicked (or with Space or Return while
// the row has focus); an event's is a blue dot, anything else an orange one,
// and those rows take no input at all.
class MenuBarTodayRow : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarTodayRow(QWidget* parent = nullptr);

    void setDisplay(const HLVItemDisplay& display);
    const HLVItemDisplay& display() const { return m_display; }
    bool isTodo() const { return m_display.type == QLatin1String("todo"); }

    // Where the leading mark is drawn, in the row's coordinates.
    QRect markRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void completeRequested(const QString& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int markSide() const;
    QRect markHitRect() const;

    HLVItemDisplay m_display;
    bool m_pressed = false;
};

} // namespace kestrin
