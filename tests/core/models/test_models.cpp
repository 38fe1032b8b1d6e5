/*
 * Pins down the value types that the rest of the program exchanges: an item, the decoded
 * language-model answer, the pipeline state and a speech result. The item tests start from one
 * minimal item and change one field at a time, so a failed check points at that field. The decoder
 * tests feed raw JSON in and compare the resulting objects, then encode them again to prove the
 * round trip. No test depends on another, but the exact strings compared here are part of the
 * contract.
 */
#include "core/models/HLVItem.h"
#include "core/models/LLMOutput.h"
#include "core/models/PipelineState.h"
#include "core/models/STTBackend.h"
#include "support/TestEnvironment.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

using kestrin::test::FixedClock;

namespace {

// Fills in only type, title and original input, so whatever else a test sees on the item comes
// from its default initialisers. Each call builds a new item and therefore draws a new id.
HLVItem minimalItem()
{
    return HLVItem{.type = HLVItem::ItemType::todo, .title = QStringLiteral("Buy milk"), .originalInput = QStringLiteral("buy milk")};
}

} // namespace

TEST(HLVItemTest, MinimalItemHasDefaults)
{
    // Freezes the clock before the items are made; otherwise the later calls to Clock::now() could
    // differ from the stored creation times.
    FixedClock clock(QStringLiteral("2026-03-05T09:00:00"));
    const HLVItem a = minimalItem();
    const HLVItem b = minimalItem();
    // Accepts upper-case hexadecimal without braces. The third group must start with 4 (a random
    // UUID) and the fourth with 8, 9, A or B (the standard variant).
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(a.id).hasMatch()) << a.id.toStdString();
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.status, HLVItem::ItemStatus::active);
    EXPECT_EQ(a.createdAt, kestrin::Clock::now());
    EXPECT_EQ(a.updatedAt, kestrin::Clock::now());
    // An optional counts as true when it holds a value, so one filled field is enough to fail the
    // whole check.
    EXPECT_FALSE(a.date || a.time || a.endTime || a.duration || a.dateRaw || a.timeRaw || a.attendee || a.target
                 || a.transcriptionConfidence || a.ekEventIdentifier || a.ekReminderIdentifier
                 || a.notificationIdentifier || a.recurrence || a.completedAt);
}

TEST(HLVItemTest, EqualityCoversEveryField)
{
    HLVItem a = minimalItem();
    HLVItem b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // One millisecond is the smallest step a QDateTime can take, so equality may not round
    // timestamps to seconds.
    b.updatedAt = a.updatedAt.addMSecs(1);
    EXPECT_NE(a, b);
    // Restores b first, so that the confidence is the only difference left for the next
    // comparison.
    b = a;
    b.transcriptionConfidence = 0.5;
    EXPECT_NE(a, b);
}

TEST(HLVItemTest, DisplayTime)
{
    // Hours turn to the 12-hour form and a zero minute is dropped: "13:00" gives "1 PM", "00:30"
    // gives "12:30 AM". Exactly two numeric pieces are needed. Empty pieces do not count, so
    // "9::30" still reads as 9 and 30, while ":30" leaves one piece and gives nothing. A trailing
    // blank also makes the text unreadable.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"00:00", "12 AM"},   {"00:30", "12:30 AM"}, {"09:05", "9:05 AM"}, {"9:5", "9:05 AM"},
        {"12:00", "12 PM"},   {"12:45", "12:45 PM"}, {"13:00", "1 PM"},    {"23:59", "11:59 PM"},
        {"9", std::nullopt},  {"9:30:00", std::nullopt}, {":30", std::nullopt}, {"9:30 ", std::nullopt},
        {"ab:cd", std::nullopt}, {"9::30", "9:30 AM"},
    };
    for (const auto& [time, expected] : cases) {
        HLVItem item = minimalItem();
        item.time = time;
        EXPECT_EQ(item.displayTime(), expected) << time.toStdString();
    }
    HLVItem item = minimalItem();
    EXPECT_FALSE(item.displayTime());
}

TEST(HLVItemTest, DisplayDate)
{
    // Weekday and month names follow the default locale, so it is set to US English before the
    // text is compared. The setting holds for the whole process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    HLVItem item = minimalItem();
    EXPECT_FALSE(item.displayDate());
    item.date = QStringLiteral("2026-03-05");
    EXPECT_EQ(item.displayDate(), QStringLiteral("Thu Mar 5"));
    // A date that is not in ISO form gives no text instead of being echoed back.
    item.date = QStringLiteral("tomorrow");
    EXPECT_FALSE(item.displayDate());
}

TEST(HLVItemTest, RawValuesAreExact)
{
    // Lookup is case-sensitive and has no fallback: an empty text, "Event" with a capital, or an
    // unknown word gives no value.
    EXPECT_FALSE(fromRawValue<HLVItem::Recurrence>(QString()));
    EXPECT_FALSE(fromRawValue<HLVItem::ItemType>(QStringLiteral("Event")));
    EXPECT_FALSE(fromRawValue<HLVItem::ItemStatus>(QStringLiteral("done")));
    // Going through allCases makes the round trip cover each enumerator that list contains,
    // including ones added to it later.
    for (auto t : allCases<HLVItem::ItemType>())
        EXPECT_EQ(fromRawValue<HLVItem::ItemType>(rawValue(t)), t);
    for (auto c : allCases<HLVItem::Columns>())
        EXPECT_EQ(fromRawValue<HLVItem::Columns>(rawValue(c)), c);
    EXPECT_EQ(rawValue(HLVItem::Columns::transcriptionConfidence), QStringLiteral("transcriptionConfidence"));
    EXPECT_EQ(HLVItem::databaseTableName, QStringLiteral("hlv_items"));
}

TEST(LLMOutputTest, Decoding)
{
    // Every key is optional, so an empty object equals a default-constructed output.
    EXPECT_EQ(LLMOutput::decode(QByteArray("{}")), LLMOutput{});

    // An explicit null reads like a missing key, not like an empty string.
    const auto a = LLMOutput::decode(QByteArray(R"({"type":"event","title":null})"));
    EXPECT_EQ(a.type, QStringLiteral("event"));
    EXPECT_FALSE(a.title);

    // A value of the wrong type is an error even though the key could have been left out. The same
    // goes for list elements that are not objects, a top level that is not an object, and
    // truncated text.
    EXPECT_THROW(LLMOutput::decode(QByteArray(R"({"time_raw":3})")), LLMOutput::DecodingError);
    EXPECT_THROW(LLMOutput::decode(QByteArray(R"({"title":["a"]})")), LLMOutput::DecodingError);
    EXPECT_THROW(LLMOutput::decode(QByteArray(R"({"items":{}})")), LLMOutput::DecodingError);
    EXPECT_THROW(LLMOutput::decode(QByteArray(R"({"items":[1]})")), LLMOutput::DecodingError);
    EXPECT_THROW(LLMOutput::decode(QByteArray(R"([])")), LLMOutput::DecodingError);
    EXPECT_THROW(LLMOutput::decode(QByteArray(R"({"title":)")), LLMOutput::DecodingError);

    // An empty list stays distinct from a missing one: items is set but holds nothing. The ASSERT
    // guards the dereference after it.
    const auto empty = LLMOutput::decode(QByteArray(R"({"items":[]})"));
    ASSERT_TRUE(empty.items);
    EXPECT_TRUE(empty.items->empty());

    // Decoding recurses, so an item may carry its own items; here the type is read two levels
    // down.
    const auto two = LLMOutput::decode(QByteArray(R"({"items":[{"title":"a"},{"title":"b","items":[{"type":"todo"}]}]})"));
    ASSERT_TRUE(two.items);
    ASSERT_EQ(two.items->size(), 2u);
    EXPECT_EQ((*two.items)[0], LLMOutput{.title = QStringLiteral("a")});
    ASSERT_TRUE((*two.items)[1].items);
    EXPECT_EQ((*(*two.items)[1].items)[0].type, QStringLiteral("todo"));

    // The decoder knows the key as date_raw, so "dateRaw" is ignored without an error. Text is
    // kept as it came: blanks are not trimmed, and the quoted word "null" stays a word.
    const auto other = LLMOutput::decode(QByteArray(R"({"dateRaw":"tomorrow","title":"  "})"));
    EXPECT_FALSE(other.dateRaw);
    EXPECT_EQ(other.title, QStringLiteral("  "));
    EXPECT_EQ(LLMOutput::decode(QByteArray(R"({"title":"null"})")).title, QStringLiteral("null"));
}

TEST(LLMOutputTest, WithTitleKeepsNestedTitles)
{
    const auto a = LLMOutput::decode(QByteArray(R"({"title":"x","type":"todo","items":[{"title":"inner"}]})"));
    // withTitle returns a changed copy and replaces the outer title alone; "inner" must survive
    // inside items.
    const auto b = a.withTitle(QStringLiteral("new"));
    EXPECT_EQ(b.title, QStringLiteral("new"));
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.items, a.items);
}

TEST(LLMOutputTest, EncodingKeepsKeyOrder)
{
    EXPECT_EQ(LLMOutput{.title = QStringLiteral("Lunch")}.encode(), QByteArray(R"({"title":"Lunch"})"));
    // Designated initialisers must follow declaration order, which puts dateRaw and durationRaw
    // ahead of attendee and items. The encoded text has its own order, with date_raw and
    // duration_raw last, and leaves out unset fields such as the time.
    const LLMOutput full{.type = QStringLiteral("event"), .title = QStringLiteral("Say \"hi\""), .dateRaw = QStringLiteral("friday"),
                         .durationRaw = QStringLiteral("1h"), .attendee = QStringLiteral("Sam"),
                         .items = std::vector<LLMOutput>{LLMOutput{.type = QStringLiteral("todo")}}};
    EXPECT_EQ(full.encode(),
              QByteArray(R"({"type":"event","title":"Say \"hi\"","attendee":"Sam","items":[{"type":"todo"}],"date_raw":"friday","duration_raw":"1h"})"));
    EXPECT_EQ(LLMOutput::decode(full.encode()), full);
}

TEST(PipelineStateTest, StatusTextsAndEquality)
{
    EXPECT_EQ(PipelineState::idle().statusText(), QString());
    EXPECT_EQ(PipelineState::done(QStringLiteral("Added: x")).statusText(), QStringLiteral("Added: x"));
    // The prefix is added whatever the message is, so an empty message still gives "Error: " with
    // its trailing blank.
    EXPECT_EQ(PipelineState::error(QStringLiteral("Add failed")).statusText(), QStringLiteral("Error: Add failed"));
    EXPECT_EQ(PipelineState::error(QString()).statusText(), QStringLiteral("Error: "));
    EXPECT_EQ(PipelineState::recording().statusText(), QStringLiteral("Recording..."));
    EXPECT_EQ(PipelineState::modelLoading().statusText(), QStringLiteral("Loading model..."));
    // Equality looks at both the kind of state and its message; the same "a" in an error and in a
    // done state differs.
    EXPECT_EQ(PipelineState::done(QStringLiteral("a")), PipelineState::done(QStringLiteral("a")));
    EXPECT_NE(PipelineState::done(QStringLiteral("a")), PipelineState::done(QStringLiteral("b")));
    EXPECT_NE(PipelineState::error(QStringLiteral("a")), PipelineState::done(QStringLiteral("a")));

    // Idle, done and error are resting states; the six others count as work in progress.
    const std::vector<std::pair<PipelineState, bool>> processing = {
        {PipelineState::idle(), false}, {PipelineState::done({}), false}, {PipelineState::error({}), false},
        {PipelineState::modelLoading(), true}, {PipelineState::recording(), true}, {PipelineState::transcribing(), true},
        {PipelineState::extracting(), true}, {PipelineState::postProcessing(), true}, {PipelineState::saving(), true}};
    for (const auto& [state, expected] : processing)
        EXPECT_EQ(state.isProcessing(), expected) << state.statusText().toStdString();
}

TEST(STTResultTest, KeepsConfidenceUnbounded)
{
    // A confidence above 1 is stored as given and not clamped to 1.0.
    const STTResult r{QStringLiteral("hello"), 1.5f};
    EXPECT_FLOAT_EQ(r.confidence, 1.5f);
}
