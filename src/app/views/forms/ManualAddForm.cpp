/*
 * Builds the add form's chip row and defaults, keeps the look in step with the chosen type, and
 * hands the entered values to the owner. A chip click goes through setItemType, which updates the
 * chips and rows at once and then fades the accent, each frame landing in drawAccent. The
 * confirming button reaches add, which settles the pickers before values reads them. The chosen
 * type and the colour last drawn are the state these paths share.
 */
#include "app/views/forms/ManualAddForm.h"

#include "app/views/forms/FormConversions.h"
#include "app/views/forms/FormSwitch.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/forms/RecurrencePicker.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/forms/TypeChip.h"

#include <QHBoxLayout>
#include <QVariantAnimation>

namespace kestrin {

// The words are also compared as literals in isEvent, accentColor and refreshType, and "event" is
// the starting type, so a renamed word must change there too.
const QList<QPair<QString, QString>>& ManualAddForm::types()
{
    static const QList<QPair<QString, QString>> list{
        {QStringLiteral("event"), QStringLiteral("Event")},
        {QStringLiteral("todo"), QStringLiteral("Todo")},
        {QStringLiteral("reminder"), QStringLiteral("Reminder")},
    };
    return list;
}

ManualAddForm::ManualAddForm(AddHandler onAdd, CancelHandler onCancel, QWidget* parent)
    : ItemFormFrame(QStringLiteral("Add item"), QStringLiteral("Add"), std::move(onCancel), parent)
    , m_onAdd(std::move(onAdd))
    , m_accentFade(new QVariantAnimation(this))
{
    // Its height follows its width (the time moves under the day when the
    // two do not fit side by side), which a fixed height would cap.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    for (const auto& [word, label] : types()) {
        auto* chip = new TypeChip(word, label, this);
        // The lambda keeps its own copy of the word, since it runs long after the loop has ended.
        connect(chip, &QAbstractButton::clicked, this, [this, word = word] { setItemType(word); });
        chipRow->addWidget(chip);
        m_chips << chip;
    }
    chipRow->addStretch(1);
    QList<QWidget*> leading;
    for (TypeChip* chip : m_chips)
        leading << chip;
    // Must come before the recurrence picker is used below: until the form is laid out with one,
    // recurrencePicker() is null.
    assemble(spacing, chipRow, true, leading);

    // An event today, no time yet; the end one hour after the start when
    // the user turns the time on.
    ScheduleFields* s = schedule();
    s->dateSwitch()->setOn(true);
    s->timeSwitch()->setOn(false);
    s->endSwitch()->setOn(false);
    s->endPicker()->setMoment(FormConversions::defaultEndTime(s->timePicker()->moment()));
    recurrencePicker()->setSelection(QString());

    m_accentFade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_accentFade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { drawAccent(value.value<QColor>()); });

    refreshType();
    // Drawn without a fade, which also gives the first fade a colour to start from.
    drawAccent(accentColor());
}

bool ManualAddForm::isEvent() const
{
    return m_itemType == QLatin1String("event");
}

QColor ManualAddForm::accentColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    if (m_itemType == QLatin1String("event"))
        return PaperTheme::eventAccent(scheme);
    if (m_itemType == QLatin1String("todo"))
        return PaperTheme::todoAccent(scheme);
    // Any word other than the two above gets the reminder accent.
    return PaperTheme::reminderAccent(scheme);
}

void ManualAddForm::setItemType(const QString& typeWord)
{
    if (m_itemType == typeWord)
        return;
    m_itemType = typeWord;
    refreshType();
    // The state is there at once; only the colours ease across.
    m_accentFade->stop();
    m_accentFade->setDuration(PaperTheme::animationDuration(150));
    if (m_accentFade->duration() == 0) {
        drawAccent(accentColor());
        return;
    }
    // Starting from the colour on screen keeps a second switch in the middle of a fade from
    // jumping.
    m_accentFade->setStartValue(m_drawnAccent);
    m_accentFade->setEndValue(accentColor());
    m_accentFade->start();
}

void ManualAddForm::refreshType()
{
    for (TypeChip* chip : m_chips)
        chip->setSelected(chip->typeWord() == m_itemType);
    schedule()->setEndAllowed(isEvent());
    recurrencePicker()->setVisible(isEvent() || m_itemType == QLatin1String("reminder"));
}

void ManualAddForm::drawAccent(const QColor& color)
{
    m_drawnAccent = color;
    for (TypeChip* chip : m_chips)
        chip->setAccent(color);
    applyAccent(color);
    update();
}

// A part that is switched off or empty stays unset. A new form with only "Tea" typed gives type
// "event", that title and today's date, with no time, end or recurrence.
ManualAddForm::Values ManualAddForm::values() const
{
    const ScheduleFields& s = *schedule();
    Values v;
    v.type = m_itemType;
    v.title = titleField()->text();
    if (s.hasDate())
        v.date = FormConversions::formatDate(s.datePicker()->moment());
    if (s.hasTime())
        v.time = FormConversions::formatTime(s.timePicker()->moment());
    if (s.endInUse())
        v.endTime = FormConversions::formatTime(s.endPicker()->moment());
    if (!recurrencePicker()->selection().isEmpty())
        v.recurrence = recurrencePicker()->selection();
    return v;
}

void ManualAddForm::add()
{
    // The title is checked first, so a blank one leaves the pickers unsettled. Settling can change
    // the moments that values reads, so it has to come before.
    if (!canAdd() || !schedule()->settle())
        return;
    const Values v = values();
    if (m_onAdd)
        m_onAdd(v.type, v.title, v.date, v.time, v.endTime, v.recurrence);
}

// A running fade is left to finish. Otherwise drawAccent makes the two colours equal, so the
// repaint it asks for does not ask for another.
void ManualAddForm::paintEvent(QPaintEvent*)
{
    // A scheme change between fades: the colours follow it at once.
    if (m_accentFade->state() != QAbstractAnimation::Running && m_drawnAccent != accentColor())
        drawAccent(accentColor());
    paintCard(m_drawnAccent, 0.3);
}

} // namespace kestrin
