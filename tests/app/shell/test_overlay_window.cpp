// The overlay panel window on a real X server with a real window manager:
// where it is placed, the limits of its size, compact mode, following the
// corner setting, saving the size the user chose, and the pin hints.
#include "AppModelFixture.h"
#include "PrivateDisplay.h"

#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/shell/PanelWindowHints.h"
#include "core/foundation/Settings.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

namespace kestrin::test {
namespace {

// Before main(): this executable's application lives on its own X server
// with openbox, whose margins make the available area smaller than the screen.
UsePrivateDisplayForApplication g_display(PrivateDisplay::Options{.windowManager = true});

// Where the X server has the panel's window, in root coordinates.
QRect serverFrame(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    xcb_translate_coordinates_reply_t* origin
        = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    QRect frame;
    if (geometry && origin)
        frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    free(geometry);
    free(origin);
    return frame;
}

class OverlayWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_display.display.isRunning()) << g_display.display.error();
        AppModelTest::SetUp();
        makeModel();
    }
    void TearDown() override
    {
        manager.reset();
        AppModelTest::TearDown();
    }

    OverlayWindowManager& setUpPanel()
    {
        manager = std::make_unique<OverlayWindowManager>(Settings::instance());
        manager->setup(*model);
        return *manager;
    }
    QWidget& panel() { return *manager->panel(); }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // The panel is where `expected` says, for Qt and for the X server.
    bool panelAt(const QRect& expected, int timeoutMs = 5000)
    {
        return waitUntil([&] { return panel().geometry() == expected && serverFrame(&panel()) == expected; },
                         timeoutMs);
    }
    static QString describe(const QRect& r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    std::unique_ptr<OverlayWindowManager> manager;
};

TEST_F(OverlayWindowTest, TheWindowManagersWorkAreaIsTheAvailableArea)
{
    // Without this the placement tests below would prove nothing about
    // panels, docks and margins.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(available(), QRect(0, 30, screen.width() - 10, screen.height() - 70));
}

TEST_F(OverlayWindowTest, FirstStartOpensTheDefaultSizeTwentyPixelsInsideTheTopRightCorner)
{
    setUpPanel();
    const QRect a = available();
    const QRect expected(a.x() + a.width() - 340 - 20, a.y() + 20, 340, 480);
    EXPECT_TRUE(panelAt(expected)) << describe(panel().geometry()).toStdString() << " / "
                                   << describe(serverFrame(&panel())).toStdString();
    EXPECT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->lastPosition(), QStringLiteral("top-right"));
    EXPECT_TRUE(model->showOverlay());
    // It came on screen without taking the keyboard from anyone.
    EXPECT_NE(QGuiApplication::focusWindow(), panel().windowHandle());
}

TEST_F(OverlayWindowTest, ThePanelTakesTheKeyboardOnlyWhenItsTextFieldIsClicked)
{
    // Someone else has the keyboard: the panel must not take it by appearing.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Editor"));
    other.setGeometry(100, 100, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }));

    setUpPanel();
    auto* field = new QLineEdit;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(field);
    layout->addStretch();
    manager->setContentView(content);
    ASSERT_TRUE(waitUntil([&] { return serverFrame(&panel()).isValid() && field->isVisible(); }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(QGuiApplication::focusWindow(), other.windowHandle());

    const QPoint inField = field->mapTo(&panel(), field->rect().center());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(panel().winId()),
                                 QString::number(inField.x()), QString::number(inField.y()), QStringLiteral("click"),
                                 QStringLiteral("1")}),
              0);
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus() && QGuiApplication::focusWindow() == panel().windowHandle(); }));
    // Typing on the keyboard now lands in the field.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("lunch")});
    EXPECT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("lunch"); })) << field->text().toStdString();
}

TEST_F(OverlayWindowTest, EachCornerValuePlacesThePanelInItsCorner)
{
    struct Case {
        QString value;
        bool right;
        bool bottom;
    };
    const QList<Case> cases = {
        {QStringLiteral("top-right"), true, false},   {QStringLiteral("top-left"), false, false},
        {QStringLiteral("bottom-left"), false, true}, {QStringLiteral("bottom-right"), true, true},
        {QString(), true, true},                      {QStringLiteral("middle"), true, true},
    };
    Settings::instance().setValue(QStringLiteral("overlayWidth"), 300.0);
    Settings::instance().setValue(QStringLiteral("overlayHeight"), 400.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        manager.reset();
        Settings::instance().setValue(QStringLiteral("overlayPosition"), c.value);
        setUpPanel();
        const QRect a = available();
        const int x = c.right ? a.x() + a.width() - 300 - 20 : a.x() + 20;
        const int y = c.bottom ? a.y() + a.height() - 400 - 20 : a.y() + 20;
        EXPECT_TRUE(panelAt(QRect(x, y, 300, 400))) << describe(panel().geometry()).toStdString();
    }
}

TEST_F(OverlayWindowTest, StoredSizesAreClampedToTheLimitsAtCreation)
{
    struct Case {
        QVariant width, height;
        bool compact;
        QSize expected;
    };
    const QList<Case> cases = {
        {0.0, 0.0, false, {OverlayWindowManager::minWidth, 210}}, {-50.0, -1.0, false, {OverlayWindowManager::minWidth, 210}},
        {9000.0, 9000.0, false, {500, 800}},   {420.0, 610.0, false, {420, 610}},
        {QStringLiteral("wide"), QVariant(), false, {340, 480}}, {420.0, 610.0, true, {420, 160}},
        {0.0, 0.0, true, {OverlayWindowManager::minWidth, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2 compact %3")
                         .arg(c.width.toString(), c.height.toString())
                         .arg(c.compact)
                         .toStdString());
        manager.reset();
        Settings::instance().setValue(QStringLiteral("overlayWidth"), c.width);
        Settings::instance().setValue(QStringLiteral("overlayHeight"), c.height);
        Settings::instance().setValue(QStringLiteral("compactOverlay"), c.compact);
        setUpPanel();
        EXPECT_TRUE(waitUntil([&] { return serverFrame(&panel()).size() == c.expected; }))
            << describe(serverFrame(&panel())).toStdString();
        EXPECT_EQ(panel().size(), c.expected);
    }
}

TEST_F(OverlayWindowTest, LiveResizesAreClampedToTheLimitsOfTheMode)
{
    setUpPanel();
    EXPECT_EQ(manager->windowWillResize({900, 100}), QSize(500, 210));
    EXPECT_EQ(manager->windowWillResize({150, 1000}), QSize(OverlayWindowManager::minWidth, 800));
    EXPECT_EQ(manager->windowWillResize({300, 300}), QSize(300, 300));
    // The window itself refuses sizes outside its limits too.
    panel().resize(900, 100);
    EXPECT_EQ(panel().size(), QSize(500, 210));

    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    manager->setCompactMode(true);
    EXPECT_EQ(manager->windowWillResize({150, 400}), QSize(OverlayWindowManager::minWidth, 160));
    panel().resize(150, 400);
    EXPECT_EQ(panel().size(), QSize(OverlayWindowManager::minWidth, 160));
}

TEST_F(OverlayWindowTest, CompactModeKeepsTheTopEdgeAndRestoresTheClampedStoredHeight)
{
    Settings::instance().setValue(QStringLiteral("overlayPosition"), QStringLiteral("bottom-left"));
    setUpPanel();
    const QRect a = available();
    const QRect full(a.x() + 20, a.y() + a.height() - 480 - 20, 340, 480);
    ASSERT_TRUE(panelAt(full));

    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    manager->setCompactMode(true);
    EXPECT_TRUE(panelAt(QRect(full.topLeft(), QSize(340, 160)))) << describe(panel().geometry()).toStdString();

    Settings::instance().setValue(QStringLiteral("compactOverlay"), false);
    manager->setCompactMode(false);
    EXPECT_TRUE(panelAt(full)) << describe(panel().geometry()).toStdString();
    // The switches are not sizes the user chose: nothing was saved.
    waitUntil([] { return false; }, OverlayPanelWindow::resizeSettleMs + 300);
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("overlayWidth")));
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("overlayHeight")));

    // A stored height of 0 would leave an unusable sliver: the limit holds.
    manager->setCompactMode(true);
    Settings::instance().setValue(QStringLiteral("overlayHeight"), 0.0);
    manager->setCompactMode(false);
    EXPECT_TRUE(panelAt(QRect(full.topLeft(), QSize(340, 210)))) << describe(panel().geometry()).toStdString();
}

TEST_F(OverlayWindowTest, TheCornerSettingMovesThePanelLiveAndNothingElseDoes)
{
    setUpPanel();
    const QRect a = available();
    ASSERT_TRUE(panelAt(QRect(a.x() + a.width() - 360, a.y() + 20, 340, 480)));

    Settings::instance().setValue(QStringLiteral("overlayPosition"), QStringLiteral("bottom-left"));
    const QRect bottomLeft(a.x() + 20, a.y() + a.height() - 500, 340, 480);
    EXPECT_TRUE(panelAt(bottomLeft)) << describe(panel().geometry()).toStdString();
    EXPECT_EQ(manager->lastPosition(), QStringLiteral("bottom-left"));

    // Dragged elsewhere by the user, it stays there through writes of other
    // settings and of the same corner.
    panel().move(400, 200);
    const QRect dragged(400, 200, 340, 480);
    ASSERT_TRUE(panelAt(dragged));
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("dark"));
    Settings::instance().setValue(QStringLiteral("overlayPosition"), QStringLiteral("bottom-left"));
    Settings::instance().setValue(QStringLiteral("overlayWidth"), 250.0);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(serverFrame(&panel()), dragged);

    // Resetting puts it back in its corner and on screen.
    manager->hide();
    EXPECT_TRUE(waitUntil([&] { return !manager->isVisible(); }));
    manager->resetPosition();
    EXPECT_TRUE(manager->isVisible());
    EXPECT_TRUE(panelAt(bottomLeft));
}

TEST_F(OverlayWindowTest, ToggleHidesAndShowsWhereItWas)
{
    setUpPanel();
    const QRect a = available();
    const QRect corner(a.x() + a.width() - 360, a.y() + 20, 340, 480);
    ASSERT_TRUE(panelAt(corner));
    model->toggleOverlay();
    EXPECT_FALSE(manager->isVisible());
    EXPECT_FALSE(model->showOverlay());
    model->toggleOverlay();
    EXPECT_TRUE(manager->isVisible());
    EXPECT_TRUE(panelAt(corner));
}

TEST_F(OverlayWindowTest, TheSizeTheUserChoseIsSavedOnceTheResizeEnds)
{
    setUpPanel();
    const QRect a = available();
    ASSERT_TRUE(panelAt(QRect(a.x() + a.width() - 360, a.y() + 20, 340, 480)));
    const QString window = QString::number(panel().winId());
    // The window manager resizes it, as a drag of its edge would.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("windowsize"), window, QStringLiteral("420"), QStringLiteral("300")}),
              0);
    EXPECT_TRUE(waitUntil([] {
        return Settings::instance().value(QStringLiteral("overlayWidth")).toDouble() == 420.0
               && Settings::instance().value(QStringLiteral("overlayHeight")).toDouble() == 300.0;
    })) << describe(panel().geometry()).toStdString();

    // In compact mode only the width is saved: the full height survives.
    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    manager->setCompactMode(true);
    ASSERT_TRUE(waitUntil([&] { return serverFrame(&panel()).height() == 160; }));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("windowsize"), window, QStringLiteral("260"), QStringLiteral("160")}),
              0);
    EXPECT_TRUE(waitUntil(
        [] { return Settings::instance().value(QStringLiteral("overlayWidth")).toDouble() == 260.0; }));
    EXPECT_EQ(Settings::instance().value(QStringLiteral("overlayHeight")).toDouble(), 300.0);
}

TEST_F(OverlayWindowTest, APinnedPanelFloatsOnEveryDesktopAndUnpinnedItIsANormalWindow)
{
    setUpPanel();
    ASSERT_TRUE(waitUntil([&] { return serverFrame(&panel()).isValid(); }));
    // As the window manager reports it: above others, on every desktop
    // (openbox says "every desktop" through _NET_WM_DESKTOP alone).
    auto pinnedNow = [&] {
        bool all = false;
        PanelWindowHints::netWmDesktop(&panel(), &all);
        return all && PanelWindowHints::netWmState(&panel()).contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
    };
    auto describeHints = [&] {
        bool all = false;
        const qint64 desktop = PanelWindowHints::netWmDesktop(&panel(), &all);
        return (PanelWindowHints::netWmState(&panel()).join(u' ')
                + QStringLiteral(" desktop %1").arg(all ? QStringLiteral("all") : QString::number(desktop)))
            .toStdString();
    };
    EXPECT_TRUE(waitUntil(pinnedNow)) << describeHints();

    manager->setPinned(false);
    EXPECT_TRUE(waitUntil([&] {
        const QStringList state = PanelWindowHints::netWmState(&panel());
        return !state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))
               && !state.contains(QStringLiteral("_NET_WM_STATE_STICKY"))
               && PanelWindowHints::netWmDesktop(&panel()) == 0;
    })) << describeHints();

    manager->setPinned(true);
    EXPECT_TRUE(waitUntil(pinnedNow)) << describeHints();

    // Hidden and shown again, the window manager has forgotten the state;
    // the panel brings it along.
    manager->hide();
    manager->show();
    EXPECT_TRUE(waitUntil([&] { return serverFrame(&panel()).isValid() && pinnedNow(); })) << describeHints();
}

TEST_F(OverlayWindowTest, ThePinHintsGoAlongWithTheFirstMapping)
{
    // Written before the window manager has seen the window: what any
    // EWMH window manager reads when it takes the window on.
    manager = std::make_unique<OverlayWindowManager>(Settings::instance());
    QWidget probe;
    probe.winId();
    PanelWindowHints::setPinned(&probe, true);
    bool all = false;
    PanelWindowHints::netWmDesktop(&probe, &all);
    EXPECT_TRUE(all);
    const QStringList state = PanelWindowHints::netWmState(&probe);
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_STICKY")));
    PanelWindowHints::setPinned(&probe, false);
    EXPECT_TRUE(PanelWindowHints::netWmState(&probe).isEmpty());
    EXPECT_EQ(PanelWindowHints::netWmDesktop(&probe, &all), -1);
    EXPECT_FALSE(all);
}

TEST_F(OverlayWindowTest, AStoredUnpinnedPanelOpensAsANormalWindow)
{
    Settings::instance().setValue(QStringLiteral("overlayPinned"), false);
    setUpPanel();
    ASSERT_TRUE(waitUntil([&] { return serverFrame(&panel()).isValid(); }));
    waitUntil([] { return false; }, 200);
    const QStringList state = PanelWindowHints::netWmState(&panel());
    EXPECT_FALSE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    EXPECT_FALSE(state.contains(QStringLiteral("_NET_WM_STATE_STICKY")));
}

TEST_F(OverlayWindowTest, TheViewInsideNeverSizesThePanel)
{
    setUpPanel();
    const QRect a = available();
    const QRect corner(a.x() + a.width() - 360, a.y() + 20, 340, 480);
    ASSERT_TRUE(panelAt(corner));
    auto* greedy = new QWidget;
    greedy->setMinimumSize(450, 700);
    manager->setContentView(greedy);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(panel().geometry(), corner);
    manager->setCompactMode(true);
    EXPECT_TRUE(panelAt(QRect(corner.topLeft(), QSize(340, 160))));
}

TEST_F(OverlayWindowTest, EveryOperationBeforeSetupDoesNothing)
{
    OverlayWindowManager idle(Settings::instance());
    idle.show();
    idle.toggle();
    idle.resetPosition();
    idle.setCompactMode(true);
    idle.setPinned(false);
    idle.hide();
    EXPECT_FALSE(idle.isVisible());
    EXPECT_EQ(idle.panel(), nullptr);
    EXPECT_TRUE(idle.lastPosition().isEmpty());
}

} // namespace
} // namespace kestrin::test
