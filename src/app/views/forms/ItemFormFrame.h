#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLayout;

namespace kestrin {

class FormButton;
class FormTextField;
class RecurrencePicker;
class ScheduleFields;

// What the item forms share (the row's edit form, the command card's inline
// editor and the add form): the title, the day and time rows, the recurrence
// picker where the type has one, Cancel and the button that hands the values
// over, on a card with a border in the form's accent. That button stays
// disabled while the title is blank (spaces, tabs or line breaks) and does
// nothing then; nor does it when a picker first has to show what would go
// in place of what it showed (see ScheduleFields::settle). Escape anywhere in
// the form cancels; Return in any of its fields that leaves the key alone
// (the title, a picker) clicks the button while it is enabled. No key
// pressed in the form reaches the window around it.
//
// For the edit forms it also loads an item's stored texts and works out what
// goes back: what the user left alone goes back as it was stored.
class ItemFormFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 8;

    // What an edit form hands over.
    struct Values {
        QString title;
        std::optional<QString> date;
        std::optional<QString> time;
        std::optional<QString> endTime;
        std::optional<QString> recurrence;
        bool operator==(const Values&) const = default;
    };

    FormTextField* titleField() const { return m_title; }
    ScheduleFields* schedule() const { return m_schedule; }
    // Absent when the form was laid out without one.
    RecurrencePicker* recurrencePicker() const { return m_recurrence; }
    FormButton* cancelButton() const { return m_cancel; }

    // A title with more than blanks.
    bool hasTitle() const;
    void cancel();

    // Puts the form's controls in the Tab order straight after `before` (and
    // whatever sits inside it), in the form's own order; what followed
    // `before` follows the form's last control. A form made after the rest
    // of its window would else be reached only after everything else.
    void followInTabOrder(QWidget* before);

protected:
    ItemFormFrame(const QString& accessibleName, const QString& confirmText, std::function<void()> onCancel,
                  QWidget* parent);

    // Lays the form out in one column: `top` (may be null), the title, the
    // schedule rows, the recurrence picker when `withRecurrence`, then Cancel
    // and the confirming button on the right. Tab runs from the `leading`
    // widgets (those of `top` that take focus) through to the confirming
    // button.
    void assemble(int spacing, QLayout* top, bool withRecurrence, const QList<QWidget*>& leading = {});
    FormButton* confirmButton() const { return m_confirm; }
    // The confirming button was clicked with a title.
    virtual void confirm() = 0;

    // The confirming button's tint, the switches and the focus rings.
    void applyAccent(const QColor& accent);
    // applyAccent, only when the accent differs from the one applied last.
    void followAccent(const QColor& accent);
    // The card and its border in `accent` at `borderAlpha` of its opacity.
    void paintCard(const QColor& accent, qreal borderAlpha);

    // An item's stored title, day and times, and its recurrence word when the
    // form shows a picker for it.
    struct Stored {
        QString title;
        std::optional<QString> date;
        std::optional<QString> time;
        std::optional<QString> endTime;
        std::optional<QString> recurrence;
    };
    // Fills the fields from what is stored. Call after assemble and after the
    // schedule knows whether its end row may show.
    void load(const Stored& stored);
    // What goes back after the user's edits. Without a recurrence picker the
    // stored word stays (a blank one goes as none).
    Values editedValues() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshConfirm();

    std::function<void()> m_onCancel;
    FormTextField* m_title;
    ScheduleFields* m_schedule;
    RecurrencePicker* m_recurrence = nullptr;
    FormButton* m_cancel;
    FormButton* m_confirm;
    // Where Tab enters the form.
    QWidget* m_first = nullptr;
    std::optional<QString> m_storedRecurrence;
    std::optional<QColor> m_appliedAccent;
};

} // namespace kestrin
