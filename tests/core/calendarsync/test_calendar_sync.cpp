/*
 * Drives CalendarSyncManager from item to file: a test fills an HLVItem, passes it to syncEvent or
 * syncReminder, then reads the resulting .ics file under a temporary root and compares its lines.
 * The fixture holds the clock at 10:15 New York time on 5 March 2025, so times taken from "now"
 * are known in advance. Access comes first: grantAll runs both consent requests, which also create
 * the calendar and reminders folders, and tests that skip it check what happens without access or
 * without folders. Coroutine requests are driven on the event loop by await, while syncs,
 * completions and removals are plain calls.
 */
#include "core/calendarsync/CalendarSyncError.h"
#include "core/calendarsync/CalendarSyncManager.h"

#include "../../platform/calendar/IcsTestSupport.h"
#include "foundation/Clock.h"
#include "support/TestEnvironment.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace kestrin;
using kestrin::test::IcsFile;

namespace {

using Status = CalendarAuthorizationStatus;

// Fills only the type and the texts, so a test sets just the fields it is about and the rest keep
// the defaults of HLVItem.
HLVItem item(HLVItem::ItemType type, const QString& title)
{
    HLVItem i;
    i.type = type;
    i.title = title;
    i.originalInput = title;
    return i;
}

// Runs a coroutine to its end on the event loop.
template <typename T>
T await(QCoro::Task<T> task)
{
    // The optional tells "not finished yet" apart from a request that finished with false.
    std::optional<T> result;
    // The lambda has a name because its coroutine reaches result and task through the lambda's
    // captures, even after it has been suspended. A temporary lambda would be gone by then.
    auto runner = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
    auto started = runner();
    // A request that never ends fails the test here, and await then returns T{}, which is false
    // for the access requests.
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, 10000));
    return result.value_or(T{});
}

class CalendarSyncTest : public ::testing::Test {
protected:
    // Declaration order matters from here to manager: settings and root take their paths from dir,
    // permissions refers to settings, and manager uses permissions and root. Members are built in
    // this order and destroyed in reverse, so manager goes first.
    test::ScopedTempDir dir;
    // On this date New York is on standard time, UTC-5, so 10:15 local appears as 151500Z in UTC
    // fields. The clocks go forward four days later, on 9 March, which the skipped-hour cases use.
    test::FixedClock clock{QStringLiteral("2025-03-05T10:15:00"), "America/New_York"};
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    PermissionStore permissions{settings};
    std::shared_ptr<PresetConsentPrompt> prompt = std::make_shared<PresetConsentPrompt>(true);
    QString root = dir.path() + QStringLiteral("/Calendars");
    // The factory builds a new store at each call and reads root through this, so it can only be
    // called while the fixture lives.
    CalendarSyncManager manager{permissions, [this] { return std::make_shared<CalendarStore>(root); }};

    // The prompt is shared with the fixture, so a test can change its answers or count its
    // questions after it has been installed.
    void SetUp() override { permissions.setConsentPrompt(prompt); }

    void grantAll()
    {
        // An ASSERT inside a helper leaves only the helper. If access fails, the calling test
        // still goes on and its own checks fail too.
        ASSERT_TRUE(await(manager.requestEventAccess()));
        ASSERT_TRUE(await(manager.requestReminderAccess()));
        manager.refreshStore();
    }
    // The path is put together from the folder layout, not asked from the store, so the tests also
    // pin where entries are kept and that the returned uid is the file name.
    IcsFile eventFile(const QString& uid) { return IcsFile(root + QStringLiteral("/calendar/") + uid + QStringLiteral(".ics")); }
    IcsFile todoFile(const QString& uid) { return IcsFile(root + QStringLiteral("/reminders/") + uid + QStringLiteral(".ics")); }

    IcsFile syncEventFile(const HLVItem& i)
    {
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. Without
        // a uid the path ends in "/.ics", and the caller's checks on the file then fail instead of
        // an empty optional being read.
        const std::optional<QString> uid = manager.syncEvent(i);
        EXPECT_TRUE(uid);
        return eventFile(uid.value_or(QString()));
    }
    IcsFile syncTodoFile(const HLVItem& i)
    {
        const std::optional<QString> uid = manager.syncReminder(i);
        EXPECT_TRUE(uid);
        return todoFile(uid.value_or(QString()));
    }
};

// ---- access ---------------------------------------------------------------

TEST_F(CalendarSyncTest, AccessStatesKeepTheirNumbersAndOnlyFullAccessCounts)
{
    // Write-only has the highest number, 4, yet gives no access, so access has to be an exact
    // match with granted (3) and not a comparison such as "3 or more".
    const struct {
        PermissionState state;
        int number;
        bool access;
    } cases[] = {
        {PermissionState::notDetermined, 0, false}, {PermissionState::restricted, 1, false},
        {PermissionState::denied, 2, false},        {PermissionState::granted, 3, true},
        {PermissionState::writeOnly, 4, false},
    };
    for (const auto& c : cases) {
        permissions.setState(Permission::calendarEvents, c.state);
        permissions.setState(Permission::reminders, c.state);
        EXPECT_EQ(int(manager.eventAuthorizationStatus()), c.number);
        EXPECT_EQ(int(manager.reminderAuthorizationStatus()), c.number);
        EXPECT_EQ(manager.hasEventAccess(), c.access);
        EXPECT_EQ(manager.hasReminderAccess(), c.access);
    }
}

TEST_F(CalendarSyncTest, GrantedRequestPersistsAndCreatesTheDefaultCollection)
{
    EXPECT_TRUE(await(manager.requestEventAccess()));
    EXPECT_EQ(manager.eventAuthorizationStatus(), Status::fullAccess);
    // A second PermissionStore over the same settings must see the answer, which shows that it
    // went into the settings and not just into the first object.
    EXPECT_EQ(PermissionStore(settings).state(Permission::calendarEvents), PermissionState::granted);
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/calendar")).isDir());
    // Each request creates its own folder only: agreeing to calendar access must leave the
    // reminders untouched and undecided.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/reminders")));
    EXPECT_EQ(manager.reminderAuthorizationStatus(), Status::notDetermined);

    EXPECT_TRUE(await(manager.requestReminderAccess()));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/reminders")).isDir());
    // Asked once each; a later request answers from the stored state.
    EXPECT_TRUE(await(manager.requestEventAccess()));
    EXPECT_EQ(prompt->timesAsked(Permission::calendarEvents), 1);
}

TEST_F(CalendarSyncTest, RefusedOrSettledRequestsAnswerFalse)
{
    // The preset answer is yes for everything, so this changes reminders alone. The calendar cases
    // below would still get a yes if the prompt were asked.
    prompt->setAnswer(Permission::reminders, false);
    EXPECT_FALSE(await(manager.requestReminderAccess()));
    EXPECT_EQ(manager.reminderAuthorizationStatus(), Status::denied);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/reminders")));

    // These states are already settled, so the request answers false without asking. The count of
    // 0 after the loop proves the prompt stayed out of it.
    for (PermissionState s : {PermissionState::restricted, PermissionState::writeOnly, PermissionState::denied}) {
        permissions.setState(Permission::calendarEvents, s);
        EXPECT_FALSE(await(manager.requestEventAccess()));
    }
    EXPECT_EQ(prompt->timesAsked(Permission::calendarEvents), 0);
}

TEST_F(CalendarSyncTest, FailedRequestPrintsOneLineAndAnswersFalse)
{
    // The calendars root cannot become a folder: a file is in the way.
    QFile blocker(root);
    // Opening for writing creates an empty file at the root path, so no folder can be made there
    // or below it. The prompt still says yes, which leaves the folder creation as the cause of the
    // failure.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(await(manager.requestEventAccess()));
    EXPECT_FALSE(await(manager.requestReminderAccess()));
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 is a starts-with test. Together with the second message following a
    // line break and exactly two line breaks in all, it shows that each failure prints one line
    // and nothing else is printed.
    EXPECT_EQ(out.rfind("Calendar access error: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nReminder access error: "), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// A prompt that keeps the request open until the test lets it answer.
class HeldPrompt : public ConsentPrompt {
public:
    // Plain flags are enough because the prompt and the test take turns on one event loop. The
    // prompt looks at released every 5 milliseconds and lets the loop run in between.
    bool released = false;
    bool asked = false;
    QCoro::Task<bool> ask(Permission) override
    {
        // Set before the first suspension, so once the test sees it the request is known to be
        // waiting inside the prompt.
        asked = true;
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return true;
    }
};

TEST_F(CalendarSyncTest, ReplacingTheStoreWhileARequestRunsIsSafe)
{
    auto held = std::make_shared<HeldPrompt>();
    permissions.setConsentPrompt(held);
    // Weak pointers let the test watch when each store dies without keeping it alive, which a
    // shared pointer here would do.
    std::vector<std::weak_ptr<CalendarStore>> made;
    int generation = 0;
    auto local = std::make_unique<CalendarSyncManager>(permissions, [&] {
        // Each store gets a root of its own, ending in 0, 1, 2 and so on. The folder that appears
        // at the end therefore tells which store the request finished with.
        auto store = std::make_shared<CalendarStore>(root + QString::number(generation++));
        made.push_back(store);
        return store;
    });

    std::optional<bool> answer;
    auto runner = [&]() -> QCoro::Task<> { answer = co_await local->requestEventAccess(); };
    auto started = runner();
    // The stores may be replaced only after the request has reached the prompt, otherwise the test
    // would not cover a request that is under way.
    ASSERT_TRUE(test::waitUntil([&] { return held->asked; }));
    local->refreshStore();
    local->refreshStore();
    local.reset(); // even the manager may go away meanwhile
    EXPECT_FALSE(made[0].expired()); // the request still holds the store it began with
    held->released = true;
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    // The folder appears under the root ending in 0, so the request completed on the store it
    // started with and not on one of the later ones.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("0/calendar")).isDir());
    // Polled and not checked at once, because the answer is assigned before the request's
    // coroutine has let go of everything it holds.
    EXPECT_TRUE(test::waitUntil([&] { return made[0].expired(); }));
}

// ---- events ----------------------------------------------------------------

TEST_F(CalendarSyncTest, WithoutFullAccessNothingIsWritten)
{
    // The event is complete, with day and time, so missing access is the only reason left for
    // getting no identifier.
    HLVItem e = item(HLVItem::ItemType::event, QStringLiteral("Lunch"));
    e.date = QStringLiteral("2025-03-10");
    e.time = QStringLiteral("12:00");
    HLVItem r = item(HLVItem::ItemType::reminder, QStringLiteral("Call"));
    for (PermissionState s : {PermissionState::notDetermined, PermissionState::denied, PermissionState::writeOnly}) {
        permissions.setState(Permission::calendarEvents, s);
        permissions.setState(Permission::reminders, s);
        EXPECT_FALSE(manager.syncEvent(e));
        EXPECT_FALSE(manager.syncReminder(r));
    }
    // Without access the result is an empty optional and not an exception, and not even the root
    // folder is created.
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(CalendarSyncTest, MissingCollectionsGiveTheSyncErrors)
{
    // Setting the states directly skips the requests, and with them the creation of the folders.
    // Access is then granted while there is no collection to write to, which is an error and not
    // an empty result.
    permissions.setState(Permission::calendarEvents, PermissionState::granted);
    permissions.setState(Permission::reminders, PermissionState::granted);
    try {
        manager.syncEvent(item(HLVItem::ItemType::event, QStringLiteral("x")));
        // Reached only if nothing was thrown. The try block is used in place of EXPECT_THROW
        // because the caught error's case and text are compared as well.
        ADD_FAILURE() << "no error";
    } catch (const CalendarSyncError& e) {
        EXPECT_EQ(e, CalendarSyncError::noCalendarAvailable());
        EXPECT_EQ(e.errorDescription(), QStringLiteral("No calendar available. Check Calendar app has at least one account."));
    }
    try {
        manager.syncReminder(item(HLVItem::ItemType::todo, QStringLiteral("x")));
        ADD_FAILURE() << "no error";
    } catch (const CalendarSyncError& e) {
        EXPECT_EQ(e.which(), CalendarSyncError::Case::noReminderListAvailable);
        EXPECT_EQ(e.description(), QStringLiteral("No reminder list available. Check Reminders app has at least one list."));
    }
    EXPECT_NE(qHash(CalendarSyncError::noCalendarAvailable()), qHash(CalendarSyncError::noReminderListAvailable()));
}

TEST_F(CalendarSyncTest, EventTimesFollowTheItemsTexts)
{
    grantAll();
    // Start rules: a day without a usable time starts at midnight, and "09:30:00" and "25:70"
    // count as unusable. An unusable day falls back to today but keeps a good time, so
    // "2025-13-01" with "14:30" starts on 5 March at 14:30. With neither day nor time the start is
    // now, 10:15.
    const struct {
        const char* date;
        const char* time;
        const char* endTime;
        const char* duration;
        const char* start; // local wall time written to DTSTART
        // End rules: an end time not later than the start moves to the next day, so 14:30 to 14:30
        // lasts 24 hours. An end time that is present shuts out the duration even when unreadable:
        // "abc" with "2h" ends at 15:30, one hour on. One hour is also the result for a duration
        // that is missing, zero, without a unit or too large to hold.
        const char* end;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "20250305T101500", "20250305T111500"},
        {"2025-03-10", nullptr, nullptr, nullptr, "20250310T000000", "20250310T010000"},
        {"2025-03-10", "14:30", "13:00", nullptr, "20250310T143000", "20250311T130000"},
        {"2025-03-10", "14:30", "14:30", nullptr, "20250310T143000", "20250311T143000"},
        {"2025-03-10", "14:30", "16:00", "5h", "20250310T143000", "20250310T160000"},
        {"2025-03-10", "09:30:00", nullptr, nullptr, "20250310T000000", "20250310T010000"},
        {"2025-03-10", "14:30", "abc", "2h", "20250310T143000", "20250310T153000"},
        {"2025-03-10", "14:30", nullptr, "1h30m", "20250310T143000", "20250310T160000"},
        {"2025-03-10", "14:30", nullptr, "2H", "20250310T143000", "20250310T163000"},
        {"2025-03-10", "14:30", nullptr, "45m", "20250310T143000", "20250310T151500"},
        {"2025-03-10", "14:30", nullptr, "90min", "20250310T143000", "20250310T160000"},
        {"2025-03-10", "14:30", nullptr, "0h", "20250310T143000", "20250310T153000"},
        {"2025-03-10", "14:30", nullptr, "", "20250310T143000", "20250310T153000"},
        {"2025-03-10", "14:30", nullptr, "90", "20250310T143000", "20250310T153000"},
        {"2025-03-10", "14:30", nullptr, "99999999999999999999h", "20250310T143000", "20250310T153000"},
        // Out-of-range times and days never reach the file.
        {"2025-03-10", "25:70", "26:00", nullptr, "20250310T000000", "20250310T010000"},
        {"2025-13-01", "14:30", nullptr, nullptr, "20250305T143000", "20250305T153000"},
        {"garbage", nullptr, nullptr, nullptr, "20250305T101500", "20250305T111500"},
        // A time the clocks skip moves on by the gap, as the desktop's
        // calendar reads it.
        {"2025-03-09", "02:30", nullptr, nullptr, "20250309T033000", "20250309T043000"},
        {"2025-03-09", "01:30", "02:30", nullptr, "20250309T013000", "20250309T033000"},
    };
    for (const auto& c : cases) {
        HLVItem e = item(HLVItem::ItemType::event, QStringLiteral("Meeting"));
        // A null pointer leaves the field unset, which differs from setting it to an empty text.
        // The row with duration "" needs that difference.
        if (c.date) e.date = QString::fromLatin1(c.date);
        if (c.time) e.time = QString::fromLatin1(c.time);
        if (c.endTime) e.endTime = QString::fromLatin1(c.endTime);
        if (c.duration) e.duration = QString::fromLatin1(c.duration);
        const IcsFile f = syncEventFile(e);
        ASSERT_TRUE(f.valid());
        const QString label = QStringLiteral("%1 %2 %3 %4").arg(c.date, c.time, c.endTime, c.duration);
        EXPECT_EQ(f.one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART;TZID=America/New_York:") + c.start) << label.toStdString();
        EXPECT_EQ(f.one(QStringLiteral("DTEND")), QStringLiteral("DTEND;TZID=America/New_York:") + c.end) << label.toStdString();
        EXPECT_TRUE(f.property(QStringLiteral("VALARM")).isEmpty());
    }

    // On this day 01:30 happens twice. The file keeps the wall time and the zone name, and that
    // text alone does not say which of the two is meant.
    HLVItem fallBack = item(HLVItem::ItemType::event, QStringLiteral("Night"));
    fallBack.date = QStringLiteral("2025-11-02");
    fallBack.time = QStringLiteral("01:30");
    const IcsFile f = syncEventFile(fallBack);
    EXPECT_EQ(f.one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART;TZID=America/New_York:20251102T013000"));
}

TEST_F(CalendarSyncTest, ADurationBeyondTheCalendarsYearsIsAnErrorNotAFile)
{
    grantAll();
    HLVItem e = item(HLVItem::ItemType::event, QStringLiteral("Forever"));
    e.date = QStringLiteral("2025-03-10");
    // This number still fits an integer, unlike the twenty nines in the table above, which fall
    // back to one hour. It is therefore added to the start, and the end lands past year 9999,
    // beyond the four digits iCalendar has for a year.
    e.duration = QStringLiteral("100000000h"); // some 11,000 years
    EXPECT_THROW(manager.syncEvent(e), CalendarStoreError);
    // The filter accepts any name that contains .ics, so a partly written file with a longer name
    // would be noticed too.
    EXPECT_TRUE(test::allFilesIn(root + QStringLiteral("/calendar")).filter(QStringLiteral(".ics")).isEmpty());
}

TEST_F(CalendarSyncTest, EventTitleNotesAndRepeat)
{
    grantAll();
    HLVItem e = item(HLVItem::ItemType::event, QStringLiteral("Lunch with Sam"));
    e.date = QStringLiteral("2025-03-10");
    e.time = QStringLiteral("12:00");
    e.attendee = QStringLiteral("Sam");
    IcsFile f = syncEventFile(e);
    EXPECT_EQ(f.one(QStringLiteral("SUMMARY")), QStringLiteral("SUMMARY:Lunch with Sam"));
    EXPECT_EQ(f.one(QStringLiteral("DESCRIPTION")), QStringLiteral("DESCRIPTION:With: Sam"));

    // An empty attendee must leave the DESCRIPTION line out altogether, not write "With: " with
    // nothing after it.
    e.attendee = QString();
    EXPECT_TRUE(syncEventFile(e).property(QStringLiteral("DESCRIPTION")).isEmpty());

    // iCalendar has no frequency for working days, so weekdays becomes a weekly rule that lists
    // five days.
    const struct {
        HLVItem::Recurrence recurrence;
        const char* rrule;
    } rules[] = {
        {HLVItem::Recurrence::daily, "RRULE:FREQ=DAILY"},
        {HLVItem::Recurrence::weekly, "RRULE:FREQ=WEEKLY"},
        {HLVItem::Recurrence::weekdays, "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
        {HLVItem::Recurrence::monthly, "RRULE:FREQ=MONTHLY"},
    };
    for (const auto& r : rules) {
        e.recurrence = r.recurrence;
        EXPECT_EQ(syncEventFile(e).one(QStringLiteral("RRULE")), QString::fromLatin1(r.rrule));
        // Without a day the repeat still keeps its rhythm, counted from now.
        HLVItem undated = item(HLVItem::ItemType::event, QStringLiteral("Undated"));
        undated.recurrence = r.recurrence;
        const IcsFile u = syncEventFile(undated);
        EXPECT_EQ(u.one(QStringLiteral("RRULE")), QString::fromLatin1(r.rrule));
        EXPECT_EQ(u.one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART;TZID=America/New_York:20250305T101500"));
    }
}

TEST_F(CalendarSyncTest, EverySyncWritesANewEvent)
{
    grantAll();
    HLVItem e = item(HLVItem::ItemType::event, QStringLiteral("x"));
    const QString first = *manager.syncEvent(e);
    // The item now carries the identifier of its first entry, and syncEvent still creates another.
    // Syncing never updates in place, so a caller that wants to replace an entry has to remove the
    // old one itself.
    e.ekEventIdentifier = first;
    const QString second = *manager.syncEvent(e);
    EXPECT_NE(first, second);
    EXPECT_EQ(test::icsFilesIn(root + QStringLiteral("/calendar")).size(), 2);
}

TEST_F(CalendarSyncTest, RemovingEvents)
{
    grantAll();
    HLVItem e = item(HLVItem::ItemType::event, QStringLiteral("Standup"));
    e.date = QStringLiteral("2025-03-10");
    e.time = QStringLiteral("09:00");
    e.recurrence = HLVItem::Recurrence::weekdays;
    const QString repeating = *manager.syncEvent(e);

    // By default only one occurrence goes. The series started on Monday 10 March at 09:00, so its
    // file stays and gains an EXDATE for that moment.
    manager.removeEvent(repeating); // one occurrence
    EXPECT_EQ(eventFile(repeating).property(QStringLiteral("EXDATE")),
              QStringList{QStringLiteral("EXDATE;TZID=America/New_York:20250310T090000")});
    manager.removeEvent(repeating, true); // and all that follow
    EXPECT_FALSE(QFileInfo::exists(eventFile(repeating).path));

    e.recurrence.reset();
    const QString single = *manager.syncEvent(e);
    // For an event that does not repeat, the one occurrence is the whole event, so the same
    // default call deletes the file.
    manager.removeEvent(single);
    EXPECT_FALSE(QFileInfo::exists(eventFile(single).path));

    testing::internal::CaptureStdout();
    // The list holds an identifier that was just removed, a well-formed one that was never used,
    // one containing a path and an empty one. Each is ignored without an exception or any output,
    // so removing twice is harmless.
    for (const QString& unknown : {repeating, QStringLiteral("00000000-0000-0000-0000-000000000000"),
                                   QStringLiteral("../calendar/x"), QString()})
        EXPECT_NO_THROW(manager.removeEvent(unknown, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CalendarSyncTest, ReadOnlyCalendarGivesTheStoresError)
{
    grantAll();
    const QString folder = root + QStringLiteral("/calendar");
    const QString kept = *manager.syncEvent(item(HLVItem::ItemType::event, QStringLiteral("kept")));
    // Taking write permission from the folder stops files from being created or deleted in it,
    // while read and execute still let the store find the existing entry.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Root may write regardless of the permission bits, and the expected errors would then not
    // occur, so these calls run through the helper.
    test::runWithoutFileOverride([&] {
        EXPECT_THROW(manager.syncEvent(item(HLVItem::ItemType::event, QStringLiteral("x"))), CalendarStoreError);
        EXPECT_THROW(manager.removeEvent(kept), CalendarStoreError);
    });
    // The write permission has to come back, or the temporary folder could not be emptied
    // afterwards. The checks above are EXPECTs, which do not leave the test before this line.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(test::icsFilesIn(folder), QStringList{kept + QStringLiteral(".ics")});

    const QString list = root + QStringLiteral("/reminders");
    const QString todo = *manager.syncReminder(item(HLVItem::ItemType::todo, QStringLiteral("kept")));
    const QStringList before = IcsFile(todoFile(todo).path).lines;
    ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    test::runWithoutFileOverride([&] {
        EXPECT_THROW(manager.syncReminder(item(HLVItem::ItemType::reminder, QStringLiteral("x"))), CalendarStoreError);
        // Completing also has to fail, though only the folder is read-only and not the entry's own
        // file. The line comparison at the end shows that the file was not half changed.
        EXPECT_THROW(manager.completeReminder(todo), CalendarStoreError);
        EXPECT_THROW(manager.removeReminder(todo), CalendarStoreError);
    });
    QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(test::icsFilesIn(list), QStringList{todo + QStringLiteral(".ics")});
    EXPECT_EQ(IcsFile(todoFile(todo).path).lines, before);
}

// A store whose saves come back without an identifier.
class SilentStore : public CalendarStore {
public:
    using CalendarStore::CalendarStore;
    // The real save runs first, so the entry does reach the folder and only its identifier is
    // lost. The manager must still treat that as a failure, since nobody could find the entry
    // again to complete or remove it.
    QString saveEvent(const CalendarEvent& e, const CalendarCollection& c, CalendarSpan s) const override
    {
        CalendarStore::saveEvent(e, c, s);
        return {};
    }
    QString saveReminder(const CalendarReminder& r, const CalendarCollection& c) const override
    {
        CalendarStore::saveReminder(r, c);
        return {};
    }
};

TEST_F(CalendarSyncTest, ASaveWithoutIdentifierIsAFailure)
{
    grantAll();
    // Shares permissions and root with the fixture, so the access and folders from grantAll hold
    // here and the missing identifier is the only thing wrong.
    CalendarSyncManager silent(permissions, [this] { return std::make_shared<SilentStore>(root); });
    EXPECT_THROW(silent.syncEvent(item(HLVItem::ItemType::event, QStringLiteral("x"))), CalendarStoreError);
    EXPECT_THROW(silent.syncReminder(item(HLVItem::ItemType::todo, QStringLiteral("x"))), CalendarStoreError);
}

// ---- reminders -------------------------------------------------------------

TEST_F(CalendarSyncTest, ReminderDueDatesAndAlarms)
{
    grantAll();
    // Due rules: DUE is written without a zone, as wall time. A day with an unusable time or none
    // becomes a whole-day due, and a missing or impossible day, such as 30 February, gives no due
    // at all. This differs from events, which fall back to today.
    const struct {
        HLVItem::ItemType type;
        const char* date;
        const char* time;
        const char* due;     // DUE line, empty for none
        const char* trigger; // TRIGGER line, empty for none
    } cases[] = {
        {HLVItem::ItemType::todo, "2025-06-01", "07:05", "DUE:20250601T070500", ""},
        {HLVItem::ItemType::reminder, "2025-06-01", "07:05", "DUE:20250601T070500", "TRIGGER;VALUE=DATE-TIME:20250601T110500Z"},
        {HLVItem::ItemType::reminder, nullptr, "07:05", "", ""},
        {HLVItem::ItemType::reminder, "2025-06-01", nullptr, "DUE;VALUE=DATE:20250601", ""},
        {HLVItem::ItemType::reminder, "2025-06-01", "7", "DUE;VALUE=DATE:20250601", "TRIGGER;VALUE=DATE-TIME:20250601T040000Z"},
        // Out of range: the day stays, the impossible time is dropped; month 13 gives no due date.
        {HLVItem::ItemType::reminder, "2025-06-01", "25:70", "DUE;VALUE=DATE:20250601", "TRIGGER;VALUE=DATE-TIME:20250601T040000Z"},
        {HLVItem::ItemType::todo, "2025-13-01", "07:05", "", ""},
        {HLVItem::ItemType::todo, "2025-02-30", nullptr, "", ""},
        {HLVItem::ItemType::reminder, "2025-13-01", "07:05", "", "TRIGGER;VALUE=DATE-TIME:20250305T151500Z"},
    };
    for (const auto& c : cases) {
        HLVItem r = item(c.type, QStringLiteral("Call mom"));
        if (c.date) r.date = QString::fromLatin1(c.date);
        if (c.time) r.time = QString::fromLatin1(c.time);
        const IcsFile f = syncTodoFile(r);
        const std::string label = QStringLiteral("%1 %2 %3").arg(rawValue(c.type), c.date, c.time).toStdString();
        ASSERT_TRUE(f.valid()) << label;
        EXPECT_EQ(f.one(QStringLiteral("SUMMARY")), QStringLiteral("SUMMARY:Call mom"));
        // The whole list is compared, so a second DUE line fails as surely as a wrong one, and an
        // empty expected text demands that there is no line.
        EXPECT_EQ(f.property(QStringLiteral("DUE")), *c.due ? QStringList{QString::fromLatin1(c.due)} : QStringList{}) << label;
        EXPECT_EQ(f.property(QStringLiteral("TRIGGER"), QStringLiteral("VALARM")),
                  *c.trigger ? QStringList{QString::fromLatin1(c.trigger)} : QStringList{}) << label;
        EXPECT_TRUE(f.property(QStringLiteral("DESCRIPTION")).isEmpty());
    }
}

TEST_F(CalendarSyncTest, RepeatingRemindersKeepTheirRhythm)
{
    grantAll();
    // A repeating reminder's alarm rings at every due: a fixed moment rings
    // for the first occurrence only. Without a due there is nothing to ring
    // relative to, and the alarm stays the moment the reminder asked for.
    const char* const atEachDue = "TRIGGER;RELATED=END:PT0S";
    // A repeat needs a first day. With a valid date DTSTART equals the due, as a whole day if the
    // time is unreadable, such as "8". Without one, daily and weekdays can start today, 5 March,
    // but weekly and monthly would have to guess their day, so the repeat is dropped and the
    // reminder is written once.
    const struct {
        HLVItem::Recurrence recurrence;
        const char* date;
        const char* time;
        const char* rrule;   // empty: no repeat written
        const char* dtstart; // empty: none
        // An offset of zero from the end means the due itself for a VTODO. With no date set there
        // is no alarm, while a date that is set but unreadable rings now, at 151500Z.
        const char* trigger;
    } cases[] = {
        {HLVItem::Recurrence::weekdays, "2025-06-02", "08:00", "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
         "DTSTART:20250602T080000", atEachDue},
        {HLVItem::Recurrence::monthly, "2025-06-02", "08:00", "RRULE:FREQ=MONTHLY", "DTSTART:20250602T080000", atEachDue},
        {HLVItem::Recurrence::daily, "2025-06-02", "8", "RRULE:FREQ=DAILY", "DTSTART;VALUE=DATE:20250602", atEachDue},
        {HLVItem::Recurrence::daily, nullptr, "08:00", "RRULE:FREQ=DAILY", "DTSTART;VALUE=DATE:20250305", ""},
        {HLVItem::Recurrence::weekdays, nullptr, "08:00", "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
         "DTSTART;VALUE=DATE:20250305", ""},
        {HLVItem::Recurrence::daily, "2025-13-40", "08:00", "RRULE:FREQ=DAILY", "DTSTART;VALUE=DATE:20250305",
         "TRIGGER;VALUE=DATE-TIME:20250305T151500Z"},
        // No day to repeat on: never turned into a daily repeat.
        {HLVItem::Recurrence::weekly, nullptr, "08:00", "", "", ""},
        {HLVItem::Recurrence::monthly, "2025-13-40", "08:00", "", "", "TRIGGER;VALUE=DATE-TIME:20250305T151500Z"},
    };
    for (const auto& c : cases) {
        HLVItem r = item(HLVItem::ItemType::reminder, QStringLiteral("Pills"));
        if (c.date) r.date = QString::fromLatin1(c.date);
        r.time = QString::fromLatin1(c.time);
        r.recurrence = c.recurrence;
        const IcsFile f = syncTodoFile(r);
        const std::string label = QStringLiteral("%1 %2 %3").arg(rawValue(c.recurrence), c.date, c.time).toStdString();
        ASSERT_TRUE(f.valid()) << label;
        EXPECT_EQ(f.property(QStringLiteral("RRULE")), *c.rrule ? QStringList{QString::fromLatin1(c.rrule)} : QStringList{}) << label;
        EXPECT_EQ(f.property(QStringLiteral("DTSTART")), *c.dtstart ? QStringList{QString::fromLatin1(c.dtstart)} : QStringList{}) << label;
        EXPECT_EQ(f.property(QStringLiteral("TRIGGER"), QStringLiteral("VALARM")),
                  *c.trigger ? QStringList{QString::fromLatin1(c.trigger)} : QStringList{}) << label;
    }
    // A todo repeats without any alarm.
    HLVItem todo = item(HLVItem::ItemType::todo, QStringLiteral("Water plants"));
    todo.date = QStringLiteral("2025-06-02");
    todo.time = QStringLiteral("08:00");
    todo.recurrence = HLVItem::Recurrence::weekly;
    EXPECT_TRUE(syncTodoFile(todo).property(QStringLiteral("TRIGGER"), QStringLiteral("VALARM")).isEmpty());
}

TEST_F(CalendarSyncTest, CompletingAndRemovingReminders)
{
    grantAll();
    // The second reminder is a control: it must come through the completion, the unknown
    // identifiers and the removal unchanged.
    const QString uid = *manager.syncReminder(item(HLVItem::ItemType::todo, QStringLiteral("Milk")));
    const QString other = *manager.syncReminder(item(HLVItem::ItemType::reminder, QStringLiteral("Other")));
    // Completion and removal do not depend on access.
    permissions.setState(Permission::reminders, PermissionState::denied);

    manager.completeReminder(uid);
    IcsFile f = todoFile(uid);
    EXPECT_EQ(f.one(QStringLiteral("STATUS")), QStringLiteral("STATUS:COMPLETED"));
    EXPECT_EQ(f.one(QStringLiteral("COMPLETED")), QStringLiteral("COMPLETED:20250305T151500Z"));
    EXPECT_EQ(f.one(QStringLiteral("PERCENT-COMPLETE")), QStringLiteral("PERCENT-COMPLETE:100"));

    // One hour in milliseconds. Completing a reminder that is already complete is not skipped: the
    // stamp moves from 15:15 to 16:15 UTC.
    Clock::advance(60 * 60 * 1000);
    manager.completeReminder(uid);
    EXPECT_EQ(todoFile(uid).one(QStringLiteral("COMPLETED")), QStringLiteral("COMPLETED:20250305T161500Z"));
    EXPECT_EQ(todoFile(other).one(QStringLiteral("STATUS")), QStringLiteral("STATUS:NEEDS-ACTION"));

    // A broken file among the reminders is passed over and left alone.
    const QString broken = root + QStringLiteral("/reminders/0-broken.ics");
    QFile b(broken);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    // The text stops right after "UID:", with neither a value nor the closing lines, so it cannot
    // be read as a calendar.
    b.write("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:");
    b.close();

    const QByteArray before = QFile(todoFile(other).path).exists() ? IcsFile(todoFile(other).path).lines.join(u'\n').toUtf8() : QByteArray();
    // As with events, unknown identifiers are ignored. The comparison after the loop shows that
    // the remaining valid reminder was not touched by mistake.
    for (const QString& unknown : {QStringLiteral("00000000-0000-0000-0000-000000000000"), QStringLiteral("../x"), QString()}) {
        EXPECT_NO_THROW(manager.completeReminder(unknown));
        EXPECT_NO_THROW(manager.removeReminder(unknown));
    }
    EXPECT_EQ(IcsFile(todoFile(other).path).lines.join(u'\n').toUtf8(), before);

    manager.removeReminder(uid);
    EXPECT_FALSE(QFileInfo::exists(todoFile(uid).path));
    EXPECT_TRUE(QFileInfo::exists(todoFile(other).path));
    EXPECT_TRUE(QFileInfo::exists(broken));
}

TEST_F(CalendarSyncTest, EntryChangesRunOnAnyThreadOnceTheManagerIsGone)
{
    grantAll();
    // A folder store standing in for the desktop's calendar service.
    const QString desktopRoot = dir.path() + QStringLiteral("/Desktop");
    // The collections are created directly because syncing into a store without them throws, and
    // this store is not prepared by grantAll.
    CalendarStore(desktopRoot).createDefaultEventCollection();
    CalendarStore(desktopRoot).createDefaultReminderCollection();
    auto withDesktop = std::make_unique<CalendarSyncManager>(
        permissions, [this] { return std::make_shared<CalendarStore>(root); },
        [desktopRoot] { return std::make_shared<CalendarStore>(desktopRoot); });
    // Saved by the manager that has no desktop store, so its identifier carries no prefix. The
    // desktop-aware manager must still send its removal to the folders.
    const QString inFolders = *manager.syncEvent(item(HLVItem::ItemType::event, QStringLiteral("Dentist")));
    const QString lunch = *withDesktop->syncEvent(item(HLVItem::ItemType::event, QStringLiteral("Lunch")));
    const QString milk = *withDesktop->syncReminder(item(HLVItem::ItemType::todo, QStringLiteral("Milk")));
    // The prefix marks entries held by the desktop's store. Cutting it off, as done with mid
    // below, leaves the uid that the store itself uses.
    const QString prefix = CalendarSyncManager::desktopIdentifierPrefix;
    ASSERT_TRUE(lunch.startsWith(prefix));
    ASSERT_TRUE(milk.startsWith(prefix));

    // Each entry is changed in the store that holds it.
    std::vector<CalendarEntryChange> changes{withDesktop->eventRemoval(lunch), withDesktop->reminderCompletion(milk),
                                             withDesktop->eventRemoval(inFolders)};
    // An entry of the desktop's store in a session that offers none: the
    // change fails where it runs, and touches nothing.
    const CalendarEntryChange orphan = manager.reminderRemoval(milk);
    // Building the change did not throw; only running it does. Code that queues changes therefore
    // has to handle the error at the place where it runs them.
    EXPECT_THROW(orphan.run(), CalendarStoreError);

    // The manager and its stores go; the changes run later on another thread,
    // a completion with the moment it was asked for.
    withDesktop->refreshStore();
    // From here the changes must live on what they hold themselves, as neither the manager nor its
    // current stores are kept alive by the test.
    withDesktop.reset();
    // The clock moves only after the changes were built. The completion must still be stamped
    // 15:15 UTC and not 16:15, so its moment is fixed when the change is made.
    Clock::advance(60 * 60 * 1000);
    // The vector is borrowed by reference, so the thread must be joined before the vector goes
    // away and before the results are read. An exception leaving this thread would end the whole
    // program and not just fail the test.
    std::thread worker([&changes] {
        for (const CalendarEntryChange& change : changes)
            change.run();
    });
    worker.join();
    // New stores over the same folders read what is on disk, so the checks do not lean on anything
    // the old stores had in memory.
    EXPECT_FALSE(CalendarStore(desktopRoot).event(lunch.mid(prefix.size())));
    EXPECT_FALSE(CalendarStore(root).event(inFolders));
    const IcsFile done(desktopRoot + QStringLiteral("/reminders/") + milk.mid(prefix.size()) + QStringLiteral(".ics"));
    EXPECT_EQ(done.one(QStringLiteral("STATUS")), QStringLiteral("STATUS:COMPLETED"));
    EXPECT_EQ(done.one(QStringLiteral("COMPLETED")), QStringLiteral("COMPLETED:20250305T151500Z"));
}

} // namespace
