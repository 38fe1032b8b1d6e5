#include "app/views/forms/ItemFormFrame.h"

#include "app/views/forms/FormButton.h"
#include "app/views/forms/FormSwitch.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/forms/RecurrencePicker.h"
#include "app/views/forms/ScheduleFields.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

ItemFormFrame::ItemFormFrame(const QString& accessibleName, const QString& confirmText, std::function<void()> onCancel,
                             QWidget* parent)
    : QWidget(parent)
    , m_onCancel(std::move(onCancel))
    , m_title(new FormTextField(QStringLiteral("Title"), this))
    , m_schedule(new ScheduleFields(this))
    , m_cancel(new FormButton(QStringLiteral("Cancel"), FormButton::Style::Bordered, this))
    , m_confirm(new FormButton(confirmText, FormButton::Style::Prominent, this))
{
    setAccessibleName(accessibleName);
    connect(m_cancel, &QAbstractButton::clicked, this, &ItemFormFrame::cancel);
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        // What goes is what the pickers show: a value they had to change
        // is shown first, and the next click hands it over.
        if (hasTitle() && m_schedule->settle())
            confirm();
    });
    connect(m_title, &QLineEdit::textChanged, this, &ItemFormFrame::refreshConfirm);
    refreshConfirm();
}

void ItemFormFrame::assemble(int spacing, QLayout* top, bool withRecurrence, const QList<QWidget*>& leading)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    if (top)
        column->addLayout(top);
    column->addWidget(m_title);
    column->addWidget(m_schedule);
    if (withRecurrence) {
        m_recurrence = new RecurrencePicker(this);
        column->addWidget(m_recurrence, 0, Qt::AlignLeft);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    m_first = leading.isEmpty() ? static_cast<QWidget*>(m_title) : leading.first();
    QWidget* previous = nullptr;
    for (QWidget* w : leading) {
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
    if (previous)
        setTabOrder(previous, m_title);
    setTabOrder(m_title, m_schedule->dateSwitch());
    QWidget* last = m_schedule->endPicker();
    if (m_recurrence) {
        setTabOrder(last, m_recurrence);
        last = m_recurrence;
    }
    setTabOrder(last, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    // The recurrence menu is a window of its own and keeps Escape for
    // closing itself.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (!child->isWindow())
            child->installEventFilter(this);
    }
}

bool ItemFormFrame::hasTitle() const
{
    return !m_title->text().trimmed().isEmpty();
}

void ItemFormFrame::refreshConfirm()
{
    m_confirm->setEnabled(hasTitle());
}

void ItemFormFrame::cancel()
{
    if (m_onCancel)
        m_onCancel();
}

void ItemFormFrame::load(const Stored& stored)
{
    m_title->setText(stored.title);
    // A long title shows from its start.
    m_title->setCursorPosition(0);
    m_schedule->load({stored.date, stored.time, stored.endTime});
    m_storedRecurrence = stored.recurrence;
    if (m_recurrence)
        m_recurrence->setSelection(stored.recurrence.value_or(QString()));
    refreshConfirm();
}

ItemFormFrame::Values ItemFormFrame::editedValues() const
{
    const ScheduleFields::Texts schedule = m_schedule->edited();
    Values v{m_title->text(), schedule.date, schedule.time, schedule.endTime, std::nullopt};
    if (m_recurrence) {
        if (!m_recurrence->selection().isEmpty())
            v.recurrence = m_recurrence->selection();
    } else if (m_storedRecurrence && !m_storedRecurrence->isEmpty()) {
        v.recurrence = m_storedRecurrence;
    }
    return v;
}

void ItemFormFrame::applyAccent(const QColor& accent)
{
    m_appliedAccent = accent;
    m_confirm->setTint(accent);
    m_schedule->setAccent(accent);
    m_title->setFocusColor(accent);
}

void ItemFormFrame::followAccent(const QColor& accent)
{
    if (m_appliedAccent != accent)
        applyAccent(accent);
}

void ItemFormFrame::paintCard(const QColor& accent, qreal borderAlpha)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(PaperTheme::cardBackground(scheme), opacity));
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
    QColor stroke = accent;
    stroke.setAlphaF(float(borderAlpha * opacity));
    p.setPen(QPen(stroke, PaperTheme::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
}

void ItemFormFrame::keyPressEvent(QKeyEvent* event)
{
    // Return in a field that leaves it alone does what the enabled button
    // would. Every key comes to a stop here: what is typed in the form never
    // reaches the window's own buttons or shortcuts.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_confirm->isEnabled())
        m_confirm->click();
    event->accept();
}

void ItemFormFrame::followInTabOrder(QWidget* before)
{
    QWidget* previous = before;
    for (QWidget* w = before->nextInFocusChain(); w != before && before->isAncestorOf(w); w = w->nextInFocusChain())
        previous = w;
    // A control that stands in for another (a picker's inner field) moves
    // with the control it stands in for.
    // The form's own order, from its first control round the window's.
    QList<QWidget*> own;
    QWidget* w = m_first;
    do {
        if (isAncestorOf(w) && !w->isWindow() && !w->focusProxy())
            own << w;
        w = w->nextInFocusChain();
    } while (w != m_first);
    // Qt moves only widgets that take focus, and a disabled button takes
    // none: every one of them takes it for the move, so that none is left
    // behind at the end of the window's order.
    QList<QPair<QWidget*, Qt::FocusPolicy>> policies;
    for (QWidget* w : QList<QWidget*>{previous} + own) {
        policies.append({w, w->focusPolicy()});
        if (w->focusPolicy() == Qt::NoFocus)
            w->setFocusPolicy(Qt::TabFocus);
    }
    for (QWidget* w : own) {
        setTabOrder(previous, w);
        previous = w;
    }
    for (const auto& [w, policy] : policies)
        w->setFocusPolicy(policy);
}

bool ItemFormFrame::eventFilter(QObject* watched, QEvent* event)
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

} // namespace kestrin
