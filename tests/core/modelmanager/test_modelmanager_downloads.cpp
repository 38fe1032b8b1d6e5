/*
 * Runs the model manager's downloads and deletions against a hub server on the loopback interface,
 * with real files in the model folders. The fixture points the hub endpoint in the settings at
 * that server and installs the fetching runtime, whose engine loader a test replaces when a
 * language model should load. Tests await a download, or start it and wait for a flag, and then
 * compare the published states, the recorded signals, the folders and the requests the server saw.
 * Server routes, settings and the loader are shared by the steps of a test, so the order of its
 * steps matters.
 */
#include "ModelManagerFixture.h"

#include "platform/hub/AwaitTask.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "platform/llm/fetching/FetchingRuntime.h"

#include <QDir>
#include <QFileInfo>

namespace {

using kestrin::DownloadState;
using kestrin::ModelLifecycleState;
using kestrin::ModelManager;
using kestrin::Settings;
using kestrin::STTEngine;
using kestrin::test::await;
using kestrin::test::downloadedVariantFolder;
using kestrin::test::kBase;
using kestrin::test::kTurbo;
using kestrin::test::LoopbackHttpServer;
using kestrin::test::makeVariantFolder;

// Makes repeatable file content in which the seed tells files apart. Seed 1 starts with the bytes
// 1, 14, 27, and the sequence repeats after 256 bytes, because 13 is odd.
QByteArray pattern(qint64 size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + seed) & 0xff);
    return data;
}

// Beside the files a variant needs, this holds pytorch_model.bin, so that a test can see it being
// left out. The weights are 2 MiB, enough to be cut in the middle.
std::map<QString, QByteArray> whisperRepository()
{
    return {
        {"config.json", "{\"model_type\":\"whisper\"}"},
        {"generation_config.json", "{}"},
        {"model.safetensors", pattern(2 * 1024 * 1024, 1)},
        {"tokenizer.json", pattern(100 * 1024, 2)},
        {"pytorch_model.bin", pattern(1000, 3)},
        {"README.md", "# whisper"},
    };
}

std::map<QString, QByteArray> llmRepository()
{
    return {
        {"config.json", "{\"model_type\":\"llama\"}"},
        {"model.safetensors", pattern(1024 * 1024, 4)},
        {"tokenizer.json", pattern(10 * 1024, 5)},
    };
}

// Records every published value of the download properties.
struct Recorder {
    // The lambdas capture this, while the connections live as long as the manager. The recorder
    // must therefore stay at its address for as long as the manager may emit, and values set
    // during the manager's construction are not recorded.
    explicit Recorder(ModelManager& manager)
    {
        QObject::connect(&manager, &ModelManager::whisperStateChanged, &manager,
                         [this](const ModelLifecycleState& s) { whisperStates << s; });
        QObject::connect(&manager, &ModelManager::whisperDownloadProgressChanged, &manager,
                         [this](double p) { whisperProgress << p; });
        QObject::connect(&manager, &ModelManager::llmStateChanged, &manager,
                         [this](const ModelLifecycleState& s) { llmStates << s; });
        QObject::connect(&manager, &ModelManager::llmDownloadProgressChanged, &manager,
                         [this](double p) { llmProgress << p; });
        QObject::connect(&manager, &ModelManager::whisperModelDownloaded, &manager, [this] { ++whisperDownloaded; });
        QObject::connect(&manager, &ModelManager::llmModelDownloaded, &manager, [this] { ++llmDownloaded; });
    }
    QList<ModelLifecycleState> whisperStates;
    QList<double> whisperProgress;
    QList<ModelLifecycleState> llmStates;
    QList<double> llmProgress;
    int whisperDownloaded = 0;
    int llmDownloaded = 0;
};

// Equal neighbours are accepted, so 0.0, 0.5, 0.5, 1.0 passes and 0.5, 0.4 does not. An empty list
// passes too, so tests that need reports must check for them separately.
void expectMonotonic(const QList<double>& values)
{
    for (qsizetype i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i], values[i - 1]) << "at " << i;
}

// Stands for a loaded language model. A download needs a container that is not null to succeed but
// opens no session on it, so makeSession can return null.
class StubContainer : public kestrin::llm::ModelContainer {
public:
    QString repositoryId() const override { return ModelManager::llmModelId; }
    std::unique_ptr<kestrin::llm::ChatSession> makeSession(const QString&, const kestrin::llm::GenerateParameters&) override
    {
        return nullptr;
    }
};

class ModelDownloadTest : public kestrin::test::ModelManagerFixture {
protected:
    void SetUp() override
    {
        // Has to come first: the base version clears the settings and would wipe the endpoint
        // stored below.
        ModelManagerFixture::SetUp();
        server.serveRepository("openai/whisper-base", whisperRepository(), {"model.safetensors"});
        server.serveRepository("openai/whisper-large-v3-turbo", whisperRepository(), {"model.safetensors"});
        server.serveRepository(ModelManager::llmModelId, llmRepository(), {"model.safetensors"});
        Settings::instance().setValue("modelHubEndpoint", server.endpoint());
        kestrin::llm::installFetchingRuntime();
        // No engine is the starting point, so a language model download fails after fetching its
        // files unless the test sets a loader.
        kestrin::llm::FetchingRuntime::setEngineLoader({});
    }
    void TearDown() override
    {
        // Loader and default runtime are static and would reach into the next test. A loader may
        // also hold references to local variables of a test body that has already ended.
        kestrin::llm::FetchingRuntime::setEngineLoader({});
        kestrin::llm::LLMRuntime::setDefaultRuntime(nullptr);
        ModelManagerFixture::TearDown();
    }

    // gtest builds a new fixture object for each test, so routes, hit counts and the request log
    // start afresh.
    LoopbackHttpServer server;
};

// Exposes the main-thread side of progress reports.
class ProbedModelManager : public ModelManager {
public:
    using ModelManager::applyLLMProgress;
    using ModelManager::applyWhisperProgress;
};

TEST_F(ModelDownloadTest, WhisperDownloadRunsThroughItsStatesAndMakesTheVariantPresent)
{
    ModelManager manager;
    Recorder record(manager);
    std::optional<QString> idWhileRunning;
    QObject::connect(&manager, &ModelManager::whisperDownloadProgressChanged, &manager, [&] {
        // Keeps the id from the first report alone. It has to be caught during the download,
        // because it is back to nullopt by the time the await returns.
        if (!idWhileRunning)
            idWhileRunning = manager.downloadingWhisperModelId();
    });

    // Runs the event loop until the task ends and rethrows its exception, so a failed download
    // fails the test here.
    await(manager.downloadWhisperModel(kBase));

    EXPECT_EQ(idWhileRunning, kBase);
    EXPECT_EQ(manager.whisperDownloadState(), DownloadState::completed());
    EXPECT_EQ(manager.whisperDownloadProgress(), 1.0);
    EXPECT_EQ(manager.downloadingWhisperModelId(), std::nullopt);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    EXPECT_EQ(record.whisperDownloaded, 1);
    // Ends the test on a short list, since first() and last() must not be called on an empty one.
    ASSERT_GE(record.whisperStates.size(), 2);
    EXPECT_EQ(record.whisperStates.first(), ModelLifecycleState::downloading(0.0));
    EXPECT_EQ(record.whisperStates.last(), ModelLifecycleState::downloaded());
    EXPECT_EQ(record.whisperProgress.first(), 0.0);
    EXPECT_EQ(record.whisperProgress.last(), 1.0);
    expectMonotonic(record.whisperProgress);

    EXPECT_TRUE(manager.isWhisperModelDownloaded(kBase));
    const QString folder = downloadedVariantFolder(kBase);
    for (const char* name : {"config.json", "generation_config.json", "model.safetensors", "tokenizer.json"})
        EXPECT_TRUE(QFileInfo(folder + '/' + name).isFile()) << name;
    // Only the files the engine reads are taken.
    EXPECT_FALSE(QFileInfo::exists(folder + "/pytorch_model.bin"));

    // A second download after a success starts again from downloading and 0.
    record.whisperStates.clear();
    record.whisperProgress.clear();
    // The files are already in place this time, yet the published values go back to the start
    // instead of staying at downloaded and 1.0.
    await(manager.downloadWhisperModel(kBase));
    EXPECT_EQ(record.whisperStates.first(), ModelLifecycleState::downloading(0.0));
    EXPECT_EQ(record.whisperProgress.first(), 0.0);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
}

TEST_F(ModelDownloadTest, DownloadingAVariantThatIsNotChosenStillMovesTheWhisperState)
{
    ModelManager manager;
    // The default choice is base, which makes turbo the variant that is not chosen.
    ASSERT_EQ(manager.selectedWhisperModel(), kBase);
    Recorder record(manager);
    await(manager.downloadWhisperModel(kTurbo));
    EXPECT_EQ(record.whisperStates.first(), ModelLifecycleState::downloading(0.0));
    // The state follows the latest download and not the chosen variant: it says downloaded
    // although base, the chosen one, is missing, as the last check shows.
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    EXPECT_TRUE(manager.isWhisperModelDownloaded(kTurbo));
    EXPECT_FALSE(manager.isWhisperModelDownloaded(kBase));
}

TEST_F(ModelDownloadTest, UnwritableModelsFolderFailsBeforeAnyRequest)
{
    QDir().mkpath(ModelManager::modelsBaseDirectory());
    // A plain file takes the name of the Whisper folder, so the manager cannot create a folder
    // there. Its parent has to exist first, or the file could not be opened.
    QFile blocker(ModelManager::whisperModelsDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ModelManager manager;
    const QString expected = "Could not create the folder " + ModelManager::whisperModelsDirectory();
    try {
        await(manager.downloadWhisperModel(kBase));
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "expected an error";
    } catch (const kestrin::KestrinError& e) {
        EXPECT_EQ(e.description(), expected);
    }
    EXPECT_EQ(manager.whisperDownloadState(), DownloadState::error(expected));
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::error(expected));
    EXPECT_EQ(manager.downloadingWhisperModelId(), std::nullopt);
    // The folder is created before the hub is contacted, so a disk problem costs no network
    // traffic.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ModelDownloadTest, UnknownVariantNeverReachesTheFileSystem)
{
    ModelManager manager;
    // A path that climbs out of the folder, an empty name, and a name that begins with a valid
    // variant, which a prefix comparison would let through.
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral(""), QStringLiteral("openai_whisper-base.en")}) {
        EXPECT_THROW(await(manager.downloadWhisperModel(name)), kestrin::KestrinError) << name.toStdString();
        EXPECT_EQ(manager.whisperState(), ModelLifecycleState::error("Unknown Whisper model: " + name));
        EXPECT_EQ(manager.downloadingWhisperModelId(), std::nullopt);
    }
    // Even the base folder is missing, so the name was refused before a folder was made.
    EXPECT_FALSE(QFileInfo::exists(ModelManager::modelsBaseDirectory()));
    EXPECT_TRUE(server.requests().isEmpty());
}

// A download cut halfway keeps its last fraction while both states show the
// error, leaves no variant that counts as present, and a retry completes.
TEST_F(ModelDownloadTest, BrokenDownloadIsNeverPresentAndResumes)
{
    LoopbackHttpServer::Route cut;
    cut.body = whisperRepository().at("model.safetensors");
    // Half of 2 MiB: the connection ends after 1,048,576 bytes. With cutTimes at 1 the next
    // request for the file is served whole, which lets the retry succeed.
    cut.cutAfter = cut.body.size() / 2;
    cut.cutTimes = 1;
    // Replaces the route that SetUp registered for this file. The other files of the repository
    // are still served normally.
    server.setRoute(LoopbackHttpServer::resolvePath("openai/whisper-base", "model.safetensors"), cut);

    ModelManager manager;
    Recorder record(manager);
    EXPECT_THROW(await(manager.downloadWhisperModel(kBase)), kestrin::KestrinError);
    const auto error = manager.whisperDownloadState();
    // Ends the test if there is no error, since the checks below use its message.
    ASSERT_EQ(error.stateCase(), DownloadState::Case::error);
    EXPECT_TRUE(error.message().startsWith("Could not download model.safetensors")) << error.message().toStdString();
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::error(error.message()));
    EXPECT_EQ(manager.whisperDownloadProgress(), record.whisperProgress.last());
    expectMonotonic(record.whisperProgress);
    EXPECT_EQ(manager.downloadingWhisperModelId(), std::nullopt);
    EXPECT_FALSE(manager.isWhisperModelDownloaded(kBase));
    // A fresh manager knows nothing of the failure and judges by the disk alone, so this covers a
    // restart after a broken download.
    EXPECT_EQ(ModelManager().whisperState(), ModelLifecycleState::notDownloaded());

    await(manager.downloadWhisperModel(kBase));
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    EXPECT_TRUE(manager.isWhisperModelDownloaded(kBase));
    QFile weights(downloadedVariantFolder(kBase) + "/model.safetensors");
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    // Compares the bytes and not just the size, because a second half joined at the wrong place
    // could still give the right length.
    EXPECT_EQ(weights.readAll(), cut.body);
}

TEST_F(ModelDownloadTest, LateProgressReportsDoNotOverwriteTheFinalState)
{
    ProbedModelManager manager;
    await(manager.downloadWhisperModel(kBase));
    // Plays a report that reaches the main thread after the download has ended. Applied, it would
    // turn downloaded back into downloading and move the progress from 1.0 to 0.5.
    manager.applyWhisperProgress(1, 0.5);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    EXPECT_EQ(manager.whisperDownloadProgress(), 1.0);

    // A loader that returns null makes the download fail after the files were fetched, which gives
    // an error as the final state.
    kestrin::llm::FetchingRuntime::setEngineLoader([](const QString&) { return nullptr; });
    EXPECT_THROW(await(manager.downloadLLMModel()), kestrin::KestrinError);
    const auto failed = manager.llmState();
    // An error is as final as a success: the late 0.3 must not hide it behind a running download.
    manager.applyLLMProgress(1, 0.3);
    EXPECT_EQ(manager.llmState(), failed);
}

TEST_F(ModelDownloadTest, TwoDownloadsOfOneVariantDoNotWriteTheFolderAtOnce)
{
    ModelManager manager;
    int finished = 0;
    // The coroutine reaches its captures through the lambda object, so run, manager and finished
    // must outlive both calls. The wait below keeps them in scope until then.
    auto run = [&]() -> QCoro::Task<> {
        co_await manager.downloadWhisperModel(kBase);
        ++finished;
    };
    // Neither call is awaited. A task starts at once and runs to its first suspension, so the
    // second download begins while the first is still under way.
    run();
    run();
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return finished == 2; }, 30000));
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    // Both callers finish, but the weights were requested once: the second download made do with
    // the files of the first.
    EXPECT_EQ(server.hits(LoopbackHttpServer::resolvePath("openai/whisper-base", "model.safetensors")), 1);
}

TEST_F(ModelDownloadTest, ADownloadThatOutlivesItsManagerEndsWithoutTouchingIt)
{
    // The application quits while a download runs: the download ends later,
    // finished or failed, and its caller hears of it.
    struct Case {
        const char* name;
        bool llm;
        // Whether a loader is installed. Without one the language model download ends in an error,
        // which gives the failing case.
        bool engine;
    };
    const Case cases[] = {{"whisper", false, false}, {"language model", true, true}, {"language model failing", true, false}};
    for (const Case& c : cases) {
        // Each case starts without files. Otherwise the third would find the language model
        // fetched by the second and might end before its manager is destroyed.
        QDir(ModelManager::llmCacheDirectory()).removeRecursively();
        QDir(ModelManager::whisperModelsDirectory()).removeRecursively();
        kestrin::llm::FetchingRuntime::setEngineLoader(
            c.engine ? kestrin::llm::FetchingRuntime::EngineLoader([](const QString&) { return std::make_shared<StubContainer>(); })
                     : kestrin::llm::FetchingRuntime::EngineLoader{});
        // Held by pointer so that it can be destroyed in the middle of the download.
        auto manager = std::make_unique<ModelManager>();
        bool ended = false;
        bool failed = false;
        // The reference dangles once the manager is reset. It is used just to start the download,
        // and after the co_await the coroutine touches the two flags and nothing of the manager.
        auto run = [&](ModelManager& m) -> QCoro::Task<> {
            try {
                if (c.llm)
                    co_await m.downloadLLMModel();
                else
                    co_await m.downloadWhisperModel(kBase);
            } catch (const kestrin::KestrinError&) {
                failed = true;
            }
            // Placed after the handler, so it is reached on success as well as on failure.
            ended = true;
        };
        run(*manager);
        // If the download had already ended, destroying the manager would prove nothing.
        ASSERT_FALSE(ended) << c.name << ": the download runs on";
        manager.reset();
        ASSERT_TRUE(kestrin::test::waitUntil([&] { return ended; }, 30000)) << c.name;
        // Failure is expected in the third case alone. The other two must end normally although
        // their manager is gone.
        EXPECT_EQ(failed, c.llm && !c.engine) << c.name;
    }
}

TEST_F(ModelDownloadTest, LanguageModelDownloadFetchesThroughTheRuntime)
{
    QStringList loadedFolders;
    kestrin::llm::FetchingRuntime::setEngineLoader([&](const QString& folder) {
        loadedFolders << folder;
        return std::make_shared<StubContainer>();
    });
    ModelManager manager;
    Recorder record(manager);
    await(manager.downloadLLMModel());
    EXPECT_EQ(manager.llmDownloadState(), DownloadState::completed());
    EXPECT_EQ(manager.llmDownloadProgress(), 1.0);
    EXPECT_EQ(manager.llmState(), ModelLifecycleState::downloaded());
    EXPECT_EQ(record.llmDownloaded, 1);
    EXPECT_EQ(record.llmStates.first(), ModelLifecycleState::downloading(0.0));
    expectMonotonic(record.llmProgress);
    // One load, from the folder the files were fetched into. A second load or another folder would
    // change the list.
    EXPECT_EQ(loadedFolders, QStringList{ModelManager::llmCacheDirectory()});
    EXPECT_TRUE(manager.isLLMModelDownloaded());
    QFile weights(ModelManager::llmCacheDirectory() + "/model.safetensors");
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    EXPECT_EQ(weights.readAll(), llmRepository().at("model.safetensors"));

    // Once complete, a load needs no hub at all.
    server.clearRequests();
    // The log was emptied just before, so a single request, even for the file list, would show up
    // below.
    await(manager.downloadLLMModel());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ModelDownloadTest, LanguageModelDownloadFailuresAreReportedInBothStates)
{
    struct Case {
        const char* name;
        bool repositoryMissing;
        QString expected;
    };
    const QList<Case> cases{
        {"no engine installed", false, "no language-model runtime is installed"},
        {"repository missing", true, "Model repository not found: mlx-community/Llama-3.2-3B-Instruct-4bit (main)"},
    };
    for (const Case& c : cases) {
        // The first case leaves a complete model behind, since its files arrive before the missing
        // engine is noticed. In the second case those files would count as downloaded.
        QDir(ModelManager::llmCacheDirectory()).removeRecursively();
        // The route stays removed for the rest of the test, so this case has to come last.
        if (c.repositoryMissing)
            server.removeRoute("/api/models/" + ModelManager::llmModelId + "/revision/main");
        ModelManager manager;
        try {
            await(manager.downloadLLMModel());
            // Unlike FAIL this does not leave the test, so the states of this case and the
            // remaining cases are still checked.
            ADD_FAILURE() << c.name << ": expected an error";
        } catch (const kestrin::KestrinError& e) {
            EXPECT_EQ(e.description(), c.expected) << c.name;
        }
        EXPECT_EQ(manager.llmDownloadState(), DownloadState::error(c.expected)) << c.name;
        EXPECT_EQ(manager.llmState(), ModelLifecycleState::error(c.expected)) << c.name;
        // Without an engine the files still arrived.
        EXPECT_EQ(manager.isLLMModelDownloaded(), !c.repositoryMissing) << c.name;
    }
}

TEST_F(ModelDownloadTest, DeletingAWhisperVariant)
{
    makeVariantFolder(downloadedVariantFolder(kBase));
    // A neighbour whose name starts with the variant's full name, to catch a deletion or lookup
    // that matches by part of the name.
    makeVariantFolder(ModelManager::whisperModelsDirectory() + "/models/" + kBase + ".en");
    ModelManager manager;
    manager.setSelectedSTTEngine(STTEngine::whisperBase);
    ASSERT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    // Attached after the engine was chosen, so the count holds what the deletions announce.
    QSignalSpy willChange(&manager, &ModelManager::objectWillChange);

    // Not on disk: nothing at all happens.
    manager.deleteWhisperModel(kTurbo);
    // Unlike the deletion of an absent language model, this resets nothing.
    EXPECT_EQ(willChange.count(), 0);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());

    manager.deleteWhisperModel(kBase);
    EXPECT_FALSE(QFileInfo::exists(downloadedVariantFolder(kBase)));
    EXPECT_EQ(manager.whisperDownloadState(), DownloadState::idle());
    EXPECT_EQ(manager.whisperDownloadProgress(), 0.0);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::notDownloaded());
    // The count is of assignments, not of values that differ: the download state, for one, was
    // idle before. Assigning one more property during a deletion changes this number.
    EXPECT_EQ(willChange.count(), 4);
    // Another model whose name contains the variant's survives, and is not
    // taken for the variant afterwards either.
    EXPECT_TRUE(QFileInfo::exists(ModelManager::whisperModelsDirectory() + "/models/" + kBase + ".en/config.json"));
    willChange.clear();
    manager.deleteWhisperModel(kBase);
    EXPECT_EQ(willChange.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(ModelManager::whisperModelsDirectory() + "/models/" + kBase + ".en/config.json"));
}

TEST_F(ModelDownloadTest, DeletingAVariantDuringAnotherDownloadLeavesTheDownloadRunning)
{
    makeVariantFolder(downloadedVariantFolder(kBase));
    ModelManager manager;
    manager.setSelectedSTTEngine(STTEngine::whisperBase);
    Recorder record(manager);
    // The task runs up to its first suspension before the call returns, so the variant id is
    // already set on the next line. The task is kept and awaited further down, after the deletion.
    auto download = manager.downloadWhisperModel(kTurbo);
    ASSERT_EQ(manager.downloadingWhisperModelId(), kTurbo);

    manager.deleteWhisperModel(kBase);
    EXPECT_FALSE(manager.isWhisperModelDownloaded(kBase));
    // Still one download running: its state, variant and progress stand.
    EXPECT_EQ(manager.whisperDownloadState(), DownloadState::downloading());
    // A deletion that reset the shared download values, as it does when nothing is running, would
    // clear this id and make the running download look idle.
    EXPECT_EQ(manager.downloadingWhisperModelId(), kTurbo);
    // Compares the case without the fraction, which depends on how far the download has come.
    EXPECT_EQ(manager.whisperState().stateCase(), ModelLifecycleState::Case::downloading);

    // A task cannot be copied, so it is moved into the await.
    await(std::move(download));
    EXPECT_EQ(manager.whisperDownloadState(), DownloadState::completed());
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    EXPECT_TRUE(manager.isWhisperModelDownloaded(kTurbo));
    // Its reports after the deletion still arrived.
    EXPECT_EQ(record.whisperProgress.last(), 1.0);
    // At least three reports, which is more than the opening 0.0 and the closing 1.0.
    EXPECT_GT(record.whisperProgress.size(), 2);
}

TEST_F(ModelDownloadTest, DeletingNeverRemovesResourcesOrWhatALinkPointsTo)
{
    kestrin::test::ScopedTempDir outside;
    kestrin::whisper::WhisperModelStore::setResourceFolderOverride(outside.filePath("share"));
    makeVariantFolder(outside.filePath("share/WhisperModels/") + kBase);
    ModelManager manager;
    // The resource copy makes the variant present, but the deletion is limited to the folder for
    // downloads, where there is nothing to remove.
    manager.deleteWhisperModel(kBase);
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("share/WhisperModels/") + kBase + "/config.json"));
    // Without the override the rest of the test depends on the link alone.
    kestrin::whisper::WhisperModelStore::setResourceFolderOverride(std::nullopt);

    makeVariantFolder(outside.filePath("elsewhere"));
    QDir().mkpath(ModelManager::whisperModelsDirectory() + "/models");
    // The link leads to a complete variant outside the models folder. Looking for the files
    // follows it, so turbo counts as downloaded.
    ASSERT_TRUE(QFile::link(outside.filePath("elsewhere"), downloadedVariantFolder(kTurbo)));
    ASSERT_TRUE(manager.isWhisperModelDownloaded(kTurbo));
    manager.deleteWhisperModel(kTurbo);
    // Asks about the link itself. exists() would follow it and also report false for a link left
    // behind with its target gone.
    EXPECT_FALSE(QFileInfo(downloadedVariantFolder(kTurbo)).isSymLink());
    // The link goes while its target keeps its files. A recursive removal through the link would
    // have emptied a folder the application does not own.
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("elsewhere/config.json")));
}

TEST_F(ModelDownloadTest, DeletingTheLanguageModel)
{
    ModelManager manager;
    // Absent: the states are reset all the same.
    manager.setLlmState(ModelLifecycleState::error("x"));
    manager.deleteLLMModel();
    EXPECT_EQ(manager.llmState(), ModelLifecycleState::notDownloaded());
    EXPECT_EQ(manager.llmDownloadState(), DownloadState::idle());

    // A container that is not null lets the download succeed, so the deletion below starts from a
    // complete model.
    kestrin::llm::FetchingRuntime::setEngineLoader([](const QString&) { return std::make_shared<StubContainer>(); });
    await(manager.downloadLLMModel());
    ASSERT_TRUE(manager.isLLMModelDownloaded());
    QSignalSpy willChange(&manager, &ModelManager::objectWillChange);
    manager.deleteLLMModel();
    EXPECT_FALSE(QFileInfo::exists(ModelManager::llmCacheDirectory()));
    // The deletion stops at the model's own folder and leaves the parent, which other models may
    // share.
    EXPECT_TRUE(QFileInfo::exists(kestrin::AppPaths::caches() + "/models/mlx-community"));
    EXPECT_EQ(manager.llmState(), ModelLifecycleState::notDownloaded());
    EXPECT_EQ(manager.llmDownloadProgress(), 0.0);
    // As with a Whisper variant, one deletion makes four assignments, and each is announced.
    EXPECT_EQ(willChange.count(), 4);
}

} // namespace
