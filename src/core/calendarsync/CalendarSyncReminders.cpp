#include "core/calendarsync/CalendarSyncManager.h"

#include "core/calendarsync/CalendarSyncError.h"
#include "core/calendarsync/LocalTime.h"

namespace kestrin {

std::optional<QString> CalendarSyncManager::syncReminder(const HLVItem& item)
{
    if (!hasReminderAccess())
        return std::nullopt;
    std::optional<CalendarCollection> list = currentStore()->defaultCalendarForNewReminders();
    if (!list) {
        refreshStore();
        list = currentStore()->defaultCalendarForNewReminders();
        if (!list)
            throw CalendarSyncError::noReminderListAvailable();
    }
    const QString identifier = syncReminderWith(item, *list);
    if (identifier.isEmpty())
        throw CalendarStoreError(QStringLiteral("The reminders list gave no identifier for the saved reminder."));
    return identifierFor(identifier);
}

QString CalendarSyncManager::syncReminderWith(const HLVItem& item, const CalendarCollection& calendar)
{
    return currentStore()->saveReminder(makeReminder(item), calendar);
}

CalendarReminder CalendarSyncManager::makeReminder(const HLVItem& item)
{
    CalendarReminder reminder;
    reminder.title = item.title;
    reminder.itemId = item.id;

    // Only a real calendar day and a real time of day are written: a month 13
    // or a 25:70 would otherwise be rolled into some other day by readers.
    std::optional<QDate> day;
    if (item.date) {
        const DateComponents c = dateComponents(*item.date);
        if (c.year && c.month && c.day)
            day = localtime::validDate(*c.year, *c.month, *c.day);
    }
    if (day) {
        reminder.dueDate = day;
        if (item.time) {
            const TimeComponents t = timeComponents(*item.time);
            // A time the clocks skip that day is written as the time it
            // reads as, for the due to name a time that exists.
            if (t.hour && t.minute)
                if (const auto at = localtime::atTimeOfDay(*day, *t.hour, *t.minute))
                    reminder.dueTime = Clock::toLocal(*at).time();
        }
    }

    if (std::optional<CalendarRecurrenceRule> rule = makeRecurrenceRule(item)) {
        if (day) {
            reminder.recurrence = rule;
        } else if (item.recurrence == HLVItem::Recurrence::daily || item.recurrence == HLVItem::Recurrence::weekdays) {
            // Daily and weekday repeats need no particular day: they start today.
            reminder.recurrence = rule;
            reminder.startDate = Clock::today();
        }
        // A weekly or monthly repeat without a usable day has no weekday or
        // day of the month to repeat on; it stays a single reminder rather
        // than turning into some other rhythm.
    }

    if (item.type == HLVItem::ItemType::reminder && item.time && item.date) {
        if (reminder.recurrence && reminder.dueDate) {
            // A fixed moment would ring for the first occurrence only. The due
            // holds the same time (or the start of the day when the time does
            // not come out whole).
            reminder.alarmAtEachDue = true;
        } else {
            std::optional<QDateTime> alarm;
            if (day) {
                // A time that does not come out whole rings at the start of the day.
                const QTime at = reminder.dueTime.value_or(QTime(0, 0));
                alarm = localtime::atTimeOfDay(*day, at.hour(), at.minute());
            }
            reminder.alarm = alarm.value_or(Clock::now());
        }
    }

    return reminder;
}

void CalendarSyncManager::completeReminder(const QString& identifier)
{
    reminderCompletion(identifier).run();
}

void CalendarSyncManager::removeReminder(const QString& identifier)
{
    reminderRemoval(identifier).run();
}

CalendarEntryChange CalendarSyncManager::reminderCompletion(const QString& identifier) const
{
    // The moment of the request, not of whenever a worker gets to it.
    const QDateTime completedAt = Clock::now();
    return entryChange(identifier, [completedAt](const CalendarStore& store, const QString& stored) {
        if (const std::optional<StoredReminder> reminder = store.reminder(stored))
            store.completeReminder(*reminder, completedAt);
    });
}

CalendarEntryChange CalendarSyncManager::reminderRemoval(const QString& identifier) const
{
    return entryChange(identifier, [](const CalendarStore& store, const QString& stored) {
        if (const std::optional<StoredReminder> reminder = store.reminder(stored))
            store.removeReminder(*reminder);
    });
}

} // namespace kestrin
