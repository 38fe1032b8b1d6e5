#pragma once

#include "foundation/KestrinError.h"
#include "platform/calendar/CalendarTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrin {

// A write, read or removal in the calendar folders failed. The description
// names the file and the system's reason.
class CalendarStoreError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// The user's calendars and reminders: a root folder holding one folder per
// collection, each holding one iCalendar file per event (VEVENT) or todo
// (VTODO), named after the item's UID. This is the layout that desktop
// calendar and todo programs and CalDAV sync tools read and write, so what
// Kestrin writes shows up there unchanged and can be edited there.
//
// The store keeps no state besides its root: every call looks at the folders
// afresh, so several stores on one root see each other's work, and calls may
// come from any thread.
//
// Files are replaced atomically. A file that cannot be read or parsed, or is
// no regular file at all (a FIFO, a device), is skipped by every scan and
// never deleted or rewritten; one that parses with unreadable lines, nests
// components deeper than Kestrin reads, or is too large or has lines too
// long to parse quickly (see CalendarFileReading.h), is found, but a change
// to it fails and leaves it as it is. Passes over the folders give up
// between files once Kestrin quits, with CalendarStoreError.
//
// Other programs write a repeating item as its master and, for each
// occurrence they moved or changed, a copy with the same UID and a
// RECURRENCE-ID. The item is the master; removing it or one occurrence takes
// the matching copies with it, and every other component of the file stays.
class CalendarStore {
public:
    // <data>/Kestrin/Calendars.
    static QString defaultRoot();
    // Folder names of the collections created when access is granted.
    static inline const QString defaultEventCollectionName = QStringLiteral("calendar");
    static inline const QString defaultReminderCollectionName = QStringLiteral("reminders");

    explicit CalendarStore(QString root = defaultRoot());
    virtual ~CalendarStore();

    QString root() const { return m_root; }
    // How the settings name this store to the user: the root folder.
    virtual QString description() const;

    // Identifiers become file names, so only UUID characters (hex digits and
    // '-') are accepted; anything else is never looked up or written.
    static bool isValidIdentifier(const QString& identifier);

    // Every collection folder below the root, by folder name.
    virtual QList<CalendarCollection> collections() const;
    // The default collections, when their folders exist.
    virtual std::optional<CalendarCollection> defaultCalendarForNewEvents() const;
    virtual std::optional<CalendarCollection> defaultCalendarForNewReminders() const;
    // Creates the default collection (with its "displayname" and "color")
    // when it is missing and returns it; throws CalendarStoreError on failure.
    virtual CalendarCollection createDefaultEventCollection() const;
    virtual CalendarCollection createDefaultReminderCollection() const;

    // Writes a new event into the collection and returns its identifier.
    virtual QString saveEvent(const CalendarEvent& event, const CalendarCollection& collection,
                              CalendarSpan span) const;
    // The event with that identifier in any collection, or none.
    virtual std::optional<StoredEvent> event(const QString& identifier) const;
    // thisEvent removes one occurrence: for a repeating event the first
    // occurrence still standing is excluded (EXDATE, in DTSTART's form), a
    // single event is deleted; when its occurrences cannot be worked out
    // (or not quickly: a repeat rule whose parts rarely or never meet) the
    // file stays and CalendarStoreError says so. futureEvents deletes the
    // event with all its occurrences.
    virtual void removeEvent(const StoredEvent& event, CalendarSpan span) const;

    // Writes a new todo into the collection and returns its identifier.
    virtual QString saveReminder(const CalendarReminder& reminder, const CalendarCollection& collection) const;
    // Every todo of every collection, completed ones included, in collection
    // and then file-name order.
    virtual QList<StoredReminder> reminders() const;
    // The todo with that identifier, completed or not, or none.
    virtual std::optional<StoredReminder> reminder(const QString& identifier) const;
    virtual void completeReminder(const StoredReminder& reminder, const QDateTime& completedAt) const;
    virtual void removeReminder(const StoredReminder& reminder) const;

    // Every collection looked at once (see CalendarInventory). Throws
    // CalendarStoreError when the collections cannot be listed at all, so
    // that nothing is taken for missing that could not be looked at.
    virtual CalendarInventory inventory() const;
    // Removes the temporary files that writes cut short by a crash left in
    // the collections, when they were last changed before `olderThan` (a
    // write under way now is never disturbed); returns how many went.
    // Nothing else is ever removed.
    virtual int removeStaleTemporaries(const QDateTime& olderThan) const;

private:
    CalendarCollection collectionAt(const QString& name) const;
    CalendarCollection createCollection(const QString& name, const QString& displayName, const QString& color) const;

    QString m_root;
};

} // namespace kestrin
