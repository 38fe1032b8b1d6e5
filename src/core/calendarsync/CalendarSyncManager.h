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
#include <utility>

namespace kestrin {

// Calendar and reminders access, with the numbers other code stores and
// compares: only fullAccess lets sync write.
enum class CalendarAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, fullAccess = 3, writeOnly = 4 };

// The store work of removing or completing one calendar entry, made on the
// manager's thread and run on any thread: it holds the store it needs, so the
// manager may be gone, or its stores replaced, by the time it runs. It throws
// the store's error when it runs. Either store may take long: the desktop's
// answers over the bus, and the folders' reads and writes files of any size
// (finding an entry a sync tool renamed reads every file of the calendar),
// so callers run it on a worker.
struct CalendarEntryChange {
    std::function<void()> run;
};

// The one gateway to the user's calendars and reminders: access requests and
// states, and writing, completing and removing the events and reminders of
// stored items. It keeps nothing but its store and never touches the item
// database; callers store the identifiers it returns with their items.
//
// Two stores hold entries: the calendar folders, and the desktop's calendar
// service when the session offers it. New entries go to the desktop's when
// there is one, else to the folders. Entries in the desktop's carry
// `desktopIdentifierPrefix` in their identifier, so every entry stays with
// the store that holds it, whichever store is the current one; identifiers
// stored before there were two stores are the folders'.
//
// Everything but the access requests, the ...Async writes and the entry
// changes' work is synchronous and meant for the main thread.
class CalendarSyncManager {
public:
    using StoreFactory = std::function<std::shared_ptr<CalendarStore>()>;

    static inline const QString desktopIdentifierPrefix = QStringLiteral("eds:");

    // Over the user's calendars folder, the desktop's calendar service when
    // the session bus offers it, and the application's permissions.
    CalendarSyncManager();
    // `factory` makes each new folder store (the user's calendars folder
    // when empty) and `desktopFactory` each new desktop store (none when it
    // is empty or returns null). Without a desktop factory the manager only
    // asks for access and writes to the folders.
    explicit CalendarSyncManager(PermissionStore& permissions, StoreFactory factory = {},
                                 StoreFactory desktopFactory = {});

    // The desktop's calendar service when the session bus offers it, else null.
    static std::shared_ptr<CalendarStore> desktopStoreIfOffered();

    // Replaces the stores with new ones. An access request or a write still
    // running keeps the store it started with.
    void refreshStore();
    // The folders' store and the desktop's (null without it), for work on
    // another thread (the stores may be used from any thread; the manager
    // may not).
    std::shared_ptr<CalendarStore> store() const { return m_store; }
    std::shared_ptr<CalendarStore> desktopStore() const { return m_desktop; }

    // Where new entries go, and whether that is the desktop's store.
    std::shared_ptr<CalendarStore> currentStore() const;
    bool usesDesktopStore() const { return m_desktop != nullptr; }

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

    // removeEvent, removeReminder and completeReminder as work to run later,
    // on a worker.
    CalendarEntryChange eventRemoval(const QString& identifier, bool recurring = false) const;
    CalendarEntryChange reminderRemoval(const QString& identifier) const;
    CalendarEntryChange reminderCompletion(const QString& identifier) const;

    // syncEvent and syncReminder with the store's work on a worker thread,
    // for the interface thread never to wait on a file or the bus. The result
    // comes back on the calling thread; errors are thrown there.
    QCoro::Task<std::optional<QString>> syncEventAsync(HLVItem item);
    QCoro::Task<std::optional<QString>> syncReminderAsync(HLVItem item);

    // Whether one of Kestrin's own entries says what a write of the item
    // would say now: title, repeat rule, and an event's start and end or a
    // todo's due day and time. An event of an undated item starts on the day
    // it was written, so only its time of day is held against the item; a
    // repeating item's day moves on with its occurrences, so only where the
    // day falls in its rhythm is.
    static bool entryMatches(const HLVItem& item, const OwnCalendarEntry& entry);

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
    CalendarEntryChange entryChange(const QString& identifier,
                                    std::function<void(const CalendarStore&, const QString&)> change) const;
    // The store holding an entry and the entry's identifier in it; throws
    // when that store is the desktop's and the session offers none.
    std::pair<std::shared_ptr<CalendarStore>, QString> storeFor(const QString& identifier) const;
    QString identifierFor(const QString& stored) const;

    static CalendarEvent makeEvent(const HLVItem& item);
    static CalendarReminder makeReminder(const HLVItem& item);

    static EventDates eventDates(const HLVItem& item);
    static TimeComponents timeComponents(const QString& text);
    static DateComponents dateComponents(const QString& text);
    static qint64 parseDurationToSeconds(const QString& text);
    static std::optional<CalendarRecurrenceRule> makeRecurrenceRule(const HLVItem& item);

    PermissionStore* m_permissions;
    StoreFactory m_factory;
    StoreFactory m_desktopFactory;
    // Shared, so that an access request on a worker keeps its store alive
    // while refreshStore() replaces this one.
    std::shared_ptr<CalendarStore> m_store;
    std::shared_ptr<CalendarStore> m_desktop; // null without the desktop's store
};

} // namespace kestrin
