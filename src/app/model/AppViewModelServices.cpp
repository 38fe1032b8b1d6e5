/*
 * Binds each service factory to its concrete class without building any service yet; only the data
 * folder and the two shared instances are looked up at once.
 */
#include "app/model/AppViewModelServices.h"

#include "foundation/AppPaths.h"
#include "core/calendarsync/CalendarSyncManager.h"
#include "core/intent/IntentExtractor.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/recording/AudioRecorder.h"
#include "core/speech/AppleSpeechRecognizer.h"
#include "core/storage/AppDatabase.h"
#include "core/whisper/SpeechRecognizer.h"
#include "platform/permissions/PermissionStore.h"
#include "platform/system/SystemEvents.h"

#include <QLocale>

namespace kestrin {

AppViewModelServices AppViewModelServices::defaults()
{
    AppViewModelServices s;
    s.makeModelManager = [] { return std::make_unique<ModelManager>(); };
    s.makeAudioRecorder = [] { return std::make_unique<AudioRecorder>(); };
    // The model takes a speech backend, not a recognizer, so the recognizer is handed over, with
    // its ownership, to a wrapper.
    s.makeWhisperRecognizer = [] { return makeWhisperSpeechBackend(std::make_unique<SpeechRecognizer>()); };
    s.makeAppleSpeechRecognizer = [] {
        // The system locale is read when the factory runs, not when defaults() does.
        return makeSystemSpeechBackend(std::make_unique<AppleSpeechRecognizer>(QLocale::system()));
    };
    s.makeIntentExtractor = [] { return std::make_unique<IntentExtractor>(); };
    s.makeCalendarSync = [] { return std::make_unique<CalendarSyncManager>(); };
    s.makeNotificationScheduler = [] { return std::make_unique<NotificationScheduler>(); };
    s.openDatabase = [] { return AppDatabase::makeDefault(); };
    s.databaseFolder = AppPaths::appDataDir();
    // Borrowed pointers to process-wide objects: whoever holds this struct must not delete them.
    s.permissions = &PermissionStore::instance();
    s.systemEvents = &SystemEvents::instance();
    // The overlay stays null and the timing keeps its initializers; a caller that has a panel sets
    // it on the returned value.
    return s;
}

} // namespace kestrin
