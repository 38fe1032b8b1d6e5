// Notification center with 1,000 pending requests: adding one request and
// re-arming the single timer, writing the pending-requests file (in all, and
// the main thread's share), and loading it at start-up. Then a heavy user's
// queue of 7.7 MB (some 35,000 requests): the longest the main thread is held
// while it is read and rescheduled at start.
#include "foundation/Clock.h"
#include "platform/notify/DesktopNotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
        // Asking for the requests waits for the file.
        benchmark::DoNotOptimize(center.pendingNotificationRequests());
        state.PauseTiming();
        if (center.pendingNotificationRequests().size() != kPending)
            state.SkipWithError("requests lost on load");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupLoad)->Unit(benchmark::kMillisecond);

constexpr qsizetype kLargeQueueBytes = qsizetype(7.7 * 1024 * 1024);

// 7.7 MB of requests as the file holds them, written in another zone so that
// every moment is computed again at start; `impossible` makes them one-shots
// on a day no year has (30 February), the slowest to compute.
QString largeQueue(bool impossible)
{
    const QString path = folder().filePath(impossible ? QStringLiteral("impossible.json") : QStringLiteral("large.json"));
    if (QFile::exists(path))
        return path;
    QByteArray file = R"({"version":1,"timeZone":"Europe/Berlin","categories":[],"requests":[)";
    for (int i = 0; file.size() < kLargeQueueBytes; ++i) {
        const QByteArray components = impossible ? QByteArray(R"("month":2,"day":30,"hour":9,"minute":0)")
                                                 : QStringLiteral(R"("hour":%1,"minute":%2)").arg(i % 24).arg(i % 60).toUtf8();
        file += (i > 0 ? "," : "")
            + QStringLiteral(R"({"identifier":"hlv-%1","nextTriggerDate":"2026-01-01T09:00:00.000Z","content":)"
                             R"({"title":"Reminder","body":"Water the plants","categoryIdentifier":"hlv-reminder"},)"
                             R"("trigger":{"dateComponents":{%2},"repeats":%3}})")
                  .arg(i)
                  .arg(QString::fromUtf8(components), impossible ? QStringLiteral("false") : QStringLiteral("true"))
                  .toUtf8();
    }
    file += "]}";
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(file);
    return path;
}

// The main thread's longest stretch without returning to the event loop,
// from making the center until what the file holds is pending and the first
// check for due requests has run. A 1 ms timer keeps the loop turning.
void BM_LongestMainThreadStallOnALargeQueue(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const QString path = largeQueue(state.range(0) != 0);
    QFile::remove(path + QStringLiteral(".unreadable"));
    double longest = 0;
    double whole = 0;
    qsizetype pending = 0;
    for (auto _ : state) {
        QFile::copy(path, storagePath() + QStringLiteral(".large"));
        QTimer tick;
        tick.start(1);
        const auto start = clock::now();
        auto center = std::make_unique<DesktopNotificationCenter>(storagePath() + QStringLiteral(".large"),
                                                                  QDBusConnection(QString()));
        auto last = clock::now();
        double stall = std::chrono::duration<double, std::milli>(last - start).count();
        for (int after = 0; after < 3;) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const auto now = clock::now();
            stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            after += center->isLoaded() ? 1 : 0;
        }
        whole = std::chrono::duration<double, std::milli>(last - start).count();
        longest = std::max(longest, stall);
        pending = center->pendingNotificationRequests().size();
        center.reset();
        QFile::remove(storagePath() + QStringLiteral(".large"));
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["until_loaded_ms"] = whole;
    state.counters["pending"] = double(pending);
    state.counters["file_mb"] = double(QFile(path).size()) / (1024 * 1024);
}
BENCHMARK(BM_LongestMainThreadStallOnALargeQueue)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
