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
#include "foundation/Settings.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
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

// Where the settings open beside the pinned panel: on a 1920x1080 screen at
// scale 2 (960x540 in logical pixels) the panel at its default top-right
// place would cover half of a window opened in the middle.
TEST(SettingsPlacement, BesideThePanelWhereItWouldCoverTheMiddle)
{
    const QSize settings(488, 436); // the window with a title bar and borders
    struct Case {
        const char* name;
        QRect available;
        QRect panel;
        bool clearOfPanel;
    };
    const Case cases[] = {
        {"scale 2, panel top right", QRect(0, 0, 960, 540), QRect(600, 20, 340, 480), true},
        {"scale 2, panel top left", QRect(0, 0, 960, 540), QRect(20, 20, 340, 480), true},
        {"scale 1, panel far away", QRect(0, 0, 1920, 1080), QRect(1560, 20, 340, 480), true},
        {"no panel", QRect(0, 0, 960, 540), QRect(), true},
        {"panel in the middle of a small screen", QRect(0, 0, 800, 500), QRect(200, 50, 400, 400), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed(AppDelegate::windowOriginBeside(c.available, settings, c.panel), settings);
        EXPECT_TRUE(c.available.contains(placed)) << "on screen";
        if (c.clearOfPanel) {
            EXPECT_FALSE(placed.intersects(c.panel));
        }
        if (c.panel.isEmpty() || !QRect(c.available.center() - QPoint(244, 218), settings).intersects(c.panel)) {
            EXPECT_EQ(placed.topLeft(), c.available.center() - QPoint(244, 218))
                << "in the middle when nothing covers it there";
        }
    }
    // Where every place is partly covered, the least covered one.
    const QRect small(0, 0, 800, 500), panel(200, 50, 400, 400);
    const QRect placed(AppDelegate::windowOriginBeside(small, settings, panel), settings);
    const QRect middle(small.center() - QPoint(244, 218), settings);
    EXPECT_LT(placed.intersected(panel).width() * placed.intersected(panel).height(),
              middle.intersected(panel).width() * middle.intersected(panel).height());
}

TEST_F(FirstRunTest, TheGearOpensTheSettingsWhereThePinnedPanelDoesNotCoverThem)
{
    Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    Settings::instance().setValue(QStringLiteral("overlayPinned"), true);
    // No update request leaves this machine: the last check is recent.
    Settings::instance().setValue(QStringLiteral("lastUpdateCheckDate"), double(QDateTime::currentSecsSinceEpoch()));
    KestrinApp& kestrin = makeApp();
    kestrin.body();
    auto* panel = static_cast<OverlayPanelWindow*>(OverlayWindowManager::shared().panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The panel where a window opened in the middle of the screen would go.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    panel->move(available.center() - QPoint(panel->width() / 2, panel->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return panel->frameGeometry().contains(available.center()); }));
    auto* view = qobject_cast<OverlayView*>(panel->contentView());
    ASSERT_NE(view, nullptr);

    QTest::mouseClick(view->settingsGear(), Qt::LeftButton);
    SettingsView* settings = kestrin.delegate().settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    // Clear of the panel where the screen has room for both side by side;
    // on a smaller one, less covered than in the middle.
    const QRect frame = settings->frameGeometry(), covering = panel->frameGeometry();
    const auto covered = [&](const QRect& r) { return qint64(r.intersected(covering).width()) * r.intersected(covering).height(); };
    const QRect middle(available.center() - QPoint(frame.width() / 2, frame.height() / 2), frame.size());
    if (available.width() >= frame.width() + covering.width() + 24 + 2 * (available.center().x() - covering.center().x())) {
        EXPECT_EQ(covered(frame), 0);
    }
    EXPECT_LT(covered(frame), covered(middle))
        << "settings " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " panel "
        << covering.x() << "," << covering.y() << " " << covering.width() << "x" << covering.height();
    EXPECT_TRUE(available.contains(settings->geometry()));
    settings->close();
}

} // namespace
} // namespace kestrin::test
