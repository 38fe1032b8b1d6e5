/*
 * Checks the building blocks that phrase reading rests on: the regex helpers, the test for missing
 * text, the day conversion in the local time zone, the word tables and the reading of counts. Each
 * helper is called directly with short inputs, many of them edge cases. The tables are tested for
 * their order as well as their content, because a lookup takes the first word that fits.
 */
#include "PostProcessorTestSupport.h"

#include <QTimeZone>

using PP = PostProcessor;

TEST_F(PostProcessorTest, RegexGroupsGivesWholeMatchAndEveryGroup)
{
    auto g = PP::regexGroups(QStringLiteral("^(\\d{1,2})$"), QStringLiteral("12"));
    ASSERT_TRUE(g);
    // Index 0 is the whole match, so one group in the pattern gives two entries.
    ASSERT_EQ(g->size(), 2u);
    EXPECT_EQ((*g)[0], QStringLiteral("12"));
    EXPECT_EQ((*g)[1], QStringLiteral("12"));
    EXPECT_FALSE(PP::regexGroups(QStringLiteral("^(\\d{1,2})$"), QStringLiteral("123")));

    g = PP::regexGroups(QStringLiteral("(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm|a\\.m\\.|p\\.m\\.)?"), QStringLiteral("5pm"),
                        QRegularExpression::CaseInsensitiveOption);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 4u);
    EXPECT_EQ((*g)[0], QStringLiteral("5pm"));
    EXPECT_EQ((*g)[1], QStringLiteral("5"));
    // An optional group that took no part in the match is unset but keeps its place, so "pm" stays
    // at index 3.
    EXPECT_FALSE((*g)[2]);
    EXPECT_EQ((*g)[3], QStringLiteral("pm"));
}

TEST_F(PostProcessorTest, RegexGroupsTakesFirstMatchAndCountsInUtf16)
{
    // A character outside the basic plane ahead of the match must not shift the groups.
    const auto g = PP::regexGroups(QStringLiteral("at\\s+(\\d+)"), QStringLiteral("\U0001F600 at 5, at 7"));
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)[1], QStringLiteral("5"));
}

TEST_F(PostProcessorTest, UnicodeWordRulesApply)
{
    // \w and \b know letters beyond ASCII, so "café" is one word.
    EXPECT_TRUE(PP::regexMatch(QStringLiteral("^\\w+$"), QStringLiteral("café")));
    EXPECT_FALSE(PP::regexMatch(QStringLiteral("caf\\b"), QStringLiteral("café")));
    EXPECT_TRUE(PP::regexMatch(QStringLiteral("\\s"), QStringLiteral("a\u00A0b")));
}

TEST_F(PostProcessorTest, LetterCaseMattersUnlessAsked)
{
    // The same pattern text with and without the option must not share a compiled form.
    EXPECT_FALSE(PP::regexMatch(QStringLiteral("friday"), QStringLiteral("Friday")));
    EXPECT_TRUE(PP::regexMatch(QStringLiteral("friday"), QStringLiteral("Friday"), QRegularExpression::CaseInsensitiveOption));
    // Repeated after the call with the option, so a cache keyed by the pattern text alone would
    // fail here.
    EXPECT_FALSE(PP::regexMatch(QStringLiteral("friday"), QStringLiteral("Friday")));
}

TEST_F(PostProcessorTest, PatternThatDoesNotCompileNeverMatches)
{
    EXPECT_FALSE(PP::regexMatch(QStringLiteral("(unclosed"), QStringLiteral("(unclosed")));
    EXPECT_FALSE(PP::regexGroups(QStringLiteral("[a-"), QStringLiteral("a-")));
}

TEST_F(PostProcessorTest, IsNullOrEmpty)
{
    // Spaces, tabs and wider Unicode spaces are trimmed, but a line feed is not. Only lower-case
    // "null" counts as missing.
    const std::vector<std::pair<Opt, bool>> cases = {
        {std::nullopt, true},   {opt(""), true},       {opt(" \t "), true},   {opt(" null "), true},
        {opt("\tnull"), true},  {opt("Null"), false},  {opt("NULL"), false},  {opt("none"), false},
        {opt("nil"), false},    {opt("\n"), false},    {opt("x"), false},     {opt("\u00A0null\u2003"), true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PP::isNullOrEmpty(text), expected) << show(text);
}

TEST_F(PostProcessorTest, DayTextsRoundTripInLocalZone)
{
    // New York clocks go forward on this day, so it checks that the text still gives local
    // midnight.
    const auto start = PP::dateFromString(QStringLiteral("2026-03-08"));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->timeZone(), QTimeZone("America/New_York"));
    EXPECT_EQ(start->time(), QTime(0, 0));
    EXPECT_EQ(PP::formatDate(*start), QStringLiteral("2026-03-08"));
    // Parsing is strict: February 30 doesn't roll over into March, and a trailing space is
    // refused.
    for (const char* bad : {"2026-13-40", "2026-02-30", "tomorrow", "", "2026/03/08", "2026-03-08 "})
        EXPECT_FALSE(PP::dateFromString(QString::fromLatin1(bad))) << bad;

    // 23:30 in New York is already the next day in universal time.
    const QDateTime lateEvening = at("2026-03-11T23:30:00");
    EXPECT_EQ(lateEvening.toUTC().date(), QDate(2026, 3, 12));
    EXPECT_EQ(PP::formatDate(lateEvening), QStringLiteral("2026-03-11"));
    // The same instant given in universal time must be converted back first, or the 12th would
    // come out.
    EXPECT_EQ(PP::formatDate(lateEvening.toUTC()), QStringLiteral("2026-03-11"));
}

TEST_F(PostProcessorTest, WordTables)
{
    const auto& words = PP::timeWords();
    ASSERT_EQ(words.size(), 6u);
    // Longest first, so "midnight" is tried before "night" and "afternoon" before "noon".
    for (size_t i = 1; i < words.size(); ++i)
        EXPECT_GE(words[i - 1].first.size(), words[i].first.size());
    auto firstIn = [&](const QString& text) -> QString {
        for (const auto& [word, time] : words)
            if (text.contains(word))
                return time;
        return {};
    };
    EXPECT_EQ(firstIn(QStringLiteral("at midnight")), QStringLiteral("00:00"));
    EXPECT_EQ(firstIn(QStringLiteral("this afternoon")), QStringLiteral("13:00"));
    EXPECT_EQ(PP::dayNames()[0], QStringLiteral("monday"));
    EXPECT_EQ(PP::dayNames()[6], QStringLiteral("sunday"));
    EXPECT_EQ(PP::wordToNum().size(), 12u);
    // The longer phrase contains "tomorrow" and has to come first, or the shorter one would match
    // inside it.
    EXPECT_EQ(PP::dateLikePatterns()[0], QStringLiteral("day after tomorrow"));
}

TEST_F(PostProcessorTest, CountWords)
{
    // Each row holds the word, the fallback and the expected count. Upper case, a minus sign and
    // non-ASCII digits are not read, so the fallback comes back: "Ten" with 3 gives 3, while "ten"
    // with 1 gives 10.
    const std::vector<std::tuple<Opt, qint64, qint64>> cases = {
        {opt("eight"), 0, 8},   {opt("9"), 0, 9},        {opt("007"), 0, 7},     {opt("half"), 0, 30},
        {opt("forty-five"), 0, 45}, {opt("fifteen"), 0, 15},
        // Every common number word counts, not only the first eight.
        {opt("ten"), 1, 10},    {opt("twelve"), 0, 12},  {opt("twenty"), 0, 20}, {opt("sixty"), 0, 60},
        {opt("zero"), 5, 0},    {opt("a"), 0, 1},        {opt("an"), 0, 1},
        {opt("Ten"), 3, 3},     {opt("several"), 1, 1},  {opt("-3"), 2, 2},      {opt("\u0665"), 4, 4},
        {std::nullopt, 6, 6},
    };
    for (const auto& [word, fallback, expected] : cases)
        EXPECT_EQ(PP::readCount(word, fallback), expected) << show(word);
}
