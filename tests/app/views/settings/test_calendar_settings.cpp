// The Calendar settings tab over the real model, the permission store with
// its consent prompt, the calendar folders and a private notification bus:
// what each permission row shows, what asking does, and the sync switch.
#include "AppModelFixture.h"

#include "app/views/settings/CalendarSettingsView.h"
#include "app/views/settings/SettingsButton.h"
#include "app/views/settings/SettingsLabel.h"
#include "app/views/settings/SettingsSwitch.h"
#include "app/views/settings/StatusBadge.h"

#include "support/Screenshots.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Builds the Calendar settings tab on a model whose permission states the test has set, clicks its
// buttons and switch, and compares what the tab, the model and the calendar folders then say. Each
// test sets its states and consent answers first, then calls open(), which makes the model if the
// test has not. A click starts a request that ends later, so tests count requestFinished signals
// before they read badges again. Permission store, prompt, model and settings come from the base
// fixture and are shared by the tab and the test, so a change on one side can be checked on the
// other.
class CalendarSettingsTest : public AppModelTest {
protected:
    void TearDown() override
    {
        // The tab was built on a reference to the model, so it goes before the base fixture takes
        // its own parts down.
        view.reset();
        AppModelTest::TearDown();
    }

    // The model without the permission requests it makes at start when the
    // walkthrough is done, so that each test sets the states it means.
    AppViewModel& makeQuietModel()
    {
        // The flag is false just while the model is constructed, which is when it would send its
        // requests. It is true again afterwards, so the test itself runs with the walkthrough
        // done.
        Settings::instance().setValue("hasCompletedOnboarding", false);
        makeModel();
        Settings::instance().setValue("hasCompletedOnboarding", true);
        return *model;
    }

    // Can be called repeatedly in one test: the model is kept and the tab replaced, which leaves
    // pointers to the old tab's badges and buttons dangling. It returns a value, so a failed wait
    // is reported with EXPECT; ASSERT would need a void function.
    CalendarSettingsView& open()
    {
        // Tests that need the model before the tab make it themselves, and it must not be replaced
        // here.
        if (!model)
            makeQuietModel();
        view = std::make_unique<CalendarSettingsView>(*model);
        view->resize(480, 370);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        waitForNotificationStatus();
        return *view;
    }
    // The notification state arrives a turn after the others.
    void waitForNotificationStatus()
    {
        // The condition cannot become true, so this waits out the whole limit of 20, and the
        // result is ignored.
        waitUntil([] { return false; }, 20);
    }
    // Joins text and symbol so that one comparison covers both, such as "Granted
    // checkmark.circle.fill". A badge without a symbol gives its text with no trailing space.
    static QString describe(const StatusBadge& badge)
    {
        return badge.symbol().isEmpty() ? badge.text() : badge.text() + " " + badge.symbol();
    }

    std::unique_ptr<CalendarSettingsView> view;
};

// Puts all three permissions in the same state and opens a new tab for each case, so the rows can
// be compared side by side.
TEST_F(CalendarSettingsTest, BadgesShowEachPermissionState)
{
    using S = PermissionState;
    // The calendar fields hold for the event row and the reminder row alike. The badge strings are
    // in the form describe() returns.
    struct Case {
        S state;
        const char* calendarBadge;
        SettingsLabel::Tone calendarTone;
        bool grantOffered;
        const char* notificationBadge;
        bool enableOffered;
    };
    // The rows differ after a refusal: calendar access can still be asked for with its grant
    // button, while notifications offer no enable button.
    const Case cases[] = {
        {S::notDetermined, "Not requested", SettingsLabel::Tone::secondary, true, "Not requested", true},
        {S::restricted, "Denied xmark.circle.fill", SettingsLabel::Tone::red, true, "Denied xmark.circle.fill", false},
        {S::denied, "Denied xmark.circle.fill", SettingsLabel::Tone::red, true, "Denied xmark.circle.fill", false},
        {S::granted, "Granted checkmark.circle.fill", SettingsLabel::Tone::green, false, "Enabled checkmark.circle.fill", false},
        // A partial grant of notifications counts as provisional: not requested, nothing to enable.
        {S::writeOnly, "Write Only exclamationmark.circle.fill", SettingsLabel::Tone::orange, true, "Not requested", false},
    };
    // Made once before the loop, so that open() finds a model and replaces just the tab.
    makeQuietModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        permissions->setState(Permission::calendarEvents, c.state);
        permissions->setState(Permission::reminders, c.state);
        permissions->setState(Permission::notifications, c.state);
        open();
        EXPECT_EQ(describe(*view->eventBadge()), c.calendarBadge);
        EXPECT_EQ(describe(*view->reminderBadge()), c.calendarBadge);
        EXPECT_EQ(view->eventBadge()->tone(), c.calendarTone);
        // A null pointer means that the row offers no button.
        EXPECT_EQ(view->eventGrantButton() != nullptr, c.grantOffered);
        EXPECT_EQ(view->reminderGrantButton() != nullptr, c.grantOffered);
        EXPECT_EQ(describe(*view->notificationBadge()), c.notificationBadge);
        EXPECT_EQ(view->notificationEnableButton() != nullptr, c.enableOffered);
    }
}

// Follows one request from the click through the audit to the written event, then repeats it for a
// permission that was already refused.
TEST_F(CalendarSettingsTest, GrantingCalendarAccessAuditsAndSyncsThroughTheModel)
{
    permissions->setState(Permission::calendarEvents, PermissionState::notDetermined);
    permissions->setState(Permission::reminders, PermissionState::denied);
    // Stored before the model exists and while access is missing, so it is still waiting when
    // access is granted.
    store(HLVItem{.type = HLVItem::ItemType::event, .title = "Dentist", .date = "2025-07-05", .time = "10:00"});
    makeQuietModel();
    model->auditPermissions();
    // Both permissions are missing here, so the warning names both. It narrows as they are granted
    // one by one.
    ASSERT_EQ(model->syncWarning(), std::optional<QString>("Calendar & Reminders access needed for sync"));
    open();
    // Must stop the test when it fails, since the click below needs the button.
    ASSERT_NE(view->eventGrantButton(), nullptr);
    EXPECT_EQ(view->eventBadge()->text(), "Not requested");

    // Connected before the first click, so no finished request can be missed. It is not cleared,
    // so the counts below run on: 1, 2, 3.
    QSignalSpy finished(view.get(), &CalendarSettingsView::requestFinished);
    // The audit's answer as the request ends (the model's bulk sync runs after).
    std::optional<QString> warningWhenAnswered;
    // Read inside the signal, because by the time the wait below returns the sync may have changed
    // the warning.
    QObject::connect(view.get(), &CalendarSettingsView::requestFinished, view.get(),
                     [&] { warningWhenAnswered = model->syncWarning(); });
    QTest::mouseClick(view->eventGrantButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(prompt->timesAsked(Permission::calendarEvents), 1);
    EXPECT_EQ(view->eventBadge()->text(), "Granted");
    EXPECT_EQ(view->eventGrantButton(), nullptr);
    // Calendar access is granted by now and reminders are still denied, so just the second name is
    // left.
    EXPECT_EQ(warningWhenAnswered, std::optional<QString>("Reminders access needed for sync"));
    ASSERT_TRUE(waitUntil([this] { return eventFiles().size() == 1; }));

    // Beside "Denied" the answer is asked for again (Kestrin keeps it, so
    // nothing else could change it), and the audit and sync run again.
    prompt->setAnswer(Permission::reminders, false);
    QTest::mouseClick(view->reminderGrantButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
    // One, although this is the second request in the test: asking for calendar access did not ask
    // for reminders too.
    EXPECT_EQ(prompt->timesAsked(Permission::reminders), 1);
    EXPECT_EQ(view->reminderBadge()->text(), "Denied");
    prompt->setAnswer(Permission::reminders, true);
    QTest::mouseClick(view->reminderGrantButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 3; }));
    EXPECT_EQ(prompt->timesAsked(Permission::reminders), 2);
    EXPECT_EQ(view->reminderBadge()->text(), "Granted");
    EXPECT_EQ(view->reminderGrantButton(), nullptr);
    // With both permissions granted nothing is left to warn about.
    EXPECT_EQ(model->syncWarning(), std::nullopt);
}

// Overlaps requests and sync starts on purpose. Two stored events must still give exactly two
// files.
TEST_F(CalendarSettingsTest, RepeatedRequestsAndSwitchingNeverSyncAnItemTwice)
{
    store(HLVItem{.type = HLVItem::ItemType::event, .title = "Standup", .date = "2025-07-07", .time = "09:00"});
    store(HLVItem{.type = HLVItem::ItemType::event, .title = "Review", .date = "2025-07-08", .time = "14:00"});
    makeQuietModel();
    permissions->setState(Permission::calendarEvents, PermissionState::denied);
    // Refused again each time it is asked.
    prompt->setAnswer(Permission::calendarEvents, false);
    open();
    QSignalSpy finished(view.get(), &CalendarSettingsView::requestFinished);
    // The clicks follow each other with no wait between them, so later ones can arrive while the
    // first request is open.
    for (int i = 0; i < 3; ++i)
        view->eventGrantButton()->click();
    // How many requests finish is left open; one is enough to go on.
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 1; }));
    // Granted in the store directly, without the prompt, which is still set to refuse.
    permissions->setState(Permission::calendarEvents, PermissionState::granted);
    // Switching on is what can start a sync, so this gives three chances in a row to write the
    // same items again.
    for (int i = 0; i < 3; ++i) {
        view->setSyncToCalendar(false);
        view->setSyncToCalendar(true);
    }
    // Accepts more than two files, so that a duplicate ends the wait and fails the exact count
    // below instead of running out the time.
    ASSERT_TRUE(waitUntil([this] { return !model->isBulkSyncRunning() && eventFiles().size() >= 2; }));
    // Leaves time for a late second sync to write its files before they are counted.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(eventFiles().size(), 2);
    for (const HLVItem& item : allItems())
        EXPECT_TRUE(item.ekEventIdentifier.has_value()) << item.title.toStdString();
}

// Access stays denied throughout, so the warning can change here just because of the switch.
TEST_F(CalendarSettingsTest, SyncSwitchStoresTheSettingAndClearsOrAuditsTheWarning)
{
    permissions->setState(Permission::calendarEvents, PermissionState::denied);
    makeQuietModel();
    open();
    // Absent counts as on.
    EXPECT_TRUE(view->syncSwitch()->isChecked());
    EXPECT_EQ(view->syncSwitch()->text(), "Sync to Calendar & Reminders");
    model->auditPermissions();
    ASSERT_EQ(model->syncWarning(), std::optional<QString>("Calendar access needed for sync"));

    QTest::mouseClick(view->syncSwitch(), Qt::LeftButton);
    EXPECT_FALSE(view->syncSwitch()->isChecked());
    // Off is stored as an explicit false. Removing the key would turn sync on again, since an
    // absent value counts as on.
    EXPECT_EQ(Settings::instance().value("syncToCalendar"), QVariant(false));
    // Access is still missing, but with sync off nobody needs it.
    EXPECT_EQ(model->syncWarning(), std::nullopt);

    QTest::mouseClick(view->syncSwitch(), Qt::LeftButton);
    EXPECT_EQ(Settings::instance().value("syncToCalendar"), QVariant(true));
    // The test does not call auditPermissions() again: switching on runs the audit by itself.
    EXPECT_EQ(model->syncWarning(), std::optional<QString>("Calendar access needed for sync"));
}

TEST_F(CalendarSettingsTest, StatesFollowAnswersGivenElsewhereAndEnableAsks)
{
    permissions->setState(Permission::notifications, PermissionState::notDetermined);
    permissions->setState(Permission::reminders, PermissionState::notDetermined);
    open();
    ASSERT_NE(view->notificationEnableButton(), nullptr);
    // Changed in the store while the tab is open. The badge must follow at once, with no click and
    // no wait.
    permissions->setState(Permission::reminders, PermissionState::granted);
    EXPECT_EQ(view->reminderBadge()->text(), "Granted");

    // Checked before the click, so a server that is not running shows here and not as a wait that
    // runs out.
    ASSERT_TRUE(server.isRunning());
    QSignalSpy finished(view.get(), &CalendarSettingsView::requestFinished);
    QTest::mouseClick(view->notificationEnableButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(prompt->timesAsked(Permission::notifications), 1);
    EXPECT_EQ(view->notificationBadge()->text(), "Enabled");
    EXPECT_EQ(view->notificationEnableButton(), nullptr);
}

// Takes five permissions through denied, granted and denied again, using the change button in each
// row.
TEST_F(CalendarSettingsTest, EveryAnswerIsChangedHereThroughTheConsentPrompt)
{
    const QList<Permission> all{Permission::calendarEvents, Permission::reminders, Permission::notifications,
                                Permission::microphone, Permission::speechRecognition};
    for (const Permission p : all)
        permissions->setState(p, PermissionState::denied);
    open();
    QSignalSpy finished(view.get(), &CalendarSettingsView::requestFinished);
    view->resize(480, 520);
    EXPECT_TRUE(test::saveScreenshots(*view, "settings_calendar_denied"));
    // Requests finished so far. The spy is not cleared, so each wait is for one more than this:
    // two for each of the five permissions, then an eleventh for the microphone.
    int answers = 0;
    for (const Permission p : all) {
        SCOPED_TRACE(permissionName(p).toStdString());
        ASSERT_NE(view->badge(p), nullptr);
        EXPECT_EQ(view->badge(p)->text(), "Denied");
        // The gear asks again, whatever the answer was, and keeps the new one.
        ASSERT_NE(view->changeButton(p), nullptr);
        QTest::mouseClick(view->changeButton(p), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == answers + 1; }));
        ++answers;
        EXPECT_EQ(prompt->timesAsked(p), 1);
        EXPECT_EQ(permissions->state(p), PermissionState::granted);
        // Needed for the notification row, whose badge lags behind the store. The other rows just
        // wait along.
        waitForNotificationStatus();
        // Notifications say "Enabled" where the other rows say "Granted".
        EXPECT_TRUE(view->badge(p)->text() == "Granted" || view->badge(p)->text() == "Enabled")
            << view->badge(p)->text().toStdString();
        EXPECT_EQ(view->grantButton(p), nullptr);
        // And can take a "yes" back.
        prompt->setAnswer(p, false);
        QTest::mouseClick(view->changeButton(p), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == answers + 1; }));
        ++answers;
        waitForNotificationStatus();
        EXPECT_EQ(view->badge(p)->text(), "Denied");
    }
    // The microphone's and speech's own buttons ask as well.
    prompt->setAnswer(Permission::microphone, true);
    // The loop left the microphone denied, so its grant button is back.
    ASSERT_NE(view->grantButton(Permission::microphone), nullptr);
    QTest::mouseClick(view->grantButton(Permission::microphone), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == answers + 1; }));
    EXPECT_EQ(view->badge(Permission::microphone)->text(), "Granted");
    // Without this the loop below would pass on a tab that has no labels at all.
    EXPECT_FALSE(view->findChild<SettingsLabel*>() == nullptr);
    for (SettingsLabel* label : view->findChildren<SettingsLabel*>())
        EXPECT_FALSE(label->text().contains("Tap ")) << label->text().toStdString();
}

} // namespace
