// How the application starts: the start-up sequence in its order, the first
// run's walkthrough window and what its flag does, and the toggle that
// `kestrin --toggle-recording` reaches; the icon its windows carry.
#include "AppModelFixture.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/KestrinApp.h"
#include "foundation/Settings.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace kestrin::test {
namespace {

// The icon sizes in the window's _NET_WM_ICON, as the X server holds it.
QList<QSize> netWmIconSizes(QWidget* window)
{
    // An empty list stands for everything that yields no sizes: no X11 connection, a failed
    // request, or a window without the property. The caller can therefore poll until it is no
    // longer empty.
    QList<QSize> sizes;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return sizes;
    xcb_connection_t* c = x11->connection();
    const char name[] = "_NET_WM_ICON";
    // The 0 after the connection is only_if_exists, so the server creates the atom if nobody has
    // interned the name yet. The name goes with an explicit length, without its terminating zero.
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return sizes;
    // The length limit counts 32-bit units, so 1 << 20 allows 4 MiB of icon data. The first 0 is
    // the delete flag and leaves the property on the window.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window->winId()), atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
    // xcb replies are allocated with malloc and belong to the caller. The atom's value is already
    // in the property request, so its reply can go now.
    free(atom);
    // A property that is not set still gives a reply, with format 0, so testing the pointer alone
    // would not be enough.
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        // Each icon is its width, its height, then one word per pixel. A 16x16 icon fills 2 + 256
        // = 258 words, so the next width is at index 258. The condition makes sure both header
        // words lie inside the data before they are read.
        for (int i = 0; i + 1 < n;) {
            const QSize size(int(data[i]), int(data[i + 1]));
            sizes << size;
            i += 2 + size.width() * size.height();
        }
    }
    free(reply);
    return sizes;
}

// Runs a real KestrinApp whose start-up hooks write their names into steps and then act on the
// fixture's own objects, so a test can check both the order and the effects. A test calls
// makeApp(), then body() to begin the start-up.
class AppStartupTest : public AppModelTest {
protected:
    void TearDown() override
    {
        // The application goes first: its model points at the fixture's overlay and its hooks
        // capture this fixture, so both must outlive it.
        app.reset();
        AppModelTest::TearDown();
    }

    // The application over the fixture's model, with each start-up step
    // recorded (and the real notification categories registered).
    KestrinApp& makeApp()
    {
        KestrinApp::Options options;
        // Runs when the application first needs its model, not in makeApp(). The model is moved
        // out of the fixture, so afterwards tests reach it through viewModel().
        options.makeModel = [this] {
            makeModel();
            return std::move(model);
        };
        options.menuBarExtra = false;
        options.startup.setupCategories = [this](AppViewModel& m) {
            steps << QStringLiteral("categories");
            m.notificationScheduler().setupCategories();
        };
        // The application gets a plain pointer to the fixture's overlay, which stays owned here.
        // Showing it in this step is what the check of overlay.visible relies on.
        options.startup.setupOverlay = [this](AppViewModel& m) -> OverlayWindowControl* {
            steps << QStringLiteral("overlay");
            m.setOverlay(&overlay);
            overlay.show();
            return &overlay;
        };
        // Keeps the two callbacks instead of registering a key, so a test presses and releases by
        // calling them.
        options.startup.setupHotkey = [this](std::function<void()> start, std::function<void()> stop) {
            steps << QStringLiteral("hotkey");
            onRecordStart = std::move(start);
            onRecordStop = std::move(stop);
        };
        options.startup.auditPermissions = [this](AppViewModel& m) {
            steps << QStringLiteral("audit");
            m.auditPermissions();
        };
        options.startup.reconcileStores = [this](AppViewModel& m) {
            steps << QStringLiteral("reconcile");
            m.reconcileStores();
        };
        options.startup.loadModelsIfNeeded = [this](AppViewModel& m) {
            steps << QStringLiteral("models");
            m.loadModelsIfNeeded();
        };
        app = std::make_unique<KestrinApp>(options);
        return *app;
    }

    static QList<QWidget*> visibleWindows()
    {
        QList<QWidget*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                shown << w;
        return shown;
    }

    // One entry per hook call, never cleared. A start-up that ran twice would leave twelve entries
    // and fail the comparison with fullSequence.
    QStringList steps;
    // Empty until the hotkey step has run. These copies live in the fixture and remain callable
    // after the application is destroyed.
    std::function<void()> onRecordStart;
    std::function<void()> onRecordStop;
    std::unique_ptr<KestrinApp> app;
};

const QStringList fullSequence = {QStringLiteral("categories"), QStringLiteral("overlay"), QStringLiteral("hotkey"),
                                  QStringLiteral("audit"), QStringLiteral("reconcile"), QStringLiteral("models")};

TEST_F(AppStartupTest, ACompletedWalkthroughStartsEverythingInOrderAndOpensNoWindow)
{
    Settings::instance().setValue(QStringLiteral("overlayPosition"), QStringLiteral("top-left"));
    // The engine must be on disk and chosen before body(), because the models step runs inside
    // that call.
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), true);
    Settings::instance().setValue(QStringLiteral("sttEngine"), QStringLiteral("openai_whisper-base"));
    KestrinApp& kestrin = makeApp();
    EXPECT_EQ(kestrin.viewModel(), nullptr) << "the model is made when the application first needs it";
    kestrin.body();
    ASSERT_NE(kestrin.viewModel(), nullptr);
    EXPECT_EQ(steps, fullSequence);
    EXPECT_TRUE(overlay.visible);
    EXPECT_EQ(kestrin.delegate().onboardingWindow(), nullptr);
    EXPECT_TRUE(visibleWindows().isEmpty());
    // The last step started loading the downloaded Whisper model.
    EXPECT_TRUE(waitUntil([&] { return whisperSpeech->loads.size() == 1; }));

    // Later evaluations change nothing.
    AppViewModel* first = kestrin.viewModel();
    kestrin.body();
    kestrin.body();
    EXPECT_EQ(kestrin.viewModel(), first);
    EXPECT_EQ(steps, fullSequence);
}

TEST_F(AppStartupTest, TheHotkeyCallbacksDriveTheModelAndHoldItWeakly)
{
    KestrinApp& kestrin = makeApp();
    kestrin.body();
    // Calling an empty std::function throws, so the test stops here if the hotkey step never ran.
    ASSERT_TRUE(onRecordStart && onRecordStop);
    onRecordStart();
    EXPECT_EQ(kestrin.viewModel()->pipelineState().kind(), PipelineState::Case::recording);
    // Queued before the release so that the result is waiting when the transcription asks for it.
    systemSpeech->results.push_back(STTResult{QString(), 0.0f});
    onRecordStop();
    // Right after the release only the end of recording is certain; the rest of the pipeline needs
    // the event loop, hence the wait for idle.
    EXPECT_NE(kestrin.viewModel()->pipelineState().kind(), PipelineState::Case::recording);
    EXPECT_TRUE(waitUntil([&] { return kestrin.viewModel()->pipelineState().kind() == PipelineState::Case::idle; }));

    // With the model gone a press or release does nothing (and does not crash).
    app.reset();
    onRecordStart();
    onRecordStop();
}

TEST_F(AppStartupTest, AFirstRunOpensTheWalkthroughAndWaitsForIt)
{
    // A missing key counts as a first run, just as a stored false does in the next test.
    Settings::instance().remove(QStringLiteral("hasCompletedOnboarding"));
    KestrinApp& kestrin = makeApp();
    kestrin.body();
    EXPECT_TRUE(steps.isEmpty());
    QWidget* window = kestrin.delegate().onboardingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrin"));
    EXPECT_EQ(window->size(), QSize(AppDelegate::onboardingWidth, AppDelegate::onboardingHeight));
    // The line above ties the window to the constants; this one pins their values, so changing a
    // constant fails here.
    EXPECT_EQ(window->size(), QSize(480, 460));
    const QRect available = window->screen()->availableGeometry();
    // QRect::center() rounds down for even sizes, so a centred window can be a pixel off in each
    // direction. The tolerance of 2 covers the sum of both.
    EXPECT_LE((window->frameGeometry().center() - available.center()).manhattanLength(), 2) << "centred";
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);

    // It carries Kestrin's own icon, drawn from the bundled SVG at every size.
    const QIcon icon = KestrinApp::applicationIcon();
    ASSERT_FALSE(icon.isNull());
    // QIcon has no equality operator, so the rendered pixels are compared at one size.
    EXPECT_EQ(window->windowIcon().pixmap(48).toImage(), icon.pixmap(48).toImage());
    // What the platform hands the desktop: the native window's icon (and on
    // an X server, its _NET_WM_ICON).
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->icon().pixmap(48).toImage(), icon.pixmap(48).toImage());
    // Other platform plugins have no X property to read. On X the property may reach the server
    // after show() returns, hence the wait.
    if (qGuiApp->platformName() == QLatin1String("xcb")) {
        EXPECT_TRUE(waitUntil([&] { return !netWmIconSizes(window).isEmpty(); })) << "the X server has no icon";
    }
    // As menus and task bars show it, on light and dark.
    QImage sheet(QSize(4 + 16 + 4 + 32 + 4 + 64 + 4, 2 * 72), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    for (int row = 0; row < 2; ++row) {
        // Each row is 72 high: the 64 pixel icon with 4 above and below. Across, the icons start
        // at 4, 4 + 16 + 4 = 24 and 24 + 32 + 4 = 60, and the last ends 4 short of the sheet's
        // 128.
        p.fillRect(QRect(0, row * 72, sheet.width(), 72), row == 0 ? QColor(0xf2f2f2) : QColor(0x2b2b2b));
        p.drawPixmap(4, row * 72 + 4, icon.pixmap(16));
        p.drawPixmap(24, row * 72 + 4, icon.pixmap(32));
        p.drawPixmap(60, row * 72 + 4, icon.pixmap(64));
    }
    p.end();
    EXPECT_TRUE(sheet.save(QDir(screensDir()).filePath(QStringLiteral("app_icon_sizes.png"))));

    // Closing it quits nothing and sets nothing; the window is kept.
    window->close();
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(kestrin.delegate().onboardingWindow(), window);
    // Tests for the key itself, since reading its value could not tell a missing flag from a
    // stored false.
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_TRUE(steps.isEmpty());

    // A second start brings it back to the front.
    kestrin.showPanel();
    EXPECT_TRUE(window->isVisible());

    // Setting the flag false only writes false.
    kestrin.delegate().setHasCompletedOnboarding(false);
    EXPECT_TRUE(Settings::instance().contains(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_FALSE(Settings::instance().value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_NE(kestrin.delegate().onboardingWindow(), nullptr);

    // The walkthrough reports that it is done (its last button): the flag,
    // the start-up, the window gone.
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "completed"));
    EXPECT_TRUE(Settings::instance().value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_EQ(steps, fullSequence);
    EXPECT_EQ(kestrin.delegate().onboardingWindow(), nullptr);
    // The delegate forgets the window at once, but the widget itself may disappear only when
    // events are processed.
    EXPECT_TRUE(waitUntil([] { return QApplication::topLevelWidgets().isEmpty() || visibleWindows().isEmpty(); }));
}

TEST_F(AppStartupTest, TheFlagSetTrueTwiceRunsTheStartUpOnce)
{
    Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), false);
    KestrinApp& kestrin = makeApp();
    kestrin.body();
    kestrin.delegate().setHasCompletedOnboarding(true);
    kestrin.delegate().setHasCompletedOnboarding(true);
    EXPECT_EQ(steps, fullSequence);
    // Calling the start-up directly is also ignored once it has run.
    kestrin.delegate().setupApp();
    EXPECT_EQ(steps, fullSequence);
}

TEST_F(AppStartupTest, ToggleRecordingStartsAndThenStopsAndProcesses)
{
    KestrinApp& kestrin = makeApp();
    kestrin.body();
    // The start-up already showed the overlay, so it is reset here to prove that the toggle shows
    // it again.
    overlay.visible = false;
    kestrin.toggleRecording();
    EXPECT_EQ(kestrin.viewModel()->pipelineState().kind(), PipelineState::Case::recording);
    EXPECT_TRUE(overlay.visible) << "a recording shows the panel";
    // Both the transcription and the language model's answer are queued before the second toggle,
    // which starts the processing that uses them.
    systemSpeech->results.push_back(STTResult{QStringLiteral("call mom at 5pm"), 0.9f});
    reply(QStringLiteral(R"({"type":"reminder","title":"Call mom","time_raw":"5pm"})"));
    kestrin.toggleRecording();
    EXPECT_TRUE(waitUntil([&] { return kestrin.viewModel()->pipelineState().kind() == PipelineState::Case::done; }));
    EXPECT_EQ(kestrin.viewModel()->lastTranscription(), QStringLiteral("call mom at 5pm"));
    EXPECT_EQ(allItems().size(), 1u);
}

} // namespace
} // namespace kestrin::test
