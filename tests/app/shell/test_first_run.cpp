// A first run as the application lives it, with its real panel: the tray
// brings the walkthrough back before the start-up, and the panel the
// walkthrough's end makes opens the settings from its gear and its model
// setup card.
#include "AppModelFixture.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/KestrinApp.h"
#include "app/shell/MenuBarExtra.h"
#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/views/cards/SetupGuideCard.h"
#include "app/views/menu/MenuBarButton.h"
#include "app/views/menu/MenuBarView.h"
#include "app/views/panel/OverlayView.h"
#include "app/views/panel/SettingsGearButton.h"
#include "app/views/paper/CapsuleButton.h"
#include "app/views/settings/GeneralSettingsView.h"
#include "app/views/settings/ModelSettingsView.h"
#include "app/views/settings/SettingsView.h"
#include "core/foundation/Settings.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTabWidget>
#include <QTest>

namespace kestrin::test {
namespace {

class FirstRunTest : public AppModelTest {
protected:
    void TearDown() override
    {
        app.reset();
        AppModelTest::TearDown();
    }

    // The application with its real start-up, but no global key grabbed.
    KestrinApp& makeApp()
    {
        KestrinApp::Options options;
        options.makeModel = [this] {
            makeModel();
            return std::move(model);
        };
        options.startup.setupHotkey = [](std::function<void()>, std::function<void()>) {};
        app = std::make_unique<KestrinApp>(options);
        return *app;
    }

    std::unique_ptr<KestrinApp> app;
};

TEST_F(FirstRunTest, TheTrayBringsTheWalkthroughBackAndThePanelItMakesOpensTheSettings)
{
    Settings::instance().remove(QStringLiteral("hasCompletedOnboarding"));
    KestrinApp& kestrin = makeApp();
    kestrin.body();
    QPointer<QWidget> walkthrough = kestrin.delegate().onboardingWindow();
    ASSERT_NE(walkthrough, nullptr);
    ASSERT_NE(kestrin.menuBarExtra(), nullptr);
    EXPECT_EQ(OverlayWindowManager::shared().panel(), nullptr);

    // Closed before its end, the walkthrough comes back from the tray's
    // "Show Overlay", the only window there is to show; the menu goes.
    walkthrough->close();
    ASSERT_FALSE(walkthrough->isVisible());
    MenuBarExtra& tray = *kestrin.menuBarExtra();
    tray.showPopup();
    MenuBarButton* showRow = tray.popup()->commandRows().value(0);
    ASSERT_NE(showRow, nullptr);
    EXPECT_EQ(showRow->label(), QStringLiteral("Show Overlay"));
    QTest::mouseClick(showRow, Qt::LeftButton);
    EXPECT_TRUE(walkthrough->isVisible());
    EXPECT_FALSE(tray.popup()->isVisible());
    // "Reset Overlay Position" has no panel to move yet.
    tray.showPopup();
    QTest::mouseClick(tray.popup()->commandRows().value(1), Qt::LeftButton);
    EXPECT_FALSE(tray.popup()->isVisible());
    EXPECT_FALSE(kestrin.viewModel()->showOverlay());

    // The walkthrough ends: the panel is made now, long after start-up.
    ASSERT_TRUE(QMetaObject::invokeMethod(walkthrough, "completed"));
    auto* panel = static_cast<OverlayPanelWindow*>(OverlayWindowManager::shared().panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(kestrin.viewModel()->showOverlay());
    auto* view = qobject_cast<OverlayView*>(panel->contentView());
    ASSERT_NE(view, nullptr);

    // Its gear opens the settings window.
    EXPECT_EQ(kestrin.delegate().settingsWindow(), nullptr);
    QTest::mouseClick(view->settingsGear(), Qt::LeftButton);
    SettingsView* settings = kestrin.delegate().settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->tabs()->currentWidget(), static_cast<QWidget*>(settings->generalTab()));
    settings->close();

    // The model setup card's "Open Settings" opens them on the Models tab.
    kestrin.viewModel()->modelManager().setLlmState(ModelLifecycleState::notDownloaded());
    ASSERT_TRUE(view->setupCardSlot()->isVisibleTo(panel));
    auto* card = view->setupCardSlot()->findChild<SetupGuideCard*>();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->tabs()->currentWidget(), static_cast<QWidget*>(settings->modelsTab()));

    // From now on "Show Overlay" is the panel's own again.
    tray.showPopup();
    EXPECT_EQ(tray.popup()->commandRows().value(0)->label(), QStringLiteral("Hide Overlay"));
    QTest::mouseClick(tray.popup()->commandRows().value(0), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(walkthrough && walkthrough->isVisible());
}

} // namespace
} // namespace kestrin::test
