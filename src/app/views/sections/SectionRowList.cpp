/*
 * Maps item ids to row widgets and reuses them between refreshes, so that a row keeps its state
 * while its item stays in the list. sync takes the new list, updates, builds or removes entries,
 * and returns them in list order; place then puts such a sequence into a layout. The factory given
 * at construction decides which row an item gets, and openItemRow builds the editable kinds. The
 * entries are QWidgets removed through deleteLater, so a row may be dropped while its own signal
 * is still being handled.
 */
#include "app/views/sections/SectionRowList.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/rows/DoneItemRow.h"
#include "app/views/rows/EditableRow.h"
#include "app/views/rows/EventRow.h"
#include "app/views/rows/ItemRow.h"
#include "app/views/rows/TodoRow.h"
#include "app/views/sections/OverlayRowEntry.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrin {

SectionRowList::SectionRowList(Factory factory)
    : m_factory(std::move(factory))
{
}

SectionRowList::~SectionRowList() = default;

// Finds the item a row shows by trying the known row classes; an editable row is asked for the row
// it wraps. The pointer refers to the row's own item, so it must not be used after setItem or the
// row's removal. Another widget class gives null, which sync treats as a row to replace.
const HLVItemDisplay* SectionRowList::itemOf(QWidget* content)
{
    if (auto* editable = qobject_cast<EditableRow*>(content))
        return &editable->row()->item();
    if (auto* open = qobject_cast<OpenItemRow*>(content))
        return &open->item();
    if (auto* done = qobject_cast<DoneItemRow*>(content))
        return &done->item();
    return nullptr;
}

void SectionRowList::setItem(QWidget* content, const HLVItemDisplay& item)
{
    if (auto* editable = qobject_cast<EditableRow*>(content))
        editable->row()->setItem(item);
    else if (auto* open = qobject_cast<OpenItemRow*>(content))
        open->setItem(item);
    else if (auto* done = qobject_cast<DoneItemRow*>(content))
        done->setItem(item);
}

void SectionRowList::setNowOf(QWidget* content, const QDateTime& now)
{
    if (auto* editable = qobject_cast<EditableRow*>(content))
        editable->row()->setNow(now);
    else if (auto* open = qobject_cast<OpenItemRow*>(content))
        open->setNow(now);
    else if (auto* done = qobject_cast<DoneItemRow*>(content))
        done->setNow(now);
}

void SectionRowList::remove(OverlayRowEntry* entry)
{
    // Hidden at once, because the entry remains a child of the section until the event loop
    // deletes it.
    entry->hide();
    entry->deleteLater();
}

// Matches the rows to the list by id. With rows for A and B and the list B, C, B, the row of B is
// taken over, C is built, the second B is skipped and A is removed; the result is B, C. The time
// given here reaches new rows only; kept ones get it through setNow.
QList<OverlayRowEntry*> SectionRowList::sync(const HLVItemDisplayList& items, const QDateTime& now, QWidget* parent)
{
    QList<OverlayRowEntry*> ordered;
    ordered.reserve(items.size());
    QHash<QString, OverlayRowEntry*> kept;
    kept.reserve(items.size());
    for (const HLVItemDisplay& item : items) {
        if (kept.contains(item.id))
            continue; // one row per item, even in a list that names it twice
        // Taking the entry out of the old hash leaves behind just those whose items are gone,
        // which the loop at the end removes.
        OverlayRowEntry* entry = m_entries.take(item.id);
        if (entry) {
            const HLVItemDisplay* shown = itemOf(entry->content());
            if (!shown || shown->type != item.type) {
                // Another kind of item under the same id needs another row.
                remove(entry);
                entry = nullptr;
            } else if (!(*shown == item)) {
                // An unchanged item never gets here, so its row isn't refreshed for nothing.
                setItem(entry->content(), item);
            }
        }
        if (!entry) {
            entry = new OverlayRowEntry(m_factory(item, now), parent);
            ++m_built;
        }
        kept.insert(item.id, entry);
        ordered.append(entry);
    }
    for (OverlayRowEntry* gone : std::as_const(m_entries))
        remove(gone);
    m_entries = std::move(kept);
    return ordered;
}

void SectionRowList::setNow(const QDateTime& now)
{
    for (OverlayRowEntry* entry : std::as_const(m_entries))
        setNowOf(entry->content(), now);
}

void SectionRowList::clear()
{
    for (OverlayRowEntry* entry : std::as_const(m_entries))
        remove(entry);
    m_entries.clear();
}

QWidget* SectionRowList::openItemRow(const HLVItemDisplay& item, const QDateTime& now, AppViewModel& model)
{
    OpenItemRow* row = nullptr;
    ItemEditForm::AccentColor accent;
    if (item.type == QLatin1String("todo")) {
        // The report is bound to this id. That holds for the row's whole life in the list, since
        // sync reuses an entry for the same id only.
        row = new TodoRow(item, now, TodoRow::modelCompletion(model, item.id));
        accent = &PaperTheme::todoAccent;
    } else if (item.type == QLatin1String("reminder")) {
        row = new ItemRow(item, now, &PaperTheme::reminderAccent);
        accent = &PaperTheme::reminderAccent;
    } else {
        row = new EventRow(item, now);
        accent = &PaperTheme::eventAccent;
    }
    QPointer<AppViewModel> target(&model);
    // The model reloads its lists inside deleteItem, which removes this very
    // row: the call waits until the click is over.
    QObject::connect(row, &OpenItemRow::deleteRequested, row, [target](const QString& id) {
        // The model is the timer's context, so the call is dropped if the model goes first; the
        // row isn't needed by then.
        QTimer::singleShot(0, target.data(), [target, id] {
            if (target)
                target->deleteItem(id);
        });
    });
    return new EditableRow(row, std::move(accent), &model);
}

void SectionRowList::place(QVBoxLayout* layout, const QList<QWidget*>& widgets)
{
    // An equal count and the same widget at each position mean there is nothing to do, which
    // spares the layout a rebuild.
    bool same = layout->count() == widgets.size();
    for (int i = 0; same && i < widgets.size(); ++i)
        same = layout->itemAt(i)->widget() == widgets[i];
    if (same)
        return;
    // This deletes the layout's items, not the widgets in them, which stay alive for the loop
    // below.
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
        // A child added to a parent that is already visible stays hidden until it is shown.
        widget->show();
    }
}

} // namespace kestrin
