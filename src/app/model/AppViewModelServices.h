#pragma once

#include "core/modelmanager/ModelManager.h"
#include "app/model/OverlayWindowControl.h"
#include "app/model/SpeechBackends.h"

#include <chrono>
#include <functional>
#include <memory>

class AudioRecorder;
class IntentExtractor;

namespace kestrin {

class AppDatabase;
class CalendarSyncManager;
class NotificationScheduler;
class PermissionStore;
class SystemEvents;

// How the application model gets its services. Each factory is called once,
// in the order of the fields, when the model is made; the database opener
// right after them. defaults() builds the application's real services; tests
// replace what cannot run here (model weights, a microphone) and point the
// rest at private folders and buses.
struct AppViewModelServices {
    std::function<std::unique_ptr<ModelManager>()> makeModelManager;
    std::function<std::unique_ptr<AudioRecorder>()> makeAudioRecorder;
    std::function<std::unique_ptr<WhisperSpeechBackend>()> makeWhisperRecognizer;
    std::function<std::unique_ptr<SystemSpeechBackend>()> makeAppleSpeechRecognizer;
    std::function<std::unique_ptr<IntentExtractor>()> makeIntentExtractor;
    std::function<std::unique_ptr<CalendarSyncManager>()> makeCalendarSync;
    std::function<std::unique_ptr<NotificationScheduler>()> makeNotificationScheduler;
    // Throws when the database cannot be opened.
    std::function<std::shared_ptr<AppDatabase>()> openDatabase;
    // Where the database lies, named when the disk there is full.
    QString databaseFolder;
    // The answers to the permission requests, which the calendar sync and the
    // notification scheduler made above read too; none: the process-wide store.
    PermissionStore* permissions = nullptr;
    // Sleep, wake and day change; none: the model follows no system events.
    SystemEvents* systemEvents = nullptr;
    // The overlay panel; none: a panel that is never shown.
    OverlayWindowControl* overlay = nullptr;

    // The model's delays. The defaults are the application's; tests shorten them.
    struct Timing {
        std::chrono::milliseconds resetDelay{3000};
        std::chrono::milliseconds llmPollInterval{100};
        int llmPollCount = 300;
        std::chrono::milliseconds llmIdleTimeout{std::chrono::minutes(5)};
    } timing;

    static AppViewModelServices defaults();
};

} // namespace kestrin
