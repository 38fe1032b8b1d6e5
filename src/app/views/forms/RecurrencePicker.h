#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPair>
#include <QString>

class QMenu;

namespace kestrin {

// How an item repeats: a repeat mark and a small menu of "None", "Daily",
// "Weekly", "Weekdays" and "Monthly". The selection is the stored word, or
// the empty text for none; choosing an entry writes its word at once. A
// selection the list does not know shows no entry and is kept as it is
// until the user picks one. Space or Return opens the menu.
class RecurrencePicker : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
public:
    // (value, label), in menu order.
    static const QList<QPair<QString, QString>>& options();

    explicit RecurrencePicker(QWidget* parent = nullptr);

    QString selection() const { return m_selection; }
    void setSelection(const QString& selection);
    // The label of the chosen entry; empty when the selection is no entry's.
    QString currentLabel() const;
    // The menu of entries (for tests: its actions).
    QMenu* menu() const { return m_menu; }

    QSize sizeHint() const override;

signals:
    void selectionChanged(const QString& selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshMenu();
    void styleMenu();
    void openMenu();

    QString m_selection;
    QMenu* m_menu;
};

} // namespace kestrin
