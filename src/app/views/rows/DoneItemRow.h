#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/paper/PaperTheme.h"

#include <QDateTime>
#include <QWidget>

namespace kestrin {

// A quiet, read-only line of the done-this-week list: a faint type mark (a
// check mark for todos, the accent bar otherwise), the title struck through
// when the item was completed, and the relative day; all at 70 % opacity.
// It does not react to the pointer.
class DoneItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int verticalPadding = 3;
    static constexpr int spacing = 8;
    static constexpr int checkSize = 16;
    static constexpr qreal opacity = 0.7;

    DoneItemRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent = nullptr);

    const HLVItemDisplay& item() const { return m_item; }
    void setItem(const HLVItemDisplay& item);
    void setNow(const QDateTime& now);

    // What is drawn: the mark's symbol ("" for the accent bar) and its colour
    // (opacity included), the title as cut to the width, whether it is struck
    // through, and the relative day.
    QString markSymbol() const;
    QColor markColor() const;
    bool isCompleted() const;
    QString visibleTitle() const;
    std::optional<QString> relativeDay() const { return m_day; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal markWidth() const;
    qreal titleWidthAvailable(int width) const;

    HLVItemDisplay m_item;
    QDateTime m_now;
    std::optional<QString> m_day; // worked out once per item and now
};

} // namespace kestrin
