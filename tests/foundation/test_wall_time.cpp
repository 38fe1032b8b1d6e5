// How a wall-clock time on a day reads as a moment: on ordinary days, on the
// days the clocks skip an hour or half of one, and on the days they pass an
// hour twice.
#include "foundation/Clock.h"
#include "support/TestEnvironment.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

struct WallCase {
    const char* name;
    const char* zone;
    const char* wall;     // local "yyyy-MM-ddTHH:mm"
    const char* expected; // the moment, UTC; nullptr for none
};

class WallTime : public ::testing::TestWithParam<WallCase> {};

TEST_P(WallTime, ReadsAsTheDesktopsCalendarReadsIt)
{
    const WallCase& c = GetParam();
    const QTimeZone zone(c.zone);
    ASSERT_TRUE(zone.isValid()) << c.zone;
    const QDateTime wall = QDateTime::fromString(QString::fromLatin1(c.wall), Qt::ISODate);
    const QDateTime moment = Clock::wallTime(wall.date(), wall.time(), zone);
    if (!c.expected) {
        EXPECT_FALSE(moment.isValid());
        return;
    }
    ASSERT_TRUE(moment.isValid());
    EXPECT_EQ(moment.toUTC(), QDateTime::fromString(QString::fromLatin1(c.expected), Qt::ISODate))
        << moment.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(moment.timeZone(), zone) << "given in the zone it was read in";
}

INSTANTIATE_TEST_SUITE_P(
    Days, WallTime,
    ::testing::Values(
        WallCase{"ordinary_winter", "America/New_York", "2027-01-15T14:30", "2027-01-15T19:30:00Z"},
        WallCase{"ordinary_summer", "America/New_York", "2027-07-15T14:30", "2027-07-15T18:30:00Z"},
        // 2:00 EST becomes 3:00 EDT on 14 March 2027.
        WallCase{"before_the_gap", "America/New_York", "2027-03-14T01:59", "2027-03-14T06:59:00Z"},
        WallCase{"gap_start", "America/New_York", "2027-03-14T02:00", "2027-03-14T07:00:00Z"},
        WallCase{"in_the_gap_moves_on_by_it", "America/New_York", "2027-03-14T02:30", "2027-03-14T07:30:00Z"},
        WallCase{"after_the_gap", "America/New_York", "2027-03-14T03:30", "2027-03-14T07:30:00Z"},
        WallCase{"later_on_the_gap_day", "America/New_York", "2027-03-14T14:30", "2027-03-14T18:30:00Z"},
        // 2:00 EDT becomes 1:00 EST on 7 November 2027: 1:00 to 1:59 twice.
        WallCase{"twice_takes_the_second", "America/New_York", "2027-11-07T01:30", "2027-11-07T06:30:00Z"},
        WallCase{"twice_at_its_start", "America/New_York", "2027-11-07T01:00", "2027-11-07T06:00:00Z"},
        WallCase{"after_the_repeat", "America/New_York", "2027-11-07T02:30", "2027-11-07T07:30:00Z"},
        WallCase{"before_the_repeat", "America/New_York", "2027-11-07T00:30", "2027-11-07T04:30:00Z"},
        // Lord Howe Island moves by half an hour: 2:00 becomes 2:30.
        WallCase{"half_hour_gap", "Australia/Lord_Howe", "2027-10-03T02:15", "2027-10-02T15:45:00Z"},
        WallCase{"half_hour_twice", "Australia/Lord_Howe", "2027-04-04T01:45", "2027-04-03T15:15:00Z"},
        WallCase{"utc", "UTC", "2027-03-14T02:30", "2027-03-14T02:30:00Z"},
        WallCase{"no_time", "America/New_York", "2027-03-14T25:30", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WallTimeInTheLocalZone, FollowsTheClocksZone)
{
    const test::FixedClock clock(QStringLiteral("2027-03-01T12:00:00"), "America/New_York");
    EXPECT_EQ(Clock::wallTime(QDate(2027, 3, 14), QTime(2, 30)).toUTC(),
              QDateTime(QDate(2027, 3, 14), QTime(7, 30), QTimeZone::utc()));
    EXPECT_FALSE(Clock::wallTime(QDate(), QTime(2, 30)).isValid());
}

} // namespace
