#include "core/calendarsync/CalendarSyncManager.h"

#include "core/calendarsync/CalendarSyncError.h"
#include "core/foundation/Logging.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace kestrin {
namespace {

CalendarAuthorizationStatus toAuthorizationStatus(PermissionState state)
{
    switch (state) {
    case PermissionState::notDetermined: return CalendarAuthorizationStatus::notDetermined;
    case PermissionState::restricted: return CalendarAuthorizationStatus::restricted;
    case PermissionState::denied: return CalendarAuthorizationStatus::denied;
    case PermissionState::granted: return CalendarAuthorizationStatus::fullAccess;
    case PermissionState::writeOnly: return CalendarAuthorizationStatus::writeOnly;
    }
    return CalendarAuthorizationStatus::notDetermined;
}

// Runs without `this`: the manager may be gone, and its store replaced, by
// the time the user answers. The store the request started with stays alive
// through its shared pointer until the worker is done with it.
QCoro::Task<bool> requestFullAccess(PermissionStore* permissions, std::shared_ptr<CalendarStore> store,
                                    Permission permission, QString errorPrefix)
{
    const std::shared_ptr<CalendarStore> keptStore = store;
    const Permission which = permission;
    std::optional<QString> failure;
    try {
        const PermissionState state = co_await permissions->request(permission);
        if (state != PermissionState::granted)
            co_return false;
        // A grant brings the default collection into being; creating folders
        // and files blocks, so it runs on a worker.
        auto createCollection = [keptStore, which]() -> std::optional<QString> {
            try {
                if (which == Permission::calendarEvents)
                    keptStore->createDefaultEventCollection();
                else
                    keptStore->createDefaultReminderCollection();
                return std::nullopt;
            } catch (const KestrinError& error) {
                return error.description();
            }
        };
        // Named, not a temporary inside the co_await: GCC 12 can destroy such
        // temporaries twice, dropping the store's last reference early.
        QFuture<std::optional<QString>> created = QtConcurrent::run(createCollection);
        failure = co_await created;
    } catch (const KestrinError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        printLine(errorPrefix + *failure);
        co_return false;
    }
    co_return true;
}

} // namespace

CalendarSyncManager::CalendarSyncManager()
    : CalendarSyncManager(PermissionStore::instance())
{
}

CalendarSyncManager::CalendarSyncManager(PermissionStore& permissions, StoreFactory factory)
    : m_permissions(&permissions)
    , m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_shared<CalendarStore>(); };
    m_store = m_factory();
}

void CalendarSyncManager::refreshStore()
{
    m_store = m_factory();
}

QCoro::Task<bool> CalendarSyncManager::requestEventAccess()
{
    return requestFullAccess(m_permissions, m_store, Permission::calendarEvents,
                             QStringLiteral("Calendar access error: "));
}

QCoro::Task<bool> CalendarSyncManager::requestReminderAccess()
{
    return requestFullAccess(m_permissions, m_store, Permission::reminders,
                             QStringLiteral("Reminder access error: "));
}

CalendarAuthorizationStatus CalendarSyncManager::eventAuthorizationStatus() const
{
    return toAuthorizationStatus(m_permissions->state(Permission::calendarEvents));
}

CalendarAuthorizationStatus CalendarSyncManager::reminderAuthorizationStatus() const
{
    return toAuthorizationStatus(m_permissions->state(Permission::reminders));
}

bool CalendarSyncManager::hasEventAccess() const
{
    return eventAuthorizationStatus() == CalendarAuthorizationStatus::fullAccess;
}

bool CalendarSyncManager::hasReminderAccess() const
{
    return reminderAuthorizationStatus() == CalendarAuthorizationStatus::fullAccess;
}

std::optional<QString> CalendarSyncManager::syncEvent(const HLVItem& item)
{
    if (!hasEventAccess())
        return std::nullopt;
    std::optional<CalendarCollection> calendar = m_store->defaultCalendarForNewEvents();
    if (!calendar) {
        refreshStore();
        calendar = m_store->defaultCalendarForNewEvents();
        if (!calendar)
            throw CalendarSyncError::noCalendarAvailable();
    }
    const std::optional<QString> identifier = syncEventWith(item, *calendar);
    // Without an identifier the caller cannot keep track of the event and
    // would write it again on every bulk sync: that is a failure, not a save.
    if (!identifier || identifier->isEmpty())
        throw CalendarStoreError(QStringLiteral("The calendar gave no identifier for the saved event."));
    return identifier;
}

std::optional<QString> CalendarSyncManager::syncEventWith(const HLVItem& item, const CalendarCollection& calendar)
{
    const EventDates dates = eventDates(item);
    CalendarEvent event;
    event.title = item.title;
    event.itemId = item.id;
    event.start = dates.start;
    event.end = dates.end;
    if (item.attendee && !item.attendee->isEmpty())
        event.notes = QStringLiteral("With: ") + *item.attendee;
    event.recurrence = makeRecurrenceRule(item);
    const QString identifier = m_store->saveEvent(
        event, calendar, item.recurrence ? CalendarSpan::futureEvents : CalendarSpan::thisEvent);
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

void CalendarSyncManager::removeEvent(const QString& identifier, bool recurring)
{
    const std::optional<StoredEvent> event = m_store->event(identifier);
    if (!event)
        return;
    m_store->removeEvent(*event, recurring ? CalendarSpan::futureEvents : CalendarSpan::thisEvent);
}

} // namespace kestrin
