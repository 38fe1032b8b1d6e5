// Writing one calendar event and one reminder through the sync manager into a
// real calendar folder (libical serialisation, atomic write with fsync), and
// into the desktop's calendar service (run under
// tests/support/with-private-eds for the latter).
#include "core/calendarsync/CalendarSyncManager.h"
#include "platform/calendar/EdsCalendarStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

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

// The desktop's calendar service, or a skip saying how to get one.
bool desktopCalendarOffered(benchmark::State& state)
{
    if (EdsCalendarStore::isOffered())
        return true;
    state.SkipWithError("no calendar service on the session bus (run under tests/support/with-private-eds)");
    return false;
}

// A manager that writes to the desktop's calendar service, the fixture's
// folders standing by.
std::unique_ptr<CalendarSyncManager> desktopManager(Fixture& f)
{
    return std::make_unique<CalendarSyncManager>(
        f.permissions, [&f] { return std::make_shared<CalendarStore>(f.dir.filePath(QStringLiteral("Calendars"))); },
        [] { return std::make_shared<EdsCalendarStore>(); });
}

// The same writes into the desktop's calendar service.
void BM_WriteToDesktopCalendar(benchmark::State& state)
{
    if (!desktopCalendarOffered(state))
        return;
    Fixture f;
    const auto managerOwner = desktopManager(f);
    CalendarSyncManager& manager = *managerOwner;
    const HLVItem item = sampleItem(state.range(0) == 0 ? HLVItem::ItemType::event : HLVItem::ItemType::reminder);
    // Connecting is paid once per process.
    manager.currentStore()->defaultCalendarForNewEvents();
    for (auto _ : state) {
        if (item.type == HLVItem::ItemType::event)
            benchmark::DoNotOptimize(manager.syncEvent(item));
        else
            benchmark::DoNotOptimize(manager.syncReminder(item));
    }
}

// Removing an event and completing a todo in the desktop's calendar service:
// each a look-up and a write over the bus, made on the calling thread.
void BM_RemoveAndCompleteInDesktopCalendar(benchmark::State& state)
{
    if (!desktopCalendarOffered(state))
        return;
    Fixture f;
    const auto managerOwner = desktopManager(f);
    CalendarSyncManager& manager = *managerOwner;
    HLVItem event = sampleItem(HLVItem::ItemType::event);
    event.recurrence.reset();
    const HLVItem todo = sampleItem(HLVItem::ItemType::todo);
    manager.currentStore()->defaultCalendarForNewEvents();
    for (auto _ : state) {
        state.PauseTiming();
        const QString eventEntry = *manager.syncEvent(event);
        const QString todoEntry = *manager.syncReminder(todo);
        state.ResumeTiming();
        manager.removeEvent(eventEntry, false);
        manager.completeReminder(todoEntry);
        state.PauseTiming();
        manager.removeReminder(todoEntry);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_RemoveAndCompleteInDesktopCalendar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteToDesktopCalendar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteEvent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteReminder)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
