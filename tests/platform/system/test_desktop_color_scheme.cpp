// The desktop's light or dark preference through a stand-in for the settings
// portal on a private bus: the first read, older portals' Read, changes, and
// answers of the wrong shape.
#include "FakeSettingsPortal.h"
#include "platform/notify/TestBus.h"

#include "platform/system/DesktopColorScheme.h"
#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using kestrin::DesktopColorScheme;
using kestrin::test::FakeSettingsPortal;
using kestrin::test::TestBus;
using kestrin::test::waitUntil;
using Preference = DesktopColorScheme::Preference;

namespace {

// Raised before each use and never reset, so each portal connection of this process gets its own
// name, starting with settings-portal-1.
int g_connection = 0;

class DesktopColorSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests below can take a bus
        // for granted.
        if (!TestBus::available())
            GTEST_SKIP() << "No D-Bus: neither a private dbus-daemon nor a session bus";
    }
    QDBusConnection portalBus() { return TestBus::connect(QStringLiteral("settings-portal-%1").arg(++g_connection)); }
};

// One stored value and the preference it must give. The name becomes part of the test's name, so
// it may hold only letters, digits and underscores. With offerReadOne false the fake refuses
// ReadOne and answers only Read.
struct ReadCase {
    const char* name;
    bool offerReadOne;
    QVariant stored;
    Preference expected;
};

class FirstRead : public DesktopColorSchemeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FirstRead, TakesWhatThePortalHolds)
{
    const ReadCase& c = GetParam();
    FakeSettingsPortal portal(portalBus(), c.offerReadOne);
    // Set before the portal starts and the scheme is built, so that the very first read finds it.
    portal.colorScheme = c.stored;
    ASSERT_TRUE(portal.start());
    DesktopColorScheme scheme(TestBus::client());
    // The reply comes over the bus, so without this wait the preference could be judged before any
    // answer was in.
    ASSERT_TRUE(waitUntil([&] { return scheme.hasAnswered(); }));
    EXPECT_EQ(scheme.preference(), c.expected);
}

// Only the unsigned numbers 1 and 2 give a preference; 0 and the unknown 7 give none. The text "1"
// is not converted to a number, so it gives none too. In the older portal's case the 1 arrives
// inside two variants and must still come out as dark.
INSTANTIATE_TEST_SUITE_P(
    Portals, FirstRead,
    ::testing::Values(ReadCase{"prefers_dark", true, QVariant::fromValue(uint(1)), Preference::dark},
                      ReadCase{"prefers_light", true, QVariant::fromValue(uint(2)), Preference::light},
                      ReadCase{"no_preference", true, QVariant::fromValue(uint(0)), Preference::none},
                      ReadCase{"older_portal_read_only", false, QVariant::fromValue(uint(1)), Preference::dark},
                      ReadCase{"unknown_number", true, QVariant::fromValue(uint(7)), Preference::none},
                      ReadCase{"text_instead_of_number", true, QVariant(QStringLiteral("1")), Preference::none},
                      ReadCase{"a_list", true, QVariant(QStringList{"1"}), Preference::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopColorSchemeTest, FollowsChangesOfItsOwnSettingOnly)
{
    FakeSettingsPortal portal(portalBus());
    ASSERT_TRUE(portal.start());
    DesktopColorScheme scheme(TestBus::client());
    ASSERT_TRUE(waitUntil([&] { return scheme.hasAnswered(); }));
    // The fake holds 0 by default, so the step to 1 below is a real change.
    ASSERT_EQ(scheme.preference(), Preference::none);
    // Created after the first answer, so it counts only what the signals below cause.
    QSignalSpy changes(&scheme, &DesktopColorScheme::preferenceChanged);

    portal.change(QVariant::fromValue(uint(1)));
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 1; }));
    EXPECT_EQ(scheme.preference(), Preference::dark);
    // Another key of the same namespace, and a hostile value, change nothing.
    portal.change(QVariant::fromValue(uint(2)), QStringLiteral("org.freedesktop.appearance"),
                  QStringLiteral("accent-color"));
    // Here the key matches and the namespace does not, the reverse of the signal before. The fake
    // stores neither value, as change() keeps only those for its own setting.
    portal.change(QVariant(QByteArray(100000, 'x')), QStringLiteral("org.gnome.desktop.interface"),
                  QStringLiteral("color-scheme"));
    portal.change(QVariant::fromValue(uint(2)));
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 2; }));
    EXPECT_EQ(scheme.preference(), Preference::light);
    // A value of the wrong type for the right setting is not ignored: the preference drops from
    // light to none, and that is announced as a third change.
    portal.change(QVariant(QStringLiteral("dark")));
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 3; }));
    EXPECT_EQ(scheme.preference(), Preference::none);
}

// No fake is started here, yet hasAnswered() must still turn true, so that code waiting for the
// first answer is not left waiting on a desktop without a portal.
TEST_F(DesktopColorSchemeTest, WithoutAPortalThereIsNoPreference)
{
    DesktopColorScheme scheme(TestBus::client());
    ASSERT_TRUE(waitUntil([&] { return scheme.hasAnswered(); }));
    EXPECT_EQ(scheme.preference(), Preference::none);
}

} // namespace
