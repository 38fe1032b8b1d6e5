/*
 * Runs tables of English phrases through PostProcessor's static date functions and compares the
 * results as ISO dates or text fragments. The extract functions pull a day phrase out of longer
 * text, timePartOfTimeRaw takes the clock part, and resolveDate turns a phrase into a day counted
 * from the reference passed in. An absent result means that no day or time was recognised. Failed
 * expectations don't stop a loop, so one run reports every bad row.
 */
#include "PostProcessorTestSupport.h"

using PP = PostProcessor;

namespace {
// The expected days are counted from these references, so changing either one means recomputing
// the rows that use it.
const QString kWednesday = QStringLiteral("2026-03-11");
const QString kSaturday = QStringLiteral("2026-03-14");
} // namespace

// A bare weekday may be the reference day itself: "wednesday" gives the 11th. "next" adds a week
// only in that case, so "next wednesday" is the 18th but "next friday" is still the 13th. "next
// week" is seven days on, while "week after next" lands on a Monday, the 23rd. A month and day
// already past moves to the next year, and a bare day number moves to the next month. "april 31"
// runs over into 1 May.
TEST_F(PostProcessorTest, ResolveDatePhrases)
{
    const std::vector<std::pair<Opt, Opt>> cases = {
        {opt("tomorrow"), opt("2026-03-12")},          {opt("tomorrow morning"), opt("2026-03-12")},
        {opt("tomorrow at 9"), opt("2026-03-12")},     {opt("day after tomorrow"), opt("2026-03-13")},
        {opt("today"), opt("2026-03-11")},             {opt("morning"), opt("2026-03-11")},
        {opt("evening"), opt("2026-03-11")},           {opt("tonight"), std::nullopt},
        {opt("friday"), opt("2026-03-13")},            {opt("this friday"), opt("2026-03-13")},
        {opt("next friday"), opt("2026-03-13")},       {opt("by friday"), opt("2026-03-13")},
        {opt("friday evening"), opt("2026-03-13")},    {opt("Next Friday at 5pm"), opt("2026-03-13")},
        {opt("wednesday"), opt("2026-03-11")},         {opt("this wednesday"), opt("2026-03-11")},
        {opt("next wednesday"), opt("2026-03-18")},    {opt("tuesday"), opt("2026-03-17")},
        {opt("sunday"), opt("2026-03-15")},
        {opt("weekend"), opt("2026-03-14")},           {opt("this weekend"), opt("2026-03-14")},
        {opt("next weekend"), opt("2026-03-14")},      {opt("next week"), opt("2026-03-18")},
        {opt("week after next"), opt("2026-03-23")},   {opt("in 3 days"), opt("2026-03-14")},
        {opt("in two weeks"), opt("2026-03-25")},      {opt("two weeks from now"), opt("2026-03-25")},
        {opt("in a week"), opt("2026-03-18")},         {opt("in 2 hours"), opt("2026-03-11")},
        {opt("march 20"), opt("2026-03-20")},          {opt("March 11"), opt("2026-03-11")},
        {opt("march 5th"), opt("2027-03-05")},         {opt("the 5th of march"), std::nullopt},
        {opt("Mar 20"), opt("2026-03-20")},            {opt("april 31"), opt("2026-05-01")},
        {opt("the 20th"), opt("2026-03-20")},          {opt("the 5th"), opt("2026-04-05")},
        {opt("11"), opt("2026-03-11")},                {opt("32"), std::nullopt},
        {opt("0"), std::nullopt},                      {opt("on friday"), std::nullopt},
        {opt("  tomorrow\t"), opt("2026-03-12")},
        {opt("sometime in the middle of april"), std::nullopt},
        {opt("null"), std::nullopt},                   {opt(""), std::nullopt},
        {std::nullopt, std::nullopt},                  {opt("in 2 months"), std::nullopt},
        // Counts beyond "eight" are read as the number they say.
        {opt("in ten days"), opt("2026-03-21")},       {opt("in twelve days"), opt("2026-03-23")},
        {opt("three weeks from now"), opt("2026-04-01")},
        // A count no calendar can reach gives no day.
        {opt("in 99999999999 days"), std::nullopt},
    };
    // show(phrase) as context lets the row with an absent phrase be named in a failure too.
    for (const auto& [phrase, expected] : cases)
        EXPECT_OPT_EQ(PP::resolveDate(phrase, kWednesday), expected, show(phrase));
}

TEST_F(PostProcessorTest, ResolveDateOnASaturday)
{
    // From a Saturday, the weekend phrases skip the one in progress: 14 + 7 gives the 21st.
    for (const char* phrase : {"weekend", "this weekend", "next weekend"})
        EXPECT_OPT_EQ(PP::resolveDate(opt(phrase), kSaturday), opt("2026-03-21"), phrase);
    // The weekday name, unlike "weekend", still accepts the reference day.
    EXPECT_OPT_EQ(PP::resolveDate(opt("saturday"), kSaturday), opt("2026-03-14"), "saturday");
    EXPECT_OPT_EQ(PP::resolveDate(opt("next saturday"), kSaturday), opt("2026-03-21"), "next saturday");
}

TEST_F(PostProcessorTest, ResolveDateKeepsReferenceTextAndRefusesBadReference)
{
    EXPECT_OPT_EQ(PP::resolveDate(opt("today"), kWednesday), kWednesday, "today");
    // Month 13 can't be parsed, so even "today", which needs no day arithmetic, gives nothing
    // instead of echoing the bad text.
    for (const char* phrase : {"tomorrow", "friday", "in 3 days", "today"})
        EXPECT_OPT_EQ(PP::resolveDate(opt(phrase), QStringLiteral("2026-13-40")), std::nullopt, phrase);
}

TEST_F(PostProcessorTest, ResolveDateAcrossMonthAndYearEnds)
{
    EXPECT_OPT_EQ(PP::resolveDate(opt("tomorrow"), QStringLiteral("2026-12-31")), opt("2027-01-01"), "tomorrow");
    // The 5th is already past on the 20th, so the month moves on, and from December that carries
    // the year as well.
    EXPECT_OPT_EQ(PP::resolveDate(opt("the 5th"), QStringLiteral("2026-12-20")), opt("2027-01-05"), "the 5th");
    // 31 is still ahead of the 10th, so April is kept; with only 30 days in April, the extra day
    // spills into 1 May.
    EXPECT_OPT_EQ(PP::resolveDate(opt("31"), QStringLiteral("2026-04-10")), opt("2026-05-01"), "31 in April");
    // Across the spring clock change the day count stays whole.
    EXPECT_OPT_EQ(PP::resolveDate(opt("in 2 days"), QStringLiteral("2026-03-07")), opt("2026-03-09"), "dst");
}

// Weekdays count from Monday as 0, one less than QDate::dayOfWeek(). The result is one to seven
// days ahead, never the start day.
TEST_F(PostProcessorTest, NextWeekdayIsAlwaysAhead)
{
    const QDate wednesday(2026, 3, 11);
    EXPECT_EQ(PP::nextWeekday(4, wednesday, false), QStringLiteral("2026-03-13")); // friday
    EXPECT_EQ(PP::nextWeekday(4, wednesday, true), QStringLiteral("2026-03-13"));
    // The same weekday gives a full week, 11 + 7 = 18, where resolveDate("wednesday") stays on the
    // 11th.
    EXPECT_EQ(PP::nextWeekday(2, wednesday, false), QStringLiteral("2026-03-18")); // wednesday
    // Monday lies two days back, so the step wraps round the week: 0 - 2 + 7 = 5 days, giving the
    // 16th.
    EXPECT_EQ(PP::nextWeekday(0, wednesday, false), QStringLiteral("2026-03-16")); // monday
    EXPECT_EQ(PP::nextWeekday(6, wednesday, false), QStringLiteral("2026-03-15")); // sunday
}

// Relative phrases come back without their clock part, but a weekday phrase comes back whole,
// trimmed and with its case kept. "day after tomorrow" has to win over the "tomorrow" inside it,
// or the result would be a day early.
TEST_F(PostProcessorTest, ExtractDateFromTimeRaw)
{
    const std::vector<std::pair<Opt, Opt>> cases = {
        {opt("tomorrow at 5"), opt("tomorrow")},     {opt("next weekend"), opt("next week")},
        {opt("Friday at 3pm"), opt("Friday at 3pm")}, {opt("  Friday at 3pm "), opt("Friday at 3pm")},
        {opt("the day after tomorrow at 9"), opt("day after tomorrow")},
        {opt("5pm"), std::nullopt},                  {opt(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [phrase, expected] : cases)
        EXPECT_OPT_EQ(PP::extractDateFromTimeRaw(phrase), expected, show(phrase));
}

// Complements extractDateFromTimeRaw: "tomorrow at 5" splits into "tomorrow" and "at 5". A part of
// the day such as "morning" counts as a time, but the 13 in "Friday the 13th" must not be read as
// an hour.
TEST_F(PostProcessorTest, TimePartOfTimeRawKeepsOnlyClockTimes)
{
    const std::vector<std::pair<Opt, Opt>> cases = {
        {opt("Friday at 3pm"), opt("at 3pm")},       {opt("tomorrow at 5"), opt("at 5")},
        {opt("next Monday, 9:30 am"), opt("9:30 am")}, {opt("tomorrow morning"), opt("morning")},
        {opt("tomorrow"), std::nullopt},             {opt("next weekend"), std::nullopt},
        {opt("Friday the 13th"), std::nullopt},
    };
    for (const auto& [phrase, expected] : cases)
        EXPECT_OPT_EQ(PP::timePartOfTimeRaw(phrase), expected, show(phrase));
}

// Matches come back in lower case and without a leading "on", which resolveDate would refuse.
// Position doesn't decide between candidates: "on friday" beats the earlier "monday", and "day
// after tomorrow" beats the earlier "tomorrow". "todays" shows that a keyword must stand as a
// whole word.
TEST_F(PostProcessorTest, ExtractDateFromInput)
{
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"Remind me to call mom on Friday", opt("friday")},
        {"call mom monday or on friday", opt("friday")},
        {"meeting next tuesday at 3", opt("next tuesday")},
        {"dentist in 3 days", opt("in 3 days")},
        {"party on March 5th", opt("march 5th")},
        {"lunch tomorrow or the day after tomorrow", opt("day after tomorrow")},
        {"todays list", std::nullopt},
        {"plan the weekend", opt("weekend")},
        {"clean up this weekend", opt("this weekend")},
        {"report due next week", opt("next week")},
        {"call Sam Today", opt("today")},
        {"buy milk", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_OPT_EQ(PP::extractDateFromInput(QString::fromUtf8(input)), expected, input);
}
