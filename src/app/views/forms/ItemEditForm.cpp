/*
 * Fills the shared form frame with one stored item and passes the edited texts to the save
 * handler. The item's type decides whether an end time is allowed and whether a recurrence picker
 * is built. The accent is worked out anew at each paint, so the controls follow a change of
 * scheme.
 */
#include "app/views/forms/ItemEditForm.h"

#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ScheduleFields.h"

namespace kestrin {

ItemEditForm::ItemEditForm(const HLVItemDisplay& item, AccentColor accentColor, SaveHandler onSave,
                           CancelHandler onCancel, QWidget* parent)
    : ItemFormFrame(QStringLiteral("Edit item"), QStringLiteral("Save"), std::move(onCancel), parent)
    , m_item(item)
    , m_accentColor(std::move(accentColor))
    , m_onSave(std::move(onSave))
{
    // Its height follows its width (the time moves under the day when the
    // two do not fit side by side), which a fixed height would cap.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This must come before load(), which hands the stored recurrence to the picker only if
    // assemble() has already created it.
    assemble(spacing, nullptr, showRecurrencePicker());
    schedule()->setEndAllowed(isEvent());
    load({m_item.title, m_item.rawDate, m_item.rawTime, m_item.endTime, m_item.recurrence});
    setFocusProxy(titleField());
}

bool ItemEditForm::isEvent() const
{
    return m_item.type == QLatin1String("event");
}

bool ItemEditForm::showRecurrencePicker() const
{
    return isEvent() || m_item.type == QLatin1String("reminder");
}

QColor ItemEditForm::accentColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    return m_accentColor ? m_accentColor(scheme) : PaperTheme::eventAccent(scheme);
}

void ItemEditForm::save()
{
    // Checked here too, since save() can be called without the button. When settle() returns false
    // nothing is handed over and the form stays open.
    if (!canSave() || !schedule()->settle())
        return;
    const Values v = values();
    if (m_onSave)
        m_onSave(v.title, v.date, v.time, v.endTime, v.recurrence);
}

void ItemEditForm::paintEvent(QPaintEvent*)
{
    const QColor accent = accentColor();
    followAccent(accent);
    paintCard(accent, 0.2);
}

} // namespace kestrin
