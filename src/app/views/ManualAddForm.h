#pragma once

#include "app/views/PaperTheme.h"

#include <QList>
#include <QPair>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace kestrin {

class FormButton;
class FormTextField;
class RecurrencePicker;
class ScheduleFields;
class TypeChip;

// The card for adding an item by typing: the type chips (Event, Todo,
// Reminder), the title, the day and time switches with their pickers, an
// event's end time, an event's or reminder's recurrence, then Cancel and
// Add. It reads no application state and never closes itself: Add hands the
// values to its owner, Cancel only tells it. Each opening is a new form
// starting from the defaults (an event today, no time, no recurrence).
class ManualAddForm : public QWidget {
    Q_OBJECT
public:
    using AddHandler = std::function<void(const QString& type, const QString& title, const std::optional<QString>& date,
                                          const std::optional<QString>& time, const std::optional<QString>& endTime,
                                          const std::optional<QString>& recurrence)>;
    using CancelHandler = std::function<void()>;

    static constexpr int padding = 8;
    static constexpr int spacing = 6;

    // (type word, label), in chip order.
    static const QList<QPair<QString, QString>>& types();

    ManualAddForm(AddHandler onAdd, CancelHandler onCancel, QWidget* parent = nullptr);

    QString itemType() const { return m_itemType; }
    void setItemType(const QString& typeWord);
    bool isEvent() const;
    // The chosen type's accent in the form's scheme.
    QColor accentColor() const;

    QList<TypeChip*> chips() const { return m_chips; }
    FormTextField* titleField() const { return m_title; }
    ScheduleFields* schedule() const { return m_schedule; }
    RecurrencePicker* recurrencePicker() const { return m_recurrence; }
    FormButton* addButton() const { return m_add; }
    FormButton* cancelButton() const { return m_cancel; }

    // Whether Add may run: a title with more than blanks (spaces, tabs or
    // line breaks).
    bool canAdd() const;
    struct Values {
        QString type;
        QString title;
        std::optional<QString> date;
        std::optional<QString> time;
        std::optional<QString> endTime;
        std::optional<QString> recurrence;
        bool operator==(const Values&) const = default;
    };
    Values values() const;

    void add();
    void cancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshType();
    void refreshAdd();
    void applyAccent(const QColor& color);

    AddHandler m_onAdd;
    CancelHandler m_onCancel;
    QString m_itemType = QStringLiteral("event");
    QList<TypeChip*> m_chips;
    FormTextField* m_title;
    ScheduleFields* m_schedule;
    RecurrencePicker* m_recurrence;
    FormButton* m_cancel;
    FormButton* m_add;
    QVariantAnimation* m_accentFade;
    QColor m_drawnAccent;
};

} // namespace kestrin
