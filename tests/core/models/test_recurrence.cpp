/*
 * Checks the calendar rules for repeating items through tables of named rows. Days and times go in
 * as text, and results come back as ISO text, a flag or nothing. The next-occurrence tables give
 * today explicitly, while the checks for past occurrences also need an instant and the zone of the
 * fixed clock. New York in March 2026 is used so that the daylight-saving change falls inside the
 * tested range.
 */
#include "core/models/RecurrenceHelper.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using kestrin::test::FixedClock;
using R = HLVItem::Recurrence;

namespace {

// One row for either next-occurrence suite. The names contain blanks, which googletest does not
// allow in test names, so the suites number their cases and show the name through PrintTo.
struct NextCase {
    const char* name;
    std::optional<R> rule;
    // Day the item was created for, as text. Only the part the rule needs is used: its weekday for
    // weekly, its day of the month for monthly.
    QString item;
    QString today;
    // No value means that no next occurrence can be given, which happens without a rule or with an
    // unreadable today.
    std::optional<QString> expected;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as NextCase.
void PrintTo(const NextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Two empty fixtures over the same row type let each function have its own table.
class NextOccurrence : public ::testing::TestWithParam<NextCase> {};
class NextOccurrenceAfterToday : public ::testing::TestWithParam<NextCase> {};

} // namespace

TEST_P(NextOccurrence, IsTheFirstOccurrenceOnOrAfterToday)
{
    // Day arithmetic must not depend on the zone or its daylight-saving days.
    FixedClock clock(QStringLiteral("2026-03-08T12:00:00"), "America/New_York");
    const NextCase& c = GetParam();
    EXPECT_EQ(RecurrenceHelper::nextOccurrence(c.rule, c.item, c.today), c.expected);
}

// The item day is a pattern, not a start: a Monday in April still gives Monday 16 March for today
// 10 March. Monthly rules clamp to the last day of a short month but keep the original day, so 31
// January gives 28 February and then 31 March, not 28 March. An unreadable item day falls back to
// today, whereas an unreadable today gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, NextOccurrence,
    ::testing::Values(
        NextCase{"daily ignores the item day", R::daily, "2020-01-01", "2026-03-10", "2026-03-10"},
        NextCase{"daily with an unreadable item day", R::daily, "soon", "2026-03-10", "2026-03-10"},
        NextCase{"weekly Monday from a Tuesday", R::weekly, "2026-03-09", "2026-03-10", "2026-03-16"},
        NextCase{"weekly Monday on a Monday", R::weekly, "2026-02-23", "2026-03-09", "2026-03-09"},
        NextCase{"weekly item day after today", R::weekly, "2026-04-06", "2026-03-10", "2026-03-16"},
        NextCase{"weekly across the spring change", R::weekly, "2026-03-01", "2026-03-05", "2026-03-08"},
        NextCase{"weekly across the new year", R::weekly, "2026-12-28", "2026-12-29", "2027-01-04"},
        NextCase{"weekly with an unreadable item day", R::weekly, "", "2026-03-10", "2026-03-10"},
        NextCase{"weekdays on a Saturday", R::weekdays, "2026-03-01", "2026-03-14", "2026-03-16"},
        NextCase{"weekdays on a Sunday", R::weekdays, "2026-03-01", "2026-03-15", "2026-03-16"},
        NextCase{"weekdays on a Wednesday", R::weekdays, "2026-03-01", "2026-03-11", "2026-03-11"},
        NextCase{"monthly 31st in February", R::monthly, "2026-01-31", "2026-02-10", "2026-02-28"},
        NextCase{"monthly 31st on the 28th of February", R::monthly, "2026-01-31", "2026-02-28", "2026-02-28"},
        NextCase{"monthly 31st on the 1st of March", R::monthly, "2026-01-31", "2026-03-01", "2026-03-31"},
        NextCase{"monthly 31st in a leap February", R::monthly, "2028-01-31", "2028-02-10", "2028-02-29"},
        NextCase{"monthly 31st in April", R::monthly, "2026-03-31", "2026-04-02", "2026-04-30"},
        NextCase{"monthly 15th after the 15th", R::monthly, "2026-03-15", "2026-03-20", "2026-04-15"},
        NextCase{"monthly 15th in late December", R::monthly, "2026-03-15", "2026-12-20", "2027-01-15"},
        NextCase{"monthly 15th on the 15th", R::monthly, "2026-01-15", "2026-05-15", "2026-05-15"},
        NextCase{"monthly with an unreadable item day", R::monthly, "2026-13-01", "2026-03-10", "2026-03-10"},
        NextCase{"no rule", std::nullopt, "2026-03-10", "2026-03-10", std::nullopt},
        NextCase{"unreadable today", R::daily, "2026-03-10", "10/03/2026", std::nullopt},
        NextCase{"impossible today", R::weekly, "2026-03-10", "2026-02-30", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Same rules, but today itself no longer counts, so the answer is strictly later than today.
TEST_P(NextOccurrenceAfterToday, SkipsToday)
{
    FixedClock clock(QStringLiteral("2026-03-08T12:00:00"), "America/New_York");
    const NextCase& c = GetParam();
    EXPECT_EQ(RecurrenceHelper::nextOccurrenceAfterToday(c.rule, c.item, c.today), c.expected);
}

// Monday 9 March gives 16 March, a full week on, and Friday 13 March skips the weekend to the
// 16th. From 28 February a 31st item must land on 31 March; stepping one month from the clamped
// day would give 28 March.
INSTANTIATE_TEST_SUITE_P(
    Rules, NextOccurrenceAfterToday,
    ::testing::Values(NextCase{"daily on New Year's Eve", R::daily, "2026-01-01", "2026-12-31", "2027-01-01"},
                      NextCase{"monthly 31st on the 28th of February", R::monthly, "2026-01-31", "2026-02-28", "2026-03-31"},
                      NextCase{"weekly on its own weekday", R::weekly, "2026-03-09", "2026-03-09", "2026-03-16"},
                      NextCase{"weekdays on a Friday", R::weekdays, "2026-03-09", "2026-03-13", "2026-03-16"},
                      NextCase{"no rule", std::nullopt, "2026-03-09", "2026-03-09", std::nullopt},
                      NextCase{"unreadable today", R::daily, "2026-03-09", "", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(IsOccurrencePast, ComparesTheEndWithNowInTheLocalZone)
{
    // The day and both times are optional because items may lack any of them; today and now are
    // given separately and agree in each row.
    struct Case {
        const char* name;
        std::optional<QString> day, start, end;
        QString today;
        QString now; // local wall-clock time in New York
        bool expected;
    };
    // The end decides, or the start when there is no end, and the comparison is strict: at exactly
    // 14:00:00 a 14:00 item is not past, one second later it is. Today's item without a readable
    // time is never past that day. An end earlier than the start belongs to the next day, so an
    // earlier date alone does not settle it: 23:00 to 01:00 on 5 March still runs at 00:30 on the
    // 6th.
    const std::vector<Case> cases = {
        {"an earlier day whatever its times", "2026-03-04", "23:00", "23:59", "2026-03-05", "2026-03-05T00:00:01", true},
        {"an earlier day without times", "2026-03-04", std::nullopt, std::nullopt, "2026-03-05", "2026-03-05T00:00:01", true},
        {"a later day", "2026-03-06", "00:00", std::nullopt, "2026-03-05", "2026-03-05T23:59:00", false},
        {"end passed half a minute ago", "2026-03-05", "13:00", "14:00", "2026-03-05", "2026-03-05T14:00:30", true},
        {"end not reached", "2026-03-05", "13:00", "14:00", "2026-03-05", "2026-03-05T13:59:00", false},
        {"start only, exactly now", "2026-03-05", "14:00", std::nullopt, "2026-03-05", "2026-03-05T14:00:00", false},
        {"start only, a second later", "2026-03-05", "14:00", std::nullopt, "2026-03-05", "2026-03-05T14:00:01", true},
        {"today without any time", "2026-03-05", std::nullopt, std::nullopt, "2026-03-05", "2026-03-05T23:59:59", false},
        {"no day", std::nullopt, "01:00", std::nullopt, "2026-03-05", "2026-03-05T23:59:59", false},
        {"unreadable time", "2026-03-05", "noon", std::nullopt, "2026-03-05", "2026-03-05T23:59:59", false},
        // An item from 23:00 to 01:00 ends on the next day.
        {"overnight, at 01:00:30 of its own day", "2026-03-05", "23:00", "01:00", "2026-03-05", "2026-03-05T01:00:30", false},
        {"overnight, while it runs", "2026-03-05", "23:00", "01:00", "2026-03-05", "2026-03-05T23:30:00", false},
        {"overnight, after midnight", "2026-03-05", "23:00", "01:00", "2026-03-06", "2026-03-06T00:30:00", false},
        {"overnight, after its end", "2026-03-05", "23:00", "01:00", "2026-03-06", "2026-03-06T01:00:30", true},
        {"overnight, days later", "2026-03-01", "23:00", "01:00", "2026-03-05", "2026-03-05T00:00:00", true},
        // The spring change (02:00 becomes 03:00 on 8 March 2026).
        {"daylight day, before nine", "2026-03-08", "09:00", std::nullopt, "2026-03-08", "2026-03-08T08:59:30", false},
        {"daylight day, after nine", "2026-03-08", "09:00", std::nullopt, "2026-03-08", "2026-03-08T09:00:30", true},
        {"overnight across the change", "2026-03-07", "23:00", "03:30", "2026-03-08", "2026-03-08T03:15:00", false},
        {"overnight across the change, ended", "2026-03-07", "23:00", "03:30", "2026-03-08", "2026-03-08T03:31:00", true},
    };
    // The daylight rows catch arithmetic with elapsed hours. On 8 March nine hours after midnight
    // is already 10:00, so the 09:00 item would wrongly still be open at 09:00:30. Likewise 23:00
    // to 03:30 looks like 4.5 hours but lasts 3.5.
    for (const Case& c : cases) {
        // Made anew for each row, so that both the instant and the zone are in force while
        // isOccurrencePast runs.
        FixedClock clock(c.now, "America/New_York");
        EXPECT_EQ(RecurrenceHelper::isOccurrencePast(c.day, c.start, c.end, c.today, kestrin::Clock::now()), c.expected)
            << c.name;
    }
}

TEST(IsOccurrencePast, ReadsTimesInTheClocksZone)
{
    // 19:30 UTC is 14:30 in New York and 20:30 in Berlin.
    const QDateTime now(QDate(2026, 3, 5), QTime(19, 30), Qt::UTC);
    // The item ends at 15:00, which is still ahead at 14:30 in New York and long gone at 20:30 in
    // Berlin.
    const std::vector<std::pair<QByteArray, bool>> zones = {{"America/New_York", false}, {"Europe/Berlin", true}};
    for (const auto& [zone, expected] : zones) {
        // The instant passed in stays in UTC; only the zone of the clock changes, so the different
        // answers must come from that zone.
        FixedClock clock(now, QTimeZone(zone));
        EXPECT_EQ(RecurrenceHelper::isOccurrencePast(QString("2026-03-05"), QString("14:00"), QString("15:00"),
                                                     "2026-03-05", now),
                  expected)
            << zone.constData();
    }
}

TEST(MatchesDate, PutsOccurrencesOnTheRightDays)
{
    FixedClock clock(QStringLiteral("2026-03-08T12:00:00"), "America/New_York");
    struct Case {
        const char* name;
        R rule;
        std::optional<QString> item;
        QString tested;
        bool expected;
    };
    // Matching looks both ways in time: an item dated 15 June also matches 15 February. Clamping
    // follows the tested month, so a 31st item falls on 29 February in 2028 and no longer on the
    // 28th. Weekly and monthly rules without a readable item day match whatever valid day is
    // tested, while weekdays needs no item day at all.
    const std::vector<Case> cases = {
        {"daily", R::daily, std::nullopt, "2026-03-10", true},
        {"monthly 31st on the 30th of April", R::monthly, "2026-01-31", "2026-04-30", true},
        {"monthly 31st on the 29th of April", R::monthly, "2026-01-31", "2026-04-29", false},
        {"monthly 31st on the 28th of February", R::monthly, "2026-01-31", "2026-02-28", true},
        {"monthly 31st on the 29th of a leap February", R::monthly, "2026-01-31", "2028-02-29", true},
        {"monthly 31st on the 28th of a leap February", R::monthly, "2026-01-31", "2028-02-28", false},
        {"monthly 30th on the last day of February", R::monthly, "2026-01-30", "2026-02-28", true},
        {"monthly 15th on the 15th before its day", R::monthly, "2026-06-15", "2026-02-15", true},
        {"monthly 15th on the 16th", R::monthly, "2026-06-15", "2026-02-16", false},
        {"monthly without a day", R::monthly, std::nullopt, "2026-02-16", true},
        {"weekly without a day", R::weekly, std::nullopt, "2026-03-10", true},
        {"weekly without a day, another day", R::weekly, std::nullopt, "2026-03-14", true},
        {"weekly with an unreadable day", R::weekly, "Monday", "2026-03-14", true},
        {"weekly Monday in an earlier week", R::weekly, "2026-03-09", "2026-02-23", true},
        {"weekly Monday on a Tuesday", R::weekly, "2026-03-09", "2026-03-10", false},
        {"weekdays on a Saturday", R::weekdays, std::nullopt, "2026-03-14", false},
        {"weekdays on a Sunday", R::weekdays, std::nullopt, "2026-03-15", false},
        {"weekdays on a Monday", R::weekdays, std::nullopt, "2026-03-09", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecurrenceHelper::matchesDate(c.rule, c.item, c.tested), c.expected) << c.name;

    // An unreadable tested day matches no rule, not even daily. "2026-02-30" has the right form
    // but is no real date, so checking the form alone is not enough.
    for (R rule : allCases<R>())
        for (const QString tested : {"", "2026-02-30", "tomorrow"})
            EXPECT_FALSE(RecurrenceHelper::matchesDate(rule, QString("2026-03-09"), tested)) << rawValue(rule).toStdString();
}
