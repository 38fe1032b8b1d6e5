// The database's folder on a disk that is full: every action the user takes
// says what failed and that the disk is full, nothing stored is lost or
// half-written, and once there is room again the next action works without
// a restart.
#include "AppModelFixture.h"

#include "support/SmallFilesystem.h"

#include <QFile>

#include <cstring>

using namespace kestrin;
using namespace kestrin::test;
using Case = PipelineState::Case;

namespace {

const QString kMilk = QStringLiteral(R"({"type":"todo","title":"Buy milk"})");

class FullDiskTest : public AppModelTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the small filesystem is mounted on a folder inside
        // its dir.
        AppModelTest::SetUp();
        folder = dir.filePath(QStringLiteral("small"));
        disk = std::make_unique<SmallFilesystem>(folder, "1m");
        // A skip here returns from SetUp, so path stays empty and the test body does not run.
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a small filesystem here: " << std::strerror(disk->error());
        path = folder + QStringLiteral("/hlv.sqlite");
    }
    void TearDown() override
    {
        // Model and database go before the filesystem that holds their file, and the base fixture,
        // which owns the parent folder, is torn down last.
        model.reset();
        database.reset();
        disk.reset();
        AppModelTest::TearDown();
    }

    QString diskFull() const { return QStringLiteral("The disk is full: no space is left for ") + folder; }
    // An assertion in a helper ends only the helper, so the tests wrap this call in
    // ASSERT_NO_FATAL_FAILURE to stop there too. The file name must match the one makeRoom
    // removes.
    void fill() { ASSERT_TRUE(disk->fill(QStringLiteral("filler"))) << disk->freeBytes() << " bytes left"; }
    void makeRoom() { ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler"))); }
    // The model's answer to an action on an item: its status line.
    QString failureAfter(const std::function<void()>& action)
    {
        action();
        // On a timeout the placeholder is returned, so the caller's comparison fails with a
        // readable text instead of a leftover status.
        return waitForState(Case::error, 5000) ? model->pipelineState().text() : QStringLiteral("(no error shown)");
    }
    // A missing item comes back as a default one, which differs from the stored copy, so a loss
    // shows as a failed comparison.
    HLVItem storedItem(const QString& id) const { return repository().fetchItem(id).value_or(HLVItem{}); }

    QString folder;
    QString path;
    std::unique_ptr<SmallFilesystem> disk;
};

TEST_F(FullDiskTest, EachActionSaysTheDiskIsFullLosesNothingAndWorksOnceThereIsRoom)
{
    // Opened while there is still room, so that the failures below come from writing and not from
    // opening.
    database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(path));
    const HLVItem todo = store(HLVItem{.type = HLVItem::ItemType::todo, .title = QStringLiteral("Water plants")});
    const HLVItem before = storedItem(todo.id);
    AppViewModel& m = makeModel();
    loadLLM();
    ASSERT_NO_FATAL_FAILURE(fill());

    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Save failed. ") + diskFull()));
    // Back to idle, or the next wait for an error would be met at once by this one.
    m.setPipelineState(PipelineState::idle());

    struct Action {
        const char* name;
        std::function<void()> run;
    };
    const Action actions[] = {
        {"Complete", [&] { m.completeItem(todo.id); }},
        {"Edit", [&] { m.updateItem(todo.id, QStringLiteral("Water the plants"), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt); }},
        {"Delete", [&] { m.deleteItem(todo.id); }},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        EXPECT_EQ(failureAfter(action.run), QString::fromLatin1(action.name) + QStringLiteral(" failed. ") + diskFull());
        m.setPipelineState(PipelineState::idle());
        // The item is as it was, whole.
        EXPECT_EQ(storedItem(todo.id), before);
    }
    // Still one item: the refused "Buy milk" left no row and "Water plants" was not deleted.
    EXPECT_EQ(allItems().size(), 1u);

    ASSERT_NO_FATAL_FAILURE(makeRoom());
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy milk")));
    m.completeItem(todo.id);
    EXPECT_TRUE(waitUntil([&] { return storedItem(todo.id).status == HLVItem::ItemStatus::completed; }));
    // The active items: the one saved now.
    ASSERT_EQ(allItems().size(), 1u);
    EXPECT_EQ(allItems().front().title, QStringLiteral("Buy milk"));
}

TEST_F(FullDiskTest, AStartOnAFullDiskSaysWhyAndTheStoreOpensOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(fill());
    AppViewModelServices s = services();
    // Passed as a function, so the model can try again to open the database after the attempt in
    // its constructor fails.
    s.openDatabase = [this] { return std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(path)); };
    s.databaseFolder = folder;
    // Capturing starts before the model is built, because the message is printed during
    // construction.
    testing::internal::CaptureStdout();
    model = std::make_unique<AppViewModel>(s);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(QStringLiteral("Failed to initialize database: "))) << out.toStdString();
    AppViewModel& m = *model;
    EXPECT_FALSE(m.hasRepository());
    loadLLM();

    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Database unavailable. ") + diskFull()));
    m.setPipelineState(PipelineState::idle());
    // No item has this id; the unavailable database is what gets reported.
    EXPECT_EQ(failureAfter([&] { m.completeItem(QStringLiteral("any")); }),
              QStringLiteral("Database unavailable. ") + diskFull());
    m.setPipelineState(PipelineState::idle());

    ASSERT_NO_FATAL_FAILURE(makeRoom());
    // The same model is used on purpose: this action alone takes hasRepository from false to true.
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy milk")));
    EXPECT_TRUE(m.hasRepository());
    // Opens the file separately from the model, so the check reads what was really stored.
    database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(path));
    ASSERT_EQ(allItems().size(), 1u);
    EXPECT_EQ(allItems().front().title, QStringLiteral("Buy milk"));
}

} // namespace
