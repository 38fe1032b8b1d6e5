#pragma once

#include "app/model/HLVItemDisplay.h"


#include <QDateTime>
#include <QList>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kestrin {

class CompactItemRow;

// Compact mode's list: the next items one line each, or "Nothing upcoming".
// It also measures what compact mode must show whole, since the panel's
// height follows it: everything in the column it shares with the full
// list, and the items.
class CompactItemList : public QWidget {
    Q_OBJECT
public:
    // `column` is the layout the list sits in; `fullList` is the full
    // mode's list that shares the column's rest with it, shown instead.
    CompactItemList(QBoxLayout* column, QWidget* fullList, QWidget* parent);

    QLabel* nothingUpcomingLabel() const { return m_nothingUpcoming; }
    QList<CompactItemRow*> rows() const { return m_rows; }

    // Brings the rows up to date one by one, never rebuilding the list.
    void setItems(const QList<HLVItemDisplay>& items, const QDateTime& now, bool modelsReady);
    void refreshSchemeColors();

    // Everything in the column but the items, at `width`.
    int fixedHeight(int width) const;
    // Everything in the column with every item whole, at `width`.
    int contentHeight(int width) const;
    // The items after the first that `columnHeight` has room for show.
    void fitRows(int columnHeight, int width);

private:
    QBoxLayout* m_column;
    QWidget* m_fullList;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_nothingUpcoming = nullptr;
    QList<CompactItemRow*> m_rows;
};

} // namespace kestrin
