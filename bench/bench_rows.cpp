// The overlay's rows: painting one row (the panel repaints rows on every
// hover change and every minute) and building a hundred rows of mixed kinds
// (a list reload rebuilds its section). Targets: a paint under 0.5 ms, a
// hundred rows under 20 ms.
#include "app/views/paper/PaperTheme.h"
#include "app/views/rows/DoneItemRow.h"
#include "app/views/rows/EventRow.h"
#include "app/views/rows/ItemRow.h"
#include "app/views/rows/TodoRow.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace kestrin;

namespace {

// Measures row widgets by rendering them into an in-memory image and by building whole lists of
// them, with every row dated relative to this one fixed noon. makeItem derives an item's fields
// from an index, and makeRow uses the same index modulo 4 to choose the row class. The paint
// benchmarks pass 0 to 3 to get one class each, at pixel ratios 1 and 2. main must create the
// QApplication before any benchmark runs, since widgets cannot exist without it.
const QDateTime kNow(QDate(2026, 3, 5), QTime(12, 0), QTimeZone("America/New_York"));

HLVItemDisplay makeItem(HLVItem::ItemType type, int i)
{
    // Dates run from the day before kNow to two days after it, and times from 08:30 to 19:30.
    // Index 15 gives 2026-03-07 at 11:30.
    HLVItem item{.type = type,
                 .title = QStringLiteral("Item %1 with a title long enough to be cut at the end of the row").arg(i),
                 .date = QStringLiteral("2026-03-0%1").arg(4 + i % 4),
                 .time = QStringLiteral("%1:30").arg(8 + i % 12, 2, 10, QLatin1Char('0')),
                 .originalInput = QStringLiteral("x")};
    // Uses the same i % 12 as the start, so the end is always 90 minutes later: index 15 ends at
    // 13:00. The latest end is 21:00, still on the same day.
    if (i % 3 == 0)
        item.endTime = QStringLiteral("%1:00").arg(10 + i % 12, 2, 10, QLatin1Char('0'));
    // In makeRow these indexes are the event rows, so no other kind gets an attendee.
    if (i % 4 == 0)
        item.attendee = QStringLiteral("Priya");
    if (i % 5 == 0)
        item.recurrence = HLVItem::Recurrence::weekly;
    if (i % 2 == 0)
        item.notificationIdentifier = QStringLiteral("hlv-") + item.id;
    return HLVItemDisplay(item, type == HLVItem::ItemType::todo && i % 4 == 3);
}

std::unique_ptr<QWidget> makeRow(int i, QWidget* parent = nullptr)
{
    switch (i % 4) {
    case 0:
        return std::make_unique<EventRow>(makeItem(HLVItem::ItemType::event, i), kNow, parent);
    case 1:
        return std::make_unique<ItemRow>(makeItem(HLVItem::ItemType::reminder, i), kNow, &PaperTheme::reminderAccent, parent);
    case 2:
        return std::make_unique<TodoRow>(makeItem(HLVItem::ItemType::todo, i), kNow, [] { return true; }, parent);
    default: {
        HLVItemDisplay done = makeItem(HLVItem::ItemType::todo, i);
        done.status = QStringLiteral("completed");
        return std::make_unique<DoneItemRow>(done, kNow, parent);
    }
    }
}

void paintRow(benchmark::State& state, int kind, bool hovered, qreal ratio)
{
    std::unique_ptr<QWidget> row = makeRow(kind);
    // heightForWidth returns -1 for a widget whose height does not depend on its width; the size
    // hint is used then.
    row->resize(312, row->heightForWidth(312) > 0 ? row->heightForWidth(312) : row->sizeHint().height());
    row->show();
    if (hovered) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        // sendEvent delivers at once, so the row has handled the hover before its height is asked
        // for again.
        QApplication::sendEvent(row.get(), &enter);
        row->resize(312, row->heightForWidth(312));
    }
    // The image is sized in device pixels: at ratio 2 a 312 wide row needs 624. Setting the ratio
    // lets the row still paint in its own coordinates.
    QImage image(row->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // One paint first: symbols are rendered once and kept, as on screen.
    row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (auto _ : state) {
        // Rendering blends onto what is there, so each paint needs a cleared image. The clearing
        // is part of the measured time.
        image.fill(Qt::transparent);
        row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_PaintEventRow(benchmark::State& s) { paintRow(s, 0, false, s.range(0)); }
void BM_PaintReminderRow(benchmark::State& s) { paintRow(s, 1, false, s.range(0)); }
void BM_PaintTodoRow(benchmark::State& s) { paintRow(s, 2, false, s.range(0)); }
void BM_PaintDoneRow(benchmark::State& s) { paintRow(s, 3, false, s.range(0)); }
void BM_PaintHoveredEventRow(benchmark::State& s) { paintRow(s, 0, true, s.range(0)); }

void BM_Build100MixedRows(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget list;
        auto* layout = new QVBoxLayout(&list);
        // The layout gives each row to the list as its parent, which is why the unique_ptr lets
        // go. A hundred indexes make 25 rows of each class, and the list deletes them inside the
        // timed loop.
        for (int i = 0; i < 100; ++i)
            layout->addWidget(makeRow(i).release());
        list.resize(340, 4000);
        // No event loop runs here to handle a posted layout request, so the layout has to be
        // forced for its cost to count.
        layout->activate();
        benchmark::DoNotOptimize(list.children().size());
    }
}

} // namespace

BENCHMARK(BM_PaintEventRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintReminderRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintTodoRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintDoneRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintHoveredEventRow)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build100MixedRows)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform when constructed. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PaperTheme::setAnimationsEnabled(false);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
