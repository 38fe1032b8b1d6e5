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
#include "app/views/settings/SettingsView.h"
#include "core/foundation/AppPaths.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "support/EveryKeyTaken.h"
#include "support/DesktopPalettes.h"
#include "support/Screenshots.h"

#include <QApplication>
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

const QString feedPath = QStringLiteral("/api/version.json");

class SettingsWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        savedPalette = QApplication::palette();
        QApplication::setPalette(lightDesktopPalette());
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.4"));
    }
    void TearDown() override
    {
        view.reset();
        QApplication::setPalette(savedPalette);
        QCoreApplication::setApplicationVersion(QString());
        AppModelTest::TearDown();
    }

    std::unique_ptr<UpdateChecker> updateChecker() { return std::make_unique<UpdateChecker>(QUrl(server.endpoint() + feedPath)); }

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
    delegate.showSettings();
    EXPECT_EQ(delegate.settingsWindow(), nullptr); // no model yet
    delegate.setAppViewModel(model.get());
    delegate.showSettings();
    SettingsView* window = delegate.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());

    // Ctrl+, in any of Kestrin's windows.
    QLineEdit other;
    other.show();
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
        Settings::instance().remove(UpdateChecker::lastCheckKey);
        view.reset();
        model.reset();
        // Without the start's own permission requests, so the rows show
        // the states set above.
        Settings::instance().setValue("hasCompletedOnboarding", false);
        makeModel();
        Settings::instance().setValue("hasCompletedOnboarding", true);
        model->setSyncWarning(QStringLiteral("Reminders access needed for sync"));
        open();
        ASSERT_TRUE(waitUntil([this] { return view->generalTab()->updateChecker().hasChecked(); }));
        EXPECT_EQ(view->generalTab()->updateStatusText(), "Update available: v1.1.0");
        const char* names[] = {"general", "models", "calendar"};
        for (int i = 0; i < 3; ++i) {
            view->tabs()->setCurrentIndex(i);
            waitUntil([] { return false; }, 30);
            // The tab fits the fixed window: nothing to scroll, no cut line.
            QWidget* tab = view->tabs()->currentWidget();
            auto* page = qobject_cast<QScrollArea*>(tab) ? qobject_cast<QScrollArea*>(tab) : tab->findChild<QScrollArea*>();
            ASSERT_TRUE(page);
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
    hotkeys.setPlatformHotkey(std::make_unique<test::EveryKeyTaken>());
    testing::internal::CaptureStdout();
    hotkeys.setup({}, {});
    testing::internal::GetCapturedStdout();
    open();
    auto* note = view->findChild<QLabel*>(QStringLiteral("shortcutRecorderRefusal"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_EQ(note->text(), "Alt+Space is taken by another program. Record another shortcut.");
    waitUntil([] { return false; }, 30);
    auto* page = view->tabs()->currentWidget()->findChild<QScrollArea*>();
    if (!page)
        page = qobject_cast<QScrollArea*>(view->tabs()->currentWidget());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("settings-general-hotkey-taken")));
    hotkeys.teardown();
    hotkeys.setPlatformHotkey(nullptr);
}

} // namespace
