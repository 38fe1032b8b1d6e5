// The settings window over the real model: its tabs and their warning
// symbols as the model changes, how the application opens it, and pictures
// of each tab in light and dark.
#include "AppModelFixture.h"

#include "app/services/HotkeyManager.h"
#include "app/services/UpdateChecker.h"
#include "app/shell/AppDelegate.h"
#include "app/views/settings/CalendarSettingsView.h"
#include "app/views/settings/GeneralSettingsView.h"
#include "app/views/settings/ModelSettingsView.h"
#include "app/views/settings/SettingsSection.h"
#include "app/views/settings/ShortcutRecorderView.h"
#include "app/views/settings/SettingsView.h"
#include "foundation/AppPaths.h"
#include "platform/hotkey/GlobalHotkey.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "support/EveryKeyTaken.h"
#include "support/HotkeyOnFakePortal.h"
#include "support/DesktopPalettes.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTabWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Shared by updateChecker() and the tests that serve a feed, so that the request meets the route.
const QString feedPath = QStringLiteral("/api/version.json");

class SettingsWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // The palette belongs to the whole application, so the earlier one is kept for TearDown to
        // put back.
        savedPalette = QApplication::palette();
        QApplication::setPalette(lightDesktopPalette());
        // The feeds below announce 1.1.0, which has to be newer than this for the General tab to
        // report an update.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.4"));
    }
    // The view refers to the model, so it goes before the base fixture cleans up. Palette and
    // version are application-wide and would otherwise carry over into the next test.
    void TearDown() override
    {
        view.reset();
        QApplication::setPalette(savedPalette);
        QCoreApplication::setApplicationVersion(QString());
        AppModelTest::TearDown();
    }

    // Each window takes ownership of its checker, so each opening needs a new one. It asks the
    // loopback server, not a public address.
    std::unique_ptr<UpdateChecker> updateChecker() { return std::make_unique<UpdateChecker>(QUrl(server.endpoint() + feedPath)); }

    // Uses the model a test has already made, or makes one. A repeated call builds the new window
    // before the old one is destroyed, and pointers into the old window are dangling afterwards.
    SettingsView& open()
    {
        if (!model)
            makeModel();
        view = std::make_unique<SettingsView>(*model, updateChecker());
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }
    // The symbols after the model's announcements have been taken in.
    QStringList symbols()
    {
        // The condition is never true: the call only runs for its short limit so that queued
        // announcements reach the view.
        waitUntil([] { return false; }, 10);
        return {view->tabSymbol(0), view->tabSymbol(1), view->tabSymbol(2)};
    }

    LoopbackHttpServer server;
    QPalette savedPalette;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsWindowTest, ThreeTabsInAFixedWindow)
{
    open();
    EXPECT_EQ(view->size(), QSize(480, 400));
    EXPECT_EQ(view->tabs()->count(), 3);
    EXPECT_EQ((QStringList{view->tabText(0), view->tabText(1), view->tabText(2)}),
              (QStringList{"General", "Models", "Calendar"}));
    // The system engine and a language model on disk: nothing needs attention.
    EXPECT_EQ(symbols(), (QStringList{"gear", "cpu", "calendar"}));
}

TEST_F(SettingsWindowTest, TabSymbolsFollowTheModel)
{
    open();
    ModelManager& manager = model->modelManager();
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* models;
    };
    // The cases run in order on one manager, and each starts from the state the one before it
    // left. Whisper's cases therefore need the language model left ready. In the last one Whisper
    // is still in its failed state, yet the symbol clears, because only the selected engine
    // counts.
    const Case cases[] = {
        {"language model downloading", [&] { manager.setLlmState(ModelLifecycleState::downloading(0.4)); }, "exclamationmark.triangle"},
        {"language model failed", [&] { manager.setLlmState(ModelLifecycleState::error("gone")); }, "exclamationmark.triangle"},
        {"language model loading", [&] { manager.setLlmState(ModelLifecycleState::loading()); }, "cpu"},
        {"language model ready", [&] { manager.setLlmState(ModelLifecycleState::ready()); }, "cpu"},
        {"Whisper chosen, not on disk", [&] { manager.setSelectedSTTEngine(STTEngine::whisperTurbo); }, "exclamationmark.triangle"},
        {"Whisper downloading", [&] { manager.setWhisperState(ModelLifecycleState::downloading(0.5)); }, "exclamationmark.triangle"},
        {"Whisper downloaded", [&] { manager.setWhisperState(ModelLifecycleState::downloaded()); }, "cpu"},
        {"Whisper failed", [&] { manager.setWhisperState(ModelLifecycleState::error("x")); }, "exclamationmark.triangle"},
        {"system engine again", [&] { manager.setSelectedSTTEngine(STTEngine::apple); }, "cpu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(symbols().value(1), c.models);
    }

    // An empty text is still a warning: the optional holds a value. Only nullopt, set at the end,
    // clears the symbol.
    model->setSyncWarning(QString());
    EXPECT_EQ(symbols().value(2), "calendar.badge.exclamationmark");
    model->setSyncWarning(QStringLiteral("Sync failed: disk full"));
    EXPECT_EQ(symbols().value(2), "calendar.badge.exclamationmark");
    model->setSyncWarning(std::nullopt);
    EXPECT_EQ(symbols().value(2), "calendar");
}

TEST_F(SettingsWindowTest, TheDelegateOpensOneWindowFromTheMenuOrControlComma)
{
    // No update request leaves this machine: the last check is recent.
    Settings::instance().setValue(UpdateChecker::lastCheckKey, double(QDateTime::currentSecsSinceEpoch()));
    makeModel();
    AppDelegate delegate(AppDelegate::Startup{});
    // Asking before a model is set must do nothing, neither crash nor leave an empty window
    // behind.
    delegate.showSettings();
    EXPECT_EQ(delegate.settingsWindow(), nullptr); // no model yet
    delegate.setAppViewModel(model.get());
    delegate.showSettings();
    SettingsView* window = delegate.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Closing only hides the window. The delegate keeps the object, and the shortcut below has to
    // bring back this same one.
    window->close();
    EXPECT_FALSE(window->isVisible());

    // Ctrl+, in any of Kestrin's windows.
    QLineEdit other;
    other.show();
    // Qt sends ShortcutOverride to the focused widget before it handles a key as a shortcut, and
    // accepting it claims the key. Sending it directly checks the claim itself.
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Comma, Qt::ControlModifier, QStringLiteral(","));
    QApplication::sendEvent(&other, &shortcut);
    EXPECT_TRUE(shortcut.isAccepted());
    EXPECT_EQ(delegate.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    // A plain comma still types.
    QTest::keyClick(&other, Qt::Key_Comma);
    EXPECT_EQ(other.text(), ",");
}

// Pictures of every tab in both schemes, with states worth seeing: an update
// with notes, a Whisper variant on disk, a language model with its size, and
// a mix of permission answers.
TEST_F(SettingsWindowTest, Screenshots)
{
    LoopbackHttpServer::Route feed;
    // The notes contain markup so that the picture shows how the tab renders it.
    feed.body = R"({"latest_version":"1.1.0","download_url":"https://example.org/kestrin-1.1.0.tar.gz",)"
                R"("release_notes":"Faster transcription and a new panel theme. <b>Not bold</b>."})";
    server.setRoute(feedPath, feed);
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), true);
    permissions->setState(Permission::reminders, PermissionState::writeOnly);
    permissions->setState(Permission::notifications, PermissionState::notDetermined);
    for (const auto& [scheme, palette] : {std::pair{QStringLiteral("light"), lightDesktopPalette()},
                                         std::pair{QStringLiteral("dark"), darkDesktopPalette()}}) {
        SCOPED_TRACE(scheme.toStdString());
        QApplication::setPalette(palette);
        // A recent check holds back the next one. The light pass leaves its time behind, and the
        // dark pass would then not ask the feed.
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        // The view refers to the model, so it has to go first.
        view.reset();
        model.reset();
        // Without the start's own permission requests, so the rows show
        // the states set above.
        Settings::instance().setValue("hasCompletedOnboarding", false);
        makeModel();
        // Set back once the model has started, so the window opens as it does for a user who is
        // past onboarding.
        Settings::instance().setValue("hasCompletedOnboarding", true);
        model->setSyncWarning(QStringLiteral("Reminders access needed for sync"));
        open();
        // The feed's answer arrives through the event loop, so the status text is read only once
        // the check is done.
        ASSERT_TRUE(waitUntil([this] { return view->generalTab()->updateChecker().hasChecked(); }));
        EXPECT_EQ(view->generalTab()->updateStatusText(), "Update available: v1.1.0");
        const char* names[] = {"general", "models", "calendar"};
        for (int i = 0; i < 3; ++i) {
            view->tabs()->setCurrentIndex(i);
            // Gives the newly shown tab time to lay itself out before it is measured and pictured.
            waitUntil([] { return false; }, 30);
            // The tab fits the fixed window: nothing to scroll, no cut line.
            QWidget* tab = view->tabs()->currentWidget();
            // A tab may be a scroll area itself or hold one inside, and both are accepted.
            auto* page = qobject_cast<QScrollArea*>(tab) ? qobject_cast<QScrollArea*>(tab) : tab->findChild<QScrollArea*>();
            ASSERT_TRUE(page);
            // A scroll bar with maximum 0 has nowhere to go: the page is no taller than its
            // viewport.
            EXPECT_EQ(page->verticalScrollBar()->maximum(), 0)
                << names[i] << " scrolls by " << page->verticalScrollBar()->maximum();
            EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-%1-%2").arg(names[i], scheme)));
        }
    }
}

// Where the panel sends the user when another program holds the key: the
// General tab says so under the key and still fits its window.
TEST_F(SettingsWindowTest, TheGeneralTabSaysWhenTheKeyIsTaken)
{
    HotkeyManager& hotkeys = HotkeyManager::shared();
    // Done before the window opens, so the tab has to read a refusal that already exists; it
    // cannot rely on hearing it announced.
    test::setUpWithEveryKeyTaken();
    open();
    auto* note = view->findChild<QLabel*>(QStringLiteral("shortcutRecorderRefusal"));
    ASSERT_NE(note, nullptr);
    // Looks at the label and its parents below the window, so a label on a hidden tab page would
    // fail here.
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_EQ(note->text(), "Alt+Space is taken by another program. Record another shortcut.");
    waitUntil([] { return false; }, 30);
    auto* page = view->tabs()->currentWidget()->findChild<QScrollArea*>();
    if (!page)
        page = qobject_cast<QScrollArea*>(view->tabs()->currentWidget());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-general-hotkey-taken")));

    // Away to another tab and back: still taken, still said.
    view->tabs()->setCurrentWidget(view->modelsTab());
    view->tabs()->setCurrentWidget(view->generalTab());
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_EQ(view->generalTab()->shortcutRecorder()->refusalText(),
              "Alt+Space is taken by another program. Record another shortcut.");

    // Opened as the panel's setup card opens it, on the Models tab.
    view = std::make_unique<SettingsView>(*model, updateChecker());
    view->show();
    view->tabs()->setCurrentWidget(view->modelsTab());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->tabs()->setCurrentWidget(view->generalTab());
    note = view->findChild<QLabel*>(QStringLiteral("shortcutRecorderRefusal"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    // The manager is shared by the whole process, so its state and the platform hotkey are cleared
    // for the tests that follow.
    hotkeys.teardown();
    hotkeys.setPlatformHotkey(nullptr);
}

// A desktop that gives Kestrin no hotkey at all (neither X11 nor the
// portal's global shortcuts).
class NoHotkeyHere : public GlobalHotkey {
public:
    QString name() const override { return QStringLiteral("none"); }
    // Announces the failure from inside the call, before pending is returned, so a listener has to
    // be connected before it asks for the key.
    Grab grab(const KeyCombination&, const QString&) override
    {
        emit unavailable(QStringLiteral("no desktop portal on the session bus"));
        return Grab::pending;
    }
    // Nothing is ever held, so there is nothing to let go of.
    void ungrab() override {}
    bool canGrab(const KeyCombination&) override { return false; }
    bool isHeld() const override { return false; }
};

TEST_F(SettingsWindowTest, WhereNoHotkeyWorksTheGeneralTabSaysSoInsteadOfAKey)
{
    HotkeyManager& hotkeys = HotkeyManager::shared();
    hotkeys.setPlatformHotkey(std::make_unique<NoHotkeyHere>());
    // Captures what setup prints on standard output and drops it, which keeps it out of the test
    // log.
    testing::internal::CaptureStdout();
    hotkeys.setup({}, {});
    testing::internal::GetCapturedStdout();
    // Checked without waiting, because the refusal is emitted while the grab is still being made.
    ASSERT_FALSE(hotkeys.isAvailable());
    for (const auto& [scheme, palette] : {std::pair{QStringLiteral("light"), lightDesktopPalette()},
                                         std::pair{QStringLiteral("dark"), darkDesktopPalette()}}) {
        SCOPED_TRACE(scheme.toStdString());
        QApplication::setPalette(palette);
        // Opens a new window for each palette, so the tab and its labels are fetched again in each
        // pass.
        open();
        GeneralSettingsView& general = *view->generalTab();
        auto* notice = general.findChild<QLabel*>(QStringLiteral("hotkeyUnavailable"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisibleTo(view.get()));
        EXPECT_TRUE(notice->text().contains("not available on this desktop"));
        EXPECT_TRUE(notice->text().contains("kestrin --toggle-recording"));
        EXPECT_FALSE(general.shortcutRecorder()->isVisibleTo(view.get())) << "no key to record that would work";
        // Walks through all labels because the hint is known only by its opening words. A hidden
        // one is allowed; a visible one would name a key that does nothing.
        for (QLabel* label : general.findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisibleTo(view.get()) && label->text().startsWith("Hold to record"));
        waitUntil([] { return false; }, 30);
        auto* page = general.findChild<QScrollArea*>();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
        // heightForWidth gives the height the wrapped text needs at the label's present width;
        // anything less would hide its last line.
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "no line of it cut off";
        EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-general-no-hotkey-%1").arg(scheme)));
    }
    hotkeys.teardown();
    hotkeys.setPlatformHotkey(nullptr);
    // With the platform hotkey removed the manager reports itself available again, so later tests
    // do not inherit the refusal.
    EXPECT_TRUE(hotkeys.isAvailable());
}

// On the portal the desktop picks the key: the General tab shows the key it
// bound, or where to assign one when it bound none, and follows changes.
TEST_F(SettingsWindowTest, TheGeneralTabShowsTheKeyTheDesktopBound)
{
    test::HotkeyOnFakePortal desktop(test::FakeGlobalShortcutsPortal::Desktop::interface, QStringLiteral("Meta+Space"));
    ASSERT_TRUE(desktop.started());
    // The portal's answer comes in later, so the window is opened only once the manager knows the
    // bound key.
    ASSERT_TRUE(waitUntil([] { return HotkeyManager::shared().shownKey() == u"Meta+Space"; }));
    open();
    GeneralSettingsView& general = *view->generalTab();
    auto* notice = general.findChild<QLabel*>(QStringLiteral("hotkeyUnavailable"));
    ASSERT_NE(notice, nullptr);
    // Searches the labels anew at each call, since the hint comes and goes as the desktop changes
    // the key.
    const auto holdToRecordShows = [&] {
        for (QLabel* label : general.findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.get()) && label->text().startsWith("Hold to record"))
                return true;
        }
        return false;
    };
    EXPECT_EQ(general.shortcutRecorder()->buttonText(), "Meta+Space");
    EXPECT_FALSE(notice->isVisibleTo(view.get()));
    EXPECT_TRUE(holdToRecordShows());

    // Takes the binding away while the window is open, so the tab has to follow the change without
    // being opened again.
    desktop.portal.changeShortcuts(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return notice->isVisibleTo(view.get()); }));
    EXPECT_EQ(notice->text(), HotkeyManager::unassignedNotice());
    EXPECT_EQ(general.shortcutRecorder()->buttonText(), "Not assigned");
    // Unlike the desktop with no hotkey at all, where the recorder is hidden, here it stays.
    EXPECT_TRUE(general.shortcutRecorder()->isVisibleTo(view.get())) << "another key may be free";
    EXPECT_FALSE(holdToRecordShows());
    for (const auto& [scheme, palette] : {std::pair{QStringLiteral("light"), lightDesktopPalette()},
                                         std::pair{QStringLiteral("dark"), darkDesktopPalette()}}) {
        // The palette changes under the open window, so this also covers a tab that is recoloured
        // in place.
        QApplication::setPalette(palette);
        waitUntil([] { return false; }, 30);
        auto* page = general.findChild<QScrollArea*>();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "no line of it cut off";
        EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-general-hotkey-unassigned-%1").arg(scheme)));
    }

    desktop.portal.changeShortcuts(QStringLiteral("Ctrl+Alt+K"));
    ASSERT_TRUE(waitUntil([&] { return general.shortcutRecorder()->buttonText() == "Ctrl+Alt+K"; }));
    EXPECT_FALSE(notice->isVisibleTo(view.get()));
    EXPECT_TRUE(holdToRecordShows());
}

// A release note of several lines: the tab still fits its fixed window, the
// notes take a few lines and the Version section's border is whole.
TEST_F(SettingsWindowTest, ALongReleaseNoteFitsTheGeneralTab)
{
    // Five lines divided by four breaks, the last long enough to wrap: more than the tab has room
    // for.
    const QString notes = QStringLiteral(
        "Faster transcription on every processor.\nA new panel theme for dark desktops.\n"
        "Reminders stay on screen until you act on them.\nThe walkthrough works offline.\n"
        "Many small fixes to the forms, the rows and the tray icon, which now follows the tray it sits in "
        "rather than the colours of the application itself.");
    LoopbackHttpServer::Route feed;
    // Built as a JSON object so that the line breaks in the notes are escaped properly.
    feed.body = QJsonDocument(QJsonObject{{"latest_version", "1.1.0"},
                                          {"download_url", "https://example.org/kestrin-1.1.0.tar.gz"},
                                          {"release_notes", notes}})
                    .toJson();
    server.setRoute(feedPath, feed);
    for (const auto& [scheme, palette] : {std::pair{QStringLiteral("light"), lightDesktopPalette()},
                                         std::pair{QStringLiteral("dark"), darkDesktopPalette()}}) {
        SCOPED_TRACE(scheme.toStdString());
        QApplication::setPalette(palette);
        // Lets each pass ask the feed again, since a recent check would hold it back.
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        open();
        GeneralSettingsView& general = *view->generalTab();
        ASSERT_TRUE(waitUntil([&] { return general.updateChecker().hasChecked(); }));
        waitUntil([] { return false; }, 30);
        EXPECT_EQ(general.releaseNotesText(), notes);
        const QString shown = general.releaseNotesShown();
        // Two breaks at most means three lines at most out of the five.
        EXPECT_LE(shown.count(u'\n'), 2) << shown.toStdString();
        // 0x2026 is the ellipsis character, which marks the text as cut.
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "cut short says so: " << shown.toStdString();
        auto* page = general.findChild<QScrollArea*>();
        ASSERT_TRUE(page);
        // The notes settle on their lines once the page is laid out.
        EXPECT_TRUE(waitUntil([&] { return page->verticalScrollBar()->maximum() == 0; }))
            << "scrolls by " << page->verticalScrollBar()->maximum();
        // The last section, border and all, inside what the page shows.
        QWidget* last = nullptr;
        // Finds the lowest section by comparing top edges in the viewport's coordinates. The order
        // in which findChildren returns them says nothing about their place on the page.
        for (auto* section : general.findChildren<SettingsSection*>())
            if (!last || section->mapTo(page->viewport(), QPoint()).y() > last->mapTo(page->viewport(), QPoint()).y())
                last = section;
        ASSERT_NE(last, nullptr);
        const QRect onPage(last->mapTo(page->viewport(), QPoint()), last->size());
        // Stricter than the scroll bar check: the section's whole rectangle, border included, has
        // to lie within the visible area.
        EXPECT_TRUE(page->viewport()->rect().contains(onPage))
            << onPage.bottom() << " below " << page->viewport()->rect().bottom();
        auto* notesBox = general.findChild<QLabel*>(QStringLiteral("releaseNotes"));
        ASSERT_NE(notesBox, nullptr);
        // These words come from the last line of the notes, so finding them shows that the tooltip
        // was not shortened along with the label.
        EXPECT_TRUE(notesBox->toolTip().contains("tray it sits in")) << "the whole note is a hover away";
        EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-general-long-notes-%1").arg(scheme)));
    }

    // The key is taken too: its note takes a line, the notes give one up.
    HotkeyManager& hotkeys = HotkeyManager::shared();
    test::setUpWithEveryKeyTaken();
    open();
    ASSERT_TRUE(waitUntil([&] { return view->generalTab()->updateChecker().hasChecked(); }));
    waitUntil([] { return false; }, 30);
    EXPECT_FALSE(view->generalTab()->shortcutRecorder()->refusalText().isEmpty());
    // The full text is kept apart from the shown one, so it stays complete however few lines the
    // label is left with.
    EXPECT_EQ(view->generalTab()->releaseNotesText(), notes) << "still there, if only on hover";
    auto* page = view->generalTab()->findChild<QScrollArea*>();
    ASSERT_TRUE(page);
    // Waits because the notes shrink only after the layout has made room for the refusal line.
    EXPECT_TRUE(waitUntil([&] { return page->verticalScrollBar()->maximum() == 0; }))
        << "scrolls by " << page->verticalScrollBar()->maximum();
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-general-long-notes-hotkey-taken")));
    hotkeys.teardown();
    hotkeys.setPlatformHotkey(nullptr);
}

} // namespace
