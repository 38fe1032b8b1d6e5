// The application model: one typed command with an instant language-model
// reply, from processTextInput to the item stored, written to the reminders
// folder (or the desktop's calendar service) and its notification scheduled;
// a bulk sync of 500 items into the desktop's calendar service; a completion
// and a delete as the interface thread sees them; an edit and a delete
// beside a 10 MB entry as the interface thread's time; and rebuilding the
// lists over 10,000 stored items.
//
// The desktop calendar cases need the service on the session bus; run them
// with a throwaway one: tests/support/with-private-eds bench/bench_appmodel
#include "app/model/AppViewModel.h"
#include "core/calendarsync/CalendarSyncManager.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "core/intent/IntentExtractor.h"
#include "core/notifications/NotificationScheduler.h"
#include "core/recording/AudioRecorder.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/ItemRepository.h"
#include "core/storage/sqlite/DatabaseWriter.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/calendar/EdsCalendarStore.h"
#include "platform/llm/LLMRuntime.h"
#include "platform/notify/DesktopNotificationCenter.h"
#include "platform/permissions/PermissionStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

using namespace kestrin;

namespace {

// A language model that answers every command at once with the same reply.
class InstantSession final : public llm::ChatSession {
public:
    QString respond(const QString&) override
    {
        return QStringLiteral(R"({"type":"reminder","title":"Call mom","date_raw":"tomorrow","time_raw":"5pm"})");
    }
};
class InstantContainer final : public llm::ModelContainer {
public:
    QString repositoryId() const override { return IntentExtractor::modelId; }
    std::unique_ptr<llm::ChatSession> makeSession(const QString&, const llm::GenerateParameters&) override
    {
        return std::make_unique<InstantSession>();
    }
};
class InstantRuntime final : public llm::LLMRuntime {
public:
    void setCacheLimit(qint64) override {}
    std::shared_ptr<llm::ModelContainer> loadContainer(const QString&, const QString&, const llm::ProgressHandler&) override
    {
        return std::make_shared<InstantContainer>();
    }
};

class NoSpeech final : public SystemSpeechBackend, public WhisperSpeechBackend {
public:
    bool isReady() const override { return false; }
    QCoro::Task<void> prepare() override { co_return; }
    void teardown() override {}
    QCoro::Task<STTResult> transcribe(QString) override { co_return STTResult{}; }
    QCoro::Task<void> requestAuthorization() override { co_return; }
    QCoro::Task<void> loadModel(QString, QString) override { co_return; }
    void unloadModel() override {}
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

struct Fixture {
    std::unique_ptr<PermissionStore> permissions;
    std::unique_ptr<DesktopNotificationCenter> center;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<AppViewModel> model;

    explicit Fixture(const QString& name, bool desktopCalendar = false)
    {
        const QString root = folder().filePath(name);
        QDir().mkpath(root);
        Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        permissions = std::make_unique<PermissionStore>(Settings::instance());
        for (Permission p : {Permission::calendarEvents, Permission::reminders, Permission::notifications})
            permissions->setState(p, PermissionState::granted);
        const QString calendars = root + QStringLiteral("/Calendars");
        CalendarStore(calendars).createDefaultEventCollection();
        CalendarStore(calendars).createDefaultReminderCollection();
        center = std::make_unique<DesktopNotificationCenter>(root + QStringLiteral("/notifications.json"),
                                                             QDBusConnection::sessionBus());
        database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(root + QStringLiteral("/hlv.sqlite")));

        AppViewModelServices s;
        s.makeModelManager = [] { return std::make_unique<ModelManager>(); };
        s.makeAudioRecorder = [this] { return std::make_unique<AudioRecorder>(*permissions); };
        s.makeWhisperRecognizer = [] { return std::make_unique<NoSpeech>(); };
        s.makeAppleSpeechRecognizer = [] { return std::make_unique<NoSpeech>(); };
        s.makeIntentExtractor = [] { return std::make_unique<IntentExtractor>(std::make_shared<InstantRuntime>()); };
        s.makeCalendarSync = [this, calendars, desktopCalendar] {
            CalendarSyncManager::StoreFactory desktop;
            if (desktopCalendar)
                desktop = [] { return std::make_shared<EdsCalendarStore>(); };
            return std::make_unique<CalendarSyncManager>(
                *permissions, [calendars] { return std::make_shared<CalendarStore>(calendars); }, desktop);
        };
        s.makeNotificationScheduler = [this] { return std::make_unique<NotificationScheduler>(center.get(), permissions.get()); };
        s.openDatabase = [this] { return database; };
        s.timing.resetDelay = std::chrono::hours(1);
        model = std::make_unique<AppViewModel>(s);
    }
};

// state.range(0): 0 writes to the reminders folder, 1 to the desktop's
// calendar service.
void BM_TypedCommandToSavedSyncedNotified(benchmark::State& state)
{
    const bool desktop = state.range(0) == 1;
    if (desktop && !EdsCalendarStore::isOffered()) {
        state.SkipWithError("no calendar service on the session bus (run under tests/support/with-private-eds)");
        return;
    }
    // A notification server on the session bus, so that the notification is
    // really scheduled (nothing is shown: every trigger is hours ahead).
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-server"));
    if (!server.isConnected() || !server.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        state.SkipWithError("no D-Bus session bus (run under dbus-run-session)");
        return;
    }
    static Fixture folders(QStringLiteral("typed"));
    static Fixture desktopFixture(QStringLiteral("typed-desktop"), true);
    Fixture& f = desktop ? desktopFixture : folders;
    f.model->loadLLMModel();
    while (!f.model->isLLMReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // The first write connects to the service; a running Kestrin has done
    // that long before.
    QCoro::waitFor(f.model->processTextInput(QStringLiteral("remind me to call mom tomorrow at 5")));
    f.model->deleteItem(f.model->lastSavedItemIds().value(0));
    std::int64_t notified = 0;
    for (auto _ : state) {
        QCoro::waitFor(f.model->processTextInput(QStringLiteral("remind me to call mom tomorrow at 5")));
        if (!f.model->pipelineState().isDone()) {
            state.SkipWithError("the command did not end in done");
            break;
        }
        const QString id = f.model->lastSavedItemIds().value(0);
        const auto item = ItemRepository(f.database).fetchItem(id);
        if (item && item->ekReminderIdentifier && item->notificationIdentifier
            && item->ekReminderIdentifier->startsWith(CalendarSyncManager::desktopIdentifierPrefix) == desktop)
            ++notified;
        // Each command runs against the same store: its item goes again, its
        // entry in the desktop's service on a worker that the next command
        // must not meet.
        state.PauseTiming();
        f.model->deleteItem(id);
        while (ItemRepository(f.database).fetchItem(id))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.ResumeTiming();
    }
    state.counters["saved_synced_notified"] = double(notified) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}
BENCHMARK(BM_TypedCommandToSavedSyncedNotified)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly(true);

// 500 unsynced items (events, todos and reminders, some repeating) written
// by one bulk sync, notifications included; state.range(0): 0 to the
// folders, 1 to the desktop's calendar service.
void BM_BulkSync500(benchmark::State& state)
{
    const bool desktop = state.range(0) == 1;
    if (desktop && !EdsCalendarStore::isOffered()) {
        state.SkipWithError("no calendar service on the session bus (run under tests/support/with-private-eds)");
        return;
    }
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-bulk"));
    if (!server.isConnected() || !server.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        state.SkipWithError("no D-Bus session bus (run under dbus-run-session)");
        return;
    }
    static Fixture folders(QStringLiteral("bulk"));
    static Fixture desktopFixture(QStringLiteral("bulk-desktop"), true);
    Fixture& f = desktop ? desktopFixture : folders;
    const ItemRepository repository(f.database);
    int round = 0;
    std::int64_t synced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QDate start = Clock::today().addDays(1);
        for (int i = 0; i < 500; ++i) {
            HLVItem item;
            item.type = std::array{HLVItem::ItemType::event, HLVItem::ItemType::todo, HLVItem::ItemType::reminder}[i % 3];
            item.title = QStringLiteral("Bulk %1.%2").arg(round).arg(i);
            item.originalInput = item.title;
            item.date = start.addDays(i % 60).toString(QStringLiteral("yyyy-MM-dd"));
            item.time = QStringLiteral("%1:30").arg(8 + i % 10, 2, 10, QLatin1Char('0'));
            if (i % 25 == 0)
                item.recurrence = HLVItem::Recurrence::weekly;
            repository.insert(item);
        }
        ++round;
        state.ResumeTiming();
        f.model->bulkSyncUnsyncedItems();
        QDeadlineTimer deadline(std::chrono::seconds(120));
        // Looked at every 20 ms, so that the looking does not slow the sync.
        while (!repository.fetchUnsyncedEvents().empty() || !repository.fetchUnsyncedReminders().empty()) {
            if (deadline.hasExpired()) {
                state.SkipWithError("the bulk sync did not write every item");
                return;
            }
            QDeadlineTimer next(20);
            while (!next.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, next.remainingTime())));
        }
        synced += 500;
    }
    state.counters["items"] = double(synced) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}
BENCHMARK(BM_BulkSync500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// Completing a todo and deleting an event as the interface thread sees them:
// the time until both calls have returned, the lists rebuilt. With the
// desktop's calendar service the entries change on a worker afterwards.
// state.range(0): 0 the folders, 1 the desktop's calendar service.
void BM_CompleteAndDeleteOnInterfaceThread(benchmark::State& state)
{
    const bool desktop = state.range(0) == 1;
    if (desktop && !EdsCalendarStore::isOffered()) {
        state.SkipWithError("no calendar service on the session bus (run under tests/support/with-private-eds)");
        return;
    }
    static Fixture folders(QStringLiteral("actions"));
    static Fixture desktopFixture(QStringLiteral("actions-desktop"), true);
    Fixture& f = desktop ? desktopFixture : folders;
    const ItemRepository repository(f.database);
    const auto settle = [](const std::function<bool()>& done) {
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    };
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString day = Clock::today().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
        HLVItem event{.type = HLVItem::ItemType::event, .title = QStringLiteral("Lunch %1").arg(round), .date = day,
                      .time = QStringLiteral("12:30")};
        HLVItem todo{.type = HLVItem::ItemType::todo, .title = QStringLiteral("Taxes %1").arg(round++), .date = day};
        for (HLVItem* item : {&event, &todo}) {
            item->originalInput = item->title;
            repository.insert(*item);
        }
        f.model->bulkSyncUnsyncedItems();
        if (!settle([&] {
                return !f.model->isBulkSyncRunning() && repository.fetchItem(event.id)->ekEventIdentifier
                    && repository.fetchItem(todo.id)->ekReminderIdentifier;
            })) {
            state.SkipWithError("the items were not written to the calendar");
            return;
        }
        state.ResumeTiming();
        f.model->completeItem(todo.id);
        f.model->deleteItem(event.id);
        state.PauseTiming();
        // The calendar's side, off the clock: the todo's delete waits for
        // its completion.
        f.model->deleteItem(todo.id);
        if (!settle([&] { return !repository.fetchItem(event.id) && !repository.fetchItem(todo.id); })) {
            state.SkipWithError("the calendar entries did not change");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompleteAndDeleteOnInterfaceThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// An edit and a delete against a calendar folder that also holds another
// program's 10 MB entry, with the items' entries renamed by a sync tool, so
// that finding each one reads every file there: the processor time the
// interface thread spends from the call until the change is done (the files
// are read and written on workers meanwhile). Aim: under 5 ms.
void BM_EditAndDeleteBesideLargeEntryOnInterfaceThread(benchmark::State& state)
{
    static Fixture f(QStringLiteral("large-entry"));
    const ItemRepository repository(f.database);
    const QString calendar = folder().filePath(QStringLiteral("large-entry/Calendars/calendar"));
    {
        // Folded lines of notes, as calendar programs write long text.
        QByteArray notes;
        notes.reserve(11 * 1024 * 1024);
        notes += "X-NOTES:";
        while (notes.size() < 10 * 1024 * 1024)
            notes += "\r\n lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tem";
        QFile large(calendar + QStringLiteral("/0-large.ics"));
        if (!large.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("could not write the large entry");
            return;
        }
        large.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//other//EN\r\nBEGIN:VEVENT\r\n"
                    "UID:0-large\r\nDTSTAMP:20250301T000000Z\r\nDTSTART:20250310T070000Z\r\nSUMMARY:Notes\r\n"
                    + notes + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    }
    const auto settle = [](const std::function<bool()>& done) {
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    };
    const auto threadTime = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    // Renames an item's entry after the server's name for it.
    const auto renameEntry = [&](const QString& identifier) {
        return QFile::rename(calendar + u'/' + identifier + QStringLiteral(".ics"),
                             calendar + QStringLiteral("/server-") + identifier.toLower() + QStringLiteral(".ics"));
    };
    int round = 0;
    double editMs = 0;
    double deleteMs = 0;
    for (auto _ : state) {
        const QString day = Clock::today().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
        HLVItem edited{.type = HLVItem::ItemType::event, .title = QStringLiteral("Lunch %1").arg(round), .date = day,
                       .time = QStringLiteral("12:30")};
        HLVItem deleted{.type = HLVItem::ItemType::event, .title = QStringLiteral("Dinner %1").arg(round++),
                        .date = day, .time = QStringLiteral("19:00")};
        for (HLVItem* item : {&edited, &deleted}) {
            item->originalInput = item->title;
            repository.insert(*item);
        }
        f.model->bulkSyncUnsyncedItems();
        if (!settle([&] {
                return !f.model->isBulkSyncRunning() && repository.fetchItem(edited.id)->ekEventIdentifier
                    && repository.fetchItem(deleted.id)->ekEventIdentifier;
            })) {
            state.SkipWithError("the items were not written to the calendar");
            return;
        }
        const QString oldEntry = *repository.fetchItem(edited.id)->ekEventIdentifier;
        if (!renameEntry(oldEntry) || !renameEntry(*repository.fetchItem(deleted.id)->ekEventIdentifier)) {
            state.SkipWithError("could not rename the entries");
            return;
        }

        // The calls and the events the interface thread handles until the
        // change is done; the bench's own checks of that are not counted.
        double spent = 0;
        const auto counted = [&](const std::function<void()>& work) {
            const double before = threadTime();
            work();
            spent += threadTime() - before;
        };
        const auto settleCounted = [&](const std::function<bool()>& done) {
            QDeadlineTimer deadline(std::chrono::seconds(60));
            while (!done()) {
                if (deadline.hasExpired())
                    return false;
                // Sleeps in the event loop until something happens (a timed
                // processEvents() spins, which would count as busy).
                counted([] {
                    QEventLoop loop;
                    QTimer::singleShot(50, &loop, &QEventLoop::quit);
                    loop.exec();
                });
            }
            return true;
        };
        counted([&] {
            f.model->updateItem(edited.id, edited.title + QStringLiteral(" moved"), day, QStringLiteral("13:30"),
                                std::nullopt, std::nullopt);
        });
        const bool editDone = settleCounted([&] {
            const auto now = repository.fetchItem(edited.id);
            return now && now->ekEventIdentifier && *now->ekEventIdentifier != oldEntry
                && !QFile::exists(calendar + QStringLiteral("/server-") + oldEntry.toLower() + QStringLiteral(".ics"));
        });
        const double editSpent = spent;
        counted([&] { f.model->deleteItem(deleted.id); });
        const bool deleteDone = settleCounted([&] { return !repository.fetchItem(deleted.id); });
        editMs += editSpent * 1000;
        deleteMs += (spent - editSpent) * 1000;
        if (!editDone || !deleteDone) {
            state.SkipWithError("the edit or the delete did not finish");
            return;
        }
        state.SetIterationTime(spent);
        f.model->deleteItem(edited.id);
        settle([&] { return !repository.fetchItem(edited.id); });
    }
    const double rounds = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["edit_ms"] = editMs / rounds;
    state.counters["delete_ms"] = deleteMs / rounds;
}
BENCHMARK(BM_EditAndDeleteBesideLargeEntryOnInterfaceThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_LoadItems10k(benchmark::State& state)
{
    static Fixture f(QStringLiteral("lists"));
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        // A year of items around today: events, todos and reminders, some
        // repeating, some undated, a tenth completed.
        const ItemRepository repository(f.database);
        const QDate today = Clock::today();
        for (int i = 0; i < 10000; ++i) {
            HLVItem item;
            item.type = std::array{HLVItem::ItemType::event, HLVItem::ItemType::todo, HLVItem::ItemType::reminder}[i % 3];
            item.title = QStringLiteral("Item %1").arg(i);
            item.originalInput = item.title;
            if (i % 10 != 0)
                item.date = today.addDays(i % 365 - 30).toString(QStringLiteral("yyyy-MM-dd"));
            if (i % 4 != 0)
                item.time = QStringLiteral("%1:%2").arg(i % 24, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
            if (i % 50 == 0)
                item.recurrence = HLVItem::Recurrence::weekly;
            if (i % 10 == 5) {
                item.status = HLVItem::ItemStatus::completed;
                item.completedAt = Clock::now().addDays(-(i % 10));
            }
            repository.insert(item);
        }
    }
    f.model->loadItems();
    for (auto _ : state)
        f.model->loadItems();
    state.counters["today"] = double(f.model->todayItems().size());
    state.counters["upcoming"] = double(f.model->upcomingEvents().size() + f.model->upcomingTodos().size()
                                        + f.model->upcomingReminders().size());
}
BENCHMARK(BM_LoadItems10k)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // Everything the model touches lives in a private folder.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(name, folder().filePath(QString::fromLatin1(name)).toUtf8());
    QCoreApplication app(argc, argv);
    Clock::setNow(QDateTime(QDate(2025, 7, 4), QTime(8, 0), QTimeZone("America/New_York")));
    Clock::setTimeZone(QTimeZone("America/New_York"));
    // The model file must look present for the model to be loaded.
    const QString config = QDir(folder().filePath(QStringLiteral("XDG_CACHE_HOME")))
                               .filePath(QStringLiteral("models/mlx-community/Llama-3.2-3B-Instruct-4bit"));
    QDir().mkpath(config);
    QFile file(config + QStringLiteral("/config.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write("{}");
    file.close();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
