/*
 * Compares the stored items with the entries found in the calendars, works out what to change and
 * carries part of it out. planCalendarRepair only reads: it groups the inventory's own entries by
 * item id and kind, then walks the items once and files each discrepancy in one of the plan's
 * lists. applyCalendarRepair takes surplus and completions from that plan and changes the store;
 * links, dangling and stale are left to its caller. One item may appear in several lists, for
 * example with a surplus entry and a new link.
 */
#include "core/calendarsync/CalendarRepair.h"

#include "core/calendarsync/CalendarSyncManager.h"

#include <QHash>

#include <algorithm>

namespace kestrin {
namespace {

// Groups by kind as well as item id, so an event is never taken for a duplicate of a reminder that
// carries the same id.
struct EntryKey {
    QString itemId;
    CalendarEntryKind kind;
    bool operator==(const EntryKey&) const = default;
};

// Mixes the same two fields that operator== compares, as QHash needs equal keys to hash alike.
size_t qHash(const EntryKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.itemId, int(key.kind));
}

std::optional<CalendarEntryKind> kindOf(const HLVItem& item)
{
    switch (item.type) {
    case HLVItem::ItemType::event: return CalendarEntryKind::event;
    case HLVItem::ItemType::todo:
    case HLVItem::ItemType::reminder: return CalendarEntryKind::reminder;
    case HLVItem::ItemType::cancel: return std::nullopt;
    }
    return std::nullopt;
}

// Returns a reference into `item`, so the item must outlive the result.
const std::optional<QString>& identifierOf(const HLVItem& item, CalendarEntryKind kind)
{
    return kind == CalendarEntryKind::event ? item.ekEventIdentifier : item.ekReminderIdentifier;
}

// Oldest first; an entry that does not say when it was written counts as
// the oldest, and ties keep the entry the item points at last.
void sortByAge(QList<OwnCalendarEntry>& entries, const std::optional<QString>& linked)
{
    // With A linked, entries A and B both created at 10:00 and C undated sort as C, B, A, so
    // constLast() picks A.
    std::stable_sort(entries.begin(), entries.end(), [&linked](const OwnCalendarEntry& a, const OwnCalendarEntry& b) {
        const QDateTime ta = a.created.value_or(QDateTime());
        const QDateTime tb = b.created.value_or(QDateTime());
        if (ta != tb)
            return !ta.isValid() || (tb.isValid() && ta < tb);
        const bool aLinked = linked && a.identifier == *linked;
        const bool bLinked = linked && b.identifier == *linked;
        if (aLinked != bLinked)
            return bLinked;
        return a.identifier < b.identifier;
    });
}

} // namespace

CalendarRepairPlan planCalendarRepair(const std::vector<HLVItem>& items, const CalendarInventory& inventory,
                                      bool events, bool reminders)
{
    QHash<EntryKey, QList<OwnCalendarEntry>> own;
    for (const OwnCalendarEntry& entry : inventory.ownEntries)
        own[EntryKey{entry.itemId, entry.kind}].append(entry);

    CalendarRepairPlan plan;
    for (const HLVItem& item : items) {
        const std::optional<CalendarEntryKind> kind = kindOf(item);
        // Cancel items have no calendar kind, and a kind that may not be touched is skipped before
        // anything is planned for it.
        if (!kind || (*kind == CalendarEntryKind::event ? !events : !reminders))
            continue;
        const std::optional<QString>& linked = identifierOf(item, *kind);
        // A copy, empty when the item has no own entry; it is cut down below without changing
        // `own`.
        QList<OwnCalendarEntry> entries = own.value(EntryKey{item.id, *kind});
        const QString replaced = linked.value_or(QString());

        if (item.status == HLVItem::ItemStatus::completed) {
            // An entry whose identifier never reached the item (the reply
            // was lost) is the item's all the same: linked, a later delete
            // of the item removes it.
            const bool linkedStands = linked && inventory.identifiers.contains(*linked);
            if (!entries.isEmpty() && !linkedStands) {
                QList<OwnCalendarEntry> byAge = entries;
                sortByAge(byAge, linked);
                plan.links.append({item.id, *kind, byAge.constLast().identifier, replaced});
            }
            if (*kind != CalendarEntryKind::reminder || !item.completedAt)
                continue;
            for (const OwnCalendarEntry& entry : entries)
                if (!entry.completed && (!entry.lastModified || *entry.lastModified <= *item.completedAt))
                    plan.completions.append({entry, *item.completedAt});
            continue;
        }
        if (item.status != HLVItem::ItemStatus::active)
            continue;

        if (entries.isEmpty()) {
            // An identifier the inventory still knows is left alone although its entry is not
            // among the item's own; an item with no identifier gets nothing planned here either.
            if (linked && !inventory.identifiers.contains(*linked))
                plan.dangling.append({item.id, *kind, *linked, replaced});
            continue;
        }
        // The entry to keep is one that says what the item says, when there
        // is one: creation times come in whole seconds and tie.
        QList<OwnCalendarEntry> matching;
        for (const OwnCalendarEntry& entry : entries)
            if (CalendarSyncManager::entryMatches(item, entry))
                matching.append(entry);
        QList<OwnCalendarEntry> pool = matching.isEmpty() ? entries : matching;
        sortByAge(pool, linked);
        const OwnCalendarEntry keep = pool.constLast();
        // Everything but the kept entry becomes surplus, including others that match the item just
        // as well.
        entries.removeIf([&keep](const OwnCalendarEntry& e) { return e.identifier == keep.identifier; });
        plan.surplus.append(entries);
        // Only when nothing matched can the kept entry need rewriting; a change time later than
        // the item's updatedAt spares it.
        if (matching.isEmpty() && (!keep.lastModified || *keep.lastModified <= item.updatedAt))
            plan.stale.append({item.id, *kind, keep.identifier, keep.identifier});
        if (linked && *linked == keep.identifier)
            continue;
        plan.links.append({item.id, *kind, keep.identifier, replaced});
        // The entry the item pointed at was written for it, marked or not.
        const bool linkedIsOwn = std::any_of(entries.cbegin(), entries.cend(),
                                             [&linked](const OwnCalendarEntry& e) { return e.identifier == *linked; });
        if (linked && !linkedIsOwn && inventory.identifiers.contains(*linked)) {
            OwnCalendarEntry unmarked;
            unmarked.itemId = item.id;
            unmarked.kind = *kind;
            unmarked.identifier = *linked;
            unmarked.recurring = item.recurrence.has_value();
            plan.surplus.append(unmarked);
        }
    }
    return plan;
}

QStringList applyCalendarRepair(const CalendarStore& store, const CalendarRepairPlan& plan)
{
    QStringList failures;
    // Turns an exception from one step into a line of the result, so the next steps still run.
    auto attempt = [&failures](auto&& step) {
        try {
            step();
        } catch (const KestrinError& error) {
            failures << error.description();
        } catch (const std::exception& error) {
            failures << QString::fromUtf8(error.what());
        }
    };
    for (const OwnCalendarEntry& entry : plan.surplus) {
        attempt([&] {
            if (entry.kind == CalendarEntryKind::event) {
                // An entry without a file path is looked up in the store first; if it is not found
                // there, nothing is removed and no failure is noted.
                std::optional<StoredEvent> stored = entry.filePath.isEmpty() ? store.event(entry.identifier)
                                                                             : std::optional(entry.storedEvent());
                if (stored)
                    store.removeEvent(*stored, CalendarSpan::futureEvents);
                return;
            }
            if (!entry.filePath.isEmpty()) {
                store.removeReminder(entry.storedReminder());
                return;
            }
            for (const StoredReminder& r : store.reminders())
                if (r.identifier == entry.identifier)
                    store.removeReminder(r);
        });
    }
    for (const CalendarRepairPlan::Completion& c : plan.completions)
        attempt([&] { store.completeReminder(c.entry.storedReminder(), c.completedAt); });
    return failures;
}

} // namespace kestrin
