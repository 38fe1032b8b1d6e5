/*
 * Writes items into a calendar store as events or reminders when the permission store reports full
 * access, and removes events again. There are two stores: m_store, and the desktop's, which
 * currentStore() prefers when there is one. An identifier from the desktop's store is handed out
 * with a prefix, and storeFor() later reads that prefix to route a change to the store that holds
 * the entry. The async calls copy what they need, write on a worker and rethrow its error to the
 * awaiting caller, so refreshStore() can replace both stores while a write is under way.
 */
#include "core/calendarsync/CalendarSyncManager.h"

#include "core/calendarsync/CalendarSyncError.h"
#include "foundation/Logging.h"
#include "platform/calendar/EdsCalendarStore.h"

#include <QThreadPool>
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
        // Any answer but a full grant, write-only included, returns false without a printed line;
        // only errors are reported.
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
    : CalendarSyncManager(PermissionStore::instance(), {}, &CalendarSyncManager::desktopStoreIfOffered)
{
}

CalendarSyncManager::CalendarSyncManager(PermissionStore& permissions, StoreFactory factory, StoreFactory desktopFactory)
    : m_permissions(&permissions)
    , m_factory(std::move(factory))
    , m_desktopFactory(std::move(desktopFactory))
{
    // m_factory has to be filled before refreshStore() below, which calls it at once.
    if (!m_factory)
        m_factory = [] { return std::make_shared<CalendarStore>(); };
    refreshStore();
}

// Null means that the session offers no such store, and currentStore() then falls back to m_store.
std::shared_ptr<CalendarStore> CalendarSyncManager::desktopStoreIfOffered()
{
    if (!EdsCalendarStore::isOffered())
        return nullptr;
    return std::make_shared<EdsCalendarStore>();
}

// Builds both stores anew. Work already started keeps its old store through the shared pointer it
// copied.
void CalendarSyncManager::refreshStore()
{
    m_store = m_factory();
    m_desktop = m_desktopFactory ? m_desktopFactory() : nullptr;
    // The first call to the desktop's store connects to it, which may start
    // the service: that is done on a worker now rather than by whatever call
    // comes first on the interface thread. Once connected this costs next to
    // nothing; a failure is reported by the call that needs the store.
    if (m_desktop) {
        QThreadPool::globalInstance()->start([desktop = m_desktop] {
            // Nothing may escape here: an exception leaving a pool thread's function would end the
            // program.
            try {
                desktop->collections();
            } catch (...) {
            }
        });
    }
}

std::shared_ptr<CalendarStore> CalendarSyncManager::currentStore() const
{
    return m_desktop ? m_desktop : m_store;
}

// The prefix alone decides: the prefix plus "abc" gives the desktop's store and "abc", while a
// bare "abc" gives m_store even when a desktop store is present. A prefixed identifier never falls
// back to m_store, which would be asked for an entry it does not hold.
std::pair<std::shared_ptr<CalendarStore>, QString> CalendarSyncManager::storeFor(const QString& identifier) const
{
    if (!identifier.startsWith(desktopIdentifierPrefix))
        return {m_store, identifier};
    if (!m_desktop)
        throw CalendarStoreError(QStringLiteral("The entry is in Evolution Data Server, which this session does not "
                                                "offer; it was left as it was."));
    return {m_desktop, identifier.mid(desktopIdentifierPrefix.size())};
}

// The reverse of storeFor(): it marks an identifier by the store in use at the time of the call,
// so no refresh may come between the save and this call.
QString CalendarSyncManager::identifierFor(const QString& stored) const
{
    return m_desktop ? desktopIdentifierPrefix + stored : stored;
}

// Hands over m_store, not currentStore(), so the default collection is created there even while
// the desktop's store takes the writes.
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

// Write-only access does not count, so syncEvent() and syncEventAsync() write nothing under it.
bool CalendarSyncManager::hasEventAccess() const
{
    return eventAuthorizationStatus() == CalendarAuthorizationStatus::fullAccess;
}

bool CalendarSyncManager::hasReminderAccess() const
{
    return reminderAuthorizationStatus() == CalendarAuthorizationStatus::fullAccess;
}

// Does the lookup and the save on the calling thread. Without access it returns an empty optional;
// a missing calendar or identifier throws, so a caller can tell "not allowed" from "failed".
std::optional<QString> CalendarSyncManager::syncEvent(const HLVItem& item)
{
    if (!hasEventAccess())
        return std::nullopt;
    std::optional<CalendarCollection> calendar = currentStore()->defaultCalendarForNewEvents();
    if (!calendar) {
        // One retry with fresh stores; identifierFor() below then goes by the refreshed m_desktop,
        // in step with the store that took the event.
        refreshStore();
        calendar = currentStore()->defaultCalendarForNewEvents();
        if (!calendar)
            throw CalendarSyncError::noCalendarAvailable();
    }
    const std::optional<QString> identifier = syncEventWith(item, *calendar);
    // Without an identifier the caller cannot keep track of the event and
    // would write it again on every bulk sync: that is a failure, not a save.
    if (!identifier || identifier->isEmpty())
        throw CalendarStoreError(QStringLiteral("The calendar gave no identifier for the saved event."));
    return identifierFor(*identifier);
}

CalendarEvent CalendarSyncManager::makeEvent(const HLVItem& item)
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
    return event;
}

// The identifier returned is the store's own, without the prefix that syncEvent() adds.
std::optional<QString> CalendarSyncManager::syncEventWith(const HLVItem& item, const CalendarCollection& calendar)
{
    const QString identifier = currentStore()->saveEvent(
        makeEvent(item), calendar, item.recurrence ? CalendarSpan::futureEvents : CalendarSpan::thisEvent);
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

void CalendarSyncManager::removeEvent(const QString& identifier, bool recurring)
{
    eventRemoval(identifier, recurring).run();
}

// The store is chosen now, but the event is looked up only when the change runs; one that is gone
// by then is no error.
CalendarEntryChange CalendarSyncManager::eventRemoval(const QString& identifier, bool recurring) const
{
    const CalendarSpan span = recurring ? CalendarSpan::futureEvents : CalendarSpan::thisEvent;
    return entryChange(identifier, [span](const CalendarStore& store, const QString& stored) {
        if (const std::optional<StoredEvent> event = store.event(stored))
            store.removeEvent(*event, span);
    });
}

CalendarEntryChange CalendarSyncManager::entryChange(
    const QString& identifier, std::function<void(const CalendarStore&, const QString&)> change) const
{
    try {
        // The change owns its store and the unprefixed identifier, so it can run later without the
        // manager, and a refresh does not redirect it.
        auto [store, stored] = storeFor(identifier);
        return CalendarEntryChange{[store = std::move(store), stored = std::move(stored), change = std::move(change)] {
            change(*store, stored);
        }};
    } catch (...) {
        // No store holds it: the failure is the change's, told where it runs.
        return CalendarEntryChange{[error = std::current_exception()] { std::rethrow_exception(error); }};
    }
}

namespace {

// What a write on a worker thread answers: the stored identifier, or the
// error to throw on the caller's thread.
struct WriteOutcome {
    QString identifier;
    // Null after a successful write; when it is set, the identifier is empty.
    std::exception_ptr error;
};

// Catches everything on the worker so that the future delivers a WriteOutcome either way, which
// the caller checks after awaiting. `write` is copied into the task and may run after the caller
// has returned, so it must own whatever it captures.
template<typename Write>
QFuture<WriteOutcome> writeOnWorker(Write write)
{
    return QtConcurrent::run([write]() -> WriteOutcome {
        try {
            return WriteOutcome{write(), nullptr};
        } catch (...) {
            return WriteOutcome{QString(), std::current_exception()};
        }
    });
}

} // namespace

QCoro::Task<std::optional<QString>> CalendarSyncManager::syncEventAsync(HLVItem item)
{
    if (!hasEventAccess())
        co_return std::nullopt;
    // Everything the worker needs is copied: the manager may be gone, and
    // its stores replaced, before the store answers.
    const CalendarEvent event = makeEvent(item);
    const CalendarSpan span = item.recurrence ? CalendarSpan::futureEvents : CalendarSpan::thisEvent;
    // Fixed once, because the factory chosen for a retry and the prefix put on at the end must
    // both belong to the store that takes the write.
    const bool desktop = usesDesktopStore();
    const std::shared_ptr<CalendarStore> store = currentStore();
    const StoreFactory remake = desktop ? m_desktopFactory : m_factory;
    QFuture<WriteOutcome> written = writeOnWorker([store, remake, event, span]() -> QString {
        std::shared_ptr<CalendarStore> target = store;
        std::optional<CalendarCollection> calendar = target->defaultCalendarForNewEvents();
        if (!calendar) {
            // The retry uses a store of its own and leaves the manager's members alone. The
            // desktop factory may answer null; the write then fails rather than moving to the
            // other store, whose identifiers carry no prefix.
            target = remake();
            if (target)
                calendar = target->defaultCalendarForNewEvents();
            if (!calendar)
                throw CalendarSyncError::noCalendarAvailable();
        }
        const QString identifier = target->saveEvent(event, *calendar, span);
        if (identifier.isEmpty())
            throw CalendarStoreError(QStringLiteral("The calendar gave no identifier for the saved event."));
        return identifier;
    });
    const WriteOutcome outcome = co_await written;
    // The exception keeps its type across the threads, so a CalendarSyncError can still be caught
    // as one.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return desktop ? desktopIdentifierPrefix + outcome.identifier : outcome.identifier;
}

// Follows the same path as syncEventAsync(), with the reminders permission and the default
// reminders list. The reminder is built from the item before the worker starts, and no span is
// passed.
QCoro::Task<std::optional<QString>> CalendarSyncManager::syncReminderAsync(HLVItem item)
{
    if (!hasReminderAccess())
        co_return std::nullopt;
    const CalendarReminder reminder = makeReminder(item);
    const bool desktop = usesDesktopStore();
    const std::shared_ptr<CalendarStore> store = currentStore();
    const StoreFactory remake = desktop ? m_desktopFactory : m_factory;
    QFuture<WriteOutcome> written = writeOnWorker([store, remake, reminder]() -> QString {
        std::shared_ptr<CalendarStore> target = store;
        std::optional<CalendarCollection> list = target->defaultCalendarForNewReminders();
        if (!list) {
            target = remake();
            if (target)
                list = target->defaultCalendarForNewReminders();
            if (!list)
                throw CalendarSyncError::noReminderListAvailable();
        }
        const QString identifier = target->saveReminder(reminder, *list);
        if (identifier.isEmpty())
            throw CalendarStoreError(
                QStringLiteral("The reminders list gave no identifier for the saved reminder."));
        return identifier;
    });
    const WriteOutcome outcome = co_await written;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return desktop ? desktopIdentifierPrefix + outcome.identifier : outcome.identifier;
}

} // namespace kestrin
