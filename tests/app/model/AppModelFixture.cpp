/*
 * Builds the surroundings in which the application model runs under test: real storage, calendar
 * and notification parts over a temporary folder, with scripted speech, microphone and language
 * model. SetUp prepares everything except the model, so a test can still change timing, files,
 * permissions or scripts before makeModel wires them together through services. The helpers then
 * drive the model and wait on its state, and scripts shared with the fake backends show what it
 * asked for. The model borrows several fixture members by plain pointer, so TearDown destroys it
 * first.
 */
#include "AppModelFixture.h"

#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "core/intent/IntentExtractor.h"
#include "core/recording/AudioRecorder.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/sqlite/DatabaseWriter.h"
#include "platform/audio/AudioInputEngine.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/notify/TestBus.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace kestrin::test {

namespace {

// Both parameters are taken by value so that the coroutine owns them. It can then finish after the
// backend that started it has been destroyed.
QCoro::Task<STTResult> transcribeScripted(std::shared_ptr<ScriptedSpeech> s, QString audioPath)
{
    s->transcribedPaths << audioPath;
    // Checked before the first suspension, because the recording may be deleted by the time the
    // answer is given.
    s->transcribedFilesExisted << (QFileInfo::exists(audioPath) ? QStringLiteral("yes") : QStringLiteral("no"));
    // A real engine answers from a worker: the caller resumes on a later turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (s->results.empty())
        throw KestrinError(QStringLiteral("nothing scripted"));
    // Copied out before pop_front destroys the element. Answers are used in order, one per call: a
    // queued transcript followed by a queued text gives one success and then one KestrinError.
    auto next = s->results.front();
    s->results.pop_front();
    if (auto* failure = std::get_if<QString>(&next))
        throw KestrinError(*failure);
    co_return std::get<STTResult>(next);
}

class ScriptedWhisper final : public WhisperSpeechBackend {
public:
    explicit ScriptedWhisper(std::shared_ptr<ScriptedSpeech> s) : script(std::move(s)) {}
    bool isReady() const override { return script->ready; }
    QCoro::Task<void> prepare() override { co_return; }
    void teardown() override {}
    QCoro::Task<STTResult> transcribe(QString audioPath) override { return transcribeScripted(script, std::move(audioPath)); }
    QCoro::Task<void> loadModel(QString name, QString) override
    {
        // After the suspension only this local reference is used, never the members, so a load
        // survives the backend being destroyed while it sleeps.
        auto s = script;
        s->loads << name;
        // Keeps the highest number of overlapping loads. Two loads one after the other leave it at
        // 1; a second one started within the first one's 20 ms raises it to 2.
        s->mostActiveLoads = std::max(s->mostActiveLoads, ++s->activeLoads);
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // Lowered before the failure check, so that a failed load does not count as active for
        // ever.
        --s->activeLoads;
        if (s->loadFailure)
            throw KestrinError(*s->loadFailure);
        // Reached only on success; a failed load leaves readiness as it was.
        s->ready = true;
    }
    void unloadModel() override
    {
        // Counts an unload that arrives while a load is still sleeping, which lets a test check
        // that the model keeps the two apart.
        if (script->activeLoads > 0)
            ++script->unloadsDuringLoad;
        ++script->unloads;
        script->ready = false;
    }
    std::shared_ptr<ScriptedSpeech> script;
};

// Has no loading step, so its readiness is whatever the test puts in the script.
class ScriptedSystem final : public SystemSpeechBackend {
public:
    explicit ScriptedSystem(std::shared_ptr<ScriptedSpeech> s) : script(std::move(s)) {}
    bool isReady() const override { return script->ready; }
    QCoro::Task<void> prepare() override { co_return; }
    void teardown() override {}
    QCoro::Task<STTResult> transcribe(QString audioPath) override { return transcribeScripted(script, std::move(audioPath)); }
    QCoro::Task<void> requestAuthorization() override
    {
        ++script->authorizationRequests;
        co_return;
    }
    std::shared_ptr<ScriptedSpeech> script;
};

// A microphone that delivers a fixed stretch of silence when started.
class FakeMicrophone final : public AudioInputEngine {
public:
    explicit FakeMicrophone(int bytes) : m_bytes(bytes) {}
    AudioInputFormat inputFormat() const override { return {16000, 1}; }
    void installTap(Tap tap) override { m_tap = std::move(tap); }
    void removeTap() override { m_tap = {}; }
    void start() override
    {
        // The tap is called once, inside start, so all the audio has been delivered when start
        // returns. With zero bytes it is not called at all, which gives an empty recording.
        if (m_tap && m_bytes > 0) {
            const QByteArray pcm(m_bytes, '\0');
            // The view points into the local array and is valid only during this call.
            m_tap(QByteArrayView(pcm));
        }
    }
    void stop() override {}

private:
    int m_bytes;
    Tap m_tap;
};

QMutex logMutex;
QStringList* logLines = nullptr;
QtMessageHandler previousHandler = nullptr;

// Keeps the text of pipeline messages and passes every message on. The inner block releases the
// mutex first, so the earlier handler never runs while it is held.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex);
        // Wrapping the category in a QByteArray makes the comparison one of text; two plain char
        // pointers would be compared by address.
        if (logLines && context.category && QByteArray(context.category) == "app.kestrin.Kestrin.pipeline")
            logLines->append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

std::shared_ptr<AppDatabase> openFile(const QString& path)
{
    return std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(path));
}

} // namespace

std::unique_ptr<WhisperSpeechBackend> makeScriptedWhisper(std::shared_ptr<ScriptedSpeech> script)
{
    return std::make_unique<ScriptedWhisper>(std::move(script));
}

std::unique_ptr<SystemSpeechBackend> makeScriptedSystemSpeech(std::shared_ptr<ScriptedSpeech> script)
{
    return std::make_unique<ScriptedSystem>(std::move(script));
}

// The list and the earlier handler are globals, so only one PipelineLog may live at a time.
PipelineLog::PipelineLog()
{
    // Held across the installation: a message from another thread waits in captureLog until
    // previousHandler has been set.
    QMutexLocker lock(&logMutex);
    logLines = new QStringList();
    previousHandler = qInstallMessageHandler(captureLog);
}

PipelineLog::~PipelineLog()
{
    // The handler is put back before the list is deleted, so new messages no longer come here. One
    // already inside captureLog finds either the list or null, because both sides take the mutex.
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&logMutex);
    delete logLines;
    logLines = nullptr;
}

QStringList PipelineLog::lines() const
{
    QMutexLocker lock(&logMutex);
    return logLines ? *logLines : QStringList();
}

void AppModelTest::SetUp()
{
    Settings::instance().clear();
    Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    clock = std::make_unique<FixedClock>(QStringLiteral("2025-07-04T08:00:00")); // a Friday, New York
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    calendarRoot = dir.filePath(QStringLiteral("Calendars"));
    runtime = std::make_shared<llm::ScriptedLLMRuntime>();
    whisperSpeech = std::make_shared<ScriptedSpeech>();
    // Whisper starts unloaded and becomes ready through loadModel, while the system backend keeps
    // the default of being ready.
    whisperSpeech->ready = false;
    systemSpeech = std::make_shared<ScriptedSpeech>();
    permissions = std::make_unique<PermissionStore>(Settings::instance());
    prompt = std::make_shared<PresetConsentPrompt>(true);
    permissions->setConsentPrompt(prompt);
    permissions->setState(Permission::microphone, PermissionState::granted);
    permissions->setState(Permission::notifications, PermissionState::granted);
    // Needs calendarRoot and permissions, so it has to come after both are set.
    grantCalendar(true, true);
    if (TestBus::available())
        server.start();
    // Without a test bus the center gets a connection name that was never opened. That connection
    // is simply not connected, and tests that need no notification server can still run.
    center = std::make_unique<DesktopNotificationCenter>(dir.filePath(QStringLiteral("notifications.json")),
                                                         TestBus::available() ? TestBus::client()
                                                                              : QDBusConnection(QStringLiteral("none")));
    systemEvents = std::make_unique<SystemEvents>(QDBusConnection(QStringLiteral("none")));
    // Short times keep the tests fast. services copies them, so a test that wants others must set
    // them before makeModel.
    timing.resetDelay = std::chrono::milliseconds(150);
    timing.llmPollInterval = std::chrono::milliseconds(5);
    setLLMOnDisk(true);
}

void AppModelTest::TearDown()
{
    // First, because the model holds plain pointers to the permissions, the notification center,
    // the system events and the overlay.
    model.reset();
    // Let the coroutines that outlived the model find it gone.
    waitUntil([] { return false; }, 20);
    systemEvents.reset();
    center.reset();
    if (server.isRunning())
        server.stop();
    // The model folders lie under AppPaths and not under the test's own folder, so they are
    // removed by hand. A test that puts another Whisper variant on disk has to remove it itself.
    setLLMOnDisk(false);
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), false);
    setWhisperOnDisk(QStringLiteral("openai_whisper-large-v3_turbo"), false);
    Settings::instance().clear();
}

AppViewModelServices AppModelTest::services()
{
    AppViewModelServices s;
    s.makeModelManager = [] { return std::make_unique<ModelManager>(); };
    s.makeAudioRecorder = [this] {
        // Copied when the recorder is made, so a later change of recordedBytes does not reach that
        // recorder.
        const int bytes = recordedBytes;
        return std::make_unique<AudioRecorder>(*permissions, [bytes] { return std::make_unique<FakeMicrophone>(bytes); });
    };
    s.makeWhisperRecognizer = [this] { return makeScriptedWhisper(whisperSpeech); };
    s.makeAppleSpeechRecognizer = [this] { return makeScriptedSystemSpeech(systemSpeech); };
    s.makeIntentExtractor = [this] { return std::make_unique<IntentExtractor>(runtime); };
    s.makeCalendarSync = [this] {
        // The root is fixed when the manager is made; its stores stay on that folder even if
        // calendarRoot is changed for a later run.
        const QString root = calendarRoot;
        return std::make_unique<CalendarSyncManager>(*permissions, [root] { return std::make_shared<CalendarStore>(root); });
    };
    s.makeNotificationScheduler = [this] { return std::make_unique<NotificationScheduler>(center.get(), permissions.get()); };
    s.openDatabase = [this]() -> std::shared_ptr<AppDatabase> {
        // Read at the moment the model opens its database, so the flag can be set at any time
        // before that. Otherwise the model gets the fixture's own database object, and tests read
        // what it wrote through the same one.
        if (databaseFails)
            throw StorageFolderError(QStringLiteral("Could not create the folder /nowhere"));
        return database;
    };
    s.permissions = permissions.get();
    s.systemEvents = systemEvents.get();
    s.overlay = &overlay;
    s.timing = timing;
    return s;
}

AppViewModel& AppModelTest::makeModel()
{
    // An open database is kept, so items put in with store are there for the model, and a second
    // makeModel acts as a restart on the same data.
    if (!database)
        database = openFile(dir.filePath(QStringLiteral("hlv.sqlite")));
    // On a second call the new model is built while the old one still exists, and the old one is
    // destroyed only by the assignment. Reset model first where the two must not overlap.
    model = std::make_unique<AppViewModel>(services());
    return *model;
}

void AppModelTest::setLLMOnDisk(bool onDisk)
{
    const QString folder = AppPaths::caches() + QStringLiteral("/models/mlx-community/Llama-3.2-3B-Instruct-4bit");
    if (onDisk) {
        QDir().mkpath(folder);
        // An empty JSON object is enough to stand for the model on disk, since replies come from
        // the scripted runtime and no weights are read.
        QFile file(folder + QStringLiteral("/config.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write("{}");
    } else {
        QDir(folder).removeRecursively();
    }
}

void AppModelTest::setWhisperOnDisk(const QString& variant, bool onDisk)
{
    const QString folder = AppPaths::appDataDir() + QStringLiteral("/Models/whisper/models/") + variant;
    if (onDisk) {
        QDir().mkpath(folder);
        for (const char* name : {"config.json", "model.safetensors", "tokenizer.json", "generation_config.json"}) {
            QFile file(folder + u'/' + QLatin1String(name));
            if (file.open(QIODevice::WriteOnly))
                file.write("{}");
        }
    } else {
        QDir(folder).removeRecursively();
    }
}

// Passing false changes only the permission. After SetUp has granted both, grantCalendar(false,
// true) denies events but leaves the event collection that was already created.
void AppModelTest::grantCalendar(bool events, bool reminders)
{
    CalendarStore store(calendarRoot);
    permissions->setState(Permission::calendarEvents, events ? PermissionState::granted : PermissionState::denied);
    permissions->setState(Permission::reminders, reminders ? PermissionState::granted : PermissionState::denied);
    if (events)
        store.createDefaultEventCollection();
    if (reminders)
        store.createDefaultReminderCollection();
}

// Needs a model from makeModel. A failed ASSERT here leaves only this helper, so the calling test
// carries on after it.
void AppModelTest::loadLLM()
{
    model->loadLLMModel();
    ASSERT_TRUE(waitUntil([this] { return model->isLLMReady(); }));
}

void AppModelTest::type(const QString& text)
{
    // Runs the event loop until the task has finished, so timers and replies the command depends
    // on are still handled.
    QCoro::waitFor(model->processTextInput(text));
}

void AppModelTest::speak(const QString& transcript, float confidence)
{
    // Queued before recording starts, since the backend throws when it has nothing scripted. It
    // goes behind any unused answers, and only the system backend sees it; a test on Whisper fills
    // whisperSpeech itself.
    systemSpeech->results.push_back(STTResult{transcript, confidence});
    model->startRecording();
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
    model->stopAndTranscribe();
    ASSERT_TRUE(waitUntil([this] {
        const auto k = model->pipelineState().kind();
        // Idle counts as an end as well, so a run that has already returned to it does not wait
        // for the timeout.
        return k == PipelineState::Case::done || k == PipelineState::Case::error || k == PipelineState::Case::idle;
    }));
    // The task deletes the recording last, on the same turn.
    waitUntil([] { return false; }, 5);
}

bool AppModelTest::waitForState(PipelineState::Case kind, int timeoutMs)
{
    return waitUntil([this, kind] { return model->pipelineState().kind() == kind; }, timeoutMs);
}

// Writes straight to the repository, past the model, so no calendar entry or notification is made
// here. An item titled "Dentist" without original input is stored with "Dentist" as both, and that
// completed item is returned.
HLVItem AppModelTest::store(HLVItem item)
{
    if (item.originalInput.isEmpty())
        item.originalInput = item.title;
    if (!database)
        database = openFile(dir.filePath(QStringLiteral("hlv.sqlite")));
    ItemRepository(database).insert(item);
    return item;
}

QStringList AppModelTest::ids(const HLVItemDisplayList& list) const
{
    QStringList out;
    for (const auto& d : list)
        out << d.id;
    return out;
}

QStringList AppModelTest::titles(const HLVItemDisplayList& list) const
{
    QStringList out;
    for (const auto& d : list)
        out << d.title;
    return out;
}

QStringList AppModelTest::eventFiles() const
{
    // Sorted by name, so tests can compare whole lists. Hidden files are left out, and a folder
    // that does not exist gives an empty list.
    return QDir(calendarRoot + QStringLiteral("/calendar")).entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
}

QStringList AppModelTest::reminderFiles() const
{
    return QDir(calendarRoot + QStringLiteral("/reminders")).entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
}

} // namespace kestrin::test
