#include "app/views/rows/EditableRow.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/rows/OpenItemRow.h"

#include <QEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrin {

EditableRow::EditableRow(OpenItemRow* row, ItemEditForm::AccentColor accentColor, AppViewModel* model, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
    , m_accentColor(std::move(accentColor))
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    row->setParent(this);
    layout->addWidget(row);
    connect(row, &OpenItemRow::editRequested, this, &EditableRow::startEditing);
}

void EditableRow::startEditing()
{
    if (m_form)
        return;
    const QString id = m_row->item().id;
    QPointer<EditableRow> self(this);
    auto onSave = [self, id](const QString& title, const std::optional<QString>& date, const std::optional<QString>& time,
                             const std::optional<QString>& endTime, const std::optional<QString>& recurrence) {
        if (!self)
            return;
        QPointer<AppViewModel> model = self->m_model;
        self->stopEditing();
        if (!model)
            return;
        QTimer::singleShot(0, model.data(), [model, id, title, date, time, endTime, recurrence] {
            if (model)
                model->updateItem(id, title, date, time, endTime, recurrence);
        });
    };
    auto onCancel = [self] {
        if (self)
            self->stopEditing();
    };
    const int before = height();
    m_form = new ItemEditForm(m_row->item(), m_accentColor, onSave, onCancel, this);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_form);
    m_row->hide();
    m_form->show();
    // Tab walks the form where the row was, not after everything else.
    m_form->followInTabOrder(m_row);
    m_form->setFocus(Qt::OtherFocusReason);
    // A form opened near the bottom of a scrolling list would have its
    // fields and Save below the visible part: the list scrolls to show it
    // as it takes its size (and as it grows with its switches).
    m_form->installEventFilter(this);
    PaperTheme::animateHeightChange(this, before, editorSwapMs);
    emit editingChanged(true);
}

bool EditableRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_form && event->type() == QEvent::Resize) {
        // Once the list has taken the new height in.
        QTimer::singleShot(0, this, &EditableRow::revealForm);
    }
    return QWidget::eventFilter(watched, event);
}

void EditableRow::revealForm()
{
    if (!m_form)
        return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(m_form, 0, 0);
            return;
        }
    }
}

void EditableRow::stopEditing()
{
    if (!m_form)
        return;
    // Back to the row at once, as saving or cancelling a form is not eased.
    ItemEditForm* form = m_form;
    m_form = nullptr;
    // The form may be inside its own button's click: it goes once that ends.
    form->hide();
    form->deleteLater();
    m_row->show();
    m_row->setFocus(Qt::OtherFocusReason);
    emit editingChanged(false);
}

} // namespace kestrin
