#pragma once

#include "app/views/forms/ItemEditForm.h"

#include <QPointer>
#include <QWidget>

namespace kestrin {

class AppViewModel;
class OpenItemRow;

// One open item's row that turns into the item edit form in its own place
// when the row asks for editing (its pencil, or Return on it), and back
// after Save or Cancel. Save goes to AppViewModel::updateItem once the
// click is over, so an owner that rebuilds its rows on the model's list
// signals may delete this widget from there. Owners put this in their
// layout instead of the bare row:
//
//     auto* row = new EventRow(item, now);
//     layout->addWidget(new EditableRow(row, &PaperTheme::eventAccent, &model));
//
// The row's deleteRequested is left to the owner.
class EditableRow : public QWidget {
    Q_OBJECT
public:
    // The form taking the row's place.
    static constexpr int editorSwapMs = 200;

    EditableRow(OpenItemRow* row, ItemEditForm::AccentColor accentColor, AppViewModel* model, QWidget* parent = nullptr);

    OpenItemRow* row() const { return m_row; }
    // The form while editing, else none.
    ItemEditForm* editForm() const { return m_form; }
    bool isEditing() const { return m_form != nullptr; }

    // The form takes the row's place and the keyboard, and the list around
    // scrolls to show it.
    void startEditing();
    void stopEditing();

signals:
    void editingChanged(bool editing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void revealForm();

    OpenItemRow* m_row;
    ItemEditForm::AccentColor m_accentColor;
    QPointer<AppViewModel> m_model;
    QPointer<ItemEditForm> m_form;
};

} // namespace kestrin
