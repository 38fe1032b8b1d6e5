#pragma once

#include "app/model/AppViewModelServices.h"
#include "app/model/HLVItemDisplay.h"
#include "core/modelmanager/ModelManager.h"
#include "core/models/HLVItem.h"
#include "core/models/LLMOutput.h"
#include "core/models/PipelineState.h"
#include "core/postprocessor/ProcessedResult.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AudioRecorder;
class IntentExtractor;

namespace kestrin {

class AppDatabase;
class CalendarSyncManager;
struct CalendarEntryChange;
class ItemRepository;
class NotificationScheduler;
class PermissionStore;
struct PendingRemoval;

using HLVItemDisplayList = QList<HLVItemDisplay>;
using OptionalLLMOutput = std::optional<LLMOutput>;
using OptionalProcessedResult = std::optional<ProcessedResult>;
using OptionalDateTime = std::optional<QDateTime>;
using OptionalText = std::optional<QString>;

// The one application model: owns the pipeline's services and the item
// database, drives a spoken or typed command from the microphone to stored,
// synced and notified items, publishes the item lists and carries out every
// item action. Main thread only; the views observe its properties.
class AppViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(PipelineState pipelineState READ pipelineState WRITE setPipelineState NOTIFY pipelineStateChanged)
    Q_PROPERTY(kestrin::HLVItemDisplayList todayItems READ todayItems NOTIFY todayItemsChanged)
    Q_PROPERTY(kestrin::HLVItemDisplayList upcomingEvents READ upcomingEvents NOTIFY upcomingEventsChanged)
    Q_PROPERTY(kestrin::HLVItemDisplayList upcomingTodos READ upcomingTodos NOTIFY upcomingTodosChanged)
    Q_PROPERTY(kestrin::HLVItemDisplayList upcomingReminders READ upcomingReminders NOTIFY upcomingRemindersChanged)
    Q_PROPERTY(kestrin::HLVItemDisplayList doneThisWeek READ doneThisWeek NOTIFY doneThisWeekChanged)
    Q_PROPERTY(kestrin::HLVItemDisplayList nextItems READ nextItems NOTIFY objectWillChange)
    Q_PROPERTY(bool showOverlay READ showOverlay NOTIFY objectWillChange)
    Q_PROPERTY(QString lastTranscription READ lastTranscription WRITE setLastTranscription NOTIFY lastTranscriptionChanged)
    Q_PROPERTY(float transcriptionConfidence READ transcriptionConfidence WRITE setTranscriptionConfidence NOTIFY transcriptionConfidenceChanged)
    Q_PROPERTY(kestrin::OptionalLLMOutput lastIntent READ lastIntent WRITE setLastIntent NOTIFY lastIntentChanged)
    Q_PROPERTY(kestrin::OptionalProcessedResult lastProcessedResult READ lastProcessedResult WRITE setLastProcessedResult NOTIFY lastProcessedResultChanged)
    Q_PROPERTY(QStringList lastSavedItemIds READ lastSavedItemIds WRITE setLastSavedItemIds NOTIFY lastSavedItemIdsChanged)
    Q_PROPERTY(kestrin::OptionalDateTime lastInputTime READ lastInputTime WRITE setLastInputTime NOTIFY lastInputTimeChanged)
    Q_PROPERTY(kestrin::OptionalText lastExtractionError READ lastExtractionError WRITE setLastExtractionError NOTIFY lastExtractionErrorChanged)
    Q_PROPERTY(bool isSTTReady READ isSTTReady NOTIFY objectWillChange)
    Q_PROPERTY(bool isLLMReady READ isLLMReady NOTIFY objectWillChange)
    Q_PROPERTY(bool isLLMLoading READ isLLMLoading NOTIFY objectWillChange)
    Q_PROPERTY(bool modelsReady READ modelsReady NOTIFY objectWillChange)
    Q_PROPERTY(QString menuBarIcon READ menuBarIcon NOTIFY pipelineStateChanged)
    Q_PROPERTY(bool notificationAuthorized READ notificationAuthorized WRITE setNotificationAuthorized NOTIFY notificationAuthorizedChanged)
    Q_PROPERTY(kestrin::OptionalText syncWarning READ syncWarning WRITE setSyncWarning NOTIFY syncWarningChanged)

public:
    // The application's model, over its real services.
    explicit AppViewModel(QObject* parent = nullptr);
    explicit AppViewModel(AppViewModelServices services, QObject* parent = nullptr);
    ~AppViewModel() override;

    // --- Published state ---------------------------------------------------
    PipelineState pipelineState() const { return m_pipelineState; }
    void setPipelineState(const PipelineState& state);
    HLVItemDisplayList todayItems() const { return m_todayItems; }
    HLVItemDisplayList upcomingEvents() const { return m_upcomingEvents; }
    HLVItemDisplayList upcomingTodos() const { return m_upcomingTodos; }
    HLVItemDisplayList upcomingReminders() const { return m_upcomingReminders; }
    HLVItemDisplayList doneThisWeek() const { return m_doneThisWeek; }
    QString lastTranscription() const { return m_lastTranscription; }
    void setLastTranscription(const QString& text);
    float transcriptionConfidence() const { return m_transcriptionConfidence; }
    void setTranscriptionConfidence(float confidence);
    OptionalLLMOutput lastIntent() const { return m_lastIntent; }
    void setLastIntent(const OptionalLLMOutput& intent);
    OptionalProcessedResult lastProcessedResult() const { return m_lastProcessedResult; }
    void setLastProcessedResult(const OptionalProcessedResult& result);
    QStringList lastSavedItemIds() const { return m_lastSavedItemIds; }
    // Ids given alone belong to the entries of the current result in order.
    void setLastSavedItemIds(const QStringList& ids);
    // For each id of lastSavedItemIds, the position of the entry of the
    // current result (its `items`, or the result itself as entry 0) that the
    // item was made from. An entry that stored nothing (a cancel, an entry
    // without a title, a failed insert) has no id, so ids and entries cannot
    // be paired by position.
    QList<int> lastSavedItemEntries() const { return m_lastSavedItemEntries; }
    void setLastSavedItems(const QStringList& ids, const QList<int>& entries);
    // The id of the item stored from that entry of the current result.
    std::optional<QString> savedItemIdForEntry(int entry) const;
    OptionalDateTime lastInputTime() const { return m_lastInputTime; }
    void setLastInputTime(const OptionalDateTime& moment);
    OptionalText lastExtractionError() const { return m_lastExtractionError; }
    void setLastExtractionError(const OptionalText& text);
    bool notificationAuthorized() const { return m_notificationAuthorized; }
    void setNotificationAuthorized(bool authorized);
    OptionalText syncWarning() const { return m_syncWarning; }
    void setSyncWarning(const OptionalText& warning);

    // --- Services read from outside ----------------------------------------
    ModelManager& modelManager() const { return *m_modelManager; }
    NotificationScheduler& notificationScheduler() const { return *m_notificationScheduler; }
    // Asking for calendar access and reading it go through the same manager
    // that syncs, so a grant is seen by the next sync at once.
    CalendarSyncManager& calendarSync() const { return *m_calendarSync; }
    PermissionStore& permissions() const { return *m_permissions; }

    // --- Derived -----------------------------------------------------------
    HLVItemDisplayList nextItems() const;
    bool showOverlay() const;
    bool isSTTReady() const;
    bool isLLMReady() const;
    bool isLLMLoading() const;
    bool modelsReady() const;
    QString menuBarIcon() const;

    // --- Commands ----------------------------------------------------------
    void startRecording();
    void stopAndTranscribe();
    QCoro::Task<> processTextInput(QString text);

    // --- Starting at login ---------------------------------------------------
    // The autostart entry's presence is the setting; the stored flag only
    // follows it, so an entry removed by hand turns the switch off.
    static inline const QString launchAtLoginKey = QStringLiteral("launchAtLogin");
    // Whether the entry is there, with the stored flag brought in step.
    bool readLaunchAtLogin();
    // Writes or removes the entry and returns what the call left: a failed
    // write is logged and leaves any earlier entry as it was.
    bool setLaunchAtLogin(bool enabled);

    // --- Item and overlay actions ------------------------------------------
    void completeItem(const QString& id);
    void updateItem(const QString& id, const QString& title, const std::optional<QString>& date,
                    const std::optional<QString>& time, const std::optional<QString>& endTime,
                    const std::optional<QString>& recurrence);
    void deleteItem(const QString& id);
    void discardLastItems();
    // The command being recorded or processed now stores nothing: a
    // recording ends unheard, a running command ends in `idle` before it
    // saves (the walkthrough's trial commands must never reach the store or
    // the user's calendar).
    void discardCommandInProgress();
    void addItemManually(const QString& type, const QString& title, const std::optional<QString>& date,
                         const std::optional<QString>& time, const std::optional<QString>& endTime,
                         const std::optional<QString>& recurrence);
    void toggleOverlay();
    void resetOverlayPosition();
    // The panel is made after the model (it shows the model): the shell hands
    // it over here. Not owned; none means a panel that is never shown.
    void setOverlay(OverlayWindowControl* overlay);

    // --- Sync --------------------------------------------------------------
    void auditPermissions();
    void bulkSyncUnsyncedItems();
    // Once per start, beside the permission audit: finishes what a crash cut
    // short. Removes the calendar folders' temporary files older than this
    // model, repairs the calendars against the items (CalendarRepairPlan),
    // brings the notification queue in line with the active reminders, and
    // then writes what is not yet synced (bulk sync). The calendar work runs
    // off the main thread.
    void reconcileStores();
    bool isReconciling() const { return m_reconcileRunning; }

    // --- Models, lists, clean-up (start-up sequence and events) --------------
    void setupPipeline();
    void loadModelsIfNeeded();
    void loadLLMModel();
    void loadItems();
    void cleanupExpiredItems();

    // The duration between two "HH:mm" times; an end at or before the start
    // lies on the next day. With the day ("yyyy-MM-dd") the times are read
    // on it (Clock::wallTime), so a day the clocks change on counts the hours
    // that pass.
    static std::optional<QString> computeDuration(const QString& start, const QString& end,
                                                  const std::optional<QString>& date = std::nullopt);

    // State that tests and diagnostics look at.
    bool hasRepository() const { return m_repository != nullptr; }
    bool isLLMIdleTimerArmed() const { return m_llmIdleTimer.isActive(); }
    int llmIdleTimerInterval() const { return m_llmIdleTimer.interval(); }
    bool isBulkSyncRunning() const { return m_bulkSyncRunning; }

signals:
    // A change of state that has no property of its own (the model manager's
    // state, the overlay's visibility, the derived values).
    void objectWillChange();
    void pipelineStateChanged();
    // A typed command ended without adding anything (no language model, a
    // failed extraction, nothing stored): its text, for the field it came from.
    void typedCommandNotAdded(const QString& text);
    void todayItemsChanged();
    void upcomingEventsChanged();
    void upcomingTodosChanged();
    void upcomingRemindersChanged();
    void doneThisWeekChanged();
    void lastTranscriptionChanged();
    void transcriptionConfidenceChanged();
    void lastIntentChanged();
    void lastProcessedResultChanged();
    void lastSavedItemIdsChanged();
    void lastInputTimeChanged();
    void lastExtractionErrorChanged();
    void notificationAuthorizedChanged();
    void syncWarningChanged();

private:
    struct ItemOutcome {
        QString message;
        bool succeeded = false;
    };
    // One command's text on its way through the stages after the transcript.
    struct CommandText {
        QString text;
        std::optional<double> itemConfidence;
        bool spoken = false;
    };

    void subscribe();
    // The store, opened now when the start or an earlier try could not: once
    // the disk has room again the next action works without a restart.
    bool openStore();
    QString databaseFolder() const;
    // What a command hears while the store cannot be opened.
    QString storeUnavailableText() const;
    // "<action> failed", with the reason when the disk is full.
    QString storeFailureText(const QString& action, const std::exception& error) const;
    // Shows a failed action on an item in the status line, unless a command
    // holds it.
    void showStoreFailure(const QString& text);
    // Ends a discarded command: removes what it stored and returns to idle.
    bool endIfDiscarded(quint64 serial, const QStringList& savedIds = {});

    // Models
    bool ensureLLMLoading();
    QCoro::Task<bool> awaitLLMReady();
    void unloadLLMIfLoaded();
    void resetLLMIdleTimer();
    void unloadWhisperModel();
    QCoro::Task<> runWhisperLoads();
    QCoro::Task<> runLLMLoad();

    // Pipeline
    QCoro::Task<> transcribeAndRun(QUrl audioFile);
    QCoro::Task<> runCommand(CommandText command);
    void writeCurrentCommand(const QString& text, float confidence);
    void resetStateAfterDelay();
    STTBackend& activeSTT() const;

    // Saving, syncing, cancelling
    QCoro::Task<ItemOutcome> saveAndSync(HLVItem item);
    // `entryWritten` runs right after the calendar entry's identifier is
    // stored, before anything else is awaited, and is awaited while the write
    // still counts as under way.
    QCoro::Task<bool> syncToExternalServices(HLVItem item, std::function<QCoro::Task<>()> entryWritten = {});
    QCoro::Task<ItemOutcome> handleCancelIntent(HLVItem item);
    QCoro::Task<> resyncEditedItem(QString id);
    // After an edit's new entries are linked: removes the ones they replace.
    QCoro::Task<> replaceOldEntries(QString id, HLVItem previous);
    // An item's calendar write waiting on the desktop's calendar service: it
    // counts as under way until its identifier is stored (and the entries it
    // replaces are gone, and a reminder's notification request is queued) or
    // it failed, i.e. until the returned handle goes. A removal or completion
    // there counts the same until it is over.
    std::shared_ptr<void> beginCalendarWrite(const QString& id);
    // Waits until no calendar write of the item is under way; false when the
    // model went meanwhile.
    QCoro::Task<bool> calendarWritesSettled(QString id);
    // Deletes the item once no calendar write of it is under way. A delete
    // `byUser` takes it off the lists at once and reports what the calendar
    // refused; the expiry clean-up's goes quietly.
    QCoro::Task<> runDelete(QString id, bool byUser);
    QCoro::Task<> runComplete(QString id);
    // What became of an item's calendar entry changes: each failure's text,
    // and what the work run after them threw.
    struct EntryChangesDone {
        QStringList failures;
        std::exception_ptr thenError;
    };
    // Runs the changes in order and then `then`, on a worker, marking `step`
    // (from there) after each one done; with no changes `then` runs at once.
    // Static: what it runs needs nothing of the model, which may go
    // meanwhile.
    static QCoro::Task<EntryChangesDone> changeCalendarEntries(std::vector<CalendarEntryChange> changes,
                                                               const char* step, std::function<void()> then = {});
    void reportCalendarFailures(const QStringList& failures);
    // The removals of written-down entries, each adding its identifier to
    // `removed` once its entry is gone.
    std::vector<CalendarEntryChange> pendingRemovalChanges(const std::vector<PendingRemoval>& removals,
                                                           std::shared_ptr<QStringList> removed) const;
    // Keeps the item off the published lists until the handle goes.
    std::shared_ptr<void> leaveLists(const QString& id);
    QCoro::Task<> runAddedItem(HLVItem item);
    static bool isSyncOn();
    static bool hasCompletedOnboarding();

    // Lists
    // The active recurring items as stored once the advance is over, and how
    // many of them it moved; nothing when it could not run to its end.
    struct AdvancedRecurring {
        std::vector<HLVItem> items;
        long moved = 0;
    };
    std::optional<AdvancedRecurring> advanceRecurringDates();
    bool matchesRecurrencePattern(const HLVItem& item, const QString& today) const;
    void retire(HLVItemDisplayList&& replaced);
    // Gives each reminder of the list that has no notification the reason
    // it will not ring.
    void noteSilentReminders(HLVItemDisplayList& list);
    static QString todayString();
    static QString dateString(const QDateTime& moment);

    // Sync and notification actions
    // Which stores sync cannot reach, as the user is told; none when both can.
    OptionalText accessWarning() const;
    QCoro::Task<> refreshNotificationStatus();
    QCoro::Task<> scheduleMissingNotifications();
    QCoro::Task<> runBulkSync();
    QCoro::Task<> runReconciliation();
    void handleNotificationAction(const QVariantMap& userInfo);
    QCoro::Task<> runSnooze(QString id, QString title);

    AppViewModelServices::Timing m_timing;

    PipelineState m_pipelineState = PipelineState::idle();
    quint64 m_stateSerial = 0;
    // Commands are numbered as they start; every command up to
    // m_discardedCommand ends without storing anything.
    quint64 m_commandSerial = 0;
    quint64 m_discardedCommand = 0;
    HLVItemDisplayList m_todayItems;
    HLVItemDisplayList m_upcomingEvents;
    HLVItemDisplayList m_upcomingTodos;
    HLVItemDisplayList m_upcomingReminders;
    HLVItemDisplayList m_doneThisWeek;
    QString m_lastTranscription;
    float m_transcriptionConfidence = 0.0f;
    OptionalLLMOutput m_lastIntent;
    OptionalProcessedResult m_lastProcessedResult;
    QStringList m_lastSavedItemIds;
    QList<int> m_lastSavedItemEntries;
    // Calendar writes under way, by item id: a serial telling writes apart
    // and the coroutines to resume once the write is over.
    struct CalendarWrite {
        quint64 serial = 0;
        std::shared_ptr<std::vector<std::coroutine_handle<>>> waiting;
    };
    QHash<QString, CalendarWrite> m_calendarWrites;
    quint64 m_calendarWriteSerial = 0;
    // Items on their way off the lists (deleted, or completed, once their
    // calendar work is over), each with how many actions hold it there.
    QHash<QString, int> m_leaving;
    OptionalDateTime m_lastInputTime;
    OptionalText m_lastExtractionError;

    std::unique_ptr<ModelManager> m_modelManager;
    std::function<std::shared_ptr<AppDatabase>()> m_openDatabase;
    QString m_databaseFolder;
    std::shared_ptr<AppDatabase> m_database;
    std::unique_ptr<ItemRepository> m_repository;
    // Why the store could not be opened, when the disk is full; the last
    // failure to open it as logged.
    OptionalText m_storeUnavailableReason;
    QString m_storeOpenFailure;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<WhisperSpeechBackend> m_whisperRecognizer;
    std::unique_ptr<SystemSpeechBackend> m_appleSpeechRecognizer;
    std::unique_ptr<IntentExtractor> m_intentExtractor;
    std::unique_ptr<CalendarSyncManager> m_calendarSync;
    std::unique_ptr<NotificationScheduler> m_notificationScheduler;
    PermissionStore* m_permissions = nullptr;
    bool m_notificationAuthorized = false;
    OptionalText m_syncWarning;

    QPointer<QObject> m_systemEvents;
    OverlayWindowControl* m_overlay = nullptr;

    QTimer m_llmIdleTimer;
    static constexpr int cleanupTTLDays = 30;
    bool m_isAdvancingRecurring = false;
    // Threads of the list rebuild's own, so that its reads never queue behind
    // long work on the shared pool.
    QThreadPool m_listReaders;
    // One model load at a time per backend.
    bool m_whisperLoadRunning = false;
    bool m_whisperUnloadPending = false;
    std::optional<std::pair<QString, QString>> m_pendingWhisperLoad;
    bool m_llmLoadRunning = false;
    bool m_bulkSyncRunning = false;
    bool m_bulkSyncPending = false;
    bool m_notificationPassRunning = false;
    // When the model was made: temporary files older than it are no write
    // of this run's.
    QDateTime m_startedAt = QDateTime::currentDateTimeUtc();
    bool m_reconcileRunning = false;
    bool m_reconciled = false;
    bool m_notificationPassPending = false;
};

} // namespace kestrin

Q_DECLARE_METATYPE(PipelineState)
Q_DECLARE_METATYPE(kestrin::HLVItemDisplayList)
