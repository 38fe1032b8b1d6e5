#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/PaperTheme.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace kestrin {

class FormButton;
class FormTextField;
class RecurrencePicker;
class ScheduleFields;

// The small form a row shows in its own place while the user edits a stored
// item: title, day, start time, an event's end time, an event's or
// reminder's recurrence. It never touches the application model: Save hands
// the edited values to the owner as stored texts, Cancel hands nothing back,
// and the owner removes the form after either.
//
// What the user did not change goes back as it was stored: a day or time
// text the pickers cannot read, an end time the form does not show (todos,
// reminders, an event without a start). Save stays disabled while the title
// is blank. Escape cancels; Return in the title saves nothing.
class ItemEditForm : public QWidget {
    Q_OBJECT
public:
    using AccentColor = std::function<QColor(ColorScheme)>;
    using SaveHandler = std::function<void(const QString& title, const std::optional<QString>& date,
                                           const std::optional<QString>& time, const std::optional<QString>& endTime,
                                           const std::optional<QString>& recurrence)>;
    using CancelHandler = std::function<void()>;

    static constexpr int padding = 8;
    static constexpr int spacing = 6;

    ItemEditForm(const HLVItemDisplay& item, AccentColor accentColor, SaveHandler onSave, CancelHandler onCancel,
                 QWidget* parent = nullptr);

    const HLVItemDisplay& item() const { return m_item; }
    bool isEvent() const;
    bool showRecurrencePicker() const;
    QColor accentColor() const;

    FormTextField* titleField() const { return m_title; }
    ScheduleFields* schedule() const { return m_schedule; }
    // Absent for todos.
    RecurrencePicker* recurrencePicker() const { return m_recurrence; }
    FormButton* saveButton() const { return m_save; }
    FormButton* cancelButton() const { return m_cancel; }

    // Whether Save may run: a title with more than blanks.
    bool canSave() const;
    // What Save would hand over now.
    struct Values {
        QString title;
        std::optional<QString> date;
        std::optional<QString> time;
        std::optional<QString> endTime;
        std::optional<QString> recurrence;
        bool operator==(const Values&) const = default;
    };
    Values values() const;

    void save();
    void cancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    void refreshSave();

    HLVItemDisplay m_item;
    AccentColor m_accentColor;
    SaveHandler m_onSave;
    CancelHandler m_onCancel;
    FormTextField* m_title;
    ScheduleFields* m_schedule;
    RecurrencePicker* m_recurrence = nullptr;
    FormButton* m_cancel;
    FormButton* m_save;
    // Stored texts the pickers could not read, kept until the user picks.
    std::optional<QString> m_unreadDate;
    std::optional<QString> m_unreadTime;
    std::optional<QString> m_unreadEnd;
    int m_appliedScheme = -1;
};

} // namespace kestrin
