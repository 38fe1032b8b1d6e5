#pragma once

#include "core/models/HLVItem.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/permissions/PermissionStore.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

// Calendar and reminders access, with the numbers other code stores and
// compares: only fullAccess lets sync write.
enum class CalendarAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, fullAccess = 3, writeOnly = 4 };

// The one gateway to the user's calendars and reminders: access requests and
// states, and writing, completing and removing the events and reminders of
// stored items. It keeps nothing but its store and never touches the item
// database; callers store the identifiers it returns with their items.
//
// Everything but the access requests is synchronous and meant for the main
// thread.
class CalendarSyncManager {
public:
    using StoreFactory = std::function<std::shared_ptr<CalendarStore>()>;

    // Over the user's calendars folder and the application's permissions.
    CalendarSyncManager();
    // `factory` makes each new store (the user's calendars folder when empty).
    explicit CalendarSyncManager(PermissionStore& permissions, StoreFactory factory = {});

    // Replaces the store with a new one. An access request still running
    // keeps the store it started with.
    void refreshStore();
    // The store now in use, for work on another thread (the store may be
    // used from any thread; the manager may not).
    std::shared_ptr<CalendarStore> store() const { return m_store; }

    QCoro::Task<bool> requestEventAccess();
    QCoro::Task<bool> requestReminderAccess();

    CalendarAuthorizationStatus eventAuthorizationStatus() const;
    CalendarAuthorizationStatus reminderAuthorizationStatus() const;
    bool hasEventAccess() const;
    bool hasReminderAccess() const;

    // Writes the item as a new event in the default calendar and returns its
    // identifier; none without full access to events.
    std::optional<QString> syncEvent(const HLVItem& item);
    // Removes the event: its first remaining occurrence, or with `recurring`
    // the event with all its occurrences. Unknown identifiers are no error.
    void removeEvent(const QString& identifier, bool recurring = false);

    // Writes a todo or reminder as a new reminder in the default reminders
    // list and returns its identifier; none without full access to reminders.
    std::optional<QString> syncReminder(const HLVItem& item);
    void completeReminder(const QString& identifier);
    void removeReminder(const QString& identifier);

private:
    struct TimeComponents {
        std::optional<int> hour;
        std::optional<int> minute;
    };
    struct DateComponents {
        std::optional<int> year;
        std::optional<int> month;
        std::optional<int> day;
    };
    struct EventDates {
        QDateTime start;
        QDateTime end;
    };

    std::optional<QString> syncEventWith(const HLVItem& item, const CalendarCollection& calendar);
    QString syncReminderWith(const HLVItem& item, const CalendarCollection& calendar);
    std::optional<StoredReminder> findReminder(const QString& identifier) const;

    static EventDates eventDates(const HLVItem& item);
    static TimeComponents timeComponents(const QString& text);
    static DateComponents dateComponents(const QString& text);
    static qint64 parseDurationToSeconds(const QString& text);
    static std::optional<CalendarRecurrenceRule> makeRecurrenceRule(const HLVItem& item);

    PermissionStore* m_permissions;
    StoreFactory m_factory;
    // Shared, so that an access request on a worker keeps its store alive
    // while refreshStore() replaces this one.
    std::shared_ptr<CalendarStore> m_store;
};

} // namespace kestrin
