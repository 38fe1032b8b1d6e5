#pragma once

#include "app/views/forms/ItemFormFrame.h"
#include "app/views/paper/PaperTheme.h"

#include <QList>
#include <QPair>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace kestrin {

class TypeChip;

// The card for adding an item by typing: the type chips (Event, Todo,
// Reminder) above the fields the item forms share, with Add as the button
// that hands them over. It reads no application state and never closes
// itself: Add hands the values to its owner, Cancel only tells it. Each
// opening is a new form starting from the defaults (an event today, no time,
// no recurrence).
class ManualAddForm : public ItemFormFrame {
    Q_OBJECT
public:
    using AddHandler = std::function<void(const QString& type, const QString& title, const std::optional<QString>& date,
                                          const std::optional<QString>& time, const std::optional<QString>& endTime,
                                          const std::optional<QString>& recurrence)>;
    using CancelHandler = std::function<void()>;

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
    FormButton* addButton() const { return confirmButton(); }

    // Whether Add may run: a title with more than blanks (spaces, tabs or
    // line breaks).
    bool canAdd() const { return hasTitle(); }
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void confirm() override { add(); }

private:
    void refreshType();
    void drawAccent(const QColor& color);

    AddHandler m_onAdd;
    QString m_itemType = QStringLiteral("event");
    QList<TypeChip*> m_chips;
    QVariantAnimation* m_accentFade;
    QColor m_drawnAccent;
};

} // namespace kestrin
