#pragma once

#include "app/model/HLVItemDisplay.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QVBoxLayout;
class QWidget;

namespace kestrin {

using HLVItemDisplayList = QList<HLVItemDisplay>;

class AppViewModel;
class OverlayRowEntry;

// The rows of one overlay list, kept by item id across reloads: a reload
// updates the rows whose item is still listed (and only when it changed),
// makes rows for new items and removes the rest, so a row keeps its hover,
// edit form and completion look while its item stays, and a reload costs
// only the rows that changed.
class SectionRowList {
public:
    // Makes the content of a row for an item (the entry wraps it).
    using Factory = std::function<QWidget*(const HLVItemDisplay& item, const QDateTime& now)>;

    explicit SectionRowList(Factory factory);
    ~SectionRowList();
    SectionRowList(const SectionRowList&) = delete;
    SectionRowList& operator=(const SectionRowList&) = delete;

    // The rows for `items`, in their order; rows no longer listed are hidden
    // and deleted once control returns to the event loop (a row may be
    // inside its own signal). New rows are parented to `parent`.
    QList<OverlayRowEntry*> sync(const HLVItemDisplayList& items, const QDateTime& now, QWidget* parent);
    // Hands `now` to every row.
    void setNow(const QDateTime& now);
    // Removes every row.
    void clear();

    OverlayRowEntry* entry(const QString& id) const { return m_entries.value(id); }
    int size() const { return int(m_entries.size()); }
    // Rows made so far (tests and benchmarks tell a rebuild from an update).
    int rowsBuilt() const { return m_built; }

    // Row content for an open item of today or the upcoming lists: the row
    // of its type in an EditableRow, delete and complete bound to the model.
    static QWidget* openItemRow(const HLVItemDisplay& item, const QDateTime& now, AppViewModel& model);

    // Puts exactly `widgets` into `layout` in this order; leaves the layout
    // untouched when it already holds them so.
    static void place(QVBoxLayout* layout, const QList<QWidget*>& widgets);

private:
    static void setItem(QWidget* content, const HLVItemDisplay& item);
    static void setNowOf(QWidget* content, const QDateTime& now);
    static const HLVItemDisplay* itemOf(QWidget* content);
    void remove(OverlayRowEntry* entry);

    Factory m_factory;
    QHash<QString, OverlayRowEntry*> m_entries;
    int m_built = 0;
};

} // namespace kestrin
