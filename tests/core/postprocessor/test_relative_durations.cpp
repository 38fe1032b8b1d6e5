/*
 * Checks how spoken offsets and lengths become clock times, dates and compact durations such as
 * "1h30m". A relative phrase is first recognised, then turned into minutes, and those minutes are
 * added to a reference moment to give a time and, separately, a date. Durations are found in a
 * command, normalised from a field, or computed from two clock times, and a start plus a duration
 * gives an end. The reference moments are fixed, so results don't depend on when the tests run.
 */
#include "PostProcessorTestSupport.h"

using PP = PostProcessor;

TEST_F(PostProcessorTest, RelativeTimes)
{
    const QDateTime reference = at("2026-12-14T14:10:00");
    // A count of 0 minutes stands for "no offset understood", so it goes with an empty time. The
    // reverse does not hold: a huge offset has minutes but no time.
    struct Case {
        Opt phrase;
        Opt time;
        qint64 minutes;
    };
    // Hours and minutes add up before the reference moves: "in 2 hours and 15 minutes" is 2 * 60 +
    // 15 = 135, and 14:10 becomes 16:25. 605 minutes run past midnight and give 00:15 with no sign
    // of the new day. The hour count is capped at 1'000'000'000, and the LL suffix keeps its
    // product with 60 in 64 bits.
    const std::vector<Case> cases = {
        {opt("in 20 minutes"), opt("14:30"), 20},
        {opt("In 20 Minutes"), opt("14:30"), 20},
        {opt("in 5 mins"), opt("14:15"), 5},
        {opt("in 90 minutes"), opt("15:40"), 90},
        {opt("in half an hour"), opt("14:40"), 30},
        {opt("in an hour"), opt("15:10"), 60},
        {opt("in a couple of hours"), opt("16:10"), 120},
        {opt("in a couple hours"), opt("16:10"), 120},
        {opt("in two hours"), opt("16:10"), 120},
        {opt("in 2 hours and 15 minutes"), opt("16:25"), 135},
        {opt("in an hour and fifteen minutes"), opt("15:25"), 75},
        {opt("in 2 hrs"), std::nullopt, 0},
        {opt("in one and a half hours"), std::nullopt, 0},
        {opt(""), std::nullopt, 0},
        {std::nullopt, std::nullopt, 0},
        {opt("in 0 minutes"), std::nullopt, 0},
        // Number words past "eight" are counted.
        {opt("in an hour and ten minutes"), opt("15:20"), 70},
        {opt("in ten minutes"), opt("14:20"), 10},
        {opt("in ten hours and 5 minutes"), opt("00:15"), 605},
        {opt("in twenty minutes"), opt("14:30"), 20},
        {opt("in a minute"), opt("14:11"), 1},
        // "half" as an hour count is half an hour.
        {opt("in half hour"), opt("14:40"), 30},
        // Offsets no one means give no time.
        {opt("in 99999999999 hours"), std::nullopt, 1'000'000'000LL * 60},
    };
    for (const auto& c : cases) {
        EXPECT_OPT_EQ(PP::resolveRelativeTime(c.phrase, reference), c.time, show(c.phrase));
        EXPECT_EQ(PP::resolveRelativeMinutes(c.phrase), c.minutes) << show(c.phrase);
    }
}

TEST_F(PostProcessorTest, IsRelativeTime)
{
    // Recognition is looser than resolution. "IN 2 HRS" passes although "in 2 hrs" yields no
    // minutes above, so true means only that the phrase is worth trying. "within 2 hours" shows
    // that "in" must be a word of its own.
    const std::vector<std::pair<Opt, bool>> cases = {
        {opt("in 20 minutes"), true}, {opt("IN 2 HRS"), true},        {opt("put it in the minivan"), true},
        {opt("in an hour"), true},    {opt("within 2 hours"), false}, {opt("at 5"), false},
        {opt(""), false},             {std::nullopt, false},
    };
    for (const auto& [phrase, expected] : cases)
        EXPECT_EQ(PP::isRelativeTime(phrase), expected) << show(phrase);
    // The resolver is the stricter gate: a phrase that merely looks relative still produces no
    // time.
    EXPECT_FALSE(PP::resolveRelativeTime(opt("put it in the minivan"), at("2026-12-14T14:10:00")));
}

TEST_F(PostProcessorTest, RelativeTimeCrossesMidnight)
{
    const QDateTime lateEvening = at("2026-12-14T23:50:00");
    // The time carries no date, so a caller also needs the date computed from the same 20 minutes:
    // 23:50 becomes 00:10 on the 15th.
    EXPECT_OPT_EQ(PP::resolveRelativeTime(opt("in 20 minutes"), lateEvening), opt("00:10"), "23:50 + 20");
    EXPECT_EQ(PP::resolveRelativeDate(lateEvening, 20), QStringLiteral("2026-12-15"));
    EXPECT_EQ(PP::resolveRelativeDate(lateEvening, 0), QStringLiteral("2026-12-14"));
    // The capped offset leaves the date at the reference day, in line with the missing time for
    // such a phrase.
    EXPECT_EQ(PP::resolveRelativeDate(lateEvening, 1'000'000'000LL * 60), QStringLiteral("2026-12-14"));
}

TEST_F(PostProcessorTest, ComputeDurationAndEndTime)
{
    // The end must be later on the same day: 23:00 to 01:00 gives nothing instead of 2h. An hour
    // may have one digit, but the minutes are required, so "9:00" works and "9" does not.
    const std::vector<std::tuple<const char*, const char*, Opt>> durations = {
        {"09:00", "10:30", opt("1h30m")}, {"09:00", "09:45", opt("45m")}, {"09:00", "11:00", opt("2h")},
        {"10:00", "10:00", std::nullopt}, {"10:00", "09:00", std::nullopt}, {"23:00", "01:00", std::nullopt},
        {"9:00", "10:00", opt("1h")},     {"9", "10:00", std::nullopt},     {"09:00", "xx:00", std::nullopt},
    };
    for (const auto& [from, to, expected] : durations)
        EXPECT_OPT_EQ(PP::computeDuration(QString::fromLatin1(from), QString::fromLatin1(to)), expected,
                      std::string(from) + "-" + to);

    // Unlike the duration above, the end wraps around midnight: 22:00 plus 3h is 25:00, which
    // becomes 01:00. The two functions are therefore not inverses across midnight. A zero length
    // gives no end.
    const std::vector<std::tuple<const char*, const char*, Opt>> ends = {
        {"10:15", "1h30m", opt("11:45")}, {"09:00", "45m", opt("09:45")}, {"09:00", "90m", opt("10:30")},
        {"23:30", "1h", opt("00:30")},    {"22:00", "3h", opt("01:00")},  {"09:00", "0m", std::nullopt},
        {"9", "1h", std::nullopt},        {"09:00", "soon", std::nullopt},
    };
    for (const auto& [start, duration, expected] : ends)
        EXPECT_OPT_EQ(PP::computeEndTime(QString::fromLatin1(start), QString::fromLatin1(duration)), expected,
                      std::string(start) + "+" + duration);
}

TEST_F(PostProcessorTest, ExtractDurationFromInput)
{
    // Results are normalised to hours and minutes: 90 minutes becomes 1h30m and 120 becomes 2h,
    // with the zero part left out. "ten and a half hours" is 10 * 60 + 30 = 630 minutes, hence
    // 10h30m. A vague "several hours" counts as one hour. Zero differs by form: "for 0 minutes"
    // gives 0m, while "zero minute call" gives nothing.
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"meeting for half an hour", opt("30m")},     {"gym for an hour and a half", opt("1h30m")},
        {"for one and a half hours", opt("1h30m")},  {"for two and a half hours", opt("2h30m")},
        {"for an hour", opt("1h")},                  {"for a minute", opt("1m")},
        {"for 1.5 hours", opt("1h30m")},             {"for 2 hours", opt("2h")},
        {"for two hours", opt("2h")},                {"for 2 hours and 30 minutes", opt("2h30m")},
        {"for 2 hours 15 mins", opt("2h15m")},       {"for 45 minutes", opt("45m")},
        {"for fifteen minutes", opt("15m")},         {"for 90 minutes", opt("1h30m")},
        {"for 120 minutes", opt("2h")},              {"a 30 minute meeting", opt("30m")},
        {"a 2-hour workshop", opt("2h")},            {"90 min session", opt("1h30m")},
        {"45-minute call", opt("45m")},              {"block 2 hours for focus", opt("2h")},
        {"block 90 minutes", opt("1h30m")},          {"for 0 minutes", opt("0m")},
        {"call mom tomorrow", std::nullopt},         {"FOR 2 HOURS", opt("2h")},
        // Number words past "eight" are read as what they say.
        {"for ten hours", opt("10h")},               {"for ten and a half hours", opt("10h30m")},
        {"ten minute call", opt("10m")},             {"for twenty minutes", opt("20m")},
        {"an hour meeting", opt("1h")},              {"for several hours", opt("1h")},
        {"zero minute call", std::nullopt},
        // "half" as an hour count is half an hour, not thirty hours.
        {"for half hour", opt("30m")},               {"half hour meeting", opt("30m")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_OPT_EQ(PP::extractDurationFromInput(QString::fromUtf8(input)), expected, input);
}

TEST_F(PostProcessorTest, ResolveDuration)
{
    // A value already in compact form passes unchanged, so "90m" stays while "90 min" becomes
    // 1h30m. Text that is not understood, such as "soon", is handed back as it came, so a result
    // is not proof of a usable duration; computeEndTime gives no end for it. Empty text and the
    // word "null" count as no value.
    const std::vector<std::pair<Opt, Opt>> cases = {
        {opt("2h"), opt("2h")},           {opt("90m"), opt("90m")},       {opt("90 min"), opt("1h30m")},
        {opt("2 hr"), opt("2h")},         {opt("soon"), opt("soon")},     {opt("null"), std::nullopt},
        {opt(""), std::nullopt},          {std::nullopt, std::nullopt},   {opt(" Two Hours "), opt("2h")},
        {opt("forty-five minutes"), opt("45m")},
    };
    for (const auto& [phrase, expected] : cases)
        EXPECT_OPT_EQ(PP::resolveDuration(phrase), expected, show(phrase));
}
