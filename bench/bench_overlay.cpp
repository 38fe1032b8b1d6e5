// The overlay panel over a realistic week (60 items: a dozen today, the rest
// upcoming events, todos and reminders, a few done): opening the panel (the
// view built, laid out and painted once; target under 30 ms), one item
// completed or added and the panel brought up to date (target under 5 ms,
// rows made per update counted: one or none, never the whole list), and the
// paints of a panel at rest over two seconds (target none).
#include "app/model/AppViewModel.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/views/panel/OverlayView.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/sections/TodaySection.h"
#include "app/views/sections/UpcomingSection.h"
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
#include "platform/llm/LLMRuntime.h"
#include "platform/notify/DesktopNotificationCenter.h"
#include "platform/permissions/PermissionStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrin;

namespace {

// Lets an IntentExtractor be built with no language model behind it: every load yields a null
// container and the cache limit is ignored.
class NoRuntime final : public llm::LLMRuntime {
public:
    void setCacheLimit(qint64) override {}
    std::shared_ptr<llm::ModelContainer> loadContainer(const QString&, const QString&, const llm::ProgressHandler&) override
    {
        return nullptr;
    }
};

// Implements both speech interfaces in one class, so the two recognizer factories in Week can each
// return one. Its coroutines finish without suspending, and a transcription yields a
// default-constructed result.
class NoSpeech final : public SystemSpeechBackend, public WhisperSpeechBackend {
public:
    bool isReady() const override { return true; }
    QCoro::Task<void> prepare() override { co_return; }
    void teardown() override {}
    QCoro::Task<STTResult> transcribe(QString) override { co_return STTResult{}; }
    QCoro::Task<void> requestAuthorization() override { co_return; }
    QCoro::Task<void> loadModel(QString, QString) override { co_return; }
    void unloadModel() override {}
};

// Created on the first call, which main() makes before the application object exists, and removed
// with its contents at exit.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Tests the condition before the clock, so one that already holds returns true without handling
// any event. Without WaitForMoreEvents the inner call returns when nothing is pending, so this
// polls rather than sleeps. A condition that is always false turns it into a timed wait with the
// event loop running.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The model over a week of 60 items, its lists loaded.
struct Week {
    // The model's factories use the permissions and the center through plain pointers and
    // references, so both are declared ahead of the model and would be destroyed after it.
    std::unique_ptr<PermissionStore> permissions;
    std::unique_ptr<DesktopNotificationCenter> center;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<AppViewModel> model;
    std::unique_ptr<OverlayWindowManager> panel;

    Week()
    {
        const QString root = folder().filePath(QStringLiteral("week"));
        QDir().mkpath(root);
        Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
        permissions = std::make_unique<PermissionStore>(Settings::instance());
        // No D-Bus connection is registered under this name, so the center gets a disconnected one
        // and the desktop's own notification service stays out of the measurements.
        center = std::make_unique<DesktopNotificationCenter>(root + QStringLiteral("/notifications.json"),
                                                             QDBusConnection(QStringLiteral("none")));
        database = std::make_shared<AppDatabase>(std::make_shared<sqlite::DatabasePool>(root + QStringLiteral("/hlv.sqlite")));
        ItemRepository repository(database);
        const QDate today = Clock::today();
        using T = HLVItem::ItemType;
        for (int i = 0; i < 60; ++i) {
            HLVItem item{.type = i % 3 == 0 ? T::todo : (i % 5 == 0 ? T::reminder : T::event),
                         .title = QStringLiteral("Item %1 of a realistic week").arg(i),
                         .originalInput = QStringLiteral("[bench]")};
            // Items 0 to 11 fall on today and the other 48 on the next seven days: 12 gives 1 + 5
            // = 6 days ahead, 14 gives 1.
            const int day = i < 12 ? 0 : 1 + i % 7;
            item.date = today.addDays(day).toString(Qt::ISODate);
            if (item.type != T::todo)
                item.time = QStringLiteral("%1:%2").arg(8 + i % 12, 2, 10, QLatin1Char('0')).arg(i % 2 ? 30 : 0, 2, 10, QLatin1Char('0'));
            // A multiple of 4 is even, so its start is on the full hour and the end comes one hour
            // later: item 4 runs from 12:00 to 13:00.
            if (item.type == T::event && i % 4 == 0)
                item.endTime = QStringLiteral("%1:00").arg(9 + i % 12, 2, 10, QLatin1Char('0'));
            if (i % 9 == 0)
                item.attendee = QStringLiteral("Priya");
            if (i % 11 == 0)
                item.recurrence = HLVItem::Recurrence::weekly;
            // The last four items, 56 to 59, are done. With the clock main() sets, a Friday, the
            // day before lies in the same calendar week.
            if (i >= 56) {
                item.status = HLVItem::ItemStatus::completed;
                item.completedAt = Clock::now().addDays(-1);
            }
            repository.insert(item);
        }

        AppViewModelServices s;
        s.makeModelManager = [] { return std::make_unique<ModelManager>(); };
        s.makeAudioRecorder = [this] { return std::make_unique<AudioRecorder>(*permissions); };
        s.makeWhisperRecognizer = [] { return std::make_unique<NoSpeech>(); };
        s.makeAppleSpeechRecognizer = [] { return std::make_unique<NoSpeech>(); };
        s.makeIntentExtractor = [] { return std::make_unique<IntentExtractor>(std::make_shared<NoRuntime>()); };
        s.makeCalendarSync = [this] {
            const QString calendars = folder().filePath(QStringLiteral("week/Calendars"));
            return std::make_unique<CalendarSyncManager>(*permissions,
                                                         [calendars] { return std::make_shared<CalendarStore>(calendars); });
        };
        s.makeNotificationScheduler = [this] { return std::make_unique<NotificationScheduler>(center.get(), permissions.get()); };
        // The model shares the database object that was just filled, so it needs no second pool on
        // the same file.
        s.openDatabase = [this] { return database; };
        s.timing.resetDelay = std::chrono::hours(1);
        model = std::make_unique<AppViewModel>(s);
        model->loadItems();
        // Twelve is the number of items dated today above, none of them completed. Waiting here
        // keeps the initial load out of the first benchmark's timing.
        runUntil([this] { return model->todayItems().size() >= 12 && !model->upcomingEvents().isEmpty(); });
        // Without setup() the manager has no panel: its calls do nothing.
        panel = std::make_unique<OverlayWindowManager>(Settings::instance());
    }
};

// One week serves all the benchmarks, so changes made by one are seen by the next. It is built on
// first use, which must come after main() has set up the application and the clock. It is never
// deleted: a static object would be destroyed only after the QApplication in main() is gone.
Week& week()
{
    static Week* w = new Week;
    return *w;
}

std::unique_ptr<OverlayView> openPanel(Week& w, QImage& canvas)
{
    auto view = std::make_unique<OverlayView>(*w.model, *w.panel, Settings::instance());
    view->resize(OverlayWindowManager::defaultWidth, 720);
    view->show();
    // Expanded before the layout pass, so that the upcoming events are part of what is laid out
    // and painted.
    view->upcomingSection()->setExpanded(UpcomingSection::Part::events, true);
    // Delivers the pending layout requests at once, without a turn of the event loop, so the
    // render below sees final geometry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view->render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    return view;
}

void BM_OpenPanelWithAWeek(benchmark::State& state)
{
    Week& w = week();
    // Twice the panel's size in pixels with a device pixel ratio of 2, as on a high-density
    // screen. It is allocated once, outside the timed loop.
    QImage canvas(QSize(OverlayWindowManager::defaultWidth, 720) * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    for (auto _ : state) {
        auto view = openPanel(w, canvas);
        state.PauseTiming();
        view.reset();
        // Objects released with deleteLater() would otherwise pile up from round to round; they
        // are destroyed here while the timing is paused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["items"] = double(w.model->todayItems().size() + w.model->upcomingEvents().size()
                                     + w.model->upcomingTodos().size() + w.model->upcomingReminders().size()
                                     + w.model->doneThisWeek().size());
}

// One todo completed, then one added, alternately; timed from the model's
// list notice to the panel updated, laid out and painted.
void BM_CompleteOrAddOneItem(benchmark::State& state)
{
    Week& w = week();
    QImage canvas(QSize(OverlayWindowManager::defaultWidth, 720) * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    QElapsedTimer clock;
    bool timing = false;
    // Connected before the view, so it runs first.
    QObject::connect(w.model.get(), &AppViewModel::todayItemsChanged, w.model.get(), [&] {
        timing = true;
        clock.start();
    });
    // Built between the two connections on purpose. Direct slots run in the order they were
    // connected: the clock starts, the view's own slots update it, then the slot below takes the
    // time.
    auto view = openPanel(w, canvas);
    qint64 spent = 0;
    qint64 beforePaint = 0;
    QObject::connect(w.model.get(), &AppViewModel::todayItemsChanged, view.get(), [&] {
        if (!timing)
            return;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        beforePaint += clock.nsecsElapsed();
        // The repaint of what changed, as the window does it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        spent = clock.nsecsElapsed();
        timing = false;
    });
    // Read once the panel is open, so the rows made while opening it are not counted.
    const int builtBefore = view->todaySection()->rows().rowsBuilt();
    int updates = 0;
    int round = 0;
    for (auto _ : state) {
        const qsizetype before = w.model->todayItems().size();
        // Marks that no update has been measured yet; the wait below needs both a changed list
        // length and a time of zero or more.
        spent = -1;
        if (round++ % 2 == 0) {
            QString id;
            for (const HLVItemDisplay& d : w.model->todayItems())
                if (d.type == QLatin1String("todo"))
                    id = d.id;
            w.model->completeItem(id);
        } else {
            w.model->addItemManually(QStringLiteral("todo"), QStringLiteral("Added while measuring"),
                                     Clock::today().toString(Qt::ISODate), std::nullopt, std::nullopt, std::nullopt);
        }
        runUntil([&] { return w.model->todayItems().size() != before && spent >= 0; });
        // Manual time is in seconds, hence the division of nanoseconds by 1e9. It covers only the
        // panel's update, not the model's work before its notice.
        state.SetIterationTime(double(spent) / 1e9);
        ++updates;
    }
    state.counters["ms_before_paint"] = double(beforePaint) / 1e6 / std::max(1, updates);
    // If each addition made one row and each completion none, 40 rounds would give 20 / 40 = 0.5.
    state.counters["rows_made_per_update"] =
        double(view->todaySection()->rows().rowsBuilt() - builtBefore) / std::max(1, updates);
    // The first slot refers to locals of this function but hangs on the model, which outlives it,
    // so it must go before the reload below can emit the signal. Null receiver and slot remove
    // every connection to this signal, the view's included.
    QObject::disconnect(w.model.get(), &AppViewModel::todayItemsChanged, nullptr, nullptr);
    w.model->loadItems();
}

// Paints anywhere in the panel while nothing changes.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Installed on the application, it sees the events of all widgets, so one repaint that reaches
    // three widgets counts as three. Returning false lets each event go on to its receiver.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void BM_PaintsAtRest(benchmark::State& state)
{
    Week& w = week();
    QImage canvas(QSize(OverlayWindowManager::defaultWidth, 720) * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    auto view = openPanel(w, canvas);
    // Gives the work left over from opening the panel 300 ms to settle before counting starts.
    runUntil([] { return false; }, 300);
    PaintCounter counter;
    for (auto _ : state) {
        qApp->installEventFilter(&counter);
        runUntil([] { return false; }, 2000);
        qApp->removeEventFilter(&counter);
    }
    state.counters["paints"] = counter.paints;
}

BENCHMARK(BM_OpenPanelWithAWeek)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// A fixed, even number of rounds gives as many completions as additions.
BENCHMARK(BM_CompleteOrAddOneItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PaintsAtRest)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object is made, so that standard paths looked up later lead into
    // the temporary folder and not into the user's own data.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(name, folder().filePath(QString::fromLatin1(name)).toUtf8());
    // A platform chosen by the caller is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PaperTheme::setAnimationsEnabled(false);
    // The week's dates are computed from this clock, so it must be set before a benchmark first
    // calls week().
    Clock::setNow(QDateTime(QDate(2025, 7, 4), QTime(8, 0), QTimeZone("America/New_York")));
    Clock::setTimeZone(QTimeZone("America/New_York"));
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
