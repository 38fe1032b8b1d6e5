// What the shell draws: the tray icon for each pipeline state, where the menu
// window drops down, and the permission dialog.
#include "AppModelFixture.h"

#include "app/shell/KestrinApp.h"
#include "app/shell/MenuBarExtra.h"
#include "app/shell/UsageConsentPrompt.h"
#include "app/views/menu/MenuBarButton.h"
#include "app/views/menu/MenuBarView.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"
#include "foundation/Settings.h"
#include "platform/notify/TestBus.h"
#include "platform/system/DesktopColorScheme.h"
#include "platform/system/FakeSettingsPortal.h"
#include "support/DesktopPalettes.h"
#include "support/Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kestrin::test {
namespace {

// Exercises what the shell puts on screen: the tray icon's symbol and ink, the menu window's
// opening, closing and placement, the system appearance, and the permission dialog. Ink choice and
// window placement are checked through tables of inputs, while the other tests drive live objects
// and read back their state or signals. In the portal tests a change travels from
// FakeSettingsPortal over D-Bus to DesktopColorScheme and on to the icon or PaperAppearance, so
// each test waits for the preference before checking. The palette, the environment, Settings and
// PaperAppearance are shared by the whole process, so state changed here can reach later tests.
class ShellViewsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Visibility is read and screenshots are taken straight after an action, with no wait for
        // a transition to finish.
        PaperTheme::setAnimationsEnabled(false);
        makeModel();
    }
};

// Three working states share one symbol, so the icon alone cannot tell transcribing, extracting
// and post-processing apart. A new state needs a row here to be covered, since nothing checks the
// list for completeness.
const QList<std::pair<PipelineState, QString>> everyState = {
    {PipelineState::idle(), QStringLiteral("note.text")},
    {PipelineState::modelLoading(), QStringLiteral("arrow.down.circle")},
    {PipelineState::recording(), QStringLiteral("mic.circle.fill")},
    {PipelineState::transcribing(), QStringLiteral("arrow.clockwise.circle")},
    {PipelineState::extracting(), QStringLiteral("arrow.clockwise.circle")},
    {PipelineState::postProcessing(), QStringLiteral("arrow.clockwise.circle")},
    {PipelineState::saving(), QStringLiteral("checkmark.circle")},
    {PipelineState::done(QStringLiteral("Saved")), QStringLiteral("checkmark.circle.fill")},
    {PipelineState::error(QStringLiteral("Add failed")), QStringLiteral("exclamationmark.triangle")},
};

// Each state's symbol on a light and a dark tray, as the tray draws them.
class TrayStrip : public QWidget {
public:
    QList<QString> symbols;
    void paintEvent(QPaintEvent*) override
    {
        // Each symbol gets a 32-pixel cell: 22 pixels of drawing with a 5-pixel margin on either
        // side. The third symbol (i = 2) therefore starts at x = 69, and at y = 37 in the dark
        // row.
        QPainter p(this);
        const int n = int(symbols.size());
        for (int row = 0; row < 2; ++row) {
            const QColor background = row == 0 ? QColor(0xf2f2f2) : QColor(0x2b2b2b);
            const QColor ink = row == 0 ? QColor(0x1e1e1e) : QColor(0xeeeeee);
            p.fillRect(QRect(0, row * 32, width(), 32), background);
            for (int i = 0; i < n; ++i)
                SymbolIcon::paint(p, symbols[i], ink, QRectF(5 + i * 32, row * 32 + 5, 22, 22));
        }
    }
};

TEST_F(ShellViewsTest, TheTrayIconFollowsThePipelineState)
{
    MenuBarExtra extra(*model);
    TrayStrip strip;
    for (const auto& [state, symbol] : everyState) {
        SCOPED_TRACE(symbol.toStdString());
        model->setPipelineState(state);
        EXPECT_EQ(extra.symbolName(), symbol);
        EXPECT_TRUE(SymbolIcon::exists(symbol));
        EXPECT_FALSE(extra.icon().pixmap(22, 22).isNull());
        strip.symbols << symbol;
    }
    // One 32-pixel cell per symbol and two rows of 32, so the nine states give a strip of 288 by
    // 64.
    strip.resize(int(strip.symbols.size()) * 32, 64);
    EXPECT_TRUE(saveScreenshots(strip, QStringLiteral("shell_tray_icons")));
}

using Preference = DesktopColorScheme::Preference;

TEST(TrayInk, ComesFromTheTrayOrTheDesktopsPreferenceNeverFromKestrinsPalette)
{
    // Kestrin's own palette is dark throughout: it must not matter.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(darkDesktopPalette());
    // Its lightness is (0x99 + 0x33) / 2 = 102, a middling tone that no light-or-dark rule would
    // produce, so an exact match shows that the tray's colour was passed through.
    const QColor asked(0x33, 0x66, 0x99);
    struct Case {
        const char* name;
        std::optional<QColor> trayForeground;
        Preference preference;
        const char* desktop;
        std::optional<QColor> exactly;
        // Read only when `exactly` is empty; it then says on which side of 128 the ink's lightness
        // must fall.
        bool light;
    };
    // The rows fix the precedence: the tray's own colour, then the desktop's preference, then the
    // desktop's name, and dark ink when nothing is known. XDG_CURRENT_DESKTOP may be a
    // colon-separated list, hence "ubuntu:GNOME", where GNOME has to be found as one entry.
    const Case cases[] = {
        {"the tray says its colour", asked, Preference::dark, "GNOME", asked, false},
        {"desktop prefers dark", std::nullopt, Preference::dark, "KDE", std::nullopt, true},
        {"desktop prefers light, even on GNOME", std::nullopt, Preference::light, "GNOME", std::nullopt, false},
        {"GNOME's dark top bar", std::nullopt, Preference::none, "ubuntu:GNOME", std::nullopt, true},
        {"nothing known", std::nullopt, Preference::none, "openbox", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor ink = MenuBarExtra::trayInk(c.trayForeground, c.preference, QString::fromLatin1(c.desktop));
        if (c.exactly)
            EXPECT_EQ(ink, *c.exactly);
        else
            EXPECT_EQ(ink.lightness() > 128, c.light) << ink.name().toStdString();
        // For the asked colour, with lightness 102, only a rim above 202 or below 2 passes.
        EXPECT_GT(std::abs(MenuBarExtra::rimFor(ink).lightness() - ink.lightness()), 100) << "the rim is the other tone";
    }
    // The checks in the loop are EXPECTs, which do not leave the function, so a failing case still
    // reaches this restore.
    QApplication::setPalette(saved);
}

// How many of the icon's pixels stand out from a tray of `background`.
int standingOut(const QIcon& icon, const QColor& background)
{
    QImage tray(22, 22, QImage::Format_ARGB32_Premultiplied);
    // An opaque fill makes the transparent parts of the icon read as tray, so they differ by
    // nothing and are not counted.
    tray.fill(background);
    QPainter p(&tray);
    p.drawPixmap(0, 0, icon.pixmap(22, 22));
    // Painting has to end before the image's pixels are read back.
    p.end();
    int count = 0;
    for (int y = 0; y < tray.height(); ++y)
        for (int x = 0; x < tray.width(); ++x)
            if (std::abs(QColor(tray.pixel(x, y)).lightness() - background.lightness()) > 120)
                ++count;
    return count;
}

// The desktop's preference through a stand-in for the settings portal.
class TrayToneTest : public ShellViewsTest {
protected:
    void SetUp() override
    {
        ShellViewsTest::SetUp();
        if (!TestBus::available())
            GTEST_SKIP() << "No D-Bus: neither a private dbus-daemon nor a session bus";
        savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        // On GNOME an absent preference gives light ink, as the TrayInk table has it. Naming KDE
        // keeps that rule out, so "none" must give dark ink here.
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        savedPalette = QApplication::palette();
        portal = std::make_unique<FakeSettingsPortal>(TestBus::connect(QStringLiteral("tray-tone-portal")));
        ASSERT_TRUE(portal->start());
        scheme = std::make_unique<DesktopColorScheme>(TestBus::client());
        // Waits for the first reading to arrive, so that a test starts from a known preference and
        // no late first answer lands in the middle of it.
        ASSERT_TRUE(waitUntil([&] { return scheme->hasAnswered(); }));
    }
    void TearDown() override
    {
        // Taken down in the reverse of the order they were built: the reader of the preference
        // goes before the portal that serves it.
        scheme.reset();
        portal.reset();
        QApplication::setPalette(savedPalette);
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
        ShellViewsTest::TearDown();
    }
    // A change made on the portal reaches the scheme only through the bus, so callers wait here
    // before checking anything that depends on it. False means the wait ran out.
    bool waitForPreference(Preference wanted)
    {
        return waitUntil([&] { return scheme->preference() == wanted; });
    }

    QByteArray savedDesktop;
    QPalette savedPalette;
    std::unique_ptr<FakeSettingsPortal> portal;
    std::unique_ptr<DesktopColorScheme> scheme;
};

TEST_F(TrayToneTest, TheIconFollowsTheDesktopSwitchingAndReadsOnEitherTray)
{
    // A dark application palette over a desktop that says nothing.
    QApplication::setPalette(darkDesktopPalette());
    // The scheme is passed as a plain pointer. As a local, `extra` is gone before TearDown
    // releases the scheme.
    MenuBarExtra extra(*model, scheme.get());
    EXPECT_LT(extra.trayInk().lightness(), 100) << "Kestrin's palette says nothing about the tray";
    // The lightness values are 242 and 43. With standingOut's threshold of 120, a pixel must be
    // darker than 122 to count on the light tray and lighter than 163 on the dark one, so an icon
    // in one flat tone cannot pass both checks.
    const QColor lightTray(0xf2, 0xf2, 0xf2), darkTray(0x2b, 0x2b, 0x2b);
    for (const Preference preference : {Preference::dark, Preference::light, Preference::none}) {
        SCOPED_TRACE(int(preference));
        // The portal's color-scheme setting is an unsigned number: 1 prefers dark, 2 prefers light
        // and 0 states no preference.
        portal->change(QVariant::fromValue(uint(preference == Preference::dark ? 1 : preference == Preference::light ? 2 : 0)));
        ASSERT_TRUE(waitForPreference(preference));
        // Only a dark preference gives light ink. Starting with dark makes the first step a real
        // change, because the ink was dark before the loop.
        EXPECT_EQ(extra.trayInk().lightness() > 128, preference == Preference::dark);
        // Whatever the guess, the symbol stands out on both kinds of tray.
        EXPECT_GT(standingOut(extra.icon(), lightTray), 20);
        EXPECT_GT(standingOut(extra.icon(), darkTray), 20);
    }
}

TEST_F(TrayToneTest, SystemAppearanceFollowsTheDesktopsPreference)
{
    // No platform theme: Qt's palette stays light whatever the desktop prefers.
    QApplication::setPalette(lightDesktopPalette());
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("system"));
    KestrinApp::Options options;
    // Moves the fixture's model out, so this factory can supply a model only once and the
    // fixture's pointer is null afterwards.
    options.makeModel = [this] { return std::move(model); };
    options.menuBarExtra = false;
    KestrinApp app(options);
    app.followDesktopColorScheme(*scheme);
    // The portal has stated no preference yet, so the light palette set above decides.
    EXPECT_EQ(PaperAppearance::instance().colorScheme(), ColorScheme::Light);

    portal->change(QVariant::fromValue(uint(1)));
    ASSERT_TRUE(waitForPreference(Preference::dark));
    EXPECT_EQ(PaperAppearance::instance().colorScheme(), ColorScheme::Dark);
    // An explicit choice still wins.
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("light"));
    EXPECT_EQ(PaperAppearance::instance().colorScheme(), ColorScheme::Light);
    // No new portal signal is sent here: the dark preference received earlier has to be remembered
    // and applied again.
    Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("system"));
    EXPECT_EQ(PaperAppearance::instance().colorScheme(), ColorScheme::Dark);
    portal->change(QVariant::fromValue(uint(2)));
    ASSERT_TRUE(waitForPreference(Preference::light));
    EXPECT_EQ(PaperAppearance::instance().colorScheme(), ColorScheme::Light);
    // PaperAppearance outlives this test, so the preference is cleared rather than left for the
    // next one.
    PaperAppearance::instance().setDesktopPreference(std::nullopt);
}

TEST_F(ShellViewsTest, WithoutATrayKestrinRunsOnAndTheMenuWindowStillWorks)
{
    MenuBarExtra extra(*model);
    EXPECT_FALSE(extra.isShownInTray()); // the offscreen platform has no tray
    QSignalSpy quit(&extra, &MenuBarExtra::quitRequested);
    QSignalSpy settings(&extra, &MenuBarExtra::settingsRequested);
    extra.showPopup();
    ASSERT_NE(extra.popup(), nullptr);
    EXPECT_TRUE(extra.popup()->isVisible());
    EXPECT_TRUE(extra.popup()->windowFlags() & Qt::FramelessWindowHint);
    // Emitting the window's own signal stands in for the user's choice. The tray object must pass
    // it on exactly once and hide the window.
    emit extra.popup()->quitRequested();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(extra.popup()->isVisible());
    extra.showPopup();
    emit extra.popup()->settingsRequested();
    EXPECT_EQ(settings.count(), 1);
    // A second activation closes an open menu window.
    extra.showPopup();
    // showPopup toggles, so ending hidden also relies on settingsRequested having closed the
    // window. Had it still been open, the first of these two calls would close it and the second
    // would open it again.
    extra.showPopup();
    EXPECT_FALSE(extra.popup()->isVisible());
}

TEST_F(ShellViewsTest, EveryCommandRowClosesTheMenuWindow)
{
    MenuBarExtra extra(*model);
    model->setOverlay(&overlay);
    extra.showPopup();
    ASSERT_NE(extra.popup(), nullptr);
    // The row pointers are fetched once and used across several reopenings, so the menu window has
    // to keep the same buttons alive while hidden.
    const QList<MenuBarButton*> rows = extra.popup()->commandRows();
    ASSERT_EQ(rows.size(), 4);
    for (MenuBarButton* row : rows) {
        SCOPED_TRACE(row->label().toStdString());
        // The guard matters because showPopup on an open window would close it. The first row
        // finds the window already open, and the later ones find it closed by the click before.
        if (!extra.popup()->isVisible())
            extra.showPopup();
        ASSERT_TRUE(extra.popup()->isVisible());
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_FALSE(extra.popup()->isVisible());
    }
    // The overlay rows did their work on the way.
    EXPECT_EQ(overlay.calls, (QStringList{QStringLiteral("toggle"), QStringLiteral("resetPosition")}));
    // Detaches the fixture's overlay so that the model does not keep a pointer to it into
    // teardown.
    model->setOverlay(nullptr);
}

TEST_F(ShellViewsTest, TheMenuWindowDropsDownBesideItsIcon)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect belowTopBar(0, 32, 1920, 1048);
    const QSize size(280, 400);
    struct Case {
        const char* name;
        QRect icon;
        QRect available;
        QPoint expected;
    };
    // The window is centred on the icon, then kept inside the available area. In the first row
    // QRect's centre is (1500 + 1523) / 2 = 1511, less half of 280 gives 1371. At the right end
    // 1901 - 140 = 1761 is cut back to 1920 - 280 = 1640. Over a bottom panel y is 1044 - 400 =
    // 644.
    const QList<Case> cases = {
        {"icon in a top bar", QRect(1500, 4, 24, 24), belowTopBar, QPoint(1371, 32)},
        {"icon at the right end of a top bar", QRect(1890, 4, 24, 24), belowTopBar, QPoint(1640, 32)},
        {"icon in a bottom panel", QRect(1700, 1050, 24, 24), QRect(0, 0, 1920, 1044), QPoint(1571, 644)},
        {"icon at the left end of a bottom panel", QRect(2, 1050, 24, 24), QRect(0, 0, 1920, 1044), QPoint(0, 644)},
        {"pointer in mid-screen", QRect(900, 500, 1, 1), screen, QPoint(760, 505)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuBarExtra::popupOrigin(c.icon, c.available, size), c.expected);
    }
}

// A free function, because a coroutine copies its parameters into its own frame, whereas a
// lambda's captures die with the lambda. The prompt and the answer are only pointed to and must
// live until the reply is written.
QCoro::Task<> askInto(UsageConsentPrompt* prompt, Permission permission, std::optional<bool>* answer)
{
    *answer = co_await prompt->ask(permission);
}

// Returns null when no box is showing. The visibility test skips a box that was answered but not
// yet deleted; with several open, which one comes back is not defined.
QMessageBox* openMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

TEST_F(ShellViewsTest, APermissionDialogGivesTheReasonAndReturnsTheAnswer)
{
    for (Permission p : {Permission::microphone, Permission::speechRecognition, Permission::calendarEvents,
                         Permission::reminders, Permission::notifications}) {
        EXPECT_FALSE(UsageConsentPrompt::usageDescription(p).contains(QStringLiteral("Mac")));
        // Speech never leaves the computer here: nothing to "request".
        EXPECT_FALSE(UsageConsentPrompt::usageDescription(p).contains(QStringLiteral("We request")));
        EXPECT_FALSE(UsageConsentPrompt::question(p).isEmpty());
    }
    EXPECT_TRUE(UsageConsentPrompt::usageDescription(Permission::microphone)
                    .endsWith(QStringLiteral("All processing happens locally on your computer.")));

    UsageConsentPrompt prompt;
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "Allow" : "Don't Allow");
        std::optional<bool> answer;
        // QCoro tasks start at once, so the prompt is already asked here. The answer stays empty
        // until a button is clicked and the coroutine resumes.
        auto task = askInto(&prompt, Permission::microphone, &answer);
        QMessageBox* box = nullptr;
        // The condition also stores the box it finds, and the ASSERT leaves the test before a null
        // pointer could be used.
        ASSERT_TRUE(waitUntil([&] { return (box = openMessageBox()) != nullptr; }));
        EXPECT_EQ(box->text(), QStringLiteral("Allow Kestrin to use the microphone?"));
        EXPECT_EQ(box->informativeText(), UsageConsentPrompt::usageDescription(Permission::microphone));
        if (allow) {
            EXPECT_TRUE(saveScreenshots(*box, QStringLiteral("shell_permission_dialog")));
        }
        // Buttons are matched by their exact visible text, so a changed label leaves this null and
        // stops the test before the click.
        QAbstractButton* choice = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == (allow ? QStringLiteral("Allow") : QStringLiteral("Don't Allow")))
                choice = b;
        ASSERT_NE(choice, nullptr);
        choice->click();
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        // Comparing optionals lets a missing answer fail the check instead of being dereferenced.
        EXPECT_EQ(answer, std::optional<bool>(allow));
    }
}

} // namespace
} // namespace kestrin::test
