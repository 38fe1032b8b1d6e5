// Writing one calendar event and one reminder through the sync manager into a
// real calendar folder (libical serialisation, atomic write with fsync).
#include "core/calendarsync/CalendarSyncManager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kestrin;

namespace {

struct Fixture {
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    PermissionStore permissions{settings};
    CalendarSyncManager manager{permissions, [this] {
                                    return std::make_shared<CalendarStore>(dir.filePath(QStringLiteral("Calendars")));
                                }};

    Fixture()
    {
        permissions.setState(Permission::calendarEvents, PermissionState::granted);
        permissions.setState(Permission::reminders, PermissionState::granted);
        CalendarStore store(dir.filePath(QStringLiteral("Calendars")));
        store.createDefaultEventCollection();
        store.createDefaultReminderCollection();
    }
};

HLVItem sampleItem(HLVItem::ItemType type)
{
    HLVItem item;
    item.type = type;
    item.title = QStringLiteral("Lunch with Sam");
    item.date = QStringLiteral("2025-06-02");
    item.time = QStringLiteral("12:30");
    item.duration = QStringLiteral("1h30m");
    item.attendee = QStringLiteral("Sam");
    item.recurrence = HLVItem::Recurrence::weekdays;
    item.originalInput = QStringLiteral("lunch with Sam every weekday at 12:30");
    return item;
}

void BM_WriteEvent(benchmark::State& state)
{
    Fixture f;
    const HLVItem item = sampleItem(HLVItem::ItemType::event);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.manager.syncEvent(item));
}

void BM_WriteReminder(benchmark::State& state)
{
    Fixture f;
    const HLVItem item = sampleItem(HLVItem::ItemType::reminder);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.manager.syncReminder(item));
}

} // namespace

BENCHMARK(BM_WriteEvent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteReminder)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
