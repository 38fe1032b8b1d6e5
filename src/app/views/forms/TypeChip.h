#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kestrin {

class PaperTransition;

// One of the manual add form's type chips ("Event", "Todo", "Reminder"): a
// capsule filled in the accent with white text while selected, else paper
// with secondary ink and a ruled outline. The fill eases over 0.15 s.
// Space and Return select it.
class TypeChip : public QAbstractButton {
    Q_OBJECT
public:
    TypeChip(const QString& typeWord, const QString& label, QWidget* parent = nullptr);

    QString typeWord() const { return m_typeWord; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setAccent(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_typeWord;
    QColor m_accent;
    bool m_selected = false;
    PaperTransition* m_fill;
};

} // namespace kestrin
