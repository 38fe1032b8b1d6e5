#pragma once

#include "app/views/forms/ItemFormFrame.h"
#include "core/postprocessor/ProcessedResult.h"

#include <functional>

namespace kestrin {

class CardLabel;
class CardSymbol;

// The command card's inline editor for one entry of the command: the type
// (not editable) above the fields the item forms share. It stores nothing:
// Save hands the values to the card, Cancel hands nothing back.
//
// What the user leaves alone goes back as it was: a stored day or time the
// pickers cannot read is sent unchanged until the user picks another, and an
// end the form does not show stays. An end earlier in the day than the start
// is read as the next day. Save stays disabled while the title is blank.
// Escape cancels.
class IntentEditForm : public ItemFormFrame {
    Q_OBJECT
public:
    static constexpr int spacing = 8;

    using Values = ItemFormFrame::Values;

    IntentEditForm(const ProcessedResult& item, std::function<void()> onSave, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

    const ProcessedResult& item() const { return m_item; }
    bool isEvent() const;
    bool showsRecurrence() const;

    FormButton* saveButton() const { return confirmButton(); }
    CardLabel* typeLabel() const { return m_typeLabel; }

    // A title with more than blanks.
    bool canSave() const { return hasTitle(); }
    // What Save hands over now.
    Values values() const { return editedValues(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void confirm() override;

private:
    ProcessedResult m_item;
    std::function<void()> m_onSave;
    CardSymbol* m_typeSymbol;
    CardLabel* m_typeLabel;
};

} // namespace kestrin
