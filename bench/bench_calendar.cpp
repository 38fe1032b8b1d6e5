// Writing one calendar event and one reminder through the sync manager into a
// real calendar folder (libical serialisation, atomic write with fsync), and
// into the desktop's calendar service (run under
// tests/support/with-private-eds for the latter).
#include "core/calendarsync/CalendarSyncManager.h"
#include "platform/calendar/CalendarFileReading.h"
#include "platform/calendar/EdsCalendarStore.h"

#include <QFile>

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

// One pass of the start-up check over a folder holding one entry another
// program wrote: with a description on one unfolded line of state.range(0)
// MB (past the line bound, so it is never parsed), or, for 0, the largest
// entry still parsed: 64 MB in lines just under the line bound.
void BM_InventoryOfAnEntryWithLongLines(benchmark::State& state)
{
    Fixture f;
    CalendarStore store(f.dir.filePath(QStringLiteral("Calendars")));
    QFile file(store.root() + QStringLiteral("/calendar/6A0C1E2D-0000-4000-8000-0000000000B1.ics"));
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the entry");
        return;
    }
    file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\n"
               "UID:6A0C1E2D-0000-4000-8000-0000000000B1\r\nDTSTART:20990304T093000Z\r\n");
    if (state.range(0) > 0) {
        file.write("DESCRIPTION:" + QByteArray(state.range(0) * 1024 * 1024, 'x') + "\r\n");
    } else {
        const QByteArray line = "X-NOTE:" + QByteArray(kMaxCalendarLineBytes - 16, 'x') + "\r\n";
        while (file.size() + line.size() + 64 < kMaxCalendarEntryBytes)
            file.write(line);
    }
    file.write("END:VEVENT\r\nEND:VCALENDAR\r\n");
    file.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.inventory());
}

} // namespace

BENCHMARK(BM_InventoryOfAnEntryWithLongLines)->Arg(40)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RemoveAndCompleteInDesktopCalendar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteToDesktopCalendar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteEvent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteReminder)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
