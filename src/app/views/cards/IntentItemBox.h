#pragma once

#include "core/postprocessor/ProcessedResult.h"

#include <QList>
#include <QWidget>

namespace kestrin {

class CardLabel;
class CardSymbol;
class DetailChip;
class RowActionButton;

// One entry of the command card, read-only: the type's symbol and word in
// the type's accent, the title, and a chip for each detail the entry has.
// With `showPencil` a small pencil at the trailing edge asks to edit it.
class IntentItemBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 8;
    static constexpr int spacing = 6;
    static constexpr int chipSpacing = 12;

    IntentItemBox(const ProcessedResult& item, int index, bool showPencil, QWidget* parent = nullptr);

    int index() const { return m_index; }
    const ProcessedResult& item() const { return m_item; }
    CardLabel* typeLabel() const { return m_typeLabel; }
    CardSymbol* typeSymbol() const { return m_typeSymbol; }
    // Absent without a title.
    CardLabel* titleLabel() const { return m_title; }
    QList<DetailChip*> chips() const { return m_chips; }
    // Absent unless asked for.
    RowActionButton* pencil() const { return m_pencil; }

signals:
    void editRequested(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProcessedResult m_item;
    int m_index;
    CardSymbol* m_typeSymbol;
    CardLabel* m_typeLabel;
    CardLabel* m_title = nullptr;
    QList<DetailChip*> m_chips;
    RowActionButton* m_pencil = nullptr;
};

} // namespace kestrin
