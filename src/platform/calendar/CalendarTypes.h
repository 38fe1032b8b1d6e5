#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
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
    QString itemId; // written as X-KESTRIN-ITEM-ID when not empty
    QString title;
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
    QString itemId; // written as X-KESTRIN-ITEM-ID when not empty
    QString title;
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

} // namespace kestrin
