// Which entry of the shown result each stored item came from: an entry that
// stores nothing must not hand its place to the items after it, or an edit
// of one item lands on another's entry.
#include "AppModelFixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

class SavedEntriesTest : public AppModelTest {};

// Dentist (stored), a cancel that finds nothing (stores nothing), flowers
// (stored).
const QString kThree = QStringLiteral(
    R"({"items":[{"type":"event","title":"Dentist","date_raw":"tomorrow","time_raw":"9am"},)"
    R"({"type":"cancel","title":"yoga","target":"yoga"},)"
    R"({"type":"todo","title":"Buy flowers"}]})");

} // namespace

TEST_F(SavedEntriesTest, EachIdBelongsToTheEntryItWasMadeFrom)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kThree);
    type(QStringLiteral("dentist tomorrow at 9, cancel yoga and buy flowers"));

    ASSERT_TRUE(m.lastProcessedResult() && m.lastProcessedResult()->items);
    ASSERT_EQ(m.lastProcessedResult()->items->size(), 3u);
    const QStringList ids = m.lastSavedItemIds();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(m.lastSavedItemEntries(), (QList<int>{0, 2}));
    EXPECT_EQ(repository().fetchItem(ids[0])->title, QStringLiteral("Dentist"));
    EXPECT_EQ(repository().fetchItem(ids[1])->title, QStringLiteral("Buy flowers"));
    EXPECT_EQ(m.savedItemIdForEntry(0), ids[0]);
    EXPECT_EQ(m.savedItemIdForEntry(1), std::nullopt);
    EXPECT_EQ(m.savedItemIdForEntry(2), ids[1]);

    // The edit of the flowers reaches their own entry; the cancel entry
    // stays as the command gave it.
    m.updateItem(ids[1], QStringLiteral("Buy roses"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const std::vector<ProcessedResult> items = *m.lastProcessedResult()->items;
    EXPECT_EQ(items[0].title, QStringLiteral("Dentist"));
    EXPECT_EQ(items[1].title, QStringLiteral("yoga"));
    EXPECT_EQ(items[1].type, QStringLiteral("cancel"));
    EXPECT_EQ(items[2].title, QStringLiteral("Buy roses"));
    EXPECT_EQ(repository().fetchItem(ids[1])->title, QStringLiteral("Buy roses"));
    EXPECT_EQ(repository().fetchItem(ids[0])->title, QStringLiteral("Dentist"));

    // Discarding clears both lists together.
    m.discardLastItems();
    EXPECT_TRUE(m.lastSavedItemIds().isEmpty());
    EXPECT_TRUE(m.lastSavedItemEntries().isEmpty());
    // The items go once their calendar entries are gone, on a worker.
    EXPECT_TRUE(waitUntil([&] { return allItems().empty(); }));
}

TEST_F(SavedEntriesTest, IdsSetWithoutEntriesPairInOrderAndANewCommandClearsBoth)
{
    AppViewModel& m = makeModel();
    m.setLastSavedItemIds({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(m.lastSavedItemEntries(), (QList<int>{0, 1}));
    EXPECT_EQ(m.savedItemIdForEntry(1), QStringLiteral("b"));

    loadLLM();
    reply(QStringLiteral(R"({"type":"todo","title":"Buy milk"})"));
    type(QStringLiteral("buy milk"));
    ASSERT_EQ(m.lastSavedItemIds().size(), 1);
    EXPECT_EQ(m.lastSavedItemEntries(), (QList<int>{0}));
}
