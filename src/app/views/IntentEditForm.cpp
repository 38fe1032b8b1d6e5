/*
 * Edits one command entry in place, working on its own copy of the item, which it never changes.
 * The constructor builds and connects the fields, then calls fill, which loads the item into them
 * and remembers stored texts that cannot be parsed. Save and Cancel only run the two callbacks.
 * The result is put together on demand by values, from the fields, the remembered texts and the
 * original item. Which fields exist depends on the item's type and is settled at construction.
 */
#include "app/views/IntentEditForm.h"

#include "app/views/CardLabel.h"
#include "app/views/CardSymbol.h"
#include "app/views/FormButton.h"
#include "app/views/FormConversions.h"
#include "app/views/FormSwitch.h"
#include "app/views/FormTextField.h"
#include "app/views/IntentCard.h"
#include "app/views/MomentPicker.h"
#include "app/views/PaperTheme.h"
#include "app/views/RecurrencePicker.h"
#include "app/views/ScheduleFields.h"
#include "core/foundation/Clock.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

IntentEditForm::IntentEditForm(const ProcessedResult& item, std::function<void()> onSave,
                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
    , m_typeSymbol(new CardSymbol(IntentCard::intentIcon(item.type), PaperTheme::captionPixelSize,
                                  [type = item.type](ColorScheme s) { return IntentCard::intentColor(type, s); }, this))
    , m_typeLabel(new CardLabel(IntentCard::typeLabel(item.type), PaperTheme::typeLabel(),
                                [type = item.type](ColorScheme s) { return IntentCard::intentColor(type, s); }, 1, this))
    , m_title(new FormTextField(QStringLiteral("Title"), this))
    , m_schedule(new ScheduleFields(this))
    , m_cancel(new FormButton(QStringLiteral("Cancel"), FormButton::Style::Bordered, this))
    , m_save(new FormButton(QStringLiteral("Save"), FormButton::Style::Prominent, this))
{
    setAccessibleName(QStringLiteral("Edit item"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_typeSymbol, 0, Qt::AlignVCenter);
    header->addWidget(m_typeLabel, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(m_title);
    column->addWidget(m_schedule);
    m_schedule->setEndAllowed(isEvent());
    if (showsRecurrence()) {
        m_recurrence = new RecurrencePicker(this);
        column->addWidget(m_recurrence, 0, Qt::AlignLeft);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        // Checks the title itself and does not rely on the button's enabled state alone.
        if (canSave() && m_onSave)
            m_onSave();
    });
    connect(m_title, &QLineEdit::textChanged, this, [this] { m_save->setEnabled(canSave()); });
    // A pick replaces a stored text the picker could not read; a switch alone does not.
    connect(m_schedule->datePicker(), &MomentPicker::userPicked, this, [this] { m_unreadDate.reset(); });
    connect(m_schedule->timePicker(), &MomentPicker::userPicked, this, [this] { m_unreadTime.reset(); });
    connect(m_schedule->endPicker(), &MomentPicker::userPicked, this, [this] { m_unreadEnd.reset(); });

    fill();

    // setTabOrder links one pair at a time. `last` carries the chain past the recurrence picker,
    // which exists only for some types, on to Cancel and Save.
    setTabOrder(m_title, m_schedule->dateSwitch());
    QWidget* last = m_schedule->endPicker();
    if (m_recurrence) {
        setTabOrder(last, m_recurrence);
        last = m_recurrence;
    }
    setTabOrder(last, m_cancel);
    setTabOrder(m_cancel, m_save);
    // A key press goes to the focused child first, so each child is filtered to catch Escape
    // wherever the focus is. Child windows are left out and keep their own Escape. This has to
    // come after the fields are built, since a child added later gets no filter.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (!child->isWindow())
            child->installEventFilter(this);
    }
    setFocusProxy(m_title);
}

bool IntentEditForm::isEvent() const
{
    return m_item.type == QLatin1String("event");
}

bool IntentEditForm::showsRecurrence() const
{
    return isEvent() || m_item.type == QLatin1String("reminder");
}

void IntentEditForm::fill()
{
    m_title->setText(m_item.title.value_or(QString()));
    // The switches follow the presence of a stored text, not whether it can be read, so an
    // unreadable value still counts as set.
    m_schedule->dateSwitch()->setOn(m_item.date.has_value());
    m_schedule->timeSwitch()->setOn(m_item.time.has_value());
    m_schedule->endSwitch()->setOn(m_item.endTime.has_value());
    if (m_recurrence)
        m_recurrence->setSelection(m_item.recurrence.value_or(QString()));

    // Read once, so that the pickers that fall back to the current moment agree with each other.
    const QDateTime now = Clock::now();
    std::optional<QDateTime> start;
    if (m_item.date) {
        // For an unreadable date the picker shows the current day, while the stored text waits in
        // m_unreadDate and is what values returns. The time below works the same way.
        const auto day = FormConversions::parseDate(*m_item.date);
        m_schedule->datePicker()->setMoment(day.value_or(now));
        if (!day)
            m_unreadDate = m_item.date;
    }
    if (m_item.time) {
        start = FormConversions::parseTime(*m_item.time);
        m_schedule->timePicker()->setMoment(start.value_or(now));
        if (!start)
            m_unreadTime = m_item.time;
    }
    // The end picker shows the stored end if it can be read, else a default worked out from a
    // readable start, else now. This sets only what the picker shows: with no stored end the
    // switch stays off and values leaves the end out.
    const auto end = m_item.endTime ? FormConversions::parseTime(*m_item.endTime) : std::nullopt;
    if (end)
        m_schedule->endPicker()->setMoment(*end);
    else if (start)
        m_schedule->endPicker()->setMoment(FormConversions::defaultEndTime(*start));
    else
        m_schedule->endPicker()->setMoment(now);
    if (m_item.endTime && !end)
        m_unreadEnd = m_item.endTime;
    m_save->setEnabled(canSave());
}

// Only the test trims; values returns the title with any blanks around it.
bool IntentEditForm::canSave() const
{
    return !m_title->text().trimmed().isEmpty();
}

IntentEditForm::Values IntentEditForm::values() const
{
    const ScheduleFields& s = *m_schedule;
    Values v;
    v.title = m_title->text();
    // The switch decides first, then the remembered text, then the picker. If the stored date were
    // an unreadable "someday", leaving it alone returns "someday", picking a day returns that day
    // formatted, and switching the date off returns nothing.
    if (s.hasDate())
        v.date = m_unreadDate ? *m_unreadDate : FormConversions::formatDate(s.datePicker()->moment());
    if (s.hasTime())
        v.time = m_unreadTime ? *m_unreadTime : FormConversions::formatTime(s.timePicker()->moment());

    const auto endValue = [&]() -> QString {
        return m_unreadEnd ? *m_unreadEnd : FormConversions::formatTime(s.endPicker()->moment());
    };
    // For an event with a stored start and end, both switches on return the end, and the end
    // switch off drops it. With the start switched off the end is dropped even if its own switch
    // is still on, because m_item.time is set and the last branch does not apply.
    if (!isEvent()) {
        // Only events show an end: any other item keeps what it has.
        v.endTime = m_item.endTime;
    } else if (s.hasTime()) {
        if (s.hasEndTime())
            v.endTime = endValue();
    } else if (!m_item.time && s.hasEndTime()) {
        // An end stored without a start has no row to show it in; it stays
        // until the user turns a start on. Turning a stored start off takes
        // the end with it.
        v.endTime = endValue();
    }

    // An empty selection becomes a missing value, so an event or reminder can lose its recurrence
    // here. Types without the picker pass a stored recurrence through, except an empty one, which
    // also becomes missing.
    if (m_recurrence) {
        if (!m_recurrence->selection().isEmpty())
            v.recurrence = m_recurrence->selection();
    } else if (m_item.recurrence && !m_item.recurrence->isEmpty()) {
        v.recurrence = m_item.recurrence;
    }
    return v;
}

bool IntentEditForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Escape cancels; with a modifier it goes on to the child. Returning true ends
        // the key's journey, so neither the field nor a parent widget acts on it as well.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (m_onCancel)
                m_onCancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void IntentEditForm::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const QColor accent = PaperTheme::intentAccent(scheme);
    // The colours are handed to the children only when the scheme differs from the last one
    // applied, not at each paint; a setter that asks for a repaint would otherwise keep the
    // painting going.
    if (m_appliedScheme != int(scheme)) {
        m_appliedScheme = int(scheme);
        m_save->setTint(accent);
        m_schedule->setAccent(accent);
        m_title->setFocusColor(accent);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its outline, so the small inset keeps more of its outer half inside
    // the widget. A widget 100 wide gets a card 99.5 wide.
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // Scales the fill and the border alike, so the card fades as one: at 0.5 the border's 0.3
    // becomes 0.15.
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(PaperTheme::cardBackground(scheme), opacity));
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
    p.setPen(QPen(PaperTheme::faded(accent, 0.3 * opacity), PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
}

} // namespace kestrin
