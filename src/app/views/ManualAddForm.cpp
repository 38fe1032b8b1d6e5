/*
 * Collects a new item whose type can change while the card is open. setItemType() first lets
 * refreshType() adjust the chips and fields, then moves the accent to the new colour through
 * applyAccent(), which records the colour drawn and hands it to the children. The constructor
 * calls these refresh steps itself, because the starting type is set without setItemType().
 * values() reads the widgets on demand, and add() passes the result to the owner's handler.
 */
#include "app/views/ManualAddForm.h"

#include "app/views/FormButton.h"
#include "app/views/FormConversions.h"
#include "app/views/FormSwitch.h"
#include "app/views/FormTextField.h"
#include "app/views/MomentPicker.h"
#include "app/views/RecurrencePicker.h"
#include "app/views/ScheduleFields.h"
#include "app/views/TypeChip.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestrin {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. The type words are also compared literally in isEvent(), accentColor() and
// refreshType(), and add() hands them to the owner, so a changed word must be changed there too.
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
    : QWidget(parent)
    , m_onAdd(std::move(onAdd))
    , m_onCancel(std::move(onCancel))
    , m_title(new FormTextField(QStringLiteral("Title"), this))
    , m_schedule(new ScheduleFields(this))
    , m_recurrence(new RecurrencePicker(this))
    , m_cancel(new FormButton(QStringLiteral("Cancel"), FormButton::Style::Bordered, this))
    , m_add(new FormButton(QStringLiteral("Add"), FormButton::Style::Prominent, this))
    , m_accentFade(new QVariantAnimation(this))
{
    setAccessibleName(QStringLiteral("Add item"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    for (const auto& [word, label] : types()) {
        auto* chip = new TypeChip(word, label, this);
        // The init-capture gives each lambda its own copy of the word, which it needs because
        // clicks arrive long after the loop variable is gone.
        connect(chip, &QAbstractButton::clicked, this, [this, word = word] { setItemType(word); });
        chipRow->addWidget(chip);
        m_chips << chip;
    }
    chipRow->addStretch(1);
    column->addLayout(chipRow);
    column->addWidget(m_title);
    column->addWidget(m_schedule);
    column->addWidget(m_recurrence, 0, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_add);
    column->addLayout(buttons);

    // An event today, no time yet; the end one hour after the start when
    // the user turns the time on.
    m_schedule->dateSwitch()->setOn(true);
    m_schedule->timeSwitch()->setOn(false);
    m_schedule->endSwitch()->setOn(false);
    // Derived from the start picker's present moment, so an end is ready before the user turns the
    // time on.
    m_schedule->endPicker()->setMoment(FormConversions::defaultEndTime(m_schedule->timePicker()->moment()));
    m_recurrence->setSelection(QString());

    m_accentFade->setEasingCurve(QEasingCurve::InOutQuad);
    // QVariantAnimation can interpolate QColor values directly. Each step goes through
    // applyAccent(), which keeps the children and the card on the same intermediate colour.
    connect(m_accentFade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyAccent(value.value<QColor>()); });

    connect(m_cancel, &QAbstractButton::clicked, this, &ManualAddForm::cancel);
    connect(m_add, &QAbstractButton::clicked, this, &ManualAddForm::add);
    connect(m_title, &QLineEdit::textChanged, this, &ManualAddForm::refreshAdd);

    // Links the chips in display order. After the loop, previous is the last chip and leads on to
    // the title, which relies on types() not being empty.
    QWidget* previous = nullptr;
    for (TypeChip* chip : m_chips) {
        if (previous)
            setTabOrder(previous, chip);
        previous = chip;
    }
    setTabOrder(previous, m_title);
    setTabOrder(m_title, m_schedule->dateSwitch());
    setTabOrder(m_schedule->endPicker(), m_recurrence);
    setTabOrder(m_recurrence, m_cancel);
    setTabOrder(m_cancel, m_add);
    for (QWidget* child : findChildren<QWidget*>()) {
        // Children that are windows of their own keep their Escape key; the others pass their
        // events through eventFilter() first.
        if (!child->isWindow())
            child->installEventFilter(this);
    }

    // Brings chips, fields, colours and the Add button in line with the initial type and the empty
    // title. The first accent is applied directly, without a fade.
    refreshType();
    applyAccent(accentColor());
    refreshAdd();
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
    return PaperTheme::reminderAccent(scheme);
}

// The word is not checked against types(). One that matches no chip leaves all chips unselected,
// disallows an end and hides the recurrence picker. Choosing the current type again changes
// nothing and does not restart a fade.
void ManualAddForm::setItemType(const QString& typeWord)
{
    if (m_itemType == typeWord)
        return;
    m_itemType = typeWord;
    refreshType();
    // The state is there at once; only the colours ease across.
    m_accentFade->stop();
    m_accentFade->setDuration(PaperTheme::animationDuration(150));
    // A duration of 0 means no fade, so the final colour is applied at once. The duration is asked
    // for on each switch, so a changed result takes effect at the next one.
    if (m_accentFade->duration() == 0) {
        applyAccent(accentColor());
        return;
    }
    m_accentFade->setStartValue(m_drawnAccent);
    m_accentFade->setEndValue(accentColor());
    m_accentFade->start();
}

void ManualAddForm::refreshType()
{
    for (TypeChip* chip : m_chips)
        chip->setSelected(chip->typeWord() == m_itemType);
    m_schedule->setEndAllowed(isEvent());
    m_recurrence->setVisible(isEvent() || m_itemType == QLatin1String("reminder"));
}

// Both the fade's steps and the direct calls end here, so m_drawnAccent matches what the children
// were given. The next fade starts from it and paintEvent() compares against it.
void ManualAddForm::applyAccent(const QColor& color)
{
    m_drawnAccent = color;
    for (TypeChip* chip : m_chips)
        chip->setAccent(color);
    m_add->setTint(color);
    m_schedule->setAccent(color);
    m_title->setFocusColor(color);
    update();
}

bool ManualAddForm::canAdd() const
{
    return !m_title->text().trimmed().isEmpty();
}

void ManualAddForm::refreshAdd()
{
    m_add->setEnabled(canAdd());
}

// A date or time whose switch is off stays an empty optional, although its picker still holds a
// moment. The title is handed over as typed, including outer blanks.
ManualAddForm::Values ManualAddForm::values() const
{
    const ScheduleFields& s = *m_schedule;
    Values v;
    v.type = m_itemType;
    v.title = m_title->text();
    if (s.hasDate())
        v.date = FormConversions::formatDate(s.datePicker()->moment());
    if (s.hasTime())
        v.time = FormConversions::formatTime(s.timePicker()->moment());
    // There is no stored end to preserve here, so endInUse() alone decides, unlike the branches in
    // ItemEditForm::values().
    if (s.endInUse())
        v.endTime = FormConversions::formatTime(s.endPicker()->moment());
    if (!m_recurrence->selection().isEmpty())
        v.recurrence = m_recurrence->selection();
    return v;
}

// Checks the title itself, since a direct call bypasses the button's disabled state. The fields
// are not cleared afterwards, so calling it again would hand the same values over again.
void ManualAddForm::add()
{
    if (!canAdd())
        return;
    const Values v = values();
    if (m_onAdd)
        m_onAdd(v.type, v.title, v.date, v.time, v.endTime, v.recurrence);
}

void ManualAddForm::cancel()
{
    if (m_onCancel)
        m_onCancel();
}

// Takes a key press only when it is Escape without modifiers, and stops it there; other events
// continue to the child unchanged.
bool ManualAddForm::eventFilter(QObject* watched, QEvent* event)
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

// During a fade the drawn colour is expected to differ from the target, so the catch-up waits
// until the fade has stopped. applyAccent() requests one more repaint, but by then the two colours
// match, so painting does not loop.
void ManualAddForm::paintEvent(QPaintEvent*)
{
    // A scheme change between fades: the colours follow it at once.
    if (m_accentFade->state() != QAbstractAnimation::Running && m_drawnAccent != accentColor())
        applyAccent(accentColor());
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(PaperTheme::cardBackground(scheme), opacity));
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
    // Uses the drawn colour, not accentColor(), so the outline eases along with the chips and
    // buttons. At an inherited opacity of 0.5 its alpha is 0.3 * 0.5 = 0.15.
    QColor stroke = m_drawnAccent;
    stroke.setAlphaF(0.3 * opacity);
    p.setPen(QPen(stroke, PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
}

} // namespace kestrin
