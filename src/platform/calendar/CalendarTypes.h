#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>

#include <optional>

namespace kestrin {

// A collection: one folder of .ics files below the calendars root, with the
// optional "displayname" and "color" files that calendar tools read.
struct CalendarCollection {
    QString name;        // the folder's name
    QString path;        // absolute folder path
    QString displayName; // from "displayname", else the folder name
    QString color;       // from "color" ("#RRGGBB"), may be empty

    bool operator==(const CalendarCollection&) const = default;
};

// Which occurrences a save or removal covers.
enum class CalendarSpan { thisEvent, futureEvents };

enum class RecurrenceFrequency { daily, weekly, monthly };

// A repeat rule with no end. Days of the week use 1 = Sunday to 7 = Saturday.
struct CalendarRecurrenceRule {
    RecurrenceFrequency frequency = RecurrenceFrequency::daily;
    int interval = 1;
    QList<int> daysOfWeek;

    bool operator==(const CalendarRecurrenceRule&) const = default;
};

// An event to write. Start and end are written in the local zone with its
// VTIMEZONE.
struct CalendarEvent {
    QString title;
    // The id of the item it is written for, kept in the entry (see
    // kItemIdProperty); none for an entry that belongs to no item.
    QString itemId;
    QDateTime start;
    QDateTime end;
    std::optional<QString> notes;
    std::optional<CalendarRecurrenceRule> recurrence;
};

// A todo to write. A due time only counts with a due day; the day alone is
// written as a date, day and time as a floating date-time. A repeating todo
// repeats from its due day, or from `startDate` when it has none.
//
// Its alarm rings once at `alarm`, or with `alarmAtEachDue` at every due of a
// repeating todo (a trigger relative to DUE, which other calendar programs
// ring for each occurrence; a fixed moment they ring only once).
struct CalendarReminder {
    QString title;
    QString itemId; // as CalendarEvent::itemId
    std::optional<QDate> dueDate;
    std::optional<QTime> dueTime;
    std::optional<QDate> startDate;
    std::optional<QDateTime> alarm; // an absolute moment
    bool alarmAtEachDue = false;    // needs a due day; wins over `alarm`
    std::optional<CalendarRecurrenceRule> recurrence;
};

// What a lookup found in a collection: enough to act on the item again.
struct StoredEvent {
    QString identifier;
    QString title;
    QString filePath;
    bool recurring = false;

    bool operator==(const StoredEvent&) const = default;
};

struct StoredReminder {
    QString identifier;
    QString title;
    QString filePath;
    bool completed = false;
    std::optional<QDateTime> completionDate;

    bool operator==(const StoredReminder&) const = default;
};

// Every event and todo Kestrin writes carries the id of its item in this
// property, so that Kestrin recognises its own entries (a copy a crash left
// behind, an entry whose identifier never reached the item) without ever
// taking another program's entry for one of them.
inline constexpr char kItemIdProperty[] = "X-KESTRIN-ITEM-ID";

enum class CalendarEntryKind { event, reminder };

// An event or todo that carries kItemIdProperty: one of Kestrin's own.
struct OwnCalendarEntry {
    QString itemId;
    CalendarEntryKind kind = CalendarEntryKind::event;
    QString identifier; // as saveEvent or saveReminder returned it
    QString collection; // the collection's name
    QString filePath;   // where the entry is kept, as in StoredEvent
    bool recurring = false;
    bool completed = false; // todos only
    // When it was written and last changed (CREATED and LAST-MODIFIED, else
    // DTSTAMP); none when the entry does not say.
    std::optional<QDateTime> created;
    std::optional<QDateTime> lastModified;
    // What it says now, to be held against its item: the title, an event's
    // start and end (none when they cannot be read), a todo's due day and
    // time, and its repeat rule. A rule Kestrin does not write (an end, a
    // count, another rhythm) reads with interval 0.
    QString title;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    std::optional<QDate> dueDate;
    std::optional<QTime> dueTime;
    std::optional<CalendarRecurrenceRule> recurrence;

    StoredEvent storedEvent() const { return {identifier, QString(), filePath, recurring}; }
    StoredReminder storedReminder() const { return {identifier, QString(), filePath, completed, std::nullopt}; }

    bool operator==(const OwnCalendarEntry&) const = default;
};

// One look at every collection: what stored identifiers are checked against.
struct CalendarInventory {
    QList<OwnCalendarEntry> ownEntries;
    // The identifier of every event and todo present, whoever wrote it,
    // including entries that are there but cannot be read: an identifier
    // outside this set points at nothing.
    QSet<QString> identifiers;
};

} // namespace kestrin
