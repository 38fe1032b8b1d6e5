/*
 * Feeds hand-built model answers and command texts into PostProcessor and checks the normalized
 * result: dates, times, lengths, titles, types and recurrence. Most tests go through two fixture
 * helpers that pin the reference day and the moment to fixed values, so relative phrases have one
 * right answer. One helper runs the step for a single answer, the other the whole path that also
 * splits multi-item answers and applies the intent rules; a few tests go on to the finished
 * HLVItem. Printed lines are checked as well, so stdout capture has to start before the call under
 * test and end before the next capture starts.
 */
#include "PostProcessorTestSupport.h"

using PP = PostProcessor;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Expected dates count from this day: "tomorrow" is 2026-03-05 and "friday" is 2026-03-06. Moving
// it means working those out again, and a different weekday also changes how far away "friday" is.
// Relative times such as "in 20 minutes" count from the moment instead.
const QString kRefDay = QStringLiteral("2026-03-04"); // a Wednesday

class NormalizationTest : public PostProcessorTest {
protected:
    // Set while the fixture object is being built, which is before SetUp() runs, so whatever at()
    // depends on must be ready by then. GoogleTest builds a new fixture for each test, so a change
    // to it can't leak into the next one.
    QDateTime tenOClock = at("2026-03-04T10:00:00");

    // Leaving out the moment means ten o'clock, not "no moment": the fallback is filled in here,
    // so this helper can't reach the path that reads the clock. A test of that path has to call
    // postProcessSingle itself.
    ProcessedResult single(const LLMOutput& output, const char* input, std::optional<QDateTime> moment = std::nullopt)
    {
        return PP::postProcessSingle(output, kRefDay, moment ? *moment : tenOClock, QString::fromUtf8(input));
    }
    // Takes the same day and moment as single() but enters one level higher, where items are split
    // and the command text can change type and recurrence. Tests that depend on those rules need
    // this helper.
    ProcessedResult process(const LLMOutput& output, const char* input)
    {
        return PP::process(output, kRefDay, tenOClock, QString::fromUtf8(input));
    }
};

// Filled by position, and the members share one type, so two swapped values still compile. An
// empty {} demands that the field is unset; it doesn't mean "don't care".
struct Expected {
    Opt date, time, endTime, duration, dateRaw, timeRaw;
};

// Compares only the six day and time fields; type, title and the rest need their own checks. The
// context names the case and the suffix names the field, which tells the checks apart when one
// fails.
void expectFields(const ProcessedResult& r, const Expected& e, const std::string& context)
{
    EXPECT_OPT_EQ(r.date, e.date, context + " date");
    EXPECT_OPT_EQ(r.time, e.time, context + " time");
    EXPECT_OPT_EQ(r.endTime, e.endTime, context + " endTime");
    EXPECT_OPT_EQ(r.duration, e.duration, context + " duration");
    EXPECT_OPT_EQ(r.dateRaw, e.dateRaw, context + " dateRaw");
    EXPECT_OPT_EQ(r.timeRaw, e.timeRaw, context + " timeRaw");
}

} // namespace

TEST(ProcessedResultTest, DefaultWrapperAndCopies)
{
    const ProcessedResult empty;
    // A set field of any kind, even one holding an empty string, makes this true, because the
    // optionals are tested for presence and not for content.
    EXPECT_FALSE(empty.type || empty.title || empty.date || empty.time || empty.endTime || empty.duration
                 || empty.dateRaw || empty.timeRaw || empty.attendee || empty.target || empty.recurrence
                 || empty.items);

    ProcessedResult a{.type = QStringLiteral("todo"), .title = QStringLiteral("Buy milk")};
    // Copies must be independent values: changing the title of b may not reach a, as it would if
    // the two shared their data.
    ProcessedResult b = a;
    b.title = QStringLiteral("Call mom");
    EXPECT_EQ(a.title, QStringLiteral("Buy milk"));

    // A wrapper carries nothing but its items, and those have no items of their own, so the
    // nesting is one level deep. Code that gets a result looks at items first to tell the two
    // shapes apart.
    const ProcessedResult wrapper{.items = std::vector<ProcessedResult>{a, b}};
    ASSERT_EQ(wrapper.items->size(), 2u);
    EXPECT_FALSE(wrapper.type || wrapper.title || wrapper.date);
    EXPECT_FALSE((*wrapper.items)[0].items);
}

TEST_F(NormalizationTest, TitleFallbackIsPrinted)
{
    CaptureStdout();
    const auto r = single(LLMOutput{.type = QStringLiteral("todo")}, "Buy milk tomorrow");
    const std::string out = GetCapturedStdout();
    // The title is the command text without its day word: "Buy milk tomorrow" gives "Buy milk".
    EXPECT_EQ(r.title, QStringLiteral("Buy milk"));
    // Searches for the line instead of comparing the whole output, because the same call may print
    // other lines, here one for the day found in the text.
    EXPECT_NE(out.find("PostProcessor: title fallback from input: \"Buy milk\"\n"), std::string::npos) << out;

    // The word "null" from the model counts as a missing title and is replaced. With no command
    // text there is nothing to replace it with, so the next check expects the word to survive, and
    // a title that was unset stays unset instead of becoming an empty string.
    EXPECT_EQ(single(LLMOutput{.title = QStringLiteral("null")}, "Buy milk tomorrow").title, QStringLiteral("Buy milk"));
    EXPECT_EQ(single(LLMOutput{.title = QStringLiteral("null")}, "").title, QStringLiteral("null"));
    EXPECT_FALSE(single(LLMOutput{}, "").title);
}

TEST_F(NormalizationTest, DayInsideTimePhrase)
{
    // The day moves to the date phrase and the clock time beside it stays.
    auto r = single(LLMOutput{.timeRaw = QStringLiteral("tomorrow at 3pm")}, "call mom tomorrow at 3pm");
    expectFields(r, {opt("2026-03-05"), opt("15:00"), {}, {}, opt("tomorrow"), opt("at 3pm")}, "tomorrow at 3pm");

    // The model's own date phrase wins. "tomorrow" is still cut out of the time phrase, leaving
    // "at 3pm", but it is dropped instead of replacing "friday", so the date is the 6th and not
    // the 5th.
    r = single(LLMOutput{.dateRaw = QStringLiteral("friday"), .timeRaw = QStringLiteral("tomorrow at 3pm")}, "x");
    expectFields(r, {opt("2026-03-06"), opt("15:00"), {}, {}, opt("friday"), opt("at 3pm")}, "friday kept");

    // Once the day is taken out nothing is left of the time phrase, and the field must then be
    // unset, not an empty string.
    r = single(LLMOutput{.timeRaw = QStringLiteral("tomorrow")}, "call mom tomorrow");
    expectFields(r, {opt("2026-03-05"), {}, {}, {}, opt("tomorrow"), {}}, "day only");
}

TEST_F(NormalizationTest, DayWordInModelTimeKeepsTheEvent)
{
    const LLMOutput answer{.type = QStringLiteral("event"), .title = QStringLiteral("Lunch with Sam"),
                           .timeRaw = QStringLiteral("Friday at 3pm")};
    const auto r = process(answer, "lunch with Sam Friday 3pm");
    EXPECT_EQ(r.type, QStringLiteral("event"));
    // Unlike "tomorrow at 3pm", the weekday phrase is kept whole as the date phrase while the time
    // phrase is cut to "at 3pm". The end comes from the default event length: 15:00 plus 1h is
    // 16:00.
    expectFields(r, {opt("2026-03-06"), opt("15:00"), opt("16:00"), opt("1h"), opt("Friday at 3pm"), opt("at 3pm")},
                 "Friday at 3pm");
}

TEST_F(NormalizationTest, BareHourMovesFromDatePhrase)
{
    // Three spellings of one number: the ordinal ending and the outer spaces have to go before it
    // is compared with "at 5" in the command, and the time phrase is then plain "5".
    for (const char* dateRaw : {"5", "5th", " 5th "}) {
        // Opened and closed within each pass, since only one stdout capture can be active at a
        // time and each spelling must print the line itself.
        CaptureStdout();
        const auto r = single(LLMOutput{.dateRaw = QString::fromLatin1(dateRaw)}, "call mom at 5");
        const std::string out = GetCapturedStdout();
        // After the move the date phrase is unset, so the day falls back to the reference day
        // instead of the 5th, and the bare 5 is read as 17:00.
        expectFields(r, {opt("2026-03-04"), opt("17:00"), {}, {}, {}, opt("5")}, dateRaw);
        EXPECT_NE(out.find("PostProcessor Fix #13: moved bare '5' from date_raw to time_raw (\"at 5\" in input)\n"),
                  std::string::npos)
            << out;
    }
    // The command does say "at 13", yet 13 is not moved as a bare hour. It stays a day of the
    // month, the 13th.
    auto r = single(LLMOutput{.dateRaw = QStringLiteral("13")}, "call mom at 13");
    EXPECT_OPT_EQ(r.date, opt("2026-03-13"), "13 stays a day");
    EXPECT_OPT_EQ(r.dateRaw, opt("13"), "13 stays a day");
    // A phrase with a month in it is not a bare number, so it stays a date. The hour is then found
    // separately in the command text, and the same digit ends up giving both the 5th and 17:00.
    r = single(LLMOutput{.dateRaw = QStringLiteral("march 5")}, "call mom at 5");
    expectFields(r, {opt("2026-03-05"), opt("17:00"), {}, {}, opt("march 5"), opt("5")}, "march 5");
}

TEST_F(NormalizationTest, RelativeTimeRoad)
{
    CaptureStdout();
    // Starts ten minutes before midnight so that the sum crosses into the next day: 23:50 plus 20
    // minutes is 00:10, and the date must move to the 5th with it although the reference day is
    // the 4th.
    auto r = single(LLMOutput{.type = QStringLiteral("reminder"), .timeRaw = QStringLiteral("in 20 minutes")},
                    "remind me in 20 minutes about the morning paper", at("2026-03-04T23:50:00"));
    const std::string out = GetCapturedStdout();
    expectFields(r, {opt("2026-03-05"), opt("00:10"), {}, {}, {}, opt("in 20 minutes")}, "in 20 minutes");
    EXPECT_NE(out.find("PostProcessor Fix #14: relative time \"in 20 minutes\" \u2192 date=2026-03-05, time=00:10\n"),
              std::string::npos)
        << out;

    // No morning correction on this road: 14:30 stays 14:30 despite "morning".
    r = single(LLMOutput{.type = QStringLiteral("reminder"), .timeRaw = QStringLiteral("in 20 minutes")},
               "remind me in 20 minutes about the morning paper", at("2026-03-04T14:10:00"));
    EXPECT_OPT_EQ(r.time, opt("14:30"), "no correction");

    // The default event length is added after the relative time is worked out: 10:00 plus 2 hours
    // is 12:00, and the end is 13:00.
    r = single(LLMOutput{.type = QStringLiteral("event"), .timeRaw = QStringLiteral("in 2 hours")}, "meeting in 2 hours");
    expectFields(r, {opt("2026-03-04"), opt("12:00"), opt("13:00"), opt("1h"), {}, opt("in 2 hours")}, "event");

    // The model put a relative time in the date field. It is still read as a time, and the phrase
    // then shows up in both raw fields. Of the two lengths in the command, "for 30 minutes" is the
    // duration and "in an hour" the start, so 11:00 ends at 11:30.
    r = single(LLMOutput{.type = QStringLiteral("event"), .dateRaw = QStringLiteral("in an hour")},
               "call for 30 minutes in an hour");
    expectFields(r, {opt("2026-03-04"), opt("11:00"), opt("11:30"), opt("30m"), opt("in an hour"), opt("in an hour")},
                 "duration from input");
}

TEST_F(NormalizationTest, TimeWordsInDatePhrase)
{
    // One phrase gives both values. The date phrase stays whole, while the time phrase becomes
    // just the word that supplied the time.
    auto r = single(LLMOutput{.dateRaw = QStringLiteral("tomorrow evening")}, "x");
    expectFields(r, {opt("2026-03-05"), opt("19:00"), {}, {}, opt("tomorrow evening"), opt("evening")}, "evening");
    // "midnight" contains "night", which stands for 21:00, so the longer word has to be tried
    // first. The date is not pushed on either: 00:00 belongs to the 5th, the day that was named.
    r = single(LLMOutput{.dateRaw = QStringLiteral("tomorrow midnight")}, "x");
    expectFields(r, {opt("2026-03-05"), opt("00:00"), {}, {}, opt("tomorrow midnight"), opt("midnight")}, "midnight");
}

TEST_F(NormalizationTest, TimeRanges)
{
    // The "pm" written after the end also applies to the start, so 2 becomes 14:00. Only the start
    // is kept as the time phrase, without "from" and without the end.
    auto r = single(LLMOutput{.timeRaw = QStringLiteral("from 2 to 4pm")}, "work on it");
    expectFields(r, {opt("2026-03-04"), opt("14:00"), opt("16:00"), opt("2h"), {}, opt("2")}, "from 2 to 4pm");
    r = single(LLMOutput{.timeRaw = QStringLiteral("2 to 4")}, "work on it");
    expectFields(r, {opt("2026-03-04"), opt("14:00"), opt("16:00"), opt("2h"), {}, opt("2")}, "2 to 4");
    // A hyphen doesn't make a range here: the first number still gives 14:00, but there is no end
    // or duration, and the phrase is left uncut.
    r = single(LLMOutput{.timeRaw = QStringLiteral("2-4")}, "work on it");
    expectFields(r, {opt("2026-03-04"), opt("14:00"), {}, {}, {}, opt("2-4")}, "2-4");
    // The end is earlier on the clock than the start. It is kept as 01:00, the date stays that of
    // the start, and no duration is worked out, since 01:00 minus 21:00 would be negative.
    r = single(LLMOutput{.timeRaw = QStringLiteral("from 9pm to 1am")}, "party");
    expectFields(r, {opt("2026-03-04"), opt("21:00"), opt("01:00"), {}, {}, opt("9pm")}, "past midnight");
    // "tonight" stands only in the command text, yet it moves both ends of the range: 9 becomes
    // 21:00 and 11 becomes 23:00. The capital F checks that "from" is found in either letter case.
    r = single(LLMOutput{.timeRaw = QStringLiteral("From 9 to 11")}, "study tonight");
    expectFields(r, {opt("2026-03-04"), opt("21:00"), opt("23:00"), opt("2h"), {}, opt("9")}, "night range");
}

TEST_F(NormalizationTest, TimeFallbacksAndCorrections)
{
    CaptureStdout();
    auto r = single(LLMOutput{}, "call mom at 3pm");
    std::string out = GetCapturedStdout();
    // A time with no day lands on the reference day. The date phrase stays unset, which shows that
    // the day was assumed and not read.
    expectFields(r, {kRefDay, opt("15:00"), {}, {}, {}, opt("3pm")}, "only a time");
    EXPECT_NE(out.find("PostProcessor: time fallback from input: \"3pm\" \u2192 15:00\n"), std::string::npos) << out;

    r = single(LLMOutput{}, "call mom at 9:30");
    EXPECT_OPT_EQ(r.time, opt("09:30"), "minutes kept");
    r = single(LLMOutput{.timeRaw = QStringLiteral("7")}, "run at 7 tomorrow morning");
    EXPECT_OPT_EQ(r.time, opt("07:00"), "morning correction");
    // The same bare 8 gives 08:00 further down, where there is no command text. It is "tonight"
    // that shifts it by twelve hours to 20:00.
    r = single(LLMOutput{.timeRaw = QStringLiteral("8")}, "call at 8 tonight");
    EXPECT_OPT_EQ(r.time, opt("20:00"), "night correction");
    // The correction applies to bare hours only. With "pm" written out, "morning" in the command
    // can't turn 19:00 into 07:00.
    r = single(LLMOutput{.timeRaw = QStringLiteral("7pm")}, "run in the morning");
    EXPECT_OPT_EQ(r.time, opt("19:00"), "am/pm wins");
    r = single(LLMOutput{.timeRaw = QStringLiteral("8")}, "");
    EXPECT_OPT_EQ(r.time, opt("08:00"), "empty command text");

    CaptureStdout();
    r = single(LLMOutput{.dateRaw = QStringLiteral("tomorrow")}, "remind me tomorrow in 2 hours");
    out = GetCapturedStdout();
    // A relative time in the command overrides the model's day: two hours after 10:00 is 12:00 on
    // the 4th, not the 5th. The phrase "tomorrow" is kept as the model gave it, and the time
    // phrase stays unset because the model supplied none.
    expectFields(r, {opt("2026-03-04"), opt("12:00"), {}, {}, opt("tomorrow"), {}}, "relative from input");
    EXPECT_NE(out.find("PostProcessor Fix #14b: relative time fallback from input \u2192 time=12:00\n"), std::string::npos)
        << out;
}

// An hour written next to a part of the day, as the model hands it over: the
// written time wins, and the part of the day still places a bare hour.
TEST_F(NormalizationTest, WrittenTimeWinsOverAPartOfTheDay)
{
    // A null pointer stands for a field the model left out. The hours are picked to differ from
    // what the part of the day gives alone, so the result shows which one won: "tonight" alone is
    // 21:00 but "8pm tonight" is 20:00, and "tomorrow morning" alone is 09:00 but with 7 it is
    // 07:00.
    const struct {
        const char* dateRaw;
        const char* timeRaw;
        const char* endTimeRaw;
        const char* command;
        Opt date, time, endTime;
    } cases[] = {
        {nullptr, "8pm tonight", nullptr, "dinner at 8pm tonight", opt("2026-03-04"), opt("20:00"), {}},
        {nullptr, "3pm this afternoon", nullptr, "call the bank at 3pm this afternoon", opt("2026-03-04"), opt("15:00"), {}},
        {nullptr, "7am tomorrow morning", nullptr, "gym at 7am tomorrow morning", opt("2026-03-05"), opt("07:00"), {}},
        {"tomorrow morning", "7am", nullptr, "gym at 7am tomorrow morning", opt("2026-03-05"), opt("07:00"), {}},
        {nullptr, "8 tomorrow night", nullptr, "call mom at 8 tomorrow night", opt("2026-03-05"), opt("20:00"), {}},
        {nullptr, "7 tomorrow morning", nullptr, "run at 7 tomorrow morning", opt("2026-03-05"), opt("07:00"), {}},
        {nullptr, "8pm", "10pm tonight", "party from 8pm to 10pm tonight", opt("2026-03-04"), opt("20:00"), opt("22:00")},
        {nullptr, "9pm tomorrow night", "11:30 pm tomorrow night", "movie 9pm to 11:30 pm tomorrow night",
         opt("2026-03-05"), opt("21:00"), opt("23:30")},
        // The part of the day alone keeps its own time.
        {"tonight", nullptr, nullptr, "dinner tonight", opt("2026-03-04"), opt("21:00"), {}},
        // The model kept only the part of the day: the time written beside
        // it in the command text still wins...
        {"tonight", nullptr, nullptr, "dinner at 8pm tonight", opt("2026-03-04"), opt("20:00"), {}},
        {nullptr, "tonight", nullptr, "dinner at 8pm tonight", opt("2026-03-04"), opt("20:00"), {}},
        {nullptr, "tonight", nullptr, "dinner tonight at 8", opt("2026-03-04"), opt("20:00"), {}},
        {nullptr, "evening", nullptr, "call mom at 8 in the evening", opt("2026-03-04"), opt("20:00"), {}},
        {"tomorrow morning", nullptr, nullptr, "gym at 7 tomorrow morning", opt("2026-03-05"), opt("07:00"), {}},
        {"this afternoon", nullptr, nullptr, "call the bank at 3pm this afternoon", opt("2026-03-04"), opt("15:00"), {}},
        // ...but only one written with that part of the day: another item's
        // time in the same command is not taken.
        {"tonight", nullptr, nullptr, "dentist at 3pm and dinner tonight", opt("2026-03-04"), opt("21:00"), {}},
        {"tomorrow morning", nullptr, nullptr, "run tomorrow morning and call at 5pm", opt("2026-03-05"), opt("09:00"), {}},
        // A bare number without "at" is a count, not an hour.
        {"tonight", nullptr, nullptr, "take 2 tonight", opt("2026-03-04"), opt("21:00"), {}},
        {"tonight", nullptr, nullptr, "dinner around 8 tonight", opt("2026-03-04"), opt("20:00"), {}},
        {"tomorrow evening", nullptr, nullptr, "dinner 7:30 tomorrow evening", opt("2026-03-05"), opt("19:30"), {}},
        {"tomorrow afternoon", nullptr, nullptr, "call the bank tomorrow afternoon", opt("2026-03-05"), opt("13:00"), {}},
    };
    for (const auto& c : cases) {
        // The reminder type keeps the default event length out, so an end time can come only from
        // the row's own end phrase. The fixed title keeps the title fallback out of it.
        const LLMOutput answer{.type = QStringLiteral("reminder"), .title = QStringLiteral("x"),
                               .dateRaw = c.dateRaw ? opt(c.dateRaw) : std::nullopt,
                               .timeRaw = c.timeRaw ? opt(c.timeRaw) : std::nullopt,
                               .endTimeRaw = c.endTimeRaw ? opt(c.endTimeRaw) : std::nullopt};
        const auto r = process(answer, c.command);
        EXPECT_OPT_EQ(r.date, c.date, std::string(c.command) + " date");
        EXPECT_OPT_EQ(r.time, c.time, std::string(c.command) + " time");
        EXPECT_OPT_EQ(r.endTime, c.endTime, std::string(c.command) + " endTime");
    }

    CaptureStdout();
    const auto r = single(LLMOutput{.dateRaw = QStringLiteral("tonight")}, "dinner at 8pm tonight");
    const std::string out = GetCapturedStdout();
    // The time comes from the command text, but the raw field still shows the model's side. It is
    // "night" and not "tonight" because the table word found inside the phrase is what gets
    // stored.
    EXPECT_OPT_EQ(r.timeRaw, opt("night"), "the model's phrase stays");
    EXPECT_NE(out.find("PostProcessor: time beside \"night\" from input: \"at 8pm tonight\" \u2192 20:00\n"), std::string::npos)
        << out;
}

TEST_F(NormalizationTest, DayFallbackFromCommandText)
{
    CaptureStdout();
    auto r = single(LLMOutput{}, "dentist on friday");
    const std::string out = GetCapturedStdout();
    // Finding a day doesn't invent a time: the time, the end and the duration stay unset.
    expectFields(r, {opt("2026-03-06"), {}, {}, {}, opt("friday"), {}}, "friday");
    EXPECT_NE(out.find("PostProcessor: date fallback from input: \"friday\" \u2192 2026-03-06\n"), std::string::npos)
        << out;
    // "someday" can't be read as a date, so the day is looked up in the command text. The model's
    // phrase is kept even so, which means the raw field and the date may come from different
    // sources.
    r = single(LLMOutput{.dateRaw = QStringLiteral("someday")}, "dentist on friday");
    expectFields(r, {opt("2026-03-06"), {}, {}, {}, opt("someday"), {}}, "phrase kept");
}

TEST_F(NormalizationTest, DurationsAndDefaultLength)
{
    auto r = single(LLMOutput{.type = QStringLiteral("event"), .timeRaw = QStringLiteral("3pm")}, "meeting at 3pm");
    expectFields(r, {kRefDay, opt("15:00"), opt("16:00"), opt("1h"), {}, opt("3pm")}, "event default");
    // The default hour needs a start to be added to. Without a time an event gets neither a
    // duration nor an end.
    r = single(LLMOutput{.type = QStringLiteral("event")}, "meeting");
    EXPECT_FALSE(r.duration || r.endTime || r.time);
    r = single(LLMOutput{.type = QStringLiteral("todo"), .timeRaw = QStringLiteral("3pm")}, "task at 3pm");
    EXPECT_FALSE(r.duration || r.endTime);
    r = single(LLMOutput{.type = QStringLiteral("todo"), .durationRaw = QStringLiteral("45m")}, "task");
    EXPECT_FALSE(r.duration);
    // The model's own duration of 45m has no effect: the event still gets the default hour.
    // Lengths are taken from the command text or from a range.
    r = single(LLMOutput{.type = QStringLiteral("event"), .timeRaw = QStringLiteral("3pm"), .durationRaw = QStringLiteral("45m")},
               "meeting at 3pm");
    EXPECT_OPT_EQ(r.duration, opt("1h"), "duration_raw unread");
    // The length is read from the command even when spelled as a word: 15:00 plus ten minutes is
    // 15:10.
    r = single(LLMOutput{.type = QStringLiteral("event"), .timeRaw = QStringLiteral("3pm")}, "meeting at 3pm for ten minutes");
    expectFields(r, {kRefDay, opt("15:00"), opt("15:10"), opt("10m"), {}, opt("3pm")}, "ten minutes");
    // Two sources disagree here. The end time wins, so the duration is 5pm minus 3pm, 2h, and "ten
    // minutes" is ignored.
    r = single(LLMOutput{.type = QStringLiteral("event"), .timeRaw = QStringLiteral("3pm"), .endTimeRaw = QStringLiteral("5pm")},
               "meeting at 3pm for ten minutes");
    EXPECT_OPT_EQ(r.duration, opt("2h"), "range beats wording");
}

// An unknown type such as "meeting" is not rejected at this stage; that happens when the item is
// made. Recurrence is the exception among these fields, since it is rewritten to a fixed word:
// "Every Day" becomes "daily".
TEST_F(NormalizationTest, FieldsPassedThrough)
{
    const auto r = single(LLMOutput{.type = QStringLiteral("meeting"), .attendee = QStringLiteral("Sam"),
                                    .target = QStringLiteral("dentist"), .recurrence = QStringLiteral("Every Day")},
                          "");
    EXPECT_EQ(r.type, QStringLiteral("meeting"));
    EXPECT_EQ(r.attendee, QStringLiteral("Sam"));
    EXPECT_EQ(r.target, QStringLiteral("dentist"));
    EXPECT_EQ(r.recurrence, QStringLiteral("daily"));
    EXPECT_FALSE(r.items);
    EXPECT_FALSE(single(LLMOutput{}, "").type);
}

TEST_F(NormalizationTest, MultiItemCommands)
{
    // The outer type and title are there to be ignored: once the items are used, the result is a
    // pure wrapper.
    const LLMOutput two{
        .type = QStringLiteral("event"), .title = QStringLiteral("ignored"),
        .items = std::vector<LLMOutput>{{.type = QStringLiteral("todo"), .title = QStringLiteral("buy milk")},
                                        {.type = QStringLiteral("reminder"), .title = QStringLiteral("call mom"),
                                         .timeRaw = QStringLiteral("5pm")}}};
    const auto r = process(two, "buy milk and call mom at 5pm");
    ASSERT_TRUE(r.items);
    ASSERT_EQ(r.items->size(), 2u);
    EXPECT_FALSE(r.type || r.title || r.date);
    EXPECT_EQ((*r.items)[0].title, QStringLiteral("buy milk"));
    EXPECT_EQ((*r.items)[1].time, QStringLiteral("17:00"));

    // Both items carry the full command text and the same confidence, not just their own part of
    // the sentence, but each must get an id of its own.
    const auto items = PP::processToItems(two, kRefDay, tenOClock, QStringLiteral("buy milk and call mom at 5pm"), 0.75);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.originalInput, QStringLiteral("buy milk and call mom at 5pm"));
        EXPECT_EQ(item.transcriptionConfidence, 0.75);
    }
    EXPECT_EQ(items[0].type, HLVItem::ItemType::todo);
    EXPECT_EQ(items[1].type, HLVItem::ItemType::reminder);
    EXPECT_NE(items[0].id, items[1].id);

    // The "note" entry has an unsupported type and is dropped. Two usable entries remain, enough
    // for a wrapper, and they keep their order, so "c" moves up to index 1.
    const LLMOutput three{.items = std::vector<LLMOutput>{{.type = QStringLiteral("todo"), .title = QStringLiteral("a")},
                                                          {.type = QStringLiteral("note"), .title = QStringLiteral("b")},
                                                          {.type = QStringLiteral("event"), .title = QStringLiteral("c"),
                                                           .timeRaw = QStringLiteral("3pm")}}};
    const auto kept = process(three, "a b c");
    ASSERT_TRUE(kept.items);
    ASSERT_EQ(kept.items->size(), 2u);
    EXPECT_EQ((*kept.items)[1].title, QStringLiteral("c"));

    // In these answers fewer than two entries are usable: one is dropped as a "note", one stands
    // alone, and one is written "Event", which is not accepted because letter case counts. The
    // list is then given up and the answer's own type and title are used.
    for (const LLMOutput& fallsBack :
         {LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral("own"),
                    .items = std::vector<LLMOutput>{{.type = QStringLiteral("todo"), .title = QStringLiteral("a")},
                                                    {.type = QStringLiteral("note"), .title = QStringLiteral("b")}}},
          LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral("own"),
                    .items = std::vector<LLMOutput>{{.type = QStringLiteral("todo"), .title = QStringLiteral("a")}}},
          LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral("own"),
                    .items = std::vector<LLMOutput>{{.type = QStringLiteral("Event"), .title = QStringLiteral("a")},
                                                    {.type = QStringLiteral("todo"), .title = QStringLiteral("b")}}}}) {
        const auto s = process(fallsBack, "whatever");
        EXPECT_FALSE(s.items);
        EXPECT_EQ(s.title, QStringLiteral("own"));
    }
}

TEST_F(NormalizationTest, CommandRecurrenceOverridesModel)
{
    const LLMOutput multi{.items = std::vector<LLMOutput>{
                              {.type = QStringLiteral("todo"), .title = QStringLiteral("a"), .recurrence = QStringLiteral("weekly")},
                              {.type = QStringLiteral("reminder"), .title = QStringLiteral("b")}}};
    // What the command says about repeating applies to each item: "weekly" is replaced, and the
    // item that had no recurrence gets "daily" too.
    const auto r = process(multi, "a and b every day");
    for (const auto& item : *r.items)
        EXPECT_EQ(item.recurrence, QStringLiteral("daily"));

    const auto s = process(LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral("rent"),
                                     .recurrence = QStringLiteral("daily")},
                           "pay rent monthly");
    EXPECT_EQ(s.recurrence, QStringLiteral("monthly"));

    // A recurrence word that isn't known costs only that field. The item is still made, with its
    // recurrence unset.
    const auto items = PP::processToItems(LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral("rent"),
                                                    .recurrence = QStringLiteral("fortnightly")},
                                          kRefDay, tenOClock, QStringLiteral("pay rent"), 1.0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].recurrence);
}

TEST_F(NormalizationTest, IntentRules)
{
    struct Case {
        LLMOutput answer;
        const char* input;
        Opt type;
        Opt recurrence;
    };
    const std::vector<Case> cases = {
        {{.type = QStringLiteral("event"), .title = QStringLiteral("gym"), .recurrence = QStringLiteral("weekly")},
         "gym", opt("todo"), std::nullopt},
        {{.type = QStringLiteral("event"), .title = QStringLiteral("gym"), .timeRaw = QStringLiteral("6pm"),
          .recurrence = QStringLiteral("weekly")},
         "gym at 6pm", opt("event"), opt("weekly")},
        {{.type = QStringLiteral("event"), .title = QStringLiteral("party"), .recurrence = QStringLiteral("weekly")},
         "don't forget the party", opt("reminder"), opt("weekly")},
        {{.type = QStringLiteral("cancel"), .title = QStringLiteral("dentist")}, "cancel my dentist appointment",
         opt("cancel"), std::nullopt},
        {{.type = QStringLiteral("cancel"), .title = QStringLiteral("dentist")}, "I no longer want the dentist thing",
         opt("todo"), std::nullopt},
        {{.type = QStringLiteral("cancel"), .title = QStringLiteral("dentist")}, "I don\u2019t need the dentist thing",
         opt("todo"), std::nullopt},
        {{.type = QStringLiteral("cancel"), .title = QStringLiteral("dentist")}, "I don't need the dentist thing",
         opt("cancel"), std::nullopt},
        {{.type = QStringLiteral("Event"), .title = QStringLiteral("x")}, "x", opt("Event"), std::nullopt},
        {{.type = QStringLiteral("meeting"), .title = QStringLiteral("x")}, "x", opt("meeting"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = process(c.answer, c.input);
        EXPECT_OPT_EQ(r.type, c.type, c.input);
        EXPECT_OPT_EQ(r.recurrence, c.recurrence, c.input);
    }

    const LLMOutput multi{.items = std::vector<LLMOutput>{{.type = QStringLiteral("todo"), .title = QStringLiteral("call mom")},
                                                          {.type = QStringLiteral("event"), .title = QStringLiteral("buy milk")}}};
    const auto reminders = process(multi, "remind me to call mom and buy milk");
    ASSERT_TRUE(reminders.items);
    for (const auto& item : *reminders.items)
        EXPECT_EQ(item.type, QStringLiteral("reminder"));

    ProcessedResult cancel{.type = QStringLiteral("cancel"), .target = QStringLiteral("dentist")};
    PP::applyIntentRules(cancel, QStringLiteral("that dentist thing is off"));
    EXPECT_EQ(cancel.type, QStringLiteral("todo"));
    EXPECT_EQ(cancel.title, QStringLiteral("dentist"));
    // A single space counts as a title already present, so the target is not copied over it.
    ProcessedResult blank{.type = QStringLiteral("cancel"), .title = QStringLiteral(" "), .target = QStringLiteral("dentist")};
    PP::applyIntentRules(blank, QStringLiteral("that dentist thing is off"));
    EXPECT_EQ(blank.title, QStringLiteral(" "));
}

TEST_F(NormalizationTest, ItemConversion)
{
    // Here the unknown type that normalization lets through is finally refused, giving an empty
    // list and not an item with a guessed type.
    auto items = PP::processToItems(LLMOutput{.type = QStringLiteral("meeting"), .title = QStringLiteral("x")}, kRefDay,
                                    tenOClock, QStringLiteral("x"), 1.0);
    EXPECT_TRUE(items.empty());
    // An item needs a title. The command text is empty so that the title fallback can't supply
    // one.
    items = PP::processToItems(LLMOutput{.type = QStringLiteral("todo")}, kRefDay, tenOClock, QString(), 1.0);
    EXPECT_TRUE(items.empty());
    items = PP::processToItems(LLMOutput{.type = QStringLiteral("todo"), .title = QStringLiteral(" ")}, kRefDay,
                               tenOClock, QString(), std::nullopt);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, QStringLiteral(" "));
    EXPECT_FALSE(items[0].transcriptionConfidence);

    const LLMOutput answer{.type = QStringLiteral("event"), .title = QStringLiteral("Lunch"), .dateRaw = QStringLiteral("friday"),
                           .timeRaw = QStringLiteral("noon"), .attendee = QStringLiteral("Sam"),
                           .recurrence = QStringLiteral("weekly")};
    items = PP::processToItems(answer, kRefDay, tenOClock, QStringLiteral("lunch with Sam friday at noon"), 1.0);
    ASSERT_EQ(items.size(), 1u);
    // Refers into the items vector, so items must not be assigned again while this is in use.
    const HLVItem& item = items[0];
    EXPECT_EQ(item.type, HLVItem::ItemType::event);
    EXPECT_EQ(item.title, QStringLiteral("Lunch"));
    // The chain for this answer: "friday" gives the 6th, "noon" gives 12:00, and the default hour
    // gives the end of 13:00.
    EXPECT_EQ(item.date, QStringLiteral("2026-03-06"));
    EXPECT_EQ(item.time, QStringLiteral("12:00"));
    EXPECT_EQ(item.endTime, QStringLiteral("13:00"));
    EXPECT_EQ(item.duration, QStringLiteral("1h"));
    EXPECT_EQ(item.dateRaw, QStringLiteral("friday"));
    EXPECT_EQ(item.timeRaw, QStringLiteral("noon"));
    EXPECT_EQ(item.attendee, QStringLiteral("Sam"));
    EXPECT_EQ(item.originalInput, QStringLiteral("lunch with Sam friday at noon"));
    EXPECT_EQ(item.transcriptionConfidence, 1.0);
    EXPECT_EQ(item.recurrence, HLVItem::Recurrence::weekly);
    EXPECT_EQ(item.status, HLVItem::ItemStatus::active);
    // Exact equality holds only because the clock is pinned; with a running clock the two readings
    // would differ.
    EXPECT_EQ(item.createdAt, kestrin::Clock::now());
    EXPECT_FALSE(item.ekEventIdentifier || item.ekReminderIdentifier || item.notificationIdentifier || item.completedAt);

    const auto cancel = PP::makeHLVItem(ProcessedResult{.type = QStringLiteral("cancel"), .title = QStringLiteral("dentist"),
                                                        .target = QStringLiteral("dentist")},
                                        QStringLiteral("cancel dentist"), 0.5);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->type, HLVItem::ItemType::cancel);
    // The title is present here but holds an empty string, and that is refused just like a missing
    // one, while a single space was accepted above.
    EXPECT_FALSE(PP::makeHLVItem(ProcessedResult{.type = QStringLiteral("todo"), .title = QString()}, QString(), 1.0));
}

TEST_F(NormalizationTest, EmptyCommandTextSwitchesOffFallbacks)
{
    CaptureStdout();
    // The command has no "at 5" to back up a move, so the 5 stays a day of the month. With no time
    // found, the event gets no default length either.
    auto r = single(LLMOutput{.type = QStringLiteral("event"), .title = QStringLiteral("null"), .dateRaw = QStringLiteral("5")}, "");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(r.title, QStringLiteral("null"));
    expectFields(r, {opt("2026-03-05"), {}, {}, {}, opt("5"), {}}, "no move, no fallback");
    EXPECT_EQ(out, "");

    // A relative time needs only the phrase and the moment, so it works without command text:
    // 10:00 plus 20 minutes, then the default hour.
    r = single(LLMOutput{.type = QStringLiteral("event"), .timeRaw = QStringLiteral("in 20 minutes")}, "");
    expectFields(r, {opt("2026-03-04"), opt("10:20"), opt("11:20"), opt("1h"), {}, opt("in 20 minutes")}, "relative");
}

TEST_F(NormalizationTest, CompleteAnswerPrintsNothing)
{
    CaptureStdout();
    const auto r = process(LLMOutput{.type = QStringLiteral("event"), .title = QStringLiteral("Lunch"),
                                     .dateRaw = QStringLiteral("friday"), .timeRaw = QStringLiteral("noon")},
                           "lunch with Sam friday at noon");
    // Compares the whole output, so a new message on this path breaks the test. With type, title,
    // day and time all given, no fallback or move has anything to report.
    EXPECT_EQ(GetCapturedStdout(), "");
    expectFields(r, {opt("2026-03-06"), opt("12:00"), opt("13:00"), opt("1h"), opt("friday"), opt("noon")}, "lunch");
}

TEST_F(NormalizationTest, NoReferenceMomentReadsTheClock)
{
    // The pinned clock says 2026-03-11 12:00 in New York.
    const auto r = PP::postProcessSingle(LLMOutput{.timeRaw = QStringLiteral("in an hour")}, kRefDay, std::nullopt,
                                         QStringLiteral("stretch in an hour"));
    // Noon on the pinned clock plus one hour. The date also comes from the clock and not from
    // kRefDay, which lies a week earlier.
    EXPECT_OPT_EQ(r.time, opt("13:00"), "clock");
    EXPECT_OPT_EQ(r.date, opt("2026-03-11"), "clock");
}
