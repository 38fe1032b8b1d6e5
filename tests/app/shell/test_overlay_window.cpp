// The overlay panel window on a real X server with a real window manager:
// where it is placed, the limits of its size, compact mode, following the
// corner setting, saving the size the user chose, the pin hints, and the
// shadow drawn where a compositor runs.
#include "AppModelFixture.h"
#include "support/PrivateDisplay.h"

#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/shell/PanelWindowHints.h"
#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/HeaderDateLabel.h"
#include "app/views/panel/OverlayView.h"
#include "app/views/panel/SettingsGearButton.h"
#include "app/views/panel/TextCommandBar.h"
#include "app/views/paper/PaperTheme.h"
#include "foundation/Settings.h"
#include "support/Screenshots.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QWindow>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/shape.h>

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

// Where the X server lets the window take the pointer, in its own
// coordinates (the bounding rectangle of its input shape).
QRect inputRegion(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, xcb_window_t(window->winId()), XCB_SHAPE_SK_INPUT), nullptr);
    QRect bounds;
    if (reply) {
        const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
            bounds |= QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    }
    free(reply);
    return bounds;
}

// A plain light window under the panel, so that a shadow has something to
// darken (the bare X root is black).
class Backdrop : public QWidget {
public:
    explicit Backdrop(const QRect& frame)
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setGeometry(frame);
    }
    static QColor colour() { return QColor(0xe4e4e4); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour()); }
};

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

TEST_F(OverlayWindowTest, WithACompositorThePanelCastsItsShadowAndFollowsItComingAndGoing)
{
    setUpPanel();
    auto& window = static_cast<OverlayPanelWindow&>(panel());
    const QRect a = available();
    const QRect corner(a.x() + a.width() - 360, a.y() + 20, 340, 480);
    ASSERT_TRUE(panelAt(corner));
    ASSERT_FALSE(window.isComposited());
    // No compositor: the window is the panel, its corners cut by the mask.
    EXPECT_FALSE(window.mask().isEmpty());
    EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window.mask().contains(QPoint(170, 240)));

    Backdrop backdrop(corner.adjusted(-60, -10, 20, 60));
    backdrop.show();
    backdrop.lower();
    ASSERT_TRUE(waitUntil([&] { return serverFrame(&backdrop).isValid(); }));
    manager->show();

    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(compositor.waitForStarted()) << compositor.errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return window.isComposited(); }, 10000));
    // The window grows around the panel, which stays where it was.
    const QRect grown = corner.marginsAdded(OverlayPanelWindow::compositedShadowMargins);
    EXPECT_EQ(window.panelGeometry(), corner);
    EXPECT_TRUE(panelAt(grown)) << describe(serverFrame(&window)).toStdString();
    EXPECT_TRUE(window.mask().isEmpty());
    // Clicks on the shadow reach the windows beneath.
    EXPECT_TRUE(waitUntil([&] {
        return inputRegion(&window) == QRect(QPoint(0, 0), corner.size()).translated(
                   OverlayPanelWindow::compositedShadowMargins.left(), OverlayPanelWindow::compositedShadowMargins.top());
    })) << describe(inputRegion(&window)).toStdString();

    // What the compositor puts on screen: the paper with its rounded corners
    // over a soft shadow, darkest right under the panel's bottom edge. The
    // pointer an earlier case left over the header lights a button: it goes
    // first, and its light with it.
    QScreen* screen = QGuiApplication::primaryScreen();
    PaperTheme::setAnimationsEnabled(false);
    const auto motionBack = qScopeGuard([] { PaperTheme::setAnimationsEnabled(true); });
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("0"),
                                                            QString::number(screen->geometry().bottom())}),
              0);
    ASSERT_TRUE(waitUntil([&] { return !window.underMouse(); }));
    const QRect shot = grown.adjusted(-20, -20, 20, 20);
    QImage image;
    auto shadowShows = [&] {
        image = screen->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height()).toImage();
        const QPoint below = QPoint(corner.center().x(), corner.bottom() + 3) - shot.topLeft();
        const QPoint far = QPoint(corner.center().x(), shot.bottom() - 2) - shot.topLeft();
        return QColor(image.pixel(far)) == Backdrop::colour()
               && QColor(image.pixel(below)).lightness() < Backdrop::colour().lightness() - 6;
    };
    EXPECT_TRUE(waitUntil(shadowShows, 10000));
    // Outside the rounded corner the backdrop shows through (under a trace
    // of shadow), not the paper.
    const QPoint cornerPixel = corner.topLeft() - shot.topLeft();
    EXPECT_LE(QColor(image.pixel(cornerPixel)).lightness(), Backdrop::colour().lightness());
    EXPECT_TRUE(image.save(QDir(screensDir()).filePath(QStringLiteral("overlay_panel_composited@1x.png"))));

    // The dark scheme's shadow is three times as dense.
    const QPoint below = QPoint(corner.center().x(), corner.bottom() + 3) - shot.topLeft();
    const int lightShadow = QColor(image.pixel(below)).lightness();
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("dark"));
    EXPECT_TRUE(waitUntil([&] {
        image = screen->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height()).toImage();
        return QColor(image.pixel(below)).lightness() < lightShadow - 10;
    }, 10000));
    EXPECT_TRUE(image.save(QDir(screensDir()).filePath(QStringLiteral("overlay_panel_composited_dark@1x.png"))));
    Settings::instance().remove(QStringLiteral("appearanceMode"));

    compositor.terminate();
    ASSERT_TRUE(compositor.waitForFinished(5000));
    ASSERT_TRUE(waitUntil([&] { return !window.isComposited(); }, 10000));
    EXPECT_TRUE(panelAt(corner));
    EXPECT_FALSE(window.mask().isEmpty());
}

// Moves the real pointer to `point` of `window` in two steps, as a hand
// does: the window sees a motion inside the view after the one that entered
// it (each handled before the next comes, so Qt cannot merge them).
bool movePointer(QWidget* window, QPoint point)
{
    for (const QPoint p : {point - QPoint(1, 0), point}) {
        if (QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window->winId()),
                               QString::number(p.x()), QString::number(p.y())})
            != 0)
            return false;
        waitUntil([] { return false; }, 100);
    }
    return true;
}

TEST_F(OverlayWindowTest, TheViewsKeepTheirCursorsAndOnlyTheEdgesResize)
{
    setUpPanel();
    ASSERT_TRUE(waitUntil([&] { return serverFrame(&panel()).isValid(); }));
    auto* view = qobject_cast<OverlayView*>(static_cast<OverlayPanelWindow&>(panel()).contentView());
    ASSERT_NE(view, nullptr);
    QWindow* window = panel().windowHandle();
    const auto centreOf = [&](QWidget* w) { return w->mapTo(&panel(), w->rect().center()); };
    const auto cursorIs = [&](Qt::CursorShape shape) {
        return waitUntil([&] { return window->cursor().shape() == shape; }, 3000);
    };
    struct Step {
        const char* where;
        QPoint point;
        Qt::CursorShape shape;
    };
    const Step steps[] = {
        {"text field", centreOf(view->commandBar()->field()), Qt::IBeamCursor},
        {"left edge", QPoint(2, panel().height() / 2), Qt::SizeHorCursor},
        {"text field again", centreOf(view->commandBar()->field()), Qt::IBeamCursor},
        {"pin button", centreOf(view->pinButton()), Qt::PointingHandCursor},
        {"right edge", QPoint(panel().width() - 2, panel().height() / 2), Qt::SizeHorCursor},
        {"gear", centreOf(view->settingsGear()), Qt::PointingHandCursor},
        {"bottom edge", QPoint(panel().width() / 2, panel().height() - 2), Qt::SizeVerCursor},
        {"gear again", centreOf(view->settingsGear()), Qt::PointingHandCursor},
        {"top edge", QPoint(panel().width() / 2, 1), Qt::SizeVerCursor},
        {"date", centreOf(view->dateLabel()), Qt::ArrowCursor},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.where);
        ASSERT_TRUE(movePointer(&panel(), step.point));
        EXPECT_TRUE(cursorIs(step.shape)) << int(window->cursor().shape());
    }
}

TEST_F(OverlayWindowTest, ThePanelFollowsThePointerOnlyWhileTheButtonIsHeldAndStaysOnScreen)
{
    setUpPanel();
    const QRect a = available();
    const QRect corner(a.x() + a.width() - 360, a.y() + 20, 340, 480);
    ASSERT_TRUE(panelAt(corner));
    auto* view = qobject_cast<OverlayView*>(static_cast<OverlayPanelWindow&>(panel()).contentView());
    ASSERT_NE(view, nullptr);
    // The date in the header takes no click: a press there lands on the panel.
    const QPoint grip = view->dateLabel()->mapTo(&panel(), view->dateLabel()->rect().center());
    const QString window = QString::number(panel().winId());
    const auto xdotool = [](const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments); };

    // A click whose release went astray: the next motion comes with no
    // button held, and the panel stays where it is.
    ASSERT_TRUE(movePointer(&panel(), grip));
    QTest::mousePress(panel().windowHandle(), Qt::LeftButton, {}, grip);
    ASSERT_TRUE(static_cast<OverlayPanelWindow&>(panel()).isDragging());
    ASSERT_TRUE(movePointer(&panel(), grip + QPoint(40, 150)));
    EXPECT_TRUE(waitUntil([&] { return !static_cast<OverlayPanelWindow&>(panel()).isDragging(); }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(serverFrame(&panel()), corner) << describe(serverFrame(&panel())).toStdString();
    EXPECT_EQ(panel().geometry(), corner);

    // A real drag follows the pointer; dragged up past the screen's top it
    // stops at the available area's edge (the window manager's top bar).
    ASSERT_TRUE(movePointer(&panel(), grip));
    ASSERT_EQ(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}), 0);
    ASSERT_TRUE(waitUntil([&] { return static_cast<OverlayPanelWindow&>(panel()).isDragging(); }));
    const QPoint gripOnScreen = corner.topLeft() + grip;
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QString::number(gripOnScreen.x() - 200),
                       QString::number(gripOnScreen.y() + 100)}),
              0);
    const QRect moved = corner.translated(-200, 100);
    EXPECT_TRUE(panelAt(moved)) << describe(panel().geometry()).toStdString();
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QString::number(gripOnScreen.x() - 200), QStringLiteral("0")}), 0);
    const QRect atTop(moved.x(), a.y(), moved.width(), moved.height());
    EXPECT_TRUE(panelAt(atTop)) << describe(panel().geometry()).toStdString();
    ASSERT_EQ(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}), 0);
    EXPECT_TRUE(waitUntil([&] { return !static_cast<OverlayPanelWindow&>(panel()).isDragging(); }));
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("600")}), 0);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(panel().geometry(), atTop);

    // Moved off screen by anyone else (the window manager's own move), it
    // comes back inside once the move has settled.
    ASSERT_EQ(xdotool({QStringLiteral("windowmove"), window, QStringLiteral("-100"), QStringLiteral("-201")}), 0);
    const QRect back(a.x(), a.y(), moved.width(), moved.height());
    EXPECT_TRUE(panelAt(back, 5000)) << describe(panel().geometry()).toStdString();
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
