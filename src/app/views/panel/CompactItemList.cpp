/*
 * Keeps one row widget per upcoming item and works out how much height compact mode needs.
 * setItems() matches the rows to the items by position, fixedHeight() measures what surrounds them
 * in the shared column, and contentHeight() adds the rows. When the column ends up shorter than
 * that, fitRows() hides the rows that no longer fit.
 */
#include "app/views/panel/CompactItemList.h"

#include "app/views/panel/CompactItemRow.h"
#include "app/views/paper/PaperTheme.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrin {

namespace {

// Hidden on purpose: a child just added to the shown view waits for its
// layout to show it, and counts already.
bool leftOut(const QWidget* widget)
{
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

int heightAt(const QWidget* widget, int width)
{
    const int forWidth = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    return std::max({forWidth, widget->sizeHint().height(), widget->minimumSizeHint().height()});
}

} // namespace

CompactItemList::CompactItemList(QBoxLayout* column, QWidget* fullList, QWidget* parent)
    : QWidget(parent)
    , m_column(column)
    , m_fullList(fullList)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_nothingUpcoming = new QLabel(QStringLiteral("Nothing upcoming"), this);
    m_nothingUpcoming->setFont(PaperTheme::itemTitle());
    m_nothingUpcoming->setContentsMargins(12, 8, 12, 8);
    m_layout->addWidget(m_nothingUpcoming);
    m_layout->addStretch(1);
}

void CompactItemList::setItems(const QList<HLVItemDisplay>& items, const QDateTime& now, bool modelsReady)
{
    // With no items while the models are not ready, neither the label nor a row shows.
    m_nothingUpcoming->setVisible(items.isEmpty() && modelsReady);
    for (int i = 0; i < items.size(); ++i) {
        if (i < m_rows.size()) {
            m_rows[i]->setItem(items[i]);
            m_rows[i]->setNow(now);
        } else {
            auto* row = new CompactItemRow(items[i], now, this);
            // Index 0 holds the label and the stretch comes last, so row i goes in at 1 + i, just
            // before the stretch.
            m_layout->insertWidget(1 + i, row);
            m_rows.append(row);
        }
    }
    while (m_rows.size() > items.size()) {
        CompactItemRow* spare = m_rows.takeLast();
        m_layout->removeWidget(spare);
        delete spare;
    }
}

void CompactItemList::refreshSchemeColors()
{
    QPalette palette = m_nothingUpcoming->palette();
    palette.setColor(QPalette::WindowText, PaperTheme::inkTertiary(PaperTheme::colorScheme(this)));
    m_nothingUpcoming->setPalette(palette);
}

int CompactItemList::fixedHeight(int width) const
{
    int height = 0;
    for (int i = 0; i < m_column->count(); ++i) {
        QLayoutItem* item = m_column->itemAt(i);
        QWidget* widget = item->widget();
        // The full list is not on show in compact mode, and this list's own parts are measured
        // separately, so counting either here would make the height too large.
        if (widget == m_fullList || widget == this)
            continue;
        if (!widget) {
            height += item->sizeHint().height();
            continue;
        }
        if (!leftOut(widget))
            height += heightAt(widget, width);
    }
    if (!leftOut(m_nothingUpcoming))
        height += heightAt(m_nothingUpcoming, width);
    return height;
}

int CompactItemList::contentHeight(int width) const
{
    int height = fixedHeight(width);
    // Rows hidden by fitRows() count too; otherwise a panel once cut short would never ask for its
    // full height again.
    for (const CompactItemRow* row : m_rows)
        height += heightAt(row, width);
    return height;
}

void CompactItemList::fitRows(int columnHeight, int width)
{
    // Where the screen stopped the panel short, the first item still shows
    // and the others only as far as they fit whole.
    int room = columnHeight - fixedHeight(width);
    bool fits = true;
    for (int i = 0; i < m_rows.size(); ++i) {
        CompactItemRow* row = m_rows[i];
        const int needed = heightAt(row, width);
        // Once one row fails, all later ones stay hidden, even a shorter one, so no item is
        // skipped. With 80 px of room and rows of 28, two show and leave 24, which is too little
        // for the third.
        fits = fits && (i == 0 || needed <= room);
        row->setVisible(fits);
        room -= needed;
    }
}

} // namespace kestrin
