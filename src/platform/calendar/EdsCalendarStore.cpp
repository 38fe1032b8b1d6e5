// GLib's headers name members "signals", which Qt's keyword macro would
// rewrite: they come first, and this file builds with QT_NO_KEYWORDS.
#include <libecal/libecal.h>

#include "platform/calendar/EdsCalendarStore.h"

#include "foundation/Clock.h"
#include "platform/calendar/ICalendarSupport.h"

#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <memory>
#include <mutex>

namespace kestrin {
namespace {

// The registry's and the calendar factory's bus names in the service's
// current interface version.
constexpr const char* kRegistryBusName = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* kCalendarBusName = "org.gnome.evolution.dataserver.Calendar8";

// The unique name that owns a well-known name now; empty when none does or
// the bus does not answer.
QString ownerOf(GDBusConnection* bus, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply)
        return QString();
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    QString found = QString::fromUtf8(owner);
    g_variant_unref(reply);
    return found;
}

struct Connection {
    GDBusConnection* bus = nullptr;
    // Who owned the registry's and the factory's names when the clients
    // connected: once either changes, the service was restarted and the
    // clients speak to processes that are gone.
    QString registryOwner;
    QString calendarOwner;
    ESourceRegistry* registry = nullptr;
    ESource* calendarSource = nullptr;
    ESource* taskSource = nullptr;
    ECalClient* events = nullptr;
    ECalClient* tasks = nullptr;
    QSet<QString> zonesAdded; // TZIDs already handed to the calendar

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        g_clear_object(&events);
        g_clear_object(&tasks);
        g_clear_object(&calendarSource);
        g_clear_object(&taskSource);
        g_clear_object(&registry);
        g_clear_object(&bus);
    }
};

// One connection for the process: connecting costs a registry start and two
// bus round trips, and stores are made afresh often. Calls are serialized.
std::mutex g_mutex;
std::unique_ptr<Connection> g_connection;

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};

QString messageOf(GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
}

// Throws with the service's reason. A failure may mean the service went away,
// so the next call connects again.
[[noreturn]] void fail(const QString& what, GError* error)
{
    const QString reason = messageOf(error);
    if (error)
        g_error_free(error);
    g_connection.reset();
    throw CalendarStoreError(QStringLiteral("Evolution Data Server: %1: %2").arg(what, reason));
}

bool isNotFound(const GError* error)
{
    return error && g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
}

ECalClient* connectClient(ESource* source, ECalClientSourceType type, const QString& what)
{
    GError* error = nullptr;
    // (guint32)-1 does not wait for the backend to report itself online: a
    // local calendar never does, so any positive wait costs its whole length
    // (and 0 waits forever).
    EClient* client = e_cal_client_connect_sync(source, type, guint32(-1), nullptr, &error);
    if (!client)
        fail(QStringLiteral("could not open the %1").arg(what), error);
    return E_CAL_CLIENT(client);
}

// Whether the service behind the connection is the one it was made with.
bool stillServed(const Connection& c)
{
    return c.bus && !c.registryOwner.isEmpty() && !c.calendarOwner.isEmpty()
        && ownerOf(c.bus, kRegistryBusName) == c.registryOwner && ownerOf(c.bus, kCalendarBusName) == c.calendarOwner;
}

// The connection, made when there is none. Called with g_mutex held.
Connection& connection()
{
    if (g_connection)
        return *g_connection;
    auto c = std::make_unique<Connection>();
    GError* error = nullptr;
    c->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c->bus)
        fail(QStringLiteral("the session bus did not answer"), error);
    c->registry = e_source_registry_new_sync(nullptr, &error);
    if (!c->registry)
        fail(QStringLiteral("the calendar list did not answer"), error);
    // Looked up by their fixed UIDs: the registry's own shortcuts assert
    // when the service behind it is missing and it lists nothing.
    c->calendarSource = e_source_registry_ref_source(c->registry, "system-calendar");
    c->taskSource = e_source_registry_ref_source(c->registry, "system-task-list");
    if (!c->calendarSource || !c->taskSource)
        throw CalendarStoreError(QStringLiteral("Evolution Data Server: the calendar list did not answer or has no "
                                                "\"Personal\" calendar and task list."));
    c->events = connectClient(c->calendarSource, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, QStringLiteral("calendar"));
    c->tasks = connectClient(c->taskSource, E_CAL_CLIENT_SOURCE_TYPE_TASKS, QStringLiteral("task list"));
    c->registryOwner = ownerOf(c->bus, kRegistryBusName);
    c->calendarOwner = ownerOf(c->bus, kCalendarBusName);
    g_connection = std::move(c);
    return *g_connection;
}

void removeEventOn(Connection& c, const StoredEvent& stored, CalendarSpan span);
CalendarInventory inventoryOf(Connection& c);

// Runs `work` on the connection under g_mutex, made afresh when the service
// was restarted since it was made. A failure on a connection
// made earlier may mean the service went away just now (a crash, an update,
// its factory logged out) before the owner check could see it: the work is
// tried once more on a new connection. Every call here may be repeated: a
// removal of what is gone is no error, a completion sets the same values,
// and a new entry is created under the UID chosen before the first try.
template <typename Work> auto served(Work&& work) -> decltype(work(std::declval<Connection&>()))
{
    std::lock_guard lock(g_mutex);
    bool earlier = false;
    if (g_connection) {
        earlier = stillServed(*g_connection);
        if (!earlier)
            g_connection.reset();
    }
    try {
        return work(connection());
    } catch (const CalendarStoreError&) {
        if (!earlier)
            throw;
        g_connection.reset();
    }
    return work(connection());
}

CalendarCollection collectionOf(ESource* source)
{
    CalendarCollection c;
    c.name = QString::fromUtf8(e_source_get_uid(source));
    c.displayName = QString::fromUtf8(e_source_get_display_name(source));
    const char* extension =
        e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR) ? E_SOURCE_EXTENSION_CALENDAR
                                                                    : E_SOURCE_EXTENSION_TASK_LIST;
    if (e_source_has_extension(source, extension))
        c.color = QString::fromUtf8(
            e_source_selectable_get_color(E_SOURCE_SELECTABLE(e_source_get_extension(source, extension))));
    return c;
}

icalcomponent* nativeOf(ICalComponent* component)
{
    return static_cast<icalcomponent*>(i_cal_object_get_native(I_CAL_OBJECT(component)));
}

// A libical component as the service's component type (a copy).
ICalComponent* toService(icalcomponent* component)
{
    return i_cal_component_new_from_string(icalcomponent_as_ical_string(component));
}

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString createObject(ECalClient* client, icalcomponent* item, const QString& what)
{
    ICalComponent* component = toService(item);
    if (!component)
        throw CalendarStoreError(QStringLiteral("Evolution Data Server: the %1 could not be prepared.").arg(what));
    gchar* uid = nullptr;
    GError* error = nullptr;
    const gboolean ok = e_cal_client_create_object_sync(client, component, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error);
    g_object_unref(component);
    if (!ok) {
        // A repeated create whose first try reached the service.
        if (error && g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_ID_ALREADY_EXISTS)) {
            g_error_free(error);
            return ical::text(icalcomponent_get_uid(item));
        }
        fail(QStringLiteral("the %1 was not saved").arg(what), error);
    }
    QString identifier = QString::fromUtf8(uid ? uid : "");
    g_free(uid);
    return identifier;
}

// The object with that UID (its master), or null when there is none.
ICalComponent* fetchObject(ECalClient* client, const QString& identifier, const QString& what)
{
    ICalComponent* component = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_object_sync(client, identifier.toUtf8().constData(), nullptr, &component, nullptr, &error)) {
        if (isNotFound(error)) {
            g_error_free(error);
            return nullptr;
        }
        fail(QStringLiteral("could not read the %1").arg(what), error);
    }
    return component;
}

void modifyObject(ECalClient* client, icalcomponent* item, const QString& what)
{
    ICalComponent* component = toService(item);
    GError* error = nullptr;
    const gboolean ok =
        e_cal_client_modify_object_sync(client, component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    g_object_unref(component);
    if (!ok)
        fail(QStringLiteral("the %1 was not changed").arg(what), error);
}

// Removes the object, or one changed occurrence of it with `rid`; one already
// gone is no error.
void removeObject(ECalClient* client, const QString& identifier, const char* rid, ECalObjModType mod,
                  const QString& what)
{
    GError* error = nullptr;
    if (!e_cal_client_remove_object_sync(client, identifier.toUtf8().constData(), rid, mod, E_CAL_OPERATION_FLAG_NONE,
                                         nullptr, &error)) {
        if (isNotFound(error)) {
            g_error_free(error);
            return;
        }
        fail(QStringLiteral("the %1 was not removed").arg(what), error);
    }
}

// The service hands entries over as it stores them: one nesting components
// deeper than the folders read is left as it is, before anything copies or
// writes it (libical does both by recursion).
void refuseTooDeep(icalcomponent* item, const QString& what)
{
    if (!ical::nestsDeeperThan(item, ical::kMaxComponentDepth - 1))
        return;
    throw CalendarStoreError(QStringLiteral("Evolution Data Server: could not change the %1: it nests components "
                                            "more than %2 deep, deeper than Kestrin reads, so it was left as it was.")
                                 .arg(what)
                                 .arg(ical::kMaxComponentDepth));
}

StoredReminder storedReminderOf(icalcomponent* todo)
{
    StoredReminder r;
    r.identifier = ical::text(icalcomponent_get_uid(todo));
    r.title = ical::text(icalcomponent_get_summary(todo));
    icalproperty* completed = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
    r.completed = icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED || completed;
    if (completed) {
        const icaltimetype when = icalproperty_get_completed(completed);
        r.completionDate = QDateTime::fromSecsSinceEpoch(
            qint64(icaltime_as_timet_with_zone(when, icaltimezone_get_utc_timezone())), QTimeZone::utc());
    }
    return r;
}


} // namespace

bool EdsCalendarStore::isOffered()
{
    // Without an address GIO would try to start a bus of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    auto ask = [bus](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    };
    bool offered = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kRegistryBusName))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        offered = has;
        g_variant_unref(owned);
    }
    if (!offered) {
        if (GVariant* names = ask("ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (!offered && g_variant_iter_next(iter, "&s", &name))
                offered = g_strcmp0(name, kRegistryBusName) == 0;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    return offered;
}

EdsCalendarStore::EdsCalendarStore()
    : CalendarStore(QString())
{
}

EdsCalendarStore::~EdsCalendarStore() = default;

void EdsCalendarStore::disconnect()
{
    std::lock_guard lock(g_mutex);
    g_connection.reset();
}

QString EdsCalendarStore::description() const
{
    return served([](Connection& c) {
        return QStringLiteral("Evolution Data Server: ") + QString::fromUtf8(e_source_get_display_name(c.calendarSource));
    });
}

QList<CalendarCollection> EdsCalendarStore::collections() const
{
    return served([](Connection& c) {
        return QList<CalendarCollection>{collectionOf(c.calendarSource), collectionOf(c.taskSource)};
    });
}

std::optional<CalendarCollection> EdsCalendarStore::defaultCalendarForNewEvents() const
{
    return served([](Connection& c) { return std::optional(collectionOf(c.calendarSource)); });
}

std::optional<CalendarCollection> EdsCalendarStore::defaultCalendarForNewReminders() const
{
    return served([](Connection& c) { return std::optional(collectionOf(c.taskSource)); });
}

CalendarCollection EdsCalendarStore::createDefaultEventCollection() const
{
    return *defaultCalendarForNewEvents();
}

CalendarCollection EdsCalendarStore::createDefaultReminderCollection() const
{
    return *defaultCalendarForNewReminders();
}

QString EdsCalendarStore::saveEvent(const CalendarEvent& event, const CalendarCollection&, CalendarSpan) const
{
    ical::ComponentPtr calendar = ical::eventCalendar(event, newUid());
    return served([&calendar](Connection& c) {
        // The service resolves an event's TZID only through zones it was given.
        for (icalcomponent* zone = icalcomponent_get_first_component(calendar.get(), ICAL_VTIMEZONE_COMPONENT); zone;
             zone = icalcomponent_get_next_component(calendar.get(), ICAL_VTIMEZONE_COMPONENT)) {
            icalproperty* tzidProperty = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
            const QString tzid = ical::text(tzidProperty ? icalproperty_get_tzid(tzidProperty) : nullptr);
            if (tzid.isEmpty() || c.zonesAdded.contains(tzid))
                continue;
            ICalTimezone* serviceZone = i_cal_timezone_new();
            ICalComponent* zoneComponent = toService(zone);
            i_cal_timezone_set_component(serviceZone, zoneComponent);
            GError* error = nullptr;
            const gboolean ok = e_cal_client_add_timezone_sync(c.events, serviceZone, nullptr, &error);
            g_object_unref(zoneComponent);
            g_object_unref(serviceZone);
            if (!ok)
                fail(QStringLiteral("the event's time zone was not accepted"), error);
            c.zonesAdded.insert(tzid);
        }
        icalcomponent* vevent = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
        return createObject(c.events, vevent, QStringLiteral("event"));
    });
}

std::optional<StoredEvent> EdsCalendarStore::event(const QString& identifier) const
{
    if (identifier.isEmpty())
        return std::nullopt;
    return served([&identifier](Connection& c) -> std::optional<StoredEvent> {
        ICalComponent* component = fetchObject(c.events, identifier, QStringLiteral("event"));
        if (!component)
            return std::nullopt;
        icalcomponent* vevent = nativeOf(component);
        StoredEvent found{identifier, ical::text(icalcomponent_get_summary(vevent)), QString(),
                          icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY) != nullptr};
        g_object_unref(component);
        return found;
    });
}

void EdsCalendarStore::removeEvent(const StoredEvent& stored, CalendarSpan span) const
{
    served([&](Connection& c) { removeEventOn(c, stored, span); });
}

namespace {

void removeEventOn(Connection& c, const StoredEvent& stored, CalendarSpan span)
{
    const QString what = QStringLiteral("event");

    // The master and the occurrences another client changed, gathered in
    // one calendar with their zones so that the occurrences can be worked
    // out as for the folders.
    GSList* objects = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_objects_for_uid_sync(c.events, stored.identifier.toUtf8().constData(), &objects, nullptr,
                                               &error)) {
        if (isNotFound(error)) {
            g_error_free(error);
            return;
        }
        fail(QStringLiteral("could not read the event"), error);
    }
    try {
        for (GSList* l = objects; l; l = l->next)
            refuseTooDeep(nativeOf(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data))), what);
    } catch (...) {
        g_slist_free_full(objects, g_object_unref);
        throw;
    }
    if (span == CalendarSpan::futureEvents) {
        g_slist_free_full(objects, g_object_unref);
        removeObject(c.events, stored.identifier, nullptr, E_CAL_OBJ_MOD_ALL, what);
        return;
    }
    ical::ComponentPtr calendar = ical::newCalendar();
    QSet<QString> tzids;
    for (GSList* l = objects; l; l = l->next) {
        icalcomponent* item = nativeOf(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data)));
        icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(item));
        for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(item, ICAL_ANY_PROPERTY))
            if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
                tzids.insert(QString::fromUtf8(icalparameter_get_tzid(tzid)));
    }
    g_slist_free_full(objects, g_object_unref);
    for (const QString& tzid : std::as_const(tzids)) {
        ICalTimezone* zone = nullptr;
        GError* zoneError = nullptr;
        if (e_cal_client_get_timezone_sync(c.events, tzid.toUtf8().constData(), &zone, nullptr, &zoneError) && zone) {
            if (ICalComponent* zc = i_cal_timezone_get_component(zone)) {
                icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(nativeOf(zc)));
                g_object_unref(zc);
            }
        }
        g_clear_error(&zoneError);
    }

    const QList<icalcomponent*> all = ical::componentsWithUid(calendar.get(), ICAL_VEVENT_COMPONENT, stored.identifier);
    icalcomponent* master = ical::findByUid(calendar.get(), ICAL_VEVENT_COMPONENT, stored.identifier);
    if (!master)
        return;
    if (!icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY)) {
        removeObject(c.events, stored.identifier, nullptr, E_CAL_OBJ_MOD_ALL, what);
        return;
    }
    QList<icalcomponent*> overrides;
    for (icalcomponent* o : all)
        if (o != master && ical::hasRecurrenceId(o))
            overrides.append(o);
    const ical::ExcludedOccurrence excluded = ical::excludeFirstStandingOccurrence(calendar.get(), master, overrides);
    switch (excluded.outcome) {
    case ical::ExcludedOccurrence::Outcome::cannotCompute:
        throw CalendarStoreError(QStringLiteral("Evolution Data Server: could not remove one occurrence of the event "
                                                "\"%1\": its occurrences cannot be worked out, so it was left as it was.")
                                     .arg(stored.title));
    case ical::ExcludedOccurrence::Outcome::noneLeft:
        removeObject(c.events, stored.identifier, nullptr, E_CAL_OBJ_MOD_ALL, what);
        return;
    case ical::ExcludedOccurrence::Outcome::excluded: break;
    }
    modifyObject(c.events, master, what);
    for (icalcomponent* o : excluded.overridesToDrop) {
        const QByteArray rid = icaltime_as_ical_string(icalcomponent_get_recurrenceid(o));
        removeObject(c.events, stored.identifier, rid.constData(), E_CAL_OBJ_MOD_ONLY_THIS, what);
    }
}

} // namespace

QString EdsCalendarStore::saveReminder(const CalendarReminder& reminder, const CalendarCollection&) const
{
    ical::ComponentPtr calendar = ical::reminderCalendar(reminder, newUid(), ICAL_ACTION_NONE);
    icalcomponent* vtodo = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
    return served([vtodo](Connection& c) { return createObject(c.tasks, vtodo, QStringLiteral("reminder")); });
}

QList<StoredReminder> EdsCalendarStore::reminders() const
{
    return served([](Connection& c) {
        GSList* objects = nullptr;
        GError* error = nullptr;
        if (!e_cal_client_get_object_list_sync(c.tasks, "#t", &objects, nullptr, &error))
            fail(QStringLiteral("could not read the task list"), error);
        QList<StoredReminder> out;
        QSet<QString> seen;
        for (GSList* l = objects; l; l = l->next) {
            icalcomponent* todo = nativeOf(I_CAL_COMPONENT(l->data));
            // One entry per todo: its master stands for changed occurrences.
            if (ical::hasRecurrenceId(todo))
                continue;
            StoredReminder r = storedReminderOf(todo);
            if (seen.contains(r.identifier))
                continue;
            seen.insert(r.identifier);
            out.append(r);
        }
        g_slist_free_full(objects, g_object_unref);
        return out;
    });
}

std::optional<StoredReminder> EdsCalendarStore::reminder(const QString& identifier) const
{
    if (identifier.isEmpty())
        return std::nullopt;
    return served([&identifier](Connection& c) -> std::optional<StoredReminder> {
        ICalComponent* component = fetchObject(c.tasks, identifier, QStringLiteral("reminder"));
        if (!component)
            return std::nullopt;
        StoredReminder r = storedReminderOf(nativeOf(component));
        g_object_unref(component);
        return r;
    });
}

void EdsCalendarStore::completeReminder(const StoredReminder& stored, const QDateTime& completedAt) const
{
    served([&](Connection& c) {
        ICalComponent* component = fetchObject(c.tasks, stored.identifier, QStringLiteral("reminder"));
        if (!component)
            return;
        // The stored todo as the desktop left it, with whatever it changed there.
        icalcomponent* vtodo = nativeOf(component);
        try {
            refuseTooDeep(vtodo, QStringLiteral("reminder"));
            ical::markCompleted(vtodo, completedAt);
            ical::touch(vtodo, Clock::now(), true);
            modifyObject(c.tasks, vtodo, QStringLiteral("reminder"));
        } catch (...) {
            g_object_unref(component);
            throw;
        }
        g_object_unref(component);
    });
}

CalendarInventory EdsCalendarStore::inventory() const
{
    return served([](Connection& c) { return inventoryOf(c); });
}

namespace {

CalendarInventory inventoryOf(Connection& c)
{
    CalendarInventory found;
    const struct {
        ECalClient* client;
        ESource* source;
        CalendarEntryKind kind;
    } lists[] = {{c.events, c.calendarSource, CalendarEntryKind::event}, {c.tasks, c.taskSource, CalendarEntryKind::reminder}};
    for (const auto& list : lists) {
        GSList* objects = nullptr;
        GError* error = nullptr;
        if (!e_cal_client_get_object_list_sync(list.client, "#t", &objects, nullptr, &error))
            fail(QStringLiteral("could not list the entries"), error);
        const QString collection = QString::fromUtf8(e_source_get_uid(list.source));
        for (GSList* l = objects; l; l = l->next) {
            icalcomponent* item = nativeOf(I_CAL_COMPONENT(l->data));
            const QString uid = ical::text(icalcomponent_get_uid(item));
            if (uid.isEmpty())
                continue;
            found.identifiers.insert(uid);
            // A changed occurrence stands with its master, not alone.
            if (ical::hasRecurrenceId(item))
                continue;
            const QString itemId = ical::kestrinItemId(item);
            if (itemId.isEmpty())
                continue;
            OwnCalendarEntry entry;
            entry.itemId = itemId;
            entry.kind = list.kind;
            entry.identifier = uid;
            entry.collection = collection;
            ical::describeOwnEntry(item, entry);
            found.ownEntries.append(entry);
        }
        g_slist_free_full(objects, g_object_unref);
    }
    return found;
}

} // namespace

int EdsCalendarStore::removeStaleTemporaries(const QDateTime&) const
{
    return 0;
}

void EdsCalendarStore::removeReminder(const StoredReminder& stored) const
{
    served([&stored](Connection& c) {
        const QString what = QStringLiteral("reminder");
        ICalComponent* component = fetchObject(c.tasks, stored.identifier, what);
        if (!component)
            return;
        try {
            refuseTooDeep(nativeOf(component), what);
        } catch (...) {
            g_object_unref(component);
            throw;
        }
        g_object_unref(component);
        removeObject(c.tasks, stored.identifier, nullptr, E_CAL_OBJ_MOD_ALL, what);
    });
}

} // namespace kestrin
