// The General settings tab over the real model: the theme and corner
// settings, launch at login through the autostart entry in this test's own
// configuration folder, what
// the update check found (a real feed on the loopback), and the hotkey
// recorder driven by key events.
#include "AppModelFixture.h"

#include "app/services/HotkeyManager.h"
#include "app/services/UpdateChecker.h"
#include "app/views/settings/GeneralSettingsView.h"
#include "app/views/settings/SegmentedPicker.h"
#include "app/views/settings/SettingsSwitch.h"
#include "app/views/settings/ShortcutRecorderView.h"
#include "RecorderWindow.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "platform/hotkey/GlobalHotkey.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "platform/system/AutostartEntry.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kestrin;
using namespace kestrin::test;

// Records the links handed to the desktop instead of opening them.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    // In the order they were opened. The recorder is a member of the fixture, so the list starts
    // empty in each test.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, so it has to be a slot that takes one QUrl.
    void open(const QUrl& url) { opened << url; }
};

namespace {

// Used for the served route, for the checker's address and for counting requests, which must all
// agree.
const QString feedPath = QStringLiteral("/api/version.json");

// Ties the tab to a feed on the loopback, a recorder for opened links and an autostart folder that
// is emptied around each test. Answers are set with serve() before the tab is opened, because
// opening it can start the check.
class GeneralSettingsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // The feed's versions are compared with this one, and the tab shows it as "v1.9".
        QCoreApplication::setApplicationVersion(QStringLiteral("1.9"));
        // Clears what an interrupted earlier run may have left, which would make the switch start
        // as on.
        resetAutostart();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
        // Plain http is caught as well, so a link that should not be opened would be recorded and
        // fail the test instead of starting a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &links, "open");
    }
    void TearDown() override
    {
        // The tab goes first, while the model, the link handlers and the server it may use are
        // still there.
        view.reset();
        // The handlers belong to the whole process and point at a member of this fixture, so they
        // must not outlive it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        resetAutostart();
        QCoreApplication::setApplicationVersion(QString());
        AppModelTest::TearDown();
    }
    static void resetAutostart()
    {
        // Removes the folder around the entry and not just the file, because one test puts a
        // folder where the entry belongs.
        QDir(QFileInfo(AutostartEntry::path()).absolutePath()).removeRecursively();
    }

    // A second call replaces the answer for the same path, so a test can change what the feed says
    // between two tabs. The body is labelled as JSON even when it is not, as in the "not json"
    // case.
    void serve(int status, const QByteArray& body)
    {
        LoopbackHttpServer::Route route;
        route.status = status;
        route.body = body;
        route.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        server.setRoute(feedPath, route);
    }

    // The model is kept between calls and the tab replaced, so references into the earlier tab end
    // here.
    GeneralSettingsView& open()
    {
        if (!model)
            makeModel();
        // Each tab owns a new checker, so hasChecked() speaks of this tab's check and not of an
        // earlier one.
        view = std::make_unique<GeneralSettingsView>(*model, std::make_unique<UpdateChecker>(QUrl(server.endpoint() + feedPath)));
        view->resize(480, 370);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }
    // Shows the tab and waits until its check has ended.
    GeneralSettingsView& openChecked()
    {
        open();
        // True after a failed check and after one answered from the stored result too, so this
        // wait suits those cases as well.
        EXPECT_TRUE(waitUntil([this] { return view->updateChecker().hasChecked(); }));
        // Lets events that are still queued reach the tab before its texts are read.
        QCoreApplication::processEvents();
        return *view;
    }

    LoopbackHttpServer server;
    LinkRecorder links;
    std::unique_ptr<GeneralSettingsView> view;
};

TEST_F(GeneralSettingsTest, ThemeAndCornerAreStoredAsTheirWords)
{
    open();
    // Refers into the current tab, so it is not used after the second open() below.
    SegmentedPicker& theme = *view->themePicker();
    EXPECT_EQ(theme.value(), "system");
    QStringList labels;
    for (const auto& option : theme.options())
        labels << option.second;
    EXPECT_EQ(labels, (QStringList{"System", "Light", "Dark"}));
    // Segments count from zero, so 2 is "Dark".
    QTest::mouseClick(&theme, Qt::LeftButton, {}, theme.segmentRect(2).center());
    EXPECT_EQ(Settings::instance().stringValue("appearanceMode"), "dark");

    QComboBox& position = *view->positionPicker();
    QStringList corners;
    for (int i = 0; i < position.count(); ++i)
        corners << position.itemText(i);
    EXPECT_EQ(corners, (QStringList{"Bottom Right", "Bottom Left", "Top Right", "Top Left"}));
    EXPECT_EQ(position.currentText(), "Top Right");
    position.setFocus();
    // Up moves one entry back in the list above: from index 2, "Top Right", to index 1, "Bottom
    // Left".
    QTest::keyClick(&position, Qt::Key_Up);
    EXPECT_EQ(Settings::instance().stringValue("overlayPosition"), "bottom-left");

    // A change made elsewhere shows at once.
    Settings::instance().setValue("overlayPosition", "top-left");
    EXPECT_EQ(position.currentText(), "Top Left");
    // With the key gone the picker falls back to its default and does not keep "dark".
    Settings::instance().remove("appearanceMode");
    EXPECT_EQ(theme.value(), "system");

    // A new tab reads what is stored.
    Settings::instance().setValue("appearanceMode", "light");
    open();
    EXPECT_EQ(view->themePicker()->value(), "light");
    EXPECT_EQ(view->positionPicker()->currentText(), "Top Left");
}

// The autostart entry decides what the switch shows. The stored flag follows it and is corrected
// whenever the two differ.
TEST_F(GeneralSettingsTest, LaunchAtLoginFollowsTheAutostartEntry)
{
    // The stored flag alone does not make the switch show on.
    Settings::instance().setValue("launchAtLogin", true);
    serve(200, R"({"latest_version":"1.9"})");
    open();
    EXPECT_FALSE(view->launchAtLoginSwitch()->isChecked());
    // Opening the tab has put the stored flag right, since there is no entry.
    EXPECT_FALSE(Settings::instance().boolValue("launchAtLogin"));

    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);
    ASSERT_TRUE(AutostartEntry::isEnabled());
    EXPECT_TRUE(view->launchAtLoginSwitch()->isChecked());
    QFile entry(AutostartEntry::path());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The line break is part of the match, so anything added after the program's path would fail.
    EXPECT_TRUE(entry.readAll().contains("Exec=" + AutostartEntry::quotedExec(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
    entry.close();

    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);
    EXPECT_FALSE(AutostartEntry::isEnabled());
    EXPECT_FALSE(view->launchAtLoginSwitch()->isChecked());

    // An entry made elsewhere shows when the tab is shown again.
    AutostartEntry::enable("/usr/bin/kestrin");
    // Showing the tab again is what makes it look for the entry. The path in that entry is not
    // this program's, and it still counts as on.
    view->hide();
    view->show();
    EXPECT_TRUE(view->launchAtLoginSwitch()->isChecked());
    EXPECT_TRUE(Settings::instance().boolValue("launchAtLogin"));
}

TEST_F(GeneralSettingsTest, AFailedEntryWriteTurnsTheSwitchBack)
{
    open();
    // A folder where the entry belongs can be neither written nor removed.
    ASSERT_TRUE(QDir().mkpath(AutostartEntry::path() + "/blocked"));
    // The tab was opened before the path was blocked, so the failure comes from this click and not
    // from opening.
    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);
    EXPECT_FALSE(view->launchAtLoginSwitch()->isChecked());
    // Something does exist at the entry's path, but a folder does not count as an entry.
    EXPECT_FALSE(AutostartEntry::isEnabled());
    EXPECT_TRUE(QFileInfo(AutostartEntry::path() + "/blocked").isDir());
}

TEST_F(GeneralSettingsTest, UpdateStatusShowsWhatTheCheckFound)
{
    // An empty shown text means that the tab says nothing about updates, which differs from saying
    // it is up to date.
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString shown;
        bool download;
        QString notes;
    };
    // Versions are compared number by number: 1.10 is newer than 1.9 because 10 is greater than 9,
    // though as text it would sort first. 1.8.7 is older in spite of its third part, because 8 is
    // less than 9. A link that is not https hides the download button but not the news of the
    // update.
    const Case cases[] = {
        {"newer", 200, R"({"latest_version":"1.10","download_url":"https://example.org/kestrin.tar.gz","release_notes":"Faster"})",
         "Update available: v1.10", true, "Faster"},
        {"same", 200, R"({"latest_version":"1.9"})", "You're up to date", false, ""},
        {"older", 200, R"({"latest_version":"1.8.7"})", "You're up to date", false, ""},
        {"not https", 200, R"({"latest_version":"2.0","download_url":"http://example.org/k"})", "Update available: v2.0", false, ""},
        {"script link", 200, R"({"latest_version":"2.0","download_url":"javascript:void"})", "Update available: v2.0", false, ""},
        {"no link, empty notes", 200, R"({"latest_version":"2.0","release_notes":""})", "Update available: v2.0", false, ""},
        {"markup kept as text", 200, R"({"latest_version":"2.0","release_notes":"<b>Bold</b> <a href='x'>y</a>"})",
         "Update available: v2.0", false, "<b>Bold</b> <a href='x'>y</a>"},
        // A failed check says nothing: it found nothing to be up to date with.
        {"server error", 500, R"({"latest_version":"1.9"})", "", false, ""},
        {"not json", 200, "<html>", "", false, ""},
        {"no version", 200, R"({"download_url":"https://example.org"})", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the cases after the first would fall within a day of the last check and
        // show its result without asking the feed.
        Settings::instance().remove("lastUpdateCheckDate");
        serve(c.status, c.body);
        openChecked();
        EXPECT_EQ(view->updateStatusText(), c.shown);
        EXPECT_EQ(view->isDownloadButtonShown(), c.download);
        EXPECT_EQ(view->releaseNotesText(), c.notes);
    }
}

// Moves the clock to tell an answer from the stored result apart from one the feed gave.
TEST_F(GeneralSettingsTest, WithinADayTheTabShowsWhatTheLastCheckFound)
{
    serve(200, R"({"latest_version":"1.10","download_url":"https://example.org/kestrin.tar.gz","release_notes":"Faster"})");
    openChecked();
    ASSERT_EQ(view->updateStatusText(), "Update available: v1.10");
    // Later counts are compared with this one, so it does not matter how many requests the first
    // tab made.
    const int hits = server.hits(feedPath);

    // A new tab an hour later makes no request and still shows the update.
    Clock::advance(3600 * 1000);
    // The feed now says something else, so a request made too early would show in the status as
    // well as in the count.
    serve(200, R"({"latest_version":"1.9"})");
    openChecked();
    EXPECT_EQ(server.hits(feedPath), hits);
    EXPECT_EQ(view->updateStatusText(), "Update available: v1.10");
    EXPECT_TRUE(view->isDownloadButtonShown());
    EXPECT_EQ(view->releaseNotesText(), "Faster");

    // A day later it asks again and shows the new answer.
    Clock::advance(24 * 3600 * 1000);
    openChecked();
    // The clock is now 25 hours past the first check, so exactly one new request is due.
    EXPECT_EQ(server.hits(feedPath), hits + 1);
    EXPECT_EQ(view->updateStatusText(), "You're up to date");

    // And a failed check after that shows nothing.
    Clock::advance(24 * 3600 * 1000);
    serve(503, "");
    openChecked();
    // The result of the day before is not shown again in place of the failed check.
    EXPECT_EQ(view->updateStatusText(), "");
}

// Notes of a megabyte, kept whole by an earlier version, reach the tab cut
// to a few kilobytes: laying them out cannot hold up the tab.
TEST_F(GeneralSettingsTest, HugeKeptNotesReachTheTabCut)
{
    // Stored in seconds, hence the division of the milliseconds. An hour ago is within the day, so
    // the tab takes the stored values and asks nothing.
    Settings::instance().setValue(UpdateChecker::lastCheckKey, Clock::now().toMSecsSinceEpoch() / 1000.0 - 3600.0);
    Settings::instance().setValue(UpdateChecker::lastLatestVersionKey, QStringLiteral("2.0"));
    Settings::instance().setValue(UpdateChecker::lastReleaseNotesKey, QString(1024 * 1024, u'x'));
    openChecked();
    // Shows that the notes came from the settings: no route is served in this test, and none was
    // asked for.
    EXPECT_EQ(server.hits(feedPath), 0);
    EXPECT_EQ(view->updateStatusText(), "Update available: v2.0");
    EXPECT_EQ(view->releaseNotesText().size(), UpdateChecker::maxReleaseNotesChars);
    // The cut keeps the beginning of the notes.
    EXPECT_TRUE(view->releaseNotesText().startsWith(QString(100, u'x')));
}

TEST_F(GeneralSettingsTest, DownloadOpensOnlyTheHttpsLink)
{
    serve(200, R"({"latest_version":"1.10","download_url":"https://example.org/kestrin.tar.gz"})");
    openChecked();
    ASSERT_TRUE(view->isDownloadButtonShown());
    QTest::mouseClick(view->downloadButton(), Qt::LeftButton);
    // Comparing the whole list also checks that one click opens one link.
    EXPECT_EQ(links.opened, (QList<QUrl>{QUrl("https://example.org/kestrin.tar.gz")}));
    EXPECT_EQ(view->findChild<QLabel*>("versionLabel")->text(), "v1.9");
}

// The system's side of the hotkey: takes every combination but those listed.
class FakeHotkey : public GlobalHotkey {
public:
    // Read by grab() and canGrab() alike, so such a combination is turned down before it is taken.
    QList<KeyCombination> refused;
    // Taken as pending, then turned down by declinePending() (a desktop
    // that looks the key up first).
    QList<KeyCombination> declinedLater;
    QString name() const override { return QStringLiteral("fake"); }
    // The later list is looked at first, so a combination in both lists is reported as pending.
    Grab grab(const KeyCombination& c, const QString&) override
    {
        if (declinedLater.contains(c))
            return Grab::pending;
        return refused.contains(c) ? Grab::refused : Grab::granted;
    }
    // The signal needs its class name here, because the list of the same name hides it.
    void declinePending() { emit GlobalHotkey::refused(QStringLiteral("the desktop gives it to another shortcut")); }
    void ungrab() override {}
    // Says yes to a combination in declinedLater, so the recorder accepts it and hears of the
    // refusal afterwards.
    bool canGrab(const KeyCombination& c) override { return !refused.contains(c); }
    bool isHeld() const override { return false; }
};

// X keycodes (evdev + 8) of the keys pressed below.
constexpr quint32 xK = 45;
// J has the evdev code 36, which gives 44. The others are made the same way.
constexpr quint32 xJ = 44;
constexpr quint32 xControl = 37;
constexpr quint32 xF5 = 71;
constexpr quint32 x1 = 10;
constexpr quint32 xSpace = 65;

// Puts a fake hotkey into the shared manager and a recorder above a text field. The manager lives
// as long as the process, so each test starts by setting its combination back to the default.
class ShortcutRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::instance().clear();
        auto fake = std::make_unique<FakeHotkey>();
        // The manager owns the fake from the next line on. This pointer is for steering it and is
        // valid until TearDown() takes the fake out.
        hotkey = fake.get();
        HotkeyManager::shared().setPlatformHotkey(std::move(fake));
        HotkeyManager::shared().updateHotKey(HotkeyManager::defaultKeyCode, HotkeyManager::defaultModifiers);
        // Cleared a second time so that nothing stored by setting the default remains: several
        // tests check that no key has been stored.
        Settings::instance().clear();

        RecorderWindow made = showRecorderWindow();
        // The recorder and the field are children of the window and live as long as it does, so
        // plain pointers are enough for them.
        window = std::move(made.window);
        recorder = made.recorder;
        field = made.field;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        field->setFocus();
    }
    void TearDown() override
    {
        // The recorder goes with its window before the manager loses its hotkey.
        window.reset();
        HotkeyManager::shared().setPlatformHotkey(nullptr);
        Settings::instance().clear();
    }

    // A key press as the X11 platform delivers it: with the key's position.
    void press(quint32 xKeycode, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
    {
        // The X keycode is passed as the native scan code, which tells the recorder the key's
        // position. The native key and modifiers stay zero.
        QKeyEvent down(QEvent::KeyPress, key, modifiers, xKeycode, 0, 0, text);
        // Sent to the field and not to the recorder, so a capture works just when the recorder
        // takes the press before the field sees it.
        QApplication::sendEvent(field, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, xKeycode, 0, 0, text);
        QApplication::sendEvent(field, &up);
    }
    // Starts a capture, or ends the one that is running.
    void clickButton() { QTest::mouseClick(recorder->button(), Qt::LeftButton); }
    // Gives an invalid value when the key is absent, which is how tests see that nothing was
    // stored.
    QVariant stored(const char* key) const { return Settings::instance().value(key); }

    FakeHotkey* hotkey = nullptr;
    std::unique_ptr<QWidget> window;
    ShortcutRecorderView* recorder = nullptr;
    QLineEdit* field = nullptr;
};

TEST_F(ShortcutRecorderTest, ControlShiftKBecomesTheHotkey)
{
    EXPECT_EQ(recorder->buttonText(), "Alt+Space");
    clickButton();
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->buttonText(), "Press keys...");

    press(xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    EXPECT_FALSE(recorder->isRecording());
    // The stored code is in another numbering than the X keycode: the press came with 45 and 40 is
    // kept.
    EXPECT_EQ(stored("hotkeyKeyCode").toLongLong(), 40);
    // The modifiers are added up as flags, 4096 for Control and 512 for Shift, which makes 4608.
    EXPECT_EQ(stored("hotkeyModifiers").toLongLong(), 4096 + 512);
    EXPECT_EQ(recorder->buttonText(), "Ctrl+Shift+K");
    EXPECT_EQ(HotkeyManager::shared().keyCode(), 40u);
    // The press never reached the field.
    EXPECT_EQ(field->text(), "");

    // After the capture, keys type again.
    press(xK, Qt::Key_K, Qt::NoModifier, "k");
    // The same key as before now types, so the recorder has let go of the keyboard.
    EXPECT_EQ(field->text(), "k");
}

TEST_F(ShortcutRecorderTest, ShiftWithAFunctionKeyBecomesTheHotkey)
{
    clickButton();
    // F5 types nothing, so Shift alone may go with it.
    press(xF5, Qt::Key_F5, Qt::ShiftModifier, "");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(stored("hotkeyKeyCode").toLongLong(), 96);
    // Shift by itself is 512, the same flag that was part of the sum for Ctrl+Shift+K.
    EXPECT_EQ(stored("hotkeyModifiers").toLongLong(), 512);
    EXPECT_EQ(recorder->buttonText(), "Shift+F5");
    EXPECT_EQ(HotkeyManager::shared().modifiers(), 512u);
}

TEST_F(ShortcutRecorderTest, KeysWithoutControlAltOrSuperAreTakenAndIgnored)
{
    // One capture runs through all the cases, so a case that ended it would fail the ones after it
    // too.
    clickButton();
    struct Case {
        const char* name;
        quint32 keycode;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    // Shift+1 arrives as the exclamation mark, so the recorder cannot go by the digit. The last
    // case does hold Control, but without a position there is no key code to store.
    const Case cases[] = {
        {"K alone", xK, Qt::Key_K, Qt::NoModifier, "k"},
        {"Shift+K would steal typing", xK, Qt::Key_K, Qt::ShiftModifier, "K"},
        {"Shift+1 would steal typing", x1, Qt::Key_Exclam, Qt::ShiftModifier, "!"},
        {"Shift+Space would steal typing", xSpace, Qt::Key_Space, Qt::ShiftModifier, " "},
        {"F5 alone", xF5, Qt::Key_F5, Qt::NoModifier, ""},
        {"Escape does not cancel", 9, Qt::Key_Escape, Qt::NoModifier, ""},
        {"Control pressed alone", xControl, Qt::Key_Control, Qt::ControlModifier, ""},
        {"no key position", 0, Qt::Key_K, Qt::ControlModifier, "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(c.keycode, c.key, c.modifiers, QString::fromUtf8(c.text));
        EXPECT_TRUE(recorder->isRecording());
        EXPECT_EQ(recorder->buttonText(), "Press keys...");
        EXPECT_FALSE(stored("hotkeyKeyCode").isValid());
        // An ignored key is still taken: it must not type into the field while the capture runs.
        EXPECT_EQ(field->text(), "");
    }
    // A second click ends the capture with nothing changed.
    clickButton();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->buttonText(), "Alt+Space");
    EXPECT_FALSE(stored("hotkeyModifiers").isValid());
}

TEST_F(ShortcutRecorderTest, ARefusedCombinationIsNeverStored)
{
    // Refused with Control alone. The same key with Alt stays free, and the second half of the
    // test uses that.
    hotkey->refused << KeyCombination{xJ, HotkeyModifier::control};
    clickButton();
    press(xJ, Qt::Key_J, Qt::ControlModifier, "j");
    // A refusal leaves the capture running, so the next combination can be pressed without another
    // click.
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(stored("hotkeyKeyCode").isValid());
    // The combination that worked before stays in use.
    EXPECT_EQ(HotkeyManager::shared().keyCode(), HotkeyManager::defaultKeyCode);
    EXPECT_EQ(recorder->refusalText(), "Ctrl+J is not available. Press another combination.");
    EXPECT_TRUE(saveScreenshots(*window, "settings-recorder-refused"));

    // Another combination is taken; the note goes.
    press(xJ, Qt::Key_J, Qt::AltModifier, "j");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(stored("hotkeyKeyCode").toLongLong(), 38);
    EXPECT_EQ(stored("hotkeyModifiers").toLongLong(), 2048);
    EXPECT_EQ(recorder->buttonText(), "Alt+J");
    EXPECT_EQ(recorder->refusalText(), "");
}

TEST_F(ShortcutRecorderTest, AKeyAnotherProgramHoldsIsSaidUntilAnotherIsRecorded)
{
    // The window manager holds Alt+Space.
    hotkey->refused << KeyCombination{xSpace, HotkeyModifier::alt};
    // The failed registration prints a message, which is kept out of the test's own output.
    testing::internal::CaptureStdout();
    // Registers the current combination, the default Alt+Space, and the fake refuses it. The
    // recorder is already on screen and has to pick up the news.
    HotkeyManager::shared().setup({}, {});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(recorder->refusalText(), "Alt+Space is taken by another program. Record another shortcut.");
    EXPECT_TRUE(saveScreenshots(*window, "settings-recorder-taken"));

    clickButton();
    press(xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->buttonText(), "Ctrl+Shift+K");
    EXPECT_EQ(recorder->refusalText(), "");
    // Undoes setup(), since the manager is shared with the tests that follow.
    HotkeyManager::shared().teardown();
}

// The grab is pending at first, so the recorder ends its capture as if the key were taken, and the
// refusal has to undo that afterwards.
TEST_F(ShortcutRecorderTest, AKeyTheDesktopTurnsDownLaterIsSaidAndNotKept)
{
    hotkey->declinedLater << KeyCombination{xK, HotkeyModifier::control | HotkeyModifier::shift};
    testing::internal::CaptureStdout();
    // Alt+Space is granted here, so there is a working combination to go back to.
    HotkeyManager::shared().setup({}, {});
    clickButton();
    press(xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    EXPECT_FALSE(recorder->isRecording());
    hotkey->declinePending();
    // The capture of the output spans setup, recording and refusal, and the message comes with the
    // refusal.
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(printed.contains(u"Failed to register hotkey: the desktop gives it")) << printed.toStdString();
    EXPECT_EQ(recorder->buttonText(), "Alt+Space");
    EXPECT_EQ(recorder->refusalText(), "Ctrl+Shift+K is not available. Press another combination.");
    EXPECT_EQ(HotkeyManager::shared().keyCode(), HotkeyManager::defaultKeyCode);
    // Here the default is stored explicitly: the manager has gone back to it, so the settings no
    // longer hold the declined key.
    EXPECT_EQ(stored("hotkeyKeyCode").toLongLong(), HotkeyManager::defaultKeyCode);

    // The next key taken clears it.
    clickButton();
    press(xJ, Qt::Key_J, Qt::AltModifier, "j");
    EXPECT_EQ(recorder->buttonText(), "Alt+J");
    EXPECT_EQ(recorder->refusalText(), "");
    HotkeyManager::shared().teardown();
}

// A recorder that went on capturing while hidden would swallow keys meant for other parts of the
// program.
TEST_F(ShortcutRecorderTest, LeavingTheScreenEndsTheCapture)
{
    clickButton();
    ASSERT_TRUE(recorder->isRecording());
    // The tab changes: the recorder is hidden with it.
    recorder->hide();
    EXPECT_FALSE(recorder->isRecording());
    press(xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    // The press after hiding was a combination that would have been accepted, so nothing stored
    // means the capture had ended.
    EXPECT_FALSE(stored("hotkeyKeyCode").isValid());
    // And closing the window does too.
    recorder->show();
    // Started again after the recorder is shown, so closing the window is tested on a running
    // capture.
    clickButton();
    ASSERT_TRUE(recorder->isRecording());
    window->close();
    EXPECT_FALSE(recorder->isRecording());
}

} // namespace

#include "test_general_settings.moc"
