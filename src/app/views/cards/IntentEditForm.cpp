/*
 * Fits one ProcessedResult into the shared form frame, which holds the fields and reads the edited
 * values back. The constructor adds a header in the type's colour, lets the type decide which
 * schedule controls appear, then loads the item's values. The save callback takes no arguments, so
 * whoever receives it reads values() for the result.
 */
#include "app/views/cards/IntentEditForm.h"

#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/cards/IntentCard.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>

namespace kestrin {

IntentEditForm::IntentEditForm(const ProcessedResult& item, std::function<void()> onSave,
                               std::function<void()> onCancel, QWidget* parent)
    : ItemFormFrame(QStringLiteral("Edit item"), QStringLiteral("Save"), std::move(onCancel), parent)
    , m_item(item)
    , m_onSave(std::move(onSave))
    , m_typeSymbol(new CardSymbol(IntentCard::intentIcon(item.type), PaperTheme::captionPixelSize,
                                  [type = item.type](ColorScheme s) { return IntentCard::intentColor(type, s); }, this))
    , m_typeLabel(new CardLabel(IntentCard::typeLabel(item.type), PaperTheme::typeLabel(),
                                [type = item.type](ColorScheme s) { return IntentCard::intentColor(type, s); }, 1, this))
{
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_typeSymbol, 0, Qt::AlignVCenter);
    header->addWidget(m_typeLabel, 0, Qt::AlignVCenter);
    header->addStretch(1);
    assemble(spacing, header, showsRecurrence());
    schedule()->setEndAllowed(isEvent());
    // A missing title is loaded as an empty string; the day, the times and the recurrence go in as
    // they are, absent or not.
    load({m_item.title.value_or(QString()), m_item.date, m_item.time, m_item.endTime, m_item.recurrence});
    setFocusProxy(titleField());
}

bool IntentEditForm::isEvent() const
{
    return m_item.type == QLatin1String("event");
}

bool IntentEditForm::showsRecurrence() const
{
    // The comparison is case-sensitive: "event" and "reminder" get the recurrence control, "Event"
    // does not.
    return isEvent() || m_item.type == QLatin1String("reminder");
}

void IntentEditForm::confirm()
{
    // Calling an empty std::function throws, so a form built without a save callback does nothing
    // here.
    if (m_onSave)
        m_onSave();
}

void IntentEditForm::paintEvent(QPaintEvent*)
{
    const QColor accent = PaperTheme::intentAccent(PaperTheme::colorScheme(this));
    followAccent(accent);
    paintCard(accent, 0.3);
}

} // namespace kestrin
