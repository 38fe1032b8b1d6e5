/*
 * Checks, from tables of input and expected result, how a repeat rule and a title are drawn from
 * text. Detection searches a whole spoken command for a repeat phrase, while resolution takes a
 * field that has to be such a phrase by itself. Title extraction cuts the request wording and the
 * time words away from the same kind of command.
 */
#include "PostProcessorTestSupport.h"

using PP = PostProcessor;

TEST_F(PostProcessorTest, DetectRecurrenceInCommandText)
{
    // Intervals that the three rules cannot express give nothing: "every other day" must not
    // become daily, nor "biweekly" weekly through the word inside it. When two rules appear, as in
    // "every day and every week", daily wins.
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"standup every day at 9", opt("daily")},  {"take pills daily", opt("daily")},
        {"Everyday walk", opt("daily")},           {"water plants every night", opt("daily")},
        {"every weekday at 8", opt("weekdays")},   {"gym on weekdays", opt("weekdays")},
        {"Monday to Friday", opt("weekdays")},     {"monday through friday", opt("weekdays")},
        {"weekly sync", opt("weekly")},            {"every Friday", opt("weekly")},
        {"every week", opt("weekly")},             {"monthly report", opt("monthly")},
        {"pay rent every month", opt("monthly")},  {"every day and every week", opt("daily")},
        {"every other day", std::nullopt},         {"every weekend", std::nullopt},
        {"every 2 weeks", std::nullopt},           {"biweekly review", std::nullopt},
        {"every fridays", std::nullopt},           {"meet mon-fri", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_OPT_EQ(PP::detectRecurrence(QString::fromUtf8(input)), expected, input);
}

TEST_F(PostProcessorTest, ResolveRecurrenceField)
{
    // Case and outer blanks are ignored, but extra words are not: "every day at 9" fails here,
    // though detection finds daily in "standup every day at 9". The reverse holds for "mon-fri",
    // which only this function accepts.
    const std::vector<std::pair<Opt, Opt>> cases = {
        {opt(" Every Day\t"), opt("daily")},  {opt("everyday"), opt("daily")},
        {opt("mon-fri"), opt("weekdays")},    {opt("Monday through Friday"), opt("weekdays")},
        {opt("Every Sunday"), opt("weekly")}, {opt("weekly"), opt("weekly")},
        {opt("every month"), opt("monthly")}, {opt("every morning"), std::nullopt},
        {opt("every day at 9"), std::nullopt}, {opt("biweekly"), std::nullopt},
        {opt("yearly"), std::nullopt},        {opt("null"), std::nullopt},
        {opt(""), std::nullopt},              {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_OPT_EQ(PP::resolveRecurrence(text), expected, show(text));
}

TEST_F(PostProcessorTest, TitleFromCommandText)
{
    // Time words go only from the end, so "Tomorrow call mom" stays whole. Stripping never empties
    // a title that has words: "Remind me tomorrow" keeps "tomorrow", and "Cancel" stands alone.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Remind me to call mom tomorrow at 5", "call mom"},
        {"Schedule a meeting with the landlord next Friday at 3pm", "meeting with the landlord"},
        {"I need to finish the report by friday", "finish the report"},
        {"Schedule dinner at 7 tomorrow", "dinner"},
        {"Water the plants in the morning", "Water the plants"},
        {"Lunch with my sister on Friday", "Lunch with my sister"},
        {"Call mom maybe", "Call mom"},
        {"Tomorrow call mom", "Tomorrow call mom"},
        {"Remind me tomorrow", "tomorrow"},
        {"Remind me to", "to"},
        {"Call mom at the office", "Call mom at the office"},
        {"Pick up the kids from school for", "Pick up the kids from school"},
        {"Cancel", "Cancel"},
        {"REMIND ME TO Buy Milk", "Buy Milk"},
        {"  \t ", ""},
        {"Write report on the", "Write report on"},
        {"Dentist in 3 days", "Dentist"},
        {"cancel my dentist appointment", "dentist appointment"},
        {"don't forget to buy milk tonight", "buy milk"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(PP::extractTitleFromInput(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}
