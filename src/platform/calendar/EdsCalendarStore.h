#pragma once

#include "platform/calendar/CalendarStore.h"

namespace kestrin {

// The calendar and task list that the desktop's own calendar, task and clock
// programs show: Evolution Data Server's built-in "Personal" calendar and
// task list, reached over the session bus. Events go into the calendar,
// todos and reminders into the task list, written as the folders write them.
//
// Every call is synchronous and may block for a bus round trip (the first
// one also for starting the service), so callers keep them off the interface
// thread; any thread will do. One connection is shared by every store of the
// process and made again after a failure, or when the service's registry or
// calendar factory has a new owner on the bus (it was restarted); a call that
// fails on a connection made earlier is tried once more on a new one.
//
// A todo's alarm is written with the action NONE: Kestrin rings the reminder
// itself (with Snooze and Mark Done), so the desktop's alarm notifier, which
// shows only alarms that display, sound, mail or run something, keeps quiet.
class EdsCalendarStore : public CalendarStore {
public:
    // Whether the session bus runs or can start the service's source
    // registry. Asks the bus only, so it is quick and starts nothing.
    static bool isOffered();

    EdsCalendarStore();
    ~EdsCalendarStore() override;

    // "Evolution Data Server: " and the built-in calendar's name.
    QString description() const override;

    // The built-in calendar and task list. They always exist once the
    // registry answers; the create calls only return them.
    QList<CalendarCollection> collections() const override;
    std::optional<CalendarCollection> defaultCalendarForNewEvents() const override;
    std::optional<CalendarCollection> defaultCalendarForNewReminders() const override;
    CalendarCollection createDefaultEventCollection() const override;
    CalendarCollection createDefaultReminderCollection() const override;

    QString saveEvent(const CalendarEvent& event, const CalendarCollection& collection,
                      CalendarSpan span) const override;
    std::optional<StoredEvent> event(const QString& identifier) const override;
    void removeEvent(const StoredEvent& event, CalendarSpan span) const override;

    QString saveReminder(const CalendarReminder& reminder, const CalendarCollection& collection) const override;
    QList<StoredReminder> reminders() const override;
    std::optional<StoredReminder> reminder(const QString& identifier) const override;
    void completeReminder(const StoredReminder& reminder, const QDateTime& completedAt) const override;
    void removeReminder(const StoredReminder& reminder) const override;

    // Kestrin's own entries in the built-in calendar and task list, and the
    // identifier of every entry there.
    CalendarInventory inventory() const override;
    // The service keeps its own files: there are none of Kestrin's to clear.
    int removeStaleTemporaries(const QDateTime& olderThan) const override;

    // Drops the shared connection, so that the next call connects afresh
    // (for a process whose session bus changed).
    static void disconnect();
};

} // namespace kestrin
