// Notification center with 1,000 pending requests: adding one request and
// re-arming the single timer, writing the pending-requests file (in all, and
// the main thread's share), and loading it at start-up.
#include "foundation/Clock.h"
#include "platform/notify/DesktopNotificationCenter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrin;

namespace {

constexpr int kPending = 1000;

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString storagePath()
{
    return folder().filePath(QStringLiteral("notifications.json"));
}

NotificationRequest request(int i)
{
    DateComponents components;
    components.hour = i % 24;
    components.minute = i % 60;
    if (i % 3 == 1)
        components.weekday = i % 7 + 1;
    if (i % 3 == 2)
        components.day = i % 28 + 1;
    return NotificationRequest{
        QStringLiteral("hlv-%1").arg(i),
        NotificationContent{QStringLiteral("Reminder"), QStringLiteral("Reminder number %1").arg(i),
                            kDefaultNotificationSound, QStringLiteral("hlv-reminder"),
                            QVariantMap{{QStringLiteral("itemId"), QString::number(i)}}},
        CalendarNotificationTrigger{components, true},
    };
}

std::unique_ptr<DesktopNotificationCenter> filledCenter()
{
    QFile::remove(storagePath());
    auto center = std::make_unique<DesktopNotificationCenter>(storagePath(), QDBusConnection(QString()));
    for (int i = 0; i < kPending; ++i)
        center->add(request(i));
    center->flush();
    QCoreApplication::processEvents();
    return center;
}

int activeTimers(const DesktopNotificationCenter& center)
{
    int active = 0;
    for (const QTimer* timer : center.findChildren<QTimer*>())
        active += timer->isActive() ? 1 : 0;
    return active;
}

void BM_AddOneAndRearm(benchmark::State& state)
{
    auto center = filledCenter();
    int i = 0;
    for (auto _ : state) {
        // A new request each time, removed again outside the timing, so that
        // every round adds to exactly 1,000 pending requests.
        center->add(request(kPending + (i++ % 50)));
        state.PauseTiming();
        center->removePendingNotificationRequests({QStringLiteral("hlv-%1").arg(kPending + ((i - 1) % 50))});
        state.ResumeTiming();
    }
    QCoreApplication::processEvents();
    state.counters["pending"] = double(center->pendingNotificationRequests().size());
    state.counters["idle_active_timers"] = activeTimers(*center);
}
BENCHMARK(BM_AddOneAndRearm)->Unit(benchmark::kMicrosecond);

void BM_WritePendingFile(benchmark::State& state)
{
    auto center = filledCenter();
    int i = 0;
    for (auto _ : state) {
        center->add(request(i++ % kPending)); // replaces, marks the file for writing
        center->flush();
    }
}
BENCHMARK(BM_WritePendingFile)->Unit(benchmark::kMicrosecond);

// What the main thread spends on a change: the write itself runs on a worker.
void BM_MainThreadCostOfAWrite(benchmark::State& state)
{
    auto center = filledCenter();
    int i = 0;
    for (auto _ : state) {
        center->add(request(i++ % kPending));
        QCoreApplication::processEvents(); // hands the file to the writer
        state.PauseTiming();
        center->flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainThreadCostOfAWrite)->Unit(benchmark::kMicrosecond);

void BM_StartupLoad(benchmark::State& state)
{
    filledCenter().reset();
    for (auto _ : state) {
        DesktopNotificationCenter center(storagePath(), QDBusConnection(QString()));
        benchmark::DoNotOptimize(center.armedFor());
        state.PauseTiming();
        if (center.pendingNotificationRequests().size() != kPending)
            state.SkipWithError("requests lost on load");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Clock::setTimeZone(QTimeZone("America/New_York"));
    Clock::setNow(QDateTime(QDate(2025, 7, 4), QTime(8, 0), QTimeZone("America/New_York")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
