#pragma once

#include "core/models/HLVItem.h"
#include "platform/calendar/CalendarStore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

namespace kestrin {

// What it takes to bring the calendars back in line with the stored items
// after a run that ended between two of its writes (a crash, a kill, a lost
// disk write). Kestrin finds its own entries by the item id they carry
// (kItemIdProperty), so nothing another program wrote is ever changed.
//
// Only what a cut-short change can leave is repaired, in the direction that
// finishes the change:
// - an active item whose identifier names no entry any more is written again;
// - an active item with its own entry but no (or a stale) identifier is
//   linked to that entry rather than given a second one;
// - of several own entries of one active item the newest of those that say
//   what the item says stays, else the newest (an edit writes the new entry
//   before it removes the old one, and two writes may share a second);
// - an entry that no longer says what its item says, and was not changed
//   after the item was (which would be the user's doing in another
//   program), is written again;
// - a completed item's own entry that it does not point at is linked, and
//   its todo, when still open and not changed after the item was completed,
//   is completed.
struct CalendarRepairPlan {
    struct Link {
        QString itemId;
        CalendarEntryKind kind = CalendarEntryKind::event;
        QString identifier; // the entry to store, or for `dangling` the one lost
        QString replaced;   // the identifier the item held when the plan was made

        bool operator==(const Link&) const = default;
    };
    struct Completion {
        OwnCalendarEntry entry;
        QDateTime completedAt;

        bool operator==(const Completion&) const = default;
    };

    QList<Link> links;
    QList<Link> dangling;
    // Entries of an item beside the one it keeps. One the item pointed at
    // without carrying the mark (written before entries were marked) has no
    // file path; it is looked up by its identifier.
    QList<OwnCalendarEntry> surplus;
    QList<Completion> completions;
    // Entries, linked once `links` is applied, that are to be written again
    // from their items (`identifier` and `replaced` both name the entry).
    QList<Link> stale;

    bool isEmpty() const
    {
        return links.isEmpty() && dangling.isEmpty() && surplus.isEmpty() && completions.isEmpty() && stale.isEmpty();
    }
};

// Plans the repair from every stored item and one look at the calendars.
// `events` and `reminders` say which kind may be touched (access granted and
// a collection to write to); the other kind is left as it is.
CalendarRepairPlan planCalendarRepair(const std::vector<HLVItem>& items, const CalendarInventory& inventory,
                                      bool events, bool reminders);

// Carries out the calendar side of the plan: removes the surplus entries and
// completes the open todos. Returns the failures' descriptions; each entry is
// tried whatever became of the others. Any thread.
QStringList applyCalendarRepair(const CalendarStore& store, const CalendarRepairPlan& plan);

} // namespace kestrin
