// The Models settings tab over the real model manager, downloading from a
// model server on the loopback into this test's own folders: the badge of
// each row in each state, the actions, and the language model's size.
#include "AppModelFixture.h"

#include "app/views/settings/ModelSettingsView.h"
#include "app/views/settings/SettingsButton.h"
#include "foundation/AppPaths.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "platform/llm/fetching/FetchingRuntime.h"
#include "support/Screenshots.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <limits>

using namespace kestrin;
using namespace kestrin::test;

// Takes the place of the desktop's file manager while a test runs. Qt calls the slot by its name
// with one QUrl, so open has to remain a slot of that shape, and Q_OBJECT needs the .moc include
// at the end of the file.
class FolderRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in the order of the calls. Tests compare the whole list, so a folder opened twice fails
    // as well as a wrong one.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

// The variant's name both as setWhisperOnDisk takes it and as the "sttEngine" setting stores it.
const QString base = QStringLiteral("openai_whisper-base");
const QString turbo = QStringLiteral("openai_whisper-large-v3_turbo");

// Repeatable filler: byte i is the low eight bits of i * 13 + seed. With seed 1 the bytes start 1,
// 14, 27, and byte 20 is 261 & 0xff = 5.
QByteArray pattern(qint64 size, char seed)
{
    // The bytes need no initial value because the loop writes each one.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + seed) & 0xff);
    return data;
}

// Both Whisper variants are served with these same files. Callers name model.safetensors again in
// their third argument, so a rename here has to be made there too.
std::map<QString, QByteArray> whisperRepository()
{
    return {
        {"config.json", "{\"model_type\":\"whisper\"}"},
        {"generation_config.json", "{}"},
        {"model.safetensors", pattern(1024 * 1024, 1)},
        {"tokenizer.json", pattern(20 * 1024, 2)},
    };
}

// The fetched model "loads" into nothing: the download is what is tested.
class StubContainer : public llm::ModelContainer {
public:
    QString repositoryId() const override { return ModelManager::llmModelId; }
    // No test here starts a chat, so a null session is enough.
    std::unique_ptr<llm::ChatSession> makeSession(const QString&, const llm::GenerateParameters&) override { return nullptr; }
};

class ModelSettingsTest : public AppModelTest {
protected:
    // Everything the model manager depends on is in place before a test calls makeModel() or
    // open(): the served repositories, the endpoint and the runtime.
    void SetUp() override
    {
        AppModelTest::SetUp();
        server.serveRepository("openai/whisper-base", whisperRepository(), {"model.safetensors"});
        server.serveRepository("openai/whisper-large-v3-turbo", whisperRepository(), {"model.safetensors"});
        server.serveRepository(ModelManager::llmModelId,
                               {{"config.json", "{\"model_type\":\"llama\"}"}, {"model.safetensors", pattern(512 * 1024, 4)}},
                               {"model.safetensors"});
        // Points the manager's downloads at the loopback server instead of the public hub.
        Settings::instance().setValue("modelHubEndpoint", server.endpoint());
        // The manager fetches through the application's runtime; the model's
        // extractor keeps the scripted one.
        llm::installFetchingRuntime();
        // The served weights are filler bytes that no engine could load, so the loader returns the
        // stub whatever folder it is given.
        llm::FetchingRuntime::setEngineLoader([](const QString&) { return std::make_shared<StubContainer>(); });
        // The slot is found by the string "open", so renaming FolderRecorder::open means changing
        // it here. Only file URLs are diverted.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders, "open");
    }
    // The view refers to the model and goes first, before the base fixture cleans up. The URL
    // handler, loader and default runtime are process-wide: left in place they would reach into
    // the next test, and the handler would point at a destroyed recorder.
    void TearDown() override
    {
        view.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        llm::FetchingRuntime::setEngineLoader({});
        llm::LLMRuntime::setDefaultRuntime(nullptr);
        AppModelTest::TearDown();
    }

    // Makes the model only when the test has not done so, which lets a test prepare files, routes
    // or a selection beforehand.
    ModelSettingsView& open()
    {
        if (!model)
            makeModel();
        view = std::make_unique<ModelSettingsView>(*model);
        view->resize(480, 370);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }
    // Dereferences the model, so makeModel() or open() has to come first.
    ModelManager& manager() { return model->modelManager(); }
    // Refreshes before reading, so the answer reflects the manager's present state and not the
    // last notice the view handled.
    QString badge(STTEngine engine)
    {
        view->refresh();
        return view->engineBadge(engine);
    }
    // Each poll goes through badge() and so refreshes the view; a timeout returns false.
    bool waitForBadge(STTEngine engine, const QString& text)
    {
        return waitUntil([&] { return badge(engine) == text; }, 10000);
    }
    bool waitForLLMBadge(const QString& text)
    {
        return waitUntil([&] { view->refresh(); return view->llmBadge() == text; }, 10000);
    }

    LoopbackHttpServer server;
    FolderRecorder folders;
    std::unique_ptr<ModelSettingsView> view;
};

TEST_F(ModelSettingsTest, NothingDownloaded)
{
    // Has to precede open(), which makes the model: the fixture otherwise starts with a language
    // model on disk.
    setLLMOnDisk(false);
    open();
    EXPECT_EQ(view->engineBadge(STTEngine::apple), "Built-in");
    EXPECT_EQ(view->engineBadge(STTEngine::whisperBase), "Download");
    EXPECT_EQ(view->engineBadge(STTEngine::whisperTurbo), "Download");
    EXPECT_FALSE(view->showsFolderButton(STTEngine::apple));
    EXPECT_FALSE(view->showsFolderButton(STTEngine::whisperBase));
    EXPECT_EQ(view->llmBadge(), "Download");
    EXPECT_FALSE(view->showsLLMFolderRow());
    EXPECT_FALSE(view->showsLLMNote());
    QStringList engines;
    for (int i = 0; i < view->enginePicker()->count(); ++i)
        engines << view->enginePicker()->itemText(i);
    // The order counts elsewhere too: the load failure test presses Down once from the system
    // engine and expects to land on Whisper Base.
    EXPECT_EQ(engines, (QStringList{"System speech", "Whisper Base", "Whisper Large V3 Turbo"}));
}

TEST_F(ModelSettingsTest, AWhisperDownloadRunsToDownloadedAndDisablesTheOtherDownload)
{
    open();
    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Download"), Qt::LeftButton);
    EXPECT_EQ(badge(STTEngine::whisperBase), "Starting...");
    // One Whisper download runs at a time, so the other row's button stays off until this one
    // ends.
    EXPECT_EQ(badge(STTEngine::whisperTurbo), "Download (disabled)");
    // The system engine is still selected, so the row stops at "Downloaded" and does not go on to
    // "Ready".
    ASSERT_TRUE(waitForBadge(STTEngine::whisperBase, "Downloaded"));
    EXPECT_TRUE(view->showsFolderButton(STTEngine::whisperBase));
    EXPECT_EQ(badge(STTEngine::whisperTurbo), "Download");

    // Both variants' "Show in Files" open the one folder of all variants.
    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Show in Files"), Qt::LeftButton);
    EXPECT_EQ(folders.opened, (QList<QUrl>{QUrl::fromLocalFile(ModelManager::whisperModelsDirectory())}));

    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Delete"), Qt::LeftButton);
    EXPECT_EQ(badge(STTEngine::whisperBase), "Download");
    EXPECT_FALSE(view->showsFolderButton(STTEngine::whisperBase));
}

TEST_F(ModelSettingsTest, DeletingAVariantDuringAnotherDownloadKeepsDownloadsDisabled)
{
    setWhisperOnDisk(base, true);
    makeModel();
    // Only the selected variant is loaded, which is what takes this row to "Ready".
    manager().setSelectedSTTEngine(STTEngine::whisperBase);
    open();
    ASSERT_TRUE(waitForBadge(STTEngine::whisperBase, "Ready"));

    QTest::mouseClick(view->engineButton(STTEngine::whisperTurbo, "Download"), Qt::LeftButton);
    // The one Whisper state carries the download: the chosen row says only
    // that its variant is on disk.
    EXPECT_EQ(badge(STTEngine::whisperBase), "Downloaded");
    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Delete"), Qt::LeftButton);
    // The delete must leave the shared state to the running download. Were it reset, this row
    // would offer an enabled Download in the middle of the other one.
    EXPECT_EQ(badge(STTEngine::whisperBase), "Download (disabled)");
    ASSERT_TRUE(waitForBadge(STTEngine::whisperTurbo, "Downloaded"));
    EXPECT_EQ(badge(STTEngine::whisperBase), "Download");
}

TEST_F(ModelSettingsTest, AVariantThatFailsToLoadShowsTheErrorAndRetryLoadsIt)
{
    setWhisperOnDisk(base, true);
    // Set before the variant is selected, because selecting it starts the load.
    whisperSpeech->loadFailure = QStringLiteral("broken weights");
    makeModel();
    open();
    view->enginePicker()->setFocus();
    QTest::keyClick(view->enginePicker(), Qt::Key_Down);
    ASSERT_EQ(manager().selectedSTTEngine(), STTEngine::whisperBase);
    EXPECT_EQ(Settings::instance().stringValue("sttEngine"), base);
    // The badge carries a fixed message; the scripted "broken weights" does not appear in it.
    ASSERT_TRUE(waitForBadge(STTEngine::whisperBase, "Error: Failed to compile speech model"));
    ASSERT_NE(view->engineButton(STTEngine::whisperBase, "Retry"), nullptr);
    // The files are on disk although they do not load, so they can be deleted. After a failed
    // download there is no Delete button.
    EXPECT_NE(view->engineButton(STTEngine::whisperBase, "Delete"), nullptr);

    whisperSpeech->loadFailure.reset();
    // Counted after the failed load, so one more proves that Retry loaded exactly once.
    const qsizetype loads = whisperSpeech->loads.size();
    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Retry"), Qt::LeftButton);
    ASSERT_TRUE(waitForBadge(STTEngine::whisperBase, "Ready"));
    EXPECT_EQ(whisperSpeech->loads.size(), loads + 1);
}

TEST_F(ModelSettingsTest, AFailedDownloadOfTheChosenVariantOffersRetry)
{
    // Without this route the download ends in an error; serving the repository again further down
    // restores it.
    server.removeRoute("/api/models/openai/whisper-base/revision/main");
    makeModel();
    manager().setSelectedSTTEngine(STTEngine::whisperBase);
    open();
    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Download"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return badge(STTEngine::whisperBase).startsWith("Error: "); }, 10000));
    EXPECT_EQ(view->engineButton(STTEngine::whisperBase, "Delete"), nullptr);

    server.serveRepository("openai/whisper-base", whisperRepository(), {"model.safetensors"});
    QTest::mouseClick(view->engineButton(STTEngine::whisperBase, "Retry"), Qt::LeftButton);
    // The chosen variant is loaded once it has been downloaded, so a poll may catch either state.
    ASSERT_TRUE(waitUntil([&] { return badge(STTEngine::whisperBase) == "Downloaded" || badge(STTEngine::whisperBase) == "Ready"; }, 10000));
}

TEST_F(ModelSettingsTest, AFailedDownloadOfAnotherVariantShowsItsErrorToo)
{
    // The system engine stays selected: the failing row is not the chosen one.
    server.removeRoute("/api/models/openai/whisper-large-v3-turbo/revision/main");
    open();
    ASSERT_EQ(manager().selectedSTTEngine(), STTEngine::apple);
    QTest::mouseClick(view->engineButton(STTEngine::whisperTurbo, "Download"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return badge(STTEngine::whisperTurbo).startsWith("Error: "); }, 10000))
        << badge(STTEngine::whisperTurbo).toStdString();
    EXPECT_EQ(badge(STTEngine::whisperTurbo), "Error: " + manager().whisperDownloadState().message());
    ASSERT_NE(view->engineButton(STTEngine::whisperTurbo, "Retry"), nullptr);
    EXPECT_EQ(badge(STTEngine::whisperBase), "Download") << "only the row that failed";
    EXPECT_EQ(badge(STTEngine::apple), "Built-in");

    // Retry downloads that row's variant again.
    server.serveRepository("openai/whisper-large-v3-turbo", whisperRepository(), {"model.safetensors"});
    QTest::mouseClick(view->engineButton(STTEngine::whisperTurbo, "Retry"), Qt::LeftButton);
    ASSERT_TRUE(waitForBadge(STTEngine::whisperTurbo, "Downloaded"));
}

TEST_F(ModelSettingsTest, LanguageModelDownloadLoadAndDelete)
{
    setLLMOnDisk(false);
    open();
    QTest::mouseClick(view->llmButton("Download"), Qt::LeftButton);
    // The comma operator refreshes before the badge is read, and the extra parentheses keep the
    // macro from taking it as two arguments.
    EXPECT_EQ((view->refresh(), view->llmBadge()), "Starting...");
    // Downloaded, then loaded by the model on its notice.
    ASSERT_TRUE(waitForLLMBadge("Ready")) << view->llmBadge().toStdString();
    EXPECT_TRUE(view->showsLLMNote());
    EXPECT_TRUE(view->showsLLMFolderRow());
    EXPECT_FALSE(view->llmSizeText().isEmpty());

    QTest::mouseClick(view->llmButton("Show in Files"), Qt::LeftButton);
    EXPECT_EQ(folders.opened, (QList<QUrl>{QUrl::fromLocalFile(ModelManager::llmCacheDirectory())}));

    QTest::mouseClick(view->llmButton("Delete"), Qt::LeftButton);
    view->refresh();
    EXPECT_EQ(view->llmBadge(), "Download");
    EXPECT_FALSE(view->showsLLMFolderRow());
    EXPECT_FALSE(view->showsLLMNote());
}

TEST_F(ModelSettingsTest, TheSizeLeavesHiddenFilesOut)
{
    const QString folder = ModelManager::llmCacheDirectory();
    // blob and inner have no leading dot themselves, so this checks that a hidden folder is
    // skipped with all it contains.
    QDir().mkpath(folder + "/.cache/inner");
    QDir().mkpath(folder + "/weights");
    auto write = [](const QString& path, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    };
    write(folder + "/.hidden", 5000);
    write(folder + "/.cache/inner/blob", 9000);
    open();
    // Counting the 5000 and 9000 hidden bytes would give a size in kilobytes.
    EXPECT_EQ(view->llmSizeText(), "2 bytes"); // config.json holds "{}"
    // This is 1,850,000 bytes. With the 2 of config.json the sum is 1,850,002, or 1.85 MB, shown
    // with one decimal as "1.9 MB".
    write(folder + "/weights/model.safetensors", 1'850'000'000 / 1000);
    EXPECT_EQ(ModelSettingsView::directorySize(folder), std::optional<QString>("1.9 MB"));
    // A missing folder has no size at all, which differs from the "Zero KB" of an empty one.
    EXPECT_EQ(ModelSettingsView::directorySize(folder + "/missing"), std::nullopt);
}

// A picture of the progress bar, the error column and a spinner.
TEST_F(ModelSettingsTest, ScreenshotOfRunningAndFailedStates)
{
    makeModel();
    // The error below is set by hand with no download behind it, so it shows on the row of the
    // selected engine.
    manager().setSelectedSTTEngine(STTEngine::whisperTurbo);
    open();
    manager().setWhisperState(ModelLifecycleState::error("The model server could not be reached"));
    manager().setLlmState(ModelLifecycleState::downloading(0.456));
    view->refresh();
    EXPECT_EQ(view->engineBadge(STTEngine::whisperTurbo), "Error: The model server could not be reached");
    // 45.6 percent is cut down, not rounded up to 46.
    EXPECT_EQ(view->llmBadge(), "45%");
    EXPECT_TRUE(saveScreenshots(*view, "settings-models-running"));
    manager().setLlmState(ModelLifecycleState::loading());
    view->refresh();
    EXPECT_EQ(view->llmBadge(), "Loading...");
}

TEST(ModelSettingsFormatting, ProgressAndSizes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative values and NaN give no percentage, while a tiny positive value gives 0.
    // Fractions are cut down, so 0.999 is 99 and 100 appears only from 1.0 up, where larger values
    // are capped.
    const std::pair<double, std::optional<int>> progress[] = {
        {0.0, std::nullopt}, {-0.2, std::nullopt}, {nan, std::nullopt}, {-inf, std::nullopt},
        {0.456, 45},         {0.999, 99},          {1.0, 100},          {inf, 100},
        {1e300, 100},        {0.0001, 0},
    };
    for (const auto& [value, shown] : progress) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ModelSettingsView::percentage(value), shown);
    }
    // Units step by 1000. Kilobytes have no decimals (1500 becomes "2 KB"), megabytes have one,
    // gigabytes and terabytes two.
    const std::pair<qint64, const char*> sizes[] = {
        {0, "Zero KB"},       {1, "1 byte"},         {999, "999 bytes"},       {1500, "2 KB"},
        {2'400'000, "2.4 MB"}, {1'850'000'000, "1.85 GB"}, {3'000'000'000'000, "3.00 TB"},
    };
    // Fixes the decimal point, which would otherwise follow the language of the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(ModelSettingsView::formatByteCount(bytes), text) << bytes;
}

} // namespace

#include "test_model_settings.moc"
