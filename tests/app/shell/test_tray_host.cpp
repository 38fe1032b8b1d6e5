// The tray icon against an X11 system tray on an X server of the test's own:
// a tray that starts after Kestrin gets the icon, and the colour the tray
// asks of its icons decides the icon's tone over the desktop's preference.
#include "AppModelFixture.h"

#include "app/shell/MenuBarExtra.h"
#include "platform/notify/TestBus.h"
#include "platform/system/DesktopColorScheme.h"
#include "platform/system/FakeSettingsPortal.h"
#include "support/PrivateDisplay.h"

#include <QGuiApplication>
#include <QImage>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kestrin::test {
namespace {

UsePrivateDisplayForApplication g_display({});

using Preference = DesktopColorScheme::Preference;

// A system tray as the freedesktop protocol has it: a window holding the
// screen's _NET_SYSTEM_TRAY_S0 selection, announced to the root window, with
// the icon colours it asks for in _NET_SYSTEM_TRAY_COLORS. It counts the
// icons that ask to dock.
class FakeTray {
public:
    FakeTray()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 200, 24, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        m_selection = atom("_NET_SYSTEM_TRAY_S0");
        m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        m_colors = atom("_NET_SYSTEM_TRAY_COLORS");
    }
    ~FakeTray() { xcb_disconnect(m_connection); }

    // Takes the selection and says so, as a tray starting up does.
    bool start()
    {
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = m_root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = m_selection;
        manager.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        return sync();
    }
    // The icon colour the tray asks for, as 16-bit channels.
    bool askForInk(const QColor& ink)
    {
        const uint32_t colors[12] = {uint32_t(ink.red() * 257), uint32_t(ink.green() * 257), uint32_t(ink.blue() * 257)};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_colors, XCB_ATOM_CARDINAL, 32, 12, colors);
        return sync();
    }
    int dockRequests()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == m_opcode && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
                    ++m_docks;
            }
            std::free(event);
        }
        return m_docks;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    bool sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return !xcb_connection_has_error(m_connection);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_selection = 0;
    xcb_atom_t m_opcode = 0;
    xcb_atom_t m_colors = 0;
    int m_docks = 0;
};

// The mean lightness of the icon's opaque middle, where the symbol's ink is.
int inkLightness(const QIcon& icon)
{
    const QImage image = icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    long sum = 0;
    long count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                sum += c.lightness();
                ++count;
            }
        }
    return count ? int(sum / count) : -1;
}

class TrayHostTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb") << "needs its own X server (Xvfb)";
        ASSERT_TRUE(TestBus::available());
        makeModel();
        // The desktop prefers light: on its own that asks for a dark symbol.
        portal = std::make_unique<FakeSettingsPortal>(TestBus::connect(QStringLiteral("tray-host-portal")));
        portal->colorScheme = QVariant::fromValue(uint(2));
        ASSERT_TRUE(portal->start());
        scheme = std::make_unique<DesktopColorScheme>(TestBus::client());
        ASSERT_TRUE(waitUntil([&] { return scheme->preference() == Preference::light; }));
    }
    void TearDown() override
    {
        scheme.reset();
        portal.reset();
        AppModelTest::TearDown();
    }

    std::unique_ptr<FakeSettingsPortal> portal;
    std::unique_ptr<DesktopColorScheme> scheme;
};

TEST_F(TrayHostTest, ATrayThatStartsLaterGetsTheIcon)
{
    testing::internal::CaptureStdout();
    MenuBarExtra extra(*model, scheme.get());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(extra.isShownInTray());
    EXPECT_NE(said.find("has no system tray"), std::string::npos) << said;
    // Whether the hotkey works is the hotkey's to say.
    EXPECT_EQ(said.find("hotkey"), std::string::npos) << said;

    FakeTray tray;
    ASSERT_TRUE(tray.askForInk(QColor(0xee, 0xee, 0xee)));
    ASSERT_TRUE(tray.start());
    EXPECT_TRUE(waitUntil([&] { return extra.isShownInTray() && tray.dockRequests() > 0; }, 10000))
        << "the icon never came to the tray";
    EXPECT_GT(extra.trayInk().lightness(), 200) << "the tray's colour, not the light preference";
}

TEST_F(TrayHostTest, TheTraysColourDecidesTheToneOverTheDesktopsPreference)
{
    FakeTray tray;
    ASSERT_TRUE(tray.askForInk(QColor(0xee, 0xee, 0xee)));
    ASSERT_TRUE(tray.start());
    MenuBarExtra extra(*model, scheme.get());
    ASSERT_TRUE(waitUntil([&] { return extra.isShownInTray(); }));
    // A dark tray asking for light icons, on a desktop that prefers light.
    EXPECT_GT(extra.trayInk().lightness(), 200);
    EXPECT_GT(inkLightness(extra.icon()), 150);

    // The tray changes its colours (its theme switched): the icon follows.
    struct Case {
        const char* name;
        QColor asked;
        bool light;
    };
    const Case cases[] = {
        {"a light tray asking for dark icons", QColor(0x20, 0x20, 0x20), false},
        {"dark again", QColor(0xf0, 0xf0, 0xf0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tray.askForInk(c.asked));
        EXPECT_TRUE(waitUntil([&] { return (extra.trayInk().lightness() > 128) == c.light; }));
        EXPECT_EQ(inkLightness(extra.icon()) > 128, c.light);
    }
    // The desktop's preference changing says nothing against the tray's word.
    portal->change(QVariant::fromValue(uint(1)));
    ASSERT_TRUE(waitUntil([&] { return scheme->preference() == Preference::dark; }));
    EXPECT_GT(extra.trayInk().lightness(), 200);
}

} // namespace
} // namespace kestrin::test
