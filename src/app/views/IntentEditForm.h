#pragma once

#include "core/postprocessor/ProcessedResult.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrin {

class CardLabel;
class CardSymbol;
class FormButton;
class FormTextField;
class RecurrencePicker;
class ScheduleFields;

// The command card's inline editor for one entry of the command: the type
// (not editable), the title, the day, the start time, an event's end time
// and an event's or reminder's recurrence. It stores nothing: Save hands
// the values to the card, Cancel hands nothing back.
//
// What the user leaves alone goes back as it was: a stored day or time the
// pickers cannot read is sent unchanged until the user picks another, and an
// end the form does not show stays. An end earlier in the day than the start
// is read as the next day. Save stays disabled while the title is blank.
// Escape cancels.
class IntentEditForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 8;
    static constexpr int spacing = 8;

    struct Values {
        QString title;
        std::optional<QString> date;
        std::optional<QString> time;
        std::optional<QString> endTime;
        std::optional<QString> recurrence;
        bool operator==(const Values&) const = default;
    };

    IntentEditForm(const ProcessedResult& item, std::function<void()> onSave, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

    const ProcessedResult& item() const { return m_item; }
    bool isEvent() const;
    bool showsRecurrence() const;

    FormTextField* titleField() const { return m_title; }
    ScheduleFields* schedule() const { return m_schedule; }
    // Absent unless the item is an event or a reminder.
    RecurrencePicker* recurrencePicker() const { return m_recurrence; }
    FormButton* saveButton() const { return m_save; }
    FormButton* cancelButton() const { return m_cancel; }
    CardLabel* typeLabel() const { return m_typeLabel; }

    // A title with more than blanks.
    bool canSave() const;
    // What Save hands over now.
    Values values() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();

    ProcessedResult m_item;
    std::function<void()> m_onSave;
    std::function<void()> m_onCancel;
    CardSymbol* m_typeSymbol;
    CardLabel* m_typeLabel;
    FormTextField* m_title;
    ScheduleFields* m_schedule;
    RecurrencePicker* m_recurrence = nullptr;
    FormButton* m_cancel;
    FormButton* m_save;
    std::optional<QString> m_unreadDate;
    std::optional<QString> m_unreadTime;
    std::optional<QString> m_unreadEnd;
    int m_appliedScheme = -1;
};

} // namespace kestrin
