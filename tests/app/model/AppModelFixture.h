#pragma once

#include "app/model/AppViewModel.h"
#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/Settings.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/storage/ItemRepository.h"
#include "platform/llm/testing/ScriptedLLMRuntime.h"
#include "platform/notify/DesktopNotificationCenter.h"
#include "platform/notify/TestNotificationServer.h"
#include "platform/permissions/PermissionStore.h"
#include "platform/system/SystemEvents.h"
#include "support/TestEnvironment.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace kestrin::test {

// The overlay panel as a recording: what the model asked of it.
class RecordingOverlay : public OverlayWindowControl {
public:
    bool visible = false;
    QStringList calls;
    bool isVisible() const override { return visible; }
    void show() override { calls << QStringLiteral("show"); visible = true; }
    void hide() override { calls << QStringLiteral("hide"); visible = false; }
    void toggle() override { calls << QStringLiteral("toggle"); visible = !visible; }
    void resetPosition() override { calls << QStringLiteral("resetPosition"); }
};

// What a scripted speech backend answers and what was asked of it. It
// stands in for both engines.
struct ScriptedSpeech {
    bool ready = true;
    std::deque<std::variant<STTResult, QString>> results; // QString: a failure's text
    QStringList transcribedPaths;
    QStringList transcribedFilesExisted;
    QStringList loads;
    int activeLoads = 0;
    int mostActiveLoads = 0;
    int unloadsDuringLoad = 0;
    int unloads = 0;
    int authorizationRequests = 0;
    std::optional<QString> loadFailure;
};

std::unique_ptr<WhisperSpeechBackend> makeScriptedWhisper(std::shared_ptr<ScriptedSpeech> script);
std::unique_ptr<SystemSpeechBackend> makeScriptedSystemSpeech(std::shared_ptr<ScriptedSpeech> script);

// Lines written to the pipeline log while the object lives.
class PipelineLog {
public:
    PipelineLog();
    ~PipelineLog();
    QStringList lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }
};

// The model over real parts: a SQLite file, the calendar folders, the
// notification center on a private bus with a test server, the extractor
// with a scripted language model. Speech and the microphone are scripted.
class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    AppViewModel& makeModel();
    AppViewModelServices services();

    void setLLMOnDisk(bool onDisk);
    void setWhisperOnDisk(const QString& variant, bool onDisk);
    void grantCalendar(bool events, bool reminders);
    // A reply of the scripted model, JSON as the model writes it.
    void reply(const QString& json) { runtime->queueReply(json); }
    // Loads the language model and waits until it is ready.
    void loadLLM();

    // Runs a typed command to its end.
    void type(const QString& text);
    // A spoken command: press, audio, release, and the transcript.
    void speak(const QString& transcript, float confidence = 0.9f);
    bool waitForState(PipelineState::Case kind, int timeoutMs = 5000);

    HLVItem store(HLVItem item);
    std::vector<HLVItem> allItems() const { return repository().fetchAll(); }
    ItemRepository repository() const { return ItemRepository(database); }
    QStringList ids(const HLVItemDisplayList& list) const;
    QStringList titles(const HLVItemDisplayList& list) const;
    QStringList eventFiles() const;
    QStringList reminderFiles() const;
    QList<NotificationRequest> pendingNotifications() const { return center->pendingNotificationRequests(); }

    ScopedTempDir dir;
    std::unique_ptr<FixedClock> clock;
    QString calendarRoot;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<llm::ScriptedLLMRuntime> runtime;
    std::shared_ptr<ScriptedSpeech> whisperSpeech;
    std::shared_ptr<ScriptedSpeech> systemSpeech;
    std::unique_ptr<PermissionStore> permissions;
    std::shared_ptr<PresetConsentPrompt> prompt;
    TestNotificationServer server;
    std::unique_ptr<DesktopNotificationCenter> center;
    std::unique_ptr<SystemEvents> systemEvents;
    RecordingOverlay overlay;
    AppViewModelServices::Timing timing;
    bool databaseFails = false;
    // Bytes of PCM the fake microphone delivers per recording.
    int recordedBytes = 16000;
    std::unique_ptr<AppViewModel> model;
};

} // namespace kestrin::test
