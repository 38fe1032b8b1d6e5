#include "PostProcessorTestSupport.h"

using PP = PostProcessor;

TEST_F(PostProcessorTest, ResolveTimePhrases)
{
    const std::vector<std::pair<Opt, Opt>> cases = {
        {opt("3"), opt("15:00")},                 {opt("7"), opt("19:00")},
        {opt("8"), opt("08:00")},                 {opt("12"), opt("12:00")},
        {opt("7:30"), opt("19:30")},              {opt("0:30"), opt("00:30")},
        {opt("8:15"), opt("08:15")},              {opt("15:00"), opt("15:00")},
        {opt("3pm"), opt("15:00")},               {opt("3:30 p.m."), opt("15:30")},
        {opt("11 PM"), opt("23:00")},             {opt("7am"), opt("07:00")},
        {opt("12am"), opt("00:00")},              {opt("12pm"), opt("12:00")},
        {opt("7 in the morning"), opt("07:00")},  {opt("12 in the morning"), opt("00:00")},
        {opt("9 at night"), opt("21:00")},        {opt("6:45 in the evening"), opt("18:45")},
        {opt("at 5"), opt("17:00")},              {opt("At 5"), opt("17:00")},
        {opt("noon"), opt("12:00")},              {opt("this afternoon"), opt("13:00")},
        {opt("midnight"), opt("00:00")},          {opt("tonight"), opt("21:00")},
        {opt("12 noon"), opt("12:00")},           {opt("12 midnight"), opt("00:00")},
        {opt("8 in the evening"), opt("20:00")},  {opt("3 in the afternoon"), opt("15:00")},
        {opt("quarter past 3"), opt("15:00")},    {opt("\t5:15 pm "), opt("17:15")},
        {opt("three pm"), std::nullopt},          {opt("null"), std::nullopt},
        {opt(""), std::nullopt},                  {std::nullopt, std::nullopt},
        // Twelve at night is midnight, and "8 tonight" is eight in the evening.
        {opt("12 at night"), opt("00:00")},       {opt("8 tonight"), opt("20:00")},
        {opt("at 8 tonight"), opt("20:00")},      {opt("10 tonight"), opt("22:00")},
        // A part of the day followed by its hour names that hour.
        {opt("tonight at 8"), opt("20:00")},      {opt("this afternoon at 3"), opt("15:00")},
        {opt("tonight at 8pm"), opt("20:00")},    {opt("morning at 7:30"), opt("07:30")},
        {opt("tomorrow morning at 10"), opt("10:00")}, {opt("evening around 6:15"), opt("18:15")},
        {opt("tonight at 12"), opt("00:00")},     {opt("afternoon 2 am"), opt("02:00")},
        // A leading zero is a 24-hour time; zero hours is midnight, never noon.
        {opt("07:30"), opt("07:30")},             {opt("0"), opt("00:00")},
        // No clock has these.
        {opt("25"), std::nullopt},                {opt("30 at night"), std::nullopt},
        {opt("9:75 pm"), std::nullopt},           {opt("24:00"), std::nullopt},
    };
    for (const auto& [phrase, expected] : cases)
        EXPECT_OPT_EQ(PP::resolveTime(phrase), expected, show(phrase));
}

// A clock time written beside a part of the day, with other words between
// them, wins over the part of the day's own time; a bare hour takes its half
// of the day from the part of the day.
TEST_F(PostProcessorTest, WrittenTimeWinsOverAPartOfTheDay)
{
    const std::vector<std::pair<const char*, Opt>> cases = {
        // With am or pm the time stands as written.
        {"8pm tonight", opt("20:00")},
        {"3pm this afternoon", opt("15:00")},
        {"7am tomorrow morning", opt("07:00")},
        {"7am morning", opt("07:00")}, // what is left once the day moved out
        {"8:30 pm tonight", opt("20:30")},
        {"10 p.m. tonight", opt("22:00")},
        {"12am tonight", opt("00:00")},
        {"11am this morning", opt("11:00")},
        {"9pm tomorrow night", opt("21:00")},
        {"7pm tomorrow morning", opt("19:00")},
        {"6 am this evening", opt("06:00")},
        // A bare hour takes the part of the day's half.
        {"8 tomorrow night", opt("20:00")},
        {"7 tomorrow morning", opt("07:00")},
        {"3 this afternoon", opt("15:00")},
        {"6:15 tomorrow evening", opt("18:15")},
        {"12 tomorrow night", opt("00:00")},
        {"12 tomorrow morning", opt("00:00")},
        {"15:30 tomorrow morning", opt("15:30")},
        // Without a clock time the part of the day keeps its own time.
        {"tonight", opt("21:00")},
        {"this afternoon", opt("13:00")},
        {"tomorrow morning", opt("09:00")},
        {"12 noon", opt("12:00")},
        {"12 midnight", opt("00:00")},
        // Numbers that are no clock time leave it too.
        {"the 5th in the evening", opt("19:00")},
        {"tonight for 2 hours", opt("21:00")},
        {"13 tomorrow night", opt("21:00")},
        {"0 tomorrow night", opt("21:00")},
    };
    for (const auto& [phrase, expected] : cases)
        EXPECT_OPT_EQ(PP::resolveTime(opt(phrase)), expected, phrase);
}

TEST_F(PostProcessorTest, TimeOfDayCorrection)
{
    struct Case {
        const char* time;
        bool morning;
        bool night;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"19:00", true, false, "07:00"},  {"13:00", true, false, "01:00"}, {"12:00", true, false, "12:00"},
        {"20:00", true, false, "20:00"},  {"08:00", false, true, "20:00"}, {"11:30", false, true, "23:30"},
        {"07:00", false, true, "07:00"},  {"12:00", false, true, "12:00"}, {"15:00", true, true, "03:00"},
        {"09:00", true, true, "21:00"},   {"7", true, true, "7"},          {"7", false, false, "7"},
        {"19:00", false, false, "19:00"}, {"ab:cd", true, true, "ab:cd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PP::applyTimeOfDayCorrection(QString::fromLatin1(c.time), c.morning, c.night),
                  QString::fromLatin1(c.expected))
            << c.time << " morning=" << c.morning << " night=" << c.night;
}

TEST_F(PostProcessorTest, ExtractTimeFromInput)
{
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"call mom at 3:30 PM", opt("3:30 pm")}, {"meet at 5pm", opt("5pm")},
        {"at 5 o'clock", opt("5")},              {"at 5 oclock", opt("5")},
        {"lunch at noon", opt("noon")},          {"gym in the morning", opt("morning")},
        {"at midnight", opt("midnight")},        {"at around 7", opt("7")},
        {"at about 11", opt("11")},              {"at 13", std::nullopt},
        {"at 8 in the evening", opt("evening")}, {"tonight", std::nullopt},
        {"call at 0", std::nullopt},             {"what at all", std::nullopt},
        // The minutes of a clock time are kept, on a 24-hour clock too.
        {"call mom at 9:30", opt("9:30")},       {"standup at 15:30", opt("15:30")},
        {"standup at 25:30", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_OPT_EQ(PP::extractTimeFromInput(QString::fromUtf8(input)), expected, input);
    EXPECT_OPT_EQ(PP::resolveTime(PP::extractTimeFromInput(QStringLiteral("call mom at 9:30"))), opt("09:30"), "9:30");
}
