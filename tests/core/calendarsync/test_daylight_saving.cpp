// An item set for a time the clocks skip or pass twice: the item's calendar
// entry, the entry's alarm and Kestrin's own notification all name the same
// moment, read back from the calendar folders and from the desktop's calendar
// service as other programs read them. Runs on a private session bus with a
// throwaway HOME (tests/support/with-private-eds), where the bus starts the
// calendar service on first use.
#include "../../platform/calendar/DesktopCalendarClients.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "core/notifications/NotificationScheduler.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "platform/calendar/EdsCalendarStore.h"
#include "platform/calendar/ICalendarSupport.h"
#include "platform/notify/TestBus.h"
#include "platform/notify/TestNotificationServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::TestBus;
using kestrin::test::TestNotificationServer;
using Type = HLVItem::ItemType;

namespace {

const QByteArray kZone = "America/New_York";

QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

std::string shown(const std::optional<QDateTime>& moment)
{
    return moment ? moment->toUTC().toString(Qt::ISODate).toStdString() : std::string("none");
}

// The moment as a wall time in the test's zone, as iCalendar writes it.
QString wallText(const QDateTime& moment)
{
    return moment.toTimeZone(QTimeZone(kZone)).toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

template <typename T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// A property of the entry as written: its value without name and parameters,
// its TZID, and the moment it names (a floating time read in the test's zone).
struct Written {
    QString value;
    QString tzid;
    std::optional<QDateTime> moment;
};

Written written(icalcomponent* component, icalproperty_kind kind)
{
    icalproperty* p = component ? icalcomponent_get_first_property(component, kind) : nullptr;
    if (!p)
        return {};
    Written w;
    const QString line = ical::text(icalproperty_as_ical_string(p)).trimmed();
    w.value = line.mid(line.lastIndexOf(u':') + 1);
    if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
        w.tzid = ical::text(icalparameter_get_tzid(tzid));
    icaltimetype t = kind == ICAL_TRIGGER_PROPERTY ? icalproperty_get_trigger(p).time
                                                   : icalvalue_get_datetime(icalproperty_get_value(p));
    if (icaltime_is_null_time(t))
        return w;
    icaltimezone* zone = icaltime_is_utc(t) ? icaltimezone_get_utc_timezone()
                                            : icaltimezone_get_builtin_timezone(w.tzid.isEmpty() ? kZone.constData()
                                                                                                 : w.tzid.toUtf8().constData());
    w.moment = QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(t, zone)), QTimeZone::utc());
    return w;
}

enum class Backend { folders, desktop };

// The entry as another program sees it: the file in the folders, or the
// object the calendar service hands its clients.
class OtherProgram {
public:
    OtherProgram(Backend backend, QString root)
        : m_backend(backend)
        , m_root(std::move(root))
    {
        if (backend == Backend::desktop)
            m_desktop = std::make_unique<kestrin::test::DesktopCalendarClients>();
    }

    // A calendar holding the entry, or null.
    ical::ComponentPtr entry(icalcomponent_kind kind, const QString& identifier) const
    {
        if (m_backend == Backend::folders) {
            for (const QString& collection : QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString file = m_root + u'/' + collection + u'/' + identifier + QStringLiteral(".ics");
                if (QFile::exists(file))
                    return ical::readCalendarFile(file);
            }
            return nullptr;
        }
        return m_desktop->object(kind, identifier.mid(CalendarSyncManager::desktopIdentifierPrefix.size()));
    }

private:
    Backend m_backend;
    QString m_root;
    std::unique_ptr<kestrin::test::DesktopCalendarClients> m_desktop;
};

struct DaylightCase {
    const char* name;
    Type type;
    const char* date;
    const char* time;
    const char* endTime;  // nullptr: none
    const char* start;    // events: DTSTART's moment; todos and reminders: DUE's
    const char* end;      // events: DTEND's moment
    const char* due;      // DUE as written (floating)
    bool rings;           // a VALARM and a notification at `start`
};

const DaylightCase kCases[] = {
    // 2:00 EST becomes 3:00 EDT on 14 March 2027: 2:30 moves on by the gap.
    {"event_in_the_gap", Type::event, "2027-03-14", "02:30", nullptr, "2027-03-14T07:30:00Z", "2027-03-14T08:30:00Z",
     nullptr, false},
    {"event_ending_in_the_gap", Type::event, "2027-03-14", "01:30", "02:30", "2027-03-14T06:30:00Z",
     "2027-03-14T07:30:00Z", nullptr, false},
    {"todo_in_the_gap", Type::todo, "2027-03-14", "02:30", nullptr, "2027-03-14T07:30:00Z", nullptr,
     "20270314T033000", false},
    {"reminder_in_the_gap", Type::reminder, "2027-03-14", "02:30", nullptr, "2027-03-14T07:30:00Z", nullptr,
     "20270314T033000", true},
    // 2:00 EDT becomes 1:00 EST on 7 November 2027: 1:30 is the second,
    // EST, as the calendar library reads 1:30 written in the zone.
    {"event_twice", Type::event, "2027-11-07", "01:30", nullptr, "2027-11-07T06:30:00Z", "2027-11-07T07:30:00Z",
     nullptr, false},
    {"event_from_twice_to_after", Type::event, "2027-11-07", "01:30", "02:30", "2027-11-07T06:30:00Z",
     "2027-11-07T07:30:00Z", nullptr, false},
    {"todo_twice", Type::todo, "2027-11-07", "01:30", nullptr, "2027-11-07T06:30:00Z", nullptr, "20271107T013000",
     false},
    {"reminder_twice", Type::reminder, "2027-11-07", "01:30", nullptr, "2027-11-07T06:30:00Z", nullptr,
     "20271107T013000", true},
};

class DaylightSaving : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestBus::available()) << "the test bus should start";
        ASSERT_TRUE(server.start());
        if (GetParam() == Backend::desktop) {
            ASSERT_TRUE(EdsCalendarStore::isOffered()) << "the private bus should offer the calendar service";
        }
        permissions.setConsentPrompt(std::make_shared<PresetConsentPrompt>(true));
        permissions.setState(Permission::notifications, PermissionState::granted);
        CalendarSyncManager::StoreFactory desktop;
        if (GetParam() == Backend::desktop)
            desktop = [] { return std::shared_ptr<CalendarStore>(std::make_shared<EdsCalendarStore>()); };
        manager = std::make_unique<CalendarSyncManager>(
            permissions, [this] { return std::make_shared<CalendarStore>(root); }, desktop);
        ASSERT_TRUE(run(manager->requestEventAccess()));
        ASSERT_TRUE(run(manager->requestReminderAccess()));
        manager->refreshStore();
        center = std::make_unique<DesktopNotificationCenter>(dir.filePath(QStringLiteral("notifications.json")),
                                                             TestBus::client());
        scheduler = std::make_unique<NotificationScheduler>(center.get(), &permissions);
        other = std::make_unique<OtherProgram>(GetParam(), root);
    }
    void TearDown() override
    {
        scheduler.reset();
        center.reset();
        server.stop();
    }

    kestrin::test::ScopedTempDir dir;
    FixedClock clock{QStringLiteral("2027-03-01T12:00:00"), kZone};
    QString root = dir.filePath(QStringLiteral("Calendars"));
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    PermissionStore permissions{settings};
    TestNotificationServer server;
    std::unique_ptr<CalendarSyncManager> manager;
    std::unique_ptr<DesktopNotificationCenter> center;
    std::unique_ptr<NotificationScheduler> scheduler;
    std::unique_ptr<OtherProgram> other;
};

TEST_P(DaylightSaving, TheEntryItsAlarmAndTheNotificationNameOneMoment)
{
    int n = 0;
    for (const DaylightCase& c : kCases) {
        SCOPED_TRACE(c.name);
        HLVItem item;
        item.id = QStringLiteral("item-%1").arg(++n);
        item.type = c.type;
        item.title = QString::fromLatin1(c.name);
        item.date = QString::fromLatin1(c.date);
        item.time = QString::fromLatin1(c.time);
        if (c.endTime)
            item.endTime = QString::fromLatin1(c.endTime);

        if (c.type == Type::event) {
            const std::optional<QString> identifier = manager->syncEvent(item);
            ASSERT_TRUE(identifier);
            const ical::ComponentPtr calendar = other->entry(ICAL_VEVENT_COMPONENT, *identifier);
            ASSERT_TRUE(calendar);
            icalcomponent* vevent = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
            const Written start = written(vevent, ICAL_DTSTART_PROPERTY);
            const Written end = written(vevent, ICAL_DTEND_PROPERTY);
            EXPECT_EQ(start.tzid, QString::fromLatin1(kZone));
            EXPECT_EQ(end.tzid, QString::fromLatin1(kZone));
            EXPECT_EQ(start.value, wallText(utc(c.start)));
            EXPECT_EQ(end.value, wallText(utc(c.end)));
            // Read back by the calendar library, as another program reads it.
            EXPECT_EQ(shown(start.moment), shown(utc(c.start))) << start.value.toStdString();
            EXPECT_EQ(shown(end.moment), shown(utc(c.end))) << end.value.toStdString();
            continue;
        }

        const std::optional<QString> identifier = manager->syncReminder(item);
        ASSERT_TRUE(identifier);
        const ical::ComponentPtr calendar = other->entry(ICAL_VTODO_COMPONENT, *identifier);
        ASSERT_TRUE(calendar);
        icalcomponent* vtodo = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
        const Written due = written(vtodo, ICAL_DUE_PROPERTY);
        EXPECT_EQ(due.value, QString::fromLatin1(c.due)) << "a time that exists that day";
        EXPECT_EQ(due.value, wallText(utc(c.start)));
        EXPECT_EQ(shown(due.moment), shown(utc(c.start)));
        icalcomponent* valarm = icalcomponent_get_first_component(vtodo, ICAL_VALARM_COMPONENT);
        ASSERT_EQ(valarm != nullptr, c.rings);
        if (!c.rings)
            continue;
        EXPECT_EQ(shown(written(valarm, ICAL_TRIGGER_PROPERTY).moment), shown(utc(c.start)));
        const std::optional<QString> notification = run(scheduler->schedule(item));
        ASSERT_TRUE(notification);
        EXPECT_EQ(shown(center->nextTriggerDate(*notification)), shown(utc(c.start)));
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, DaylightSaving, ::testing::Values(Backend::folders, Backend::desktop),
                         [](const auto& info) { return info.param == Backend::folders ? "folders" : "desktop"; });

} // namespace
