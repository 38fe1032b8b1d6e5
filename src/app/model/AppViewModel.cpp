/*
 * Builds the application model from its services, opens the item store, wires outside events to
 * actions and keeps the values the views observe. Construction runs in a fixed order: services,
 * idle timer, a first attempt to open the store, then the subscriptions. Downloads and
 * notification actions travel through the shared event hub and come back on a later turn of the
 * event loop. The setters share one pattern: compare, store, then emit, so a listener reads the
 * new value and an unchanged one causes no signal. Text for store failures is put together here
 * too, with a reason added when the disk is full.
 */
#include "app/model/AppViewModel.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/EventHub.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "foundation/Settings.h"
#include "core/intent/IntentExtractor.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/recording/AudioRecorder.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/ItemRepository.h"
#include "core/storage/StorageFailure.h"
#include "platform/permissions/PermissionStore.h"
#include "platform/system/SystemEvents.h"

#include <QCoroTimer>
#include <QFileInfo>

namespace kestrin {

AppViewModel::AppViewModel(QObject* parent)
    : AppViewModel(AppViewModelServices::defaults(), parent)
{
}

AppViewModel::AppViewModel(AppViewModelServices services, QObject* parent)
    : QObject(parent)
    , m_timing(services.timing)
{
    // The services, in the order in which they depend on each other.
    m_modelManager = services.makeModelManager();
    m_audioRecorder = services.makeAudioRecorder();
    m_whisperRecognizer = services.makeWhisperRecognizer();
    m_appleSpeechRecognizer = services.makeAppleSpeechRecognizer();
    m_intentExtractor = services.makeIntentExtractor();
    m_calendarSync = services.makeCalendarSync();
    m_notificationScheduler = services.makeNotificationScheduler();
    // A permission store passed in wins; otherwise the shared instance is used. Either way the
    // model keeps a plain pointer and does not own it.
    m_permissions = services.permissions ? services.permissions : &PermissionStore::instance();
    // Held in a QPointer, which turns null by itself when the event source is destroyed. The
    // overlay below is a plain pointer without that protection, so it must be replaced through
    // setOverlay before the panel goes.
    m_systemEvents = services.systemEvents;
    m_overlay = services.overlay;

    m_listReaders.setMaxThreadCount(3);

    // Single shot: once the timer has fired, it stays quiet until something starts it again.
    // Nothing is started here, only configured.
    m_llmIdleTimer.setSingleShot(true);
    m_llmIdleTimer.setInterval(int(m_timing.llmIdleTimeout.count()));
    connect(&m_llmIdleTimer, &QTimer::timeout, this, [this] { unloadLLMIfLoaded(); });

    // The opener is kept, not just called, because openStore may need it again after a failed
    // start. It and the folder must be set before openStore runs: without the opener no attempt is
    // made, and the failure path reads the folder.
    m_openDatabase = std::move(services.openDatabase);
    m_databaseFolder = services.databaseFolder;
    // The result is ignored on purpose of order only: a failed opening leaves the model without a
    // repository but still fully subscribed, and a later openStore call can try again.
    openStore();
    subscribe();
}

// Returns true when a repository is there, whether it was opened now or earlier, so callers can
// use it as a cheap check before each access. Every failure inside leaves both the database and
// the repository empty, which is what makes the next call a real retry.
bool AppViewModel::openStore()
{
    if (m_repository)
        return true;
    if (!m_openDatabase)
        return false;
    try {
        m_database = m_openDatabase();
        m_repository = std::make_unique<ItemRepository>(m_database);
        m_storeUnavailableReason.reset();
        m_storeOpenFailure.clear();
        // Loading and clean-up run inside the try block, after the repository is set. A standard
        // exception that escapes either of them therefore counts as a failed opening and drops the
        // store again.
        loadItems();
        cleanupExpiredItems();
        return true;
    } catch (const std::exception& error) {
        m_database.reset();
        m_repository.reset();
        // A retry that fails the same way is no news for the log.
        const QString failure = describeError(error);
        if (failure != m_storeOpenFailure)
            printLine(QStringLiteral("Failed to initialize database: ") + failure);
        m_storeOpenFailure = failure;
        // The database was reset above, so databaseFolder cannot ask it for a path and answers
        // with the configured folder.
        m_storeUnavailableReason = diskFullReason(error, databaseFolder());
        return false;
    }
}

QString AppViewModel::databaseFolder() const
{
    if (m_database) {
        // The folder of the file actually open is preferred; a pool on /a/b/items.db gives /a/b. A
        // writer that is not a DatabasePool falls through to the configured folder.
        if (const auto* pool = dynamic_cast<const sqlite::DatabasePool*>(m_database->dbWriter().get()))
            return QFileInfo(pool->path()).absolutePath();
    }
    return m_databaseFolder;
}

QString AppViewModel::storeUnavailableText() const
{
    const QString text = QStringLiteral("Database unavailable");
    return m_storeUnavailableReason ? text + QStringLiteral(". ") + *m_storeUnavailableReason : text;
}

QString AppViewModel::storeFailureText(const QString& action, const std::exception& error) const
{
    // With the action "Delete" this gives "Delete failed", or "Delete failed. " followed by the
    // reason when diskFullReason supplies one.
    const QString text = action + QStringLiteral(" failed");
    if (const auto reason = diskFullReason(error, databaseFolder()))
        return text + QStringLiteral(". ") + *reason;
    return text;
}

void AppViewModel::showStoreFailure(const QString& text)
{
    const auto kind = m_pipelineState.kind();
    // The text may replace idle, done or error. In any other state, model loading included, the
    // status line belongs to work in progress and the failure is not shown there.
    if (kind != PipelineState::Case::idle && !m_pipelineState.isDone() && !m_pipelineState.isError())
        return;
    setPipelineState(PipelineState::error(text));
    resetStateAfterDelay();
}

// Defined here rather than in the header because the unique_ptr members hold types the header only
// forward-declares; deleting them needs the complete types included above.
AppViewModel::~AppViewModel() = default;

// Meant to run once, from the constructor: these connections are not marked unique, so a second
// call would make each handler run twice.
void AppViewModel::subscribe()
{
    // The manager's own announcements are re-sent at once, as the model's.
    connect(m_modelManager.get(), &ModelManager::objectWillChange, this, &AppViewModel::objectWillChange);

    // The manager announces finished downloads itself; the application hears
    // of them through the hub, like every in-process notice.
    connect(m_modelManager.get(), &ModelManager::whisperModelDownloaded, &EventHub::instance(),
            &EventHub::postWhisperModelDownloaded);
    connect(m_modelManager.get(), &ModelManager::llmModelDownloaded, &EventHub::instance(),
            &EventHub::postLLMModelDownloaded);

    // A finished download goes from the manager to the hub and from there back to this model.
    // Passing this as the context object ends the connections with the model, although the hub is
    // shared and outlives it.
    EventHub& hub = EventHub::instance();
    connect(&hub, &EventHub::whisperModelDownloaded, this, [this] { setupPipeline(); }, Qt::QueuedConnection);
    connect(&hub, &EventHub::llmModelDownloaded, this, [this] { loadLLMModel(); }, Qt::QueuedConnection);

    // Only assignments made from now on; each is handled on a later turn, when
    // the manager has stored the engine and chosen its variant.
    connect(m_modelManager.get(), &ModelManager::selectedSTTEngineChanged, this,
            [this](STTEngine engine) {
                // Switching to a non-Whisper engine needs no work here. For a Whisper engine the
                // old model is unloaded first, so that setupPipeline starts from the new choice.
                if (!engine.isWhisper())
                    return;
                unloadWhisperModel();
                setupPipeline();
            },
            Qt::QueuedConnection);

    // Until onboarding is completed, a start asks for neither speech nor notification access.
    // Speech authorization is requested only when the selected engine is not Whisper.
    if (hasCompletedOnboarding()) {
        if (!m_modelManager->selectedSTTEngine().isWhisper()) {
            // The model is passed as a parameter, not captured: a coroutine keeps its parameters
            // in its own frame, while captures would vanish with the temporary lambda at the first
            // suspension.
            [](QPointer<AppViewModel> self) -> QCoro::Task<> {
                // A zero sleep still suspends, so the request starts from the event loop after the
                // constructor has returned. The model may be gone by then, hence the check that
                // follows.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!self)
                    co_return;
                co_await self->m_appleSpeechRecognizer->requestAuthorization();
            }(this);
        }
        [](QPointer<AppViewModel> self) -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self)
                co_return;
            const bool granted = co_await self->m_notificationScheduler->requestAccess();
            // Checked a second time because the wait for the user's answer can outlast the model.
            if (self)
                self->setNotificationAuthorized(granted);
        }(this);
    }

    // The notification center hands a chosen action to the scheduler; the
    // application hears of it through the hub, like every in-process notice.
    connect(m_notificationScheduler.get(), &NotificationScheduler::notificationActionReceived, &hub,
            &EventHub::postNotificationActionReceived);
    connect(&hub, &EventHub::notificationActionReceived, this,
            [this](const QVariantMap& userInfo) { handleNotificationAction(userInfo); }, Qt::QueuedConnection);
    // Reminders saved while no notification server existed get their
    // notifications once one appears.
    connect(m_notificationScheduler.get(), &NotificationScheduler::notificationServerAppeared, this,
            [this] { scheduleMissingNotifications(); }, Qt::QueuedConnection);

    // The cast gives null both for a missing source and for an object of another type; the model
    // then simply does not react to sleep, wake or a change of day.
    if (auto* events = qobject_cast<SystemEvents*>(m_systemEvents.data())) {
        connect(events, &SystemEvents::willSleep, this, [this] { unloadLLMIfLoaded(); }, Qt::QueuedConnection);
        connect(events, &SystemEvents::dayChanged, this,
                [this] {
                    printLine(QStringLiteral("AppViewModel: day changed \u2014 reloading items"));
                    loadItems();
                    cleanupExpiredItems();
                },
                Qt::QueuedConnection);
        connect(events, &SystemEvents::didWake, this,
                [this] {
                    printLine(QStringLiteral("AppViewModel: wake from sleep \u2014 reloading items"));
                    loadItems();
                    cleanupExpiredItems();
                },
                Qt::QueuedConnection);
    }
}

// --- Published state ---------------------------------------------------------

void AppViewModel::setPipelineState(const PipelineState& state)
{
    // Counts assignments, not changes. Setting idle while already idle emits nothing but still
    // moves the serial, so code that remembered an earlier serial can tell that the state was set
    // again.
    ++m_stateSerial;
    if (m_pipelineState == state)
        return;
    m_pipelineState = state;
    emit pipelineStateChanged();
}

void AppViewModel::setLastTranscription(const QString& text)
{
    if (m_lastTranscription == text)
        return;
    m_lastTranscription = text;
    emit lastTranscriptionChanged();
}

void AppViewModel::setTranscriptionConfidence(float confidence)
{
    if (m_transcriptionConfidence == confidence)
        return;
    m_transcriptionConfidence = confidence;
    emit transcriptionConfidenceChanged();
}

void AppViewModel::setLastIntent(const OptionalLLMOutput& intent)
{
    if (m_lastIntent == intent)
        return;
    m_lastIntent = intent;
    emit lastIntentChanged();
}

namespace {
bool sameResult(const OptionalProcessedResult& a, const OptionalProcessedResult& b);

bool sameFields(const ProcessedResult& a, const ProcessedResult& b)
{
    // The last term makes both sides agree on having nested items. That is what allows b.items to
    // be dereferenced below after testing only a.items.
    if (!(a.type == b.type && a.title == b.title && a.date == b.date && a.time == b.time && a.endTime == b.endTime
          && a.duration == b.duration && a.dateRaw == b.dateRaw && a.timeRaw == b.timeRaw && a.attendee == b.attendee
          && a.target == b.target && a.recurrence == b.recurrence && a.items.has_value() == b.items.has_value()))
        return false;
    if (!a.items)
        return true;
    if (a.items->size() != b.items->size())
        return false;
    // Nested results are compared recursively and by position, so the same entries in another
    // order count as a different result.
    for (size_t i = 0; i < a.items->size(); ++i)
        if (!sameFields((*a.items)[i], (*b.items)[i]))
            return false;
    return true;
}

// Two empty results are equal, one empty and one filled are not, and two filled ones are compared
// field by field.
bool sameResult(const OptionalProcessedResult& a, const OptionalProcessedResult& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameFields(*a, *b);
}
} // namespace

void AppViewModel::setLastProcessedResult(const OptionalProcessedResult& result)
{
    if (sameResult(m_lastProcessedResult, result))
        return;
    m_lastProcessedResult = result;
    emit lastProcessedResultChanged();
}

void AppViewModel::setLastSavedItemIds(const QStringList& ids)
{
    // Three ids get the entries 0, 1, 2. A caller whose result had entries that stored nothing
    // must use setLastSavedItems instead, or later ids would point to the wrong entry.
    QList<int> entries;
    for (int k = 0; k < ids.size(); ++k)
        entries << k;
    setLastSavedItems(ids, entries);
}

void AppViewModel::setLastSavedItems(const QStringList& ids, const QList<int>& entries)
{
    Q_ASSERT(ids.size() == entries.size());
    // Both lists are compared, since the same ids can belong to different entries.
    if (m_lastSavedItemIds == ids && m_lastSavedItemEntries == entries)
        return;
    m_lastSavedItemIds = ids;
    m_lastSavedItemEntries = entries;
    emit lastSavedItemIdsChanged();
}

std::optional<QString> AppViewModel::savedItemIdForEntry(int entry) const
{
    // With ids x, y and entries 0, 2, entry 2 is found at index 1 and gives y, while entry 1 is
    // not found and gives nullopt. The upper bound keeps the lookup in range if the lists ever
    // differ in length, as the assertion is absent from release builds.
    const qsizetype at = m_lastSavedItemEntries.indexOf(entry);
    if (at < 0 || at >= m_lastSavedItemIds.size())
        return std::nullopt;
    return m_lastSavedItemIds[at];
}

void AppViewModel::setLastInputTime(const OptionalDateTime& moment)
{
    if (m_lastInputTime == moment)
        return;
    m_lastInputTime = moment;
    emit lastInputTimeChanged();
}

void AppViewModel::setLastExtractionError(const OptionalText& text)
{
    if (m_lastExtractionError == text)
        return;
    m_lastExtractionError = text;
    emit lastExtractionErrorChanged();
}

void AppViewModel::setNotificationAuthorized(bool authorized)
{
    if (m_notificationAuthorized == authorized)
        return;
    m_notificationAuthorized = authorized;
    emit notificationAuthorizedChanged();
    // The reasons the silent reminders give may have changed with it.
    HLVItemDisplayList today = m_todayItems;
    noteSilentReminders(today);
    if (today != m_todayItems) {
        // The new list is in place before the signal goes out, and the replaced one is handed to
        // retire instead of being dropped here.
        retire(std::exchange(m_todayItems, std::move(today)));
        emit todayItemsChanged();
    }
    HLVItemDisplayList upcoming = m_upcomingReminders;
    noteSilentReminders(upcoming);
    if (upcoming != m_upcomingReminders) {
        retire(std::exchange(m_upcomingReminders, std::move(upcoming)));
        emit upcomingRemindersChanged();
    }
}

void AppViewModel::setSyncWarning(const OptionalText& warning)
{
    if (m_syncWarning == warning)
        return;
    m_syncWarning = warning;
    emit syncWarningChanged();
}

// --- Derived -------------------------------------------------------------------

bool AppViewModel::isSTTReady() const
{
    return m_modelManager->sttReady();
}

bool AppViewModel::isLLMReady() const
{
    // Readiness is read from the extractor, while isLLMLoading below asks the model manager. They
    // are separate sources, so one cannot be derived from the other.
    return m_intentExtractor->modelState().kind() == IntentExtractor::ModelState::Case::ready;
}

bool AppViewModel::isLLMLoading() const
{
    return m_modelManager->llmState().stateCase() == ModelLifecycleState::Case::loading;
}

bool AppViewModel::modelsReady() const
{
    // Looks at what is on disk, not at what is loaded. A non-Whisper engine needs no download and
    // counts as present.
    const bool speech = !m_modelManager->selectedSTTEngine().isWhisper() || m_modelManager->whisperState().isOnDisk();
    return speech && m_modelManager->llmState().isOnDisk();
}

QString AppViewModel::menuBarIcon() const
{
    using C = PipelineState::Case;
    // There is no default label, so a compiler can warn when a new state lacks an icon; the return
    // after the switch covers values outside the enumeration.
    switch (m_pipelineState.kind()) {
    case C::idle: return QStringLiteral("note.text");
    case C::modelLoading: return QStringLiteral("arrow.down.circle");
    case C::recording: return QStringLiteral("mic.circle.fill");
    case C::transcribing:
    case C::extracting:
    case C::postProcessing: return QStringLiteral("arrow.clockwise.circle");
    case C::saving: return QStringLiteral("checkmark.circle");
    case C::done: return QStringLiteral("checkmark.circle.fill");
    case C::error: return QStringLiteral("exclamationmark.triangle");
    }
    return QStringLiteral("note.text");
}

// The choice is made anew on each call. A reference kept across a suspension can therefore belong
// to an engine that is no longer selected.
STTBackend& AppViewModel::activeSTT() const
{
    if (m_modelManager->selectedSTTEngine().isWhisper())
        return *m_whisperRecognizer;
    return *m_appleSpeechRecognizer;
}

bool AppViewModel::showOverlay() const
{
    return m_overlay && m_overlay->isVisible();
}

void AppViewModel::setOverlay(OverlayWindowControl* overlay)
{
    m_overlay = overlay;
    emit objectWillChange();
}

void AppViewModel::toggleOverlay()
{
    if (m_overlay)
        m_overlay->toggle();
    // Sent after the toggle because showOverlay has no signal of its own and is read afresh from
    // the panel.
    emit objectWillChange();
}

void AppViewModel::resetOverlayPosition()
{
    if (m_overlay)
        m_overlay->resetPosition();
    emit objectWillChange();
}

// --- Settings --------------------------------------------------------------------

bool AppViewModel::isSyncOn()
{
    // Only a stored false switches sync off; absent or any other value is on.
    const QVariant value = Settings::instance().value(QStringLiteral("syncToCalendar"));
    // The type is tested before the value, so a stored number 0 or text "false" leaves sync on.
    if (value.isValid() && value.typeId() == QMetaType::Bool)
        return value.toBool();
    return true;
}

bool AppViewModel::hasCompletedOnboarding()
{
    return Settings::instance().boolValue(QStringLiteral("hasCompletedOnboarding"), false);
}

} // namespace kestrin
