#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/forms/ItemFormFrame.h"
#include "app/views/paper/PaperTheme.h"

#include <functional>
#include <optional>

namespace kestrin {

// The small form a row shows in its own place while the user edits a stored
// item: the fields the item forms share, in the row's accent. It never
// touches the application model: Save hands the edited values to the owner
// as stored texts, Cancel hands nothing back, and the owner removes the form
// after either.
//
// What the user did not change goes back as it was stored: a day or time
// text the pickers cannot read, an end time the form does not show (todos,
// reminders, an event without a start). Save stays disabled while the title
// is blank. Escape cancels; Return in the title saves nothing.
class ItemEditForm : public ItemFormFrame {
    Q_OBJECT
public:
    using AccentColor = std::function<QColor(ColorScheme)>;
    using SaveHandler = std::function<void(const QString& title, const std::optional<QString>& date,
                                           const std::optional<QString>& time, const std::optional<QString>& endTime,
                                           const std::optional<QString>& recurrence)>;
    using CancelHandler = std::function<void()>;

    static constexpr int spacing = 6;

    ItemEditForm(const HLVItemDisplay& item, AccentColor accentColor, SaveHandler onSave, CancelHandler onCancel,
                 QWidget* parent = nullptr);

    const HLVItemDisplay& item() const { return m_item; }
    bool isEvent() const;
    bool showRecurrencePicker() const;
    QColor accentColor() const;

    FormButton* saveButton() const { return confirmButton(); }

    // Whether Save may run: a title with more than blanks.
    bool canSave() const { return hasTitle(); }
    // What Save would hand over now.
    using Values = ItemFormFrame::Values;
    Values values() const { return editedValues(); }

    void save();

protected:
    void paintEvent(QPaintEvent* event) override;
    void confirm() override { save(); }

private:
    HLVItemDisplay m_item;
    AccentColor m_accentColor;
    SaveHandler m_onSave;
};

} // namespace kestrin
