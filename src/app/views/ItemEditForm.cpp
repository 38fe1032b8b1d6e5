/*
 * Turns one stored item into an inline editor and back into stored texts. The constructor builds
 * and connects the widgets, then fill() loads a copy of the item into them. After that the widgets
 * hold the edits: values() reads them on demand and save() passes the result to the owner's
 * handler. The three unread texts tie fill(), the pickers' userPicked signal and values()
 * together, so that a text that failed to parse survives until a pick replaces it. Accent colours
 * are resolved while painting, because they depend on the current scheme.
 */
#include "app/views/ItemEditForm.h"

#include "app/views/FormButton.h"
#include "app/views/FormConversions.h"
#include "app/views/FormSwitch.h"
#include "app/views/FormTextField.h"
#include "app/views/MomentPicker.h"
#include "app/views/RecurrencePicker.h"
#include "app/views/ScheduleFields.h"
#include "core/foundation/Clock.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrin {

ItemEditForm::ItemEditForm(const HLVItemDisplay& item, AccentColor accentColor, SaveHandler onSave,
                           CancelHandler onCancel, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_accentColor(std::move(accentColor))
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
    , m_title(new FormTextField(QStringLiteral("Title"), this))
    , m_schedule(new ScheduleFields(this))
    , m_cancel(new FormButton(QStringLiteral("Cancel"), FormButton::Style::Bordered, this))
    , m_save(new FormButton(QStringLiteral("Save"), FormButton::Style::Prominent, this))
{
    setAccessibleName(QStringLiteral("Edit item"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    column->addWidget(m_title);
    column->addWidget(m_schedule);
    // The form keeps one item for its whole life, so whether an end is allowed and whether a
    // recurrence picker exists are settled once, here.
    m_schedule->setEndAllowed(isEvent());
    if (showRecurrencePicker()) {
        m_recurrence = new RecurrencePicker(this);
        column->addWidget(m_recurrence, 0, Qt::AlignLeft);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_cancel, &QAbstractButton::clicked, this, &ItemEditForm::cancel);
    connect(m_save, &QAbstractButton::clicked, this, &ItemEditForm::save);
    connect(m_title, &QLineEdit::textChanged, this, &ItemEditForm::refreshSave);
    // A pick replaces an unreadable stored text; a switch alone does not.
    connect(m_schedule->datePicker(), &MomentPicker::userPicked, this, [this] { m_unreadDate.reset(); });
    connect(m_schedule->timePicker(), &MomentPicker::userPicked, this, [this] { m_unreadTime.reset(); });
    connect(m_schedule->endPicker(), &MomentPicker::userPicked, this, [this] { m_unreadEnd.reset(); });

    // Must come after the recurrence picker is created, because fill() writes to it when there is
    // one. setMoment() emits no userPicked, so loading a picker does not clear the unread text
    // recorded for it.
    fill();

    // Joins the title to the schedule's date switch and the schedule's end picker to what follows
    // it; the order between those two is not set here.
    setTabOrder(m_title, m_schedule->dateSwitch());
    QWidget* last = m_schedule->endPicker();
    if (m_recurrence) {
        setTabOrder(last, m_recurrence);
        last = m_recurrence;
    }
    setTabOrder(last, m_cancel);
    setTabOrder(m_cancel, m_save);
    // Escape anywhere in the form cancels; the recurrence menu is a window
    // of its own and keeps Escape for closing itself.
    for (QWidget* child : findChildren<QWidget*>()) {
        // findChildren() searches recursively, so nested widgets get the filter too. A child
        // created after this loop would not have it.
        if (!child->isWindow())
            child->installEventFilter(this);
    }
    // Calling setFocus() on the form puts the cursor in the title, so an owner need not know the
    // form's inner fields.
    setFocusProxy(m_title);
}

bool ItemEditForm::isEvent() const
{
    return m_item.type == QLatin1String("event");
}

bool ItemEditForm::showRecurrencePicker() const
{
    return isEvent() || m_item.type == QLatin1String("reminder");
}

// Without an accent handler the event accent is used, whatever the item's type.
QColor ItemEditForm::accentColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    return m_accentColor ? m_accentColor(scheme) : PaperTheme::eventAccent(scheme);
}

// A picker needs some moment to show, so a text that does not parse puts the current time in the
// picker, while the text itself goes into the matching unread field for values() to return.
void ItemEditForm::fill()
{
    m_title->setText(m_item.title);
    // A long title shows from its start.
    m_title->setCursorPosition(0);
    // The switches follow whether a value is stored, not whether it parses. An unreadable date
    // therefore still counts as a date and is not lost on saving.
    m_schedule->dateSwitch()->setOn(m_item.rawDate.has_value());
    m_schedule->timeSwitch()->setOn(m_item.rawTime.has_value());
    m_schedule->endSwitch()->setOn(m_item.endTime.has_value());
    if (m_recurrence)
        m_recurrence->setSelection(m_item.recurrence.value_or(QString()));

    const QDateTime now = Clock::now();
    if (m_item.rawDate) {
        const auto day = FormConversions::parseDate(*m_item.rawDate);
        m_schedule->datePicker()->setMoment(day.value_or(now));
        if (!day)
            m_unreadDate = m_item.rawDate;
    }
    if (m_item.rawTime) {
        const auto time = FormConversions::parseTime(*m_item.rawTime);
        m_schedule->timePicker()->setMoment(time.value_or(now));
        if (!time)
            m_unreadTime = m_item.rawTime;
    }
    if (m_item.endTime) {
        const auto end = FormConversions::parseTime(*m_item.endTime);
        m_schedule->endPicker()->setMoment(end.value_or(now));
        if (!end)
            m_unreadEnd = m_item.endTime;
    } else if (m_item.rawTime) {
        // With no stored end, the end picker is preset from the start loaded just above, so the
        // start must be set first. If the start was unreadable, the preset is based on the current
        // time.
        m_schedule->endPicker()->setMoment(FormConversions::defaultEndTime(m_schedule->timePicker()->moment()));
    }
    // Setting a text equal to the field's current one emits no textChanged, so Save's state is
    // also refreshed directly.
    refreshSave();
}

bool ItemEditForm::canSave() const
{
    return !m_title->text().trimmed().isEmpty();
}

void ItemEditForm::refreshSave()
{
    m_save->setEnabled(canSave());
}

// Reads the widgets without changing anything, so it can be called at any time. The title goes out
// untrimmed although canSave() tests it trimmed: " Lunch " keeps both spaces. An empty optional
// means the item has no such value.
ItemEditForm::Values ItemEditForm::values() const
{
    const ScheduleFields& s = *m_schedule;
    Values v;
    v.title = m_title->text();
    if (s.hasDate())
        v.date = m_unreadDate ? *m_unreadDate : FormConversions::formatDate(s.datePicker()->moment());
    if (s.hasTime())
        v.time = m_unreadTime ? *m_unreadTime : FormConversions::formatTime(s.timePicker()->moment());

    // Used by both event branches below, so an unreadable stored end is kept the same way in each.
    const auto endValue = [&]() -> QString {
        return m_unreadEnd ? *m_unreadEnd : FormConversions::formatTime(s.endPicker()->moment());
    };
    // For an event stored as 14:00 to 15:00, switching the start off fails both event conditions,
    // since rawTime is still set in m_item, and endTime is left empty.
    if (!isEvent()) {
        // Todos and reminders show no end: whatever is stored stays.
        v.endTime = m_item.endTime;
    } else if (s.hasTime()) {
        if (s.hasEndTime())
            v.endTime = endValue();
    } else if (!m_item.rawTime && s.hasEndTime()) {
        // An event stored with an end but no start: the end row is hidden,
        // and the end the user cannot see stays. Turning a stored start off
        // takes the end with it.
        v.endTime = endValue();
    }

    // An empty selection stands for no recurrence, the counterpart of value_or(QString()) in
    // fill(), and becomes an empty optional. Without a picker the stored recurrence passes
    // through.
    if (m_recurrence) {
        if (!m_recurrence->selection().isEmpty())
            v.recurrence = m_recurrence->selection();
    } else {
        v.recurrence = m_item.recurrence;
    }
    return v;
}

// Tests the title again because this method is public and can be called without going through the
// disabled button.
void ItemEditForm::save()
{
    if (!canSave())
        return;
    const Values v = values();
    if (m_onSave)
        m_onSave(v.title, v.date, v.time, v.endTime, v.recurrence);
}

void ItemEditForm::cancel()
{
    if (m_onCancel)
        m_onCancel();
}

// Returning true consumes a plain Escape before the child sees it. With a modifier held, such as
// Shift, the key goes on to the child.
bool ItemEditForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The scheme can change without a call into this form, so each paint compares scheme and accent
// with what was last applied. Passing colours on only after a difference matters, because setters
// such as MomentPicker::setFocusColor() request a repaint themselves.
void ItemEditForm::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const QColor accent = accentColor();
    if (m_appliedScheme != int(scheme) || m_save->tint() != accent) {
        m_appliedScheme = int(scheme);
        m_save->setTint(accent);
        m_schedule->setAccent(accent);
        m_title->setFocusColor(accent);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its outline, so the rectangle is drawn in by a quarter pixel to leave
    // room for the stroke's outer part.
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(PaperTheme::cardBackground(scheme), opacity));
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
    QColor stroke = accent;
    // Replaces the accent's own alpha: at an inherited opacity of 0.5 the outline gets 0.2 * 0.5 =
    // 0.1.
    stroke.setAlphaF(0.2 * opacity);
    p.setPen(QPen(stroke, PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
}

} // namespace kestrin
