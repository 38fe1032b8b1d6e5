/*
 * Checks the parts of the model manager that need no network: the engine and variant catalogue,
 * the folder locations, what a new manager reads from settings and disk, and what choosing an
 * engine writes and announces. The tests put settings and variant folders in place first and then
 * construct a manager, since it takes its starting values during construction. Folders filled with
 * dummy files stand for downloaded models. States such as ready are assigned through the setters,
 * so no speech engine runs.
 */
#include "ModelManagerFixture.h"

#include <QFileInfo>

namespace {

using kestrin::ModelLifecycleState;
using kestrin::ModelManager;
using kestrin::Settings;
using kestrin::STTEngine;
using kestrin::test::downloadedVariantFolder;
using kestrin::test::kBase;
using kestrin::test::kTurbo;
using kestrin::test::makeVariantFolder;

class ModelCatalogueTest : public kestrin::test::ModelManagerFixture {};

TEST_F(ModelCatalogueTest, EnginesKeepTheirRawValuesTextsAndOrder)
{
    struct Row {
        STTEngine engine;
        const char* raw;
        const char* name;
        const char* size;
        const char* description;
    };
    const QList<Row> rows{
        {STTEngine::apple, "apple", "System speech", "Built-in", "Comes with Kestrin, no download needed"},
        {STTEngine::whisperBase, "openai_whisper-base", "Whisper Base", "~150 MB",
         "OpenAI Whisper, good accuracy (optional download)"},
        {STTEngine::whisperTurbo, "openai_whisper-large-v3_turbo", "Whisper Large V3 Turbo", "~600 MB",
         "OpenAI Whisper, best accuracy, multi-language (optional download)"},
    };
    // An assertion that ends the test, because the loop below indexes both lists with the same
    // counter and would read past the end of a shorter one.
    ASSERT_EQ(STTEngine::allCases().size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(STTEngine::allCases()[i], r.engine);
        EXPECT_EQ(r.engine.rawValue(), r.raw);
        EXPECT_EQ(r.engine.id(), r.raw);
        EXPECT_EQ(r.engine.displayName(), r.name);
        EXPECT_EQ(r.engine.sizeDescription(), r.size);
        EXPECT_EQ(r.engine.description(), r.description);
        // The raw value has to survive the round trip, since it is the text stored in the settings
        // and parsed again at the next start.
        EXPECT_EQ(STTEngine::fromRawValue(r.raw), r.engine);
        EXPECT_EQ(r.engine.isWhisper(), r.engine != STTEngine::apple);
        // For a Whisper engine the variant name equals the raw value, so whisperBase gives
        // "openai_whisper-base". The apple engine has no variant and gives nullopt.
        EXPECT_EQ(r.engine.whisperModelName(), r.engine.isWhisper() ? std::optional<QString>(r.raw) : std::nullopt);
    }
    // Parsing is exact: a capital letter, a leading blank, a part of a name or an added ".en"
    // gives nullopt instead of the nearest engine.
    for (const char* other : {"Apple", "", "whisper", " apple", "openai_whisper-base.en"})
        EXPECT_EQ(STTEngine::fromRawValue(other), std::nullopt) << other;

    const auto catalogue = ModelManager::whisperModels();
    ASSERT_EQ(catalogue.size(), 2);
    EXPECT_EQ(catalogue[0], (kestrin::WhisperModelInfo{kBase, "Base", "~150 MB", "Good accuracy, small download"}));
    EXPECT_EQ(catalogue[1], (kestrin::WhisperModelInfo{kTurbo, "Large V3 Turbo", "~600 MB",
                                                       "Best accuracy, multi-language (optional download)"}));
    EXPECT_EQ(ModelManager::defaultWhisperModel, kBase);
    EXPECT_EQ(ModelManager::whisperModelKey, "whisperModel");
}

TEST_F(ModelCatalogueTest, FoldersFollowTheUserDataAndCacheFolders)
{
    EXPECT_EQ(ModelManager::modelsBaseDirectory(), kestrin::AppPaths::applicationSupport() + "/Kestrin/Models");
    EXPECT_EQ(ModelManager::whisperModelsDirectory(), ModelManager::modelsBaseDirectory() + "/whisper");
    EXPECT_EQ(ModelManager::llmCacheDirectory(),
              kestrin::AppPaths::caches() + "/models/mlx-community/Llama-3.2-3B-Instruct-4bit");
    // Reading the locations creates nothing.
    EXPECT_FALSE(QFileInfo::exists(ModelManager::modelsBaseDirectory()));
}

TEST_F(ModelCatalogueTest, FirstStartReadsDefaultsAndDiskWithoutWriting)
{
    {
        // The scope ends this manager before the folders below are filled. The second manager then
        // shows what construction alone finds on disk.
        ModelManager manager;
        EXPECT_EQ(manager.selectedSTTEngine(), STTEngine::apple);
        EXPECT_EQ(manager.selectedWhisperModel(), kBase);
        EXPECT_EQ(manager.whisperState(), ModelLifecycleState::notDownloaded());
        EXPECT_EQ(manager.llmState(), ModelLifecycleState::notDownloaded());
        EXPECT_EQ(manager.whisperDownloadState(), kestrin::DownloadState::idle());
        EXPECT_EQ(manager.downloadingWhisperModelId(), std::nullopt);
        // Defaults are held in memory and not stored, so a missing key still means that the user
        // has chosen nothing.
        EXPECT_FALSE(Settings::instance().contains("sttEngine"));
        EXPECT_FALSE(Settings::instance().contains("whisperModel"));
    }
    // A copy among the application's resources counts as downloaded.
    kestrin::test::ScopedTempDir resources;
    kestrin::whisper::WhisperModelStore::setResourceFolderOverride(resources.path());
    // Uses the default variant, because the settings are empty and the new manager therefore looks
    // for kBase.
    makeVariantFolder(resources.path() + "/WhisperModels/" + kBase);
    // "config.json" alone makes the language model present.
    QDir().mkpath(ModelManager::llmCacheDirectory());
    QFile config(ModelManager::llmCacheDirectory() + "/config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The file is closed with no content. Zero bytes are enough here, as presence is what is
    // tested.
    config.close();
    ModelManager manager;
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
    EXPECT_EQ(manager.llmState(), ModelLifecycleState::downloaded());
    EXPECT_TRUE(manager.isLLMModelDownloaded());
}

TEST_F(ModelCatalogueTest, StoredEngineThatIsNoRawValueFallsBackToAppleAndStays)
{
    for (const char* stored : {"whisper", "Apple", ""}) {
        Settings::instance().setValue("sttEngine", QString::fromLatin1(stored));
        ModelManager manager;
        EXPECT_EQ(manager.selectedSTTEngine(), STTEngine::apple) << stored;
        // The fallback stays in memory: the stored text is left as it was, even where it does not
        // parse.
        EXPECT_EQ(Settings::instance().stringValue("sttEngine"), stored);
    }
    Settings::instance().setValue("sttEngine", kTurbo);
    // Engine and variant have separate keys. The variant key decides which folder the Whisper
    // state is read from, so both are set to turbo.
    Settings::instance().setValue("whisperModel", kTurbo);
    makeVariantFolder(downloadedVariantFolder(kTurbo));
    ModelManager manager;
    EXPECT_EQ(manager.selectedSTTEngine(), STTEngine::whisperTurbo);
    EXPECT_EQ(manager.selectedWhisperModel(), kTurbo);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());
}

// The stored variant is kept as text but never used as a path unless it
// names a catalogue variant.
TEST_F(ModelCatalogueTest, StoredVariantOutsideTheCatalogueIsNeverLookedUp)
{
    const QString models = ModelManager::whisperModelsDirectory() + "/models";
    // These folders are complete variants on purpose. If a stored text were joined to the models
    // path unchecked, "models/../x" would lead to this one and the state would wrongly be
    // downloaded.
    makeVariantFolder(ModelManager::whisperModelsDirectory() + "/x"); // what "../x" would name
    makeVariantFolder(models);                                      // what "" would name
    makeVariantFolder(models + "/my-own-model");
    for (const QString& stored : {QStringLiteral("../x"), QStringLiteral(""), QStringLiteral("my-own-model")}) {
        Settings::instance().setValue("whisperModel", stored);
        ModelManager manager;
        // The unknown text is still returned as the selected variant. Just the lookup and the
        // deletion refuse it.
        EXPECT_EQ(manager.selectedWhisperModel(), stored);
        EXPECT_EQ(manager.whisperState(), ModelLifecycleState::notDownloaded()) << stored.toStdString();
        EXPECT_FALSE(manager.isWhisperModelDownloaded(stored));
        // Deleting must refuse the same names. With "" as a path part it would otherwise remove
        // the whole models folder, which the checks after the loop would notice.
        manager.deleteWhisperModel(stored);
    }
    EXPECT_TRUE(QFileInfo::exists(ModelManager::whisperModelsDirectory() + "/x/config.json"));
    EXPECT_TRUE(QFileInfo::exists(models + "/my-own-model/config.json"));
}

TEST_F(ModelCatalogueTest, ChoosingAnEngineWritesTheDefaultsAndRecomputesTheWhisperState)
{
    makeVariantFolder(downloadedVariantFolder(kBase));
    ModelManager manager;
    manager.setSelectedSTTEngine(STTEngine::whisperBase);
    // Set by hand, because a look at the disk yields downloaded at best and the drop from ready
    // could not be seen otherwise.
    manager.setWhisperState(ModelLifecycleState::ready());

    // The Whisper engine already chosen: written again, ready drops to downloaded.
    Settings::instance().remove("sttEngine");
    // With both keys gone, the values found afterwards must come from the assignment below,
    // although it repeats the engine already chosen.
    Settings::instance().remove("whisperModel");
    manager.setSelectedSTTEngine(STTEngine::whisperBase);
    EXPECT_EQ(Settings::instance().stringValue("sttEngine"), kBase);
    EXPECT_EQ(Settings::instance().stringValue("whisperModel"), kBase);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::downloaded());

    // Turbo is not on disk, even though base was ready.
    manager.setWhisperState(ModelLifecycleState::ready());
    // The state belongs to the chosen variant, so it is worked out again for turbo. Keeping ready
    // from base would claim a model that is not on disk.
    manager.setSelectedSTTEngine(STTEngine::whisperTurbo);
    EXPECT_EQ(Settings::instance().stringValue("sttEngine"), kTurbo);
    EXPECT_EQ(Settings::instance().stringValue("whisperModel"), kTurbo);
    EXPECT_EQ(manager.selectedWhisperModel(), kTurbo);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::notDownloaded());

    // apple changes only the engine.
    manager.setWhisperState(ModelLifecycleState::error("Failed to compile speech model"));
    // Because apple has no variant, the stored variant and the Whisper state stay untouched. An
    // error survives, where a Whisper engine would have replaced it with the result of a disk
    // check.
    manager.setSelectedSTTEngine(STTEngine::apple);
    EXPECT_EQ(Settings::instance().stringValue("sttEngine"), "apple");
    EXPECT_EQ(Settings::instance().stringValue("whisperModel"), kTurbo);
    EXPECT_EQ(manager.selectedWhisperModel(), kTurbo);
    EXPECT_EQ(manager.whisperState(), ModelLifecycleState::error("Failed to compile speech model"));
}

TEST_F(ModelCatalogueTest, SttReadyDependsOnTheEngineAndTheWhisperState)
{
    ModelManager manager;
    const QList<ModelLifecycleState> states{
        ModelLifecycleState::notDownloaded(), ModelLifecycleState::downloading(0.5), ModelLifecycleState::downloaded(),
        ModelLifecycleState::loading(), ModelLifecycleState::ready(), ModelLifecycleState::error("x")};
    for (const STTEngine engine : STTEngine::allCases()) {
        for (const auto& state : states) {
            // The engine has to be set before the state: choosing a Whisper engine recomputes the
            // state from disk, which would turn a ready assigned earlier into notDownloaded.
            manager.setSelectedSTTEngine(engine);
            manager.setWhisperState(state);
            // With apple the result is true in all six states, even error. With a Whisper engine
            // just one of the six, ready, gives true, so downloaded and loading are not enough.
            const bool expected = !engine.isWhisper() || state == ModelLifecycleState::ready();
            EXPECT_EQ(manager.sttReady(), expected) << engine.rawValue().toStdString() << " " << int(state.stateCase());
        }
    }
}

TEST_F(ModelCatalogueTest, EveryAssignmentAnnouncesAChangeEvenWithTheSameValue)
{
    ModelManager manager;
    // The spies are attached after construction, so the counts cover the assignments below and
    // nothing from the start.
    QSignalSpy willChange(&manager, &ModelManager::objectWillChange);
    QSignalSpy engineChanged(&manager, &ModelManager::selectedSTTEngineChanged);
    manager.setSelectedSTTEngine(STTEngine::apple);
    manager.setSelectedSTTEngine(STTEngine::apple);
    // apple is already the default engine, so neither assignment changes the value, yet both are
    // announced. Code that listens must not take a signal as proof of a new value.
    EXPECT_EQ(willChange.count(), 2);
    EXPECT_EQ(engineChanged.count(), 2);
    willChange.clear();
    // A Whisper engine also assigns the variant and the Whisper state.
    manager.setSelectedSTTEngine(STTEngine::whisperBase);
    // Three assignments make three announcements: engine, variant and Whisper state.
    EXPECT_EQ(willChange.count(), 3);
    willChange.clear();
    manager.setLlmState(ModelLifecycleState::notDownloaded());
    manager.setLlmState(ModelLifecycleState::notDownloaded());
    EXPECT_EQ(willChange.count(), 2);
    // The announced engine comes after the defaults and the state were updated.
    QString storedWhenAnnounced;
    // The connection is direct, as sender and receiver share a thread, so the lambda runs inside
    // the signal and sees the settings as they are at that moment.
    QObject::connect(&manager, &ModelManager::selectedSTTEngineChanged, &manager,
                     [&] { storedWhenAnnounced = Settings::instance().stringValue("whisperModel"); });
    manager.setSelectedSTTEngine(STTEngine::whisperTurbo);
    // A listener may therefore read the new variant from the settings while it handles the engine
    // signal. Emitting before the write would give it kBase here.
    EXPECT_EQ(storedWhenAnnounced, kTurbo);
}

TEST_F(ModelCatalogueTest, LifecycleStatesCompareByCaseFractionAndText)
{
    EXPECT_EQ(ModelLifecycleState::downloading(0.25), ModelLifecycleState::downloading(0.25));
    EXPECT_NE(ModelLifecycleState::downloading(0.25), ModelLifecycleState::downloading(0.5));
    EXPECT_EQ(ModelLifecycleState::error("a"), ModelLifecycleState::error("a"));
    EXPECT_NE(ModelLifecycleState::error("a"), ModelLifecycleState::error("b"));
    // Neither state carries a fraction or a text, so the case alone has to tell them apart.
    EXPECT_NE(ModelLifecycleState::downloaded(), ModelLifecycleState::ready());
    EXPECT_EQ(kestrin::DownloadState::error("a"), kestrin::DownloadState::error("a"));
    EXPECT_NE(kestrin::DownloadState::error("a"), kestrin::DownloadState::completed());
}

} // namespace
