#pragma once

#include <QString>
#include <QWidget>

namespace kestrin {

class CardLabel;
class CardSymbol;

// One detail of a command on a card: a small symbol and its text ("Tue Mar
// 4", "2 PM", "Weekly", a person's name), both in the secondary ink whatever
// the item's type. No background or outline of its own; the text is shown
// as given and may wrap.
class DetailChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 3;

    DetailChip(const QString& icon, const QString& text, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QString text() const { return m_text; }
    CardSymbol* symbol() const { return m_symbol; }
    CardLabel* label() const { return m_label; }

private:
    QString m_icon;
    QString m_text;
    CardSymbol* m_symbol;
    CardLabel* m_label;
};

} // namespace kestrin
