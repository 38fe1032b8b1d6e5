#pragma once

// Include before any Qt header: GLib's headers use names Qt defines as
// macros.
#include <libecal/libecal.h>

#include "platform/calendar/ICalendarSupport.h"

#include <QString>

#include <gtest/gtest.h>

namespace kestrin::test {

// Another client of the desktop's calendar service, connected on its own to
// the built-in calendar and task list, as another program would be.
class DesktopCalendarClients {
public:
    DesktopCalendarClients()
    {
        GError* error = nullptr;
        registry = e_source_registry_new_sync(nullptr, &error);
        EXPECT_TRUE(registry) << (error ? error->message : "");
        g_clear_error(&error);
        if (!registry)
            return;
        ESource* calendar = e_source_registry_ref_builtin_calendar(registry);
        ESource* taskList = e_source_registry_ref_builtin_task_list(registry);
        events = E_CAL_CLIENT(e_cal_client_connect_sync(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error));
        g_clear_error(&error);
        tasks = E_CAL_CLIENT(e_cal_client_connect_sync(taskList, E_CAL_CLIENT_SOURCE_TYPE_TASKS, guint32(-1), nullptr, &error));
        g_clear_error(&error);
        g_object_unref(calendar);
        g_object_unref(taskList);
    }
    ~DesktopCalendarClients()
    {
        g_clear_object(&events);
        g_clear_object(&tasks);
        g_clear_object(&registry);
    }
    DesktopCalendarClients(const DesktopCalendarClients&) = delete;
    DesktopCalendarClients& operator=(const DesktopCalendarClients&) = delete;

    ECalClient* client(icalcomponent_kind kind) const { return kind == ICAL_VTODO_COMPONENT ? tasks : events; }

    // A calendar holding the object as the service hands it out, or null
    // when there is none.
    ical::ComponentPtr object(icalcomponent_kind kind, const QString& uid) const
    {
        ICalComponent* component = nullptr;
        GError* error = nullptr;
        if (!client(kind)
            || !e_cal_client_get_object_sync(client(kind), uid.toUtf8().constData(), nullptr, &component, nullptr, &error)) {
            EXPECT_TRUE(!error || g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
                << (error ? error->message : "");
            g_clear_error(&error);
            return nullptr;
        }
        gchar* text = i_cal_component_as_ical_string(component);
        g_object_unref(component);
        ical::ComponentPtr calendar = ical::newCalendar();
        icalcomponent_add_component(calendar.get(), icalcomponent_new_from_string(text));
        g_free(text);
        return calendar;
    }

    ESourceRegistry* registry = nullptr;
    ECalClient* events = nullptr;
    ECalClient* tasks = nullptr;
};

} // namespace kestrin::test
