// Clean-up, repair and decoding of a language-model reply of about 2 KB.
#include "core/intent/IntentExtractor.h"

#include <benchmark/benchmark.h>

namespace {

// A fenced multi-item answer with a line of prose after it, padded to ~2 KB.
QString longReply()
{
    QString items;
    int i = 0;
    while (items.size() < 1850) {
        if (!items.isEmpty())
            items += u',';
        items += QStringLiteral(R"({"type":"event","title":"Meeting number %1 with the design team","date_raw":"next Tuesday",)"
                                R"("time_raw":"3pm","end_time_raw":"4:30pm","attendee":"Sam","recurrence": "null"})")
                     .arg(++i);
    }
    return QStringLiteral("```json\n{\"type\":\"event\",\"items\":[") + items
        + QStringLiteral("]}\n```\nLet me know if you need anything else.");
}

void BM_ParseJSON_Complete(benchmark::State& state)
{
    const QString reply = longReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(IntentExtractor::parseJSON(reply));
    state.counters["reply_chars"] = double(reply.size());
}
BENCHMARK(BM_ParseJSON_Complete)->Unit(benchmark::kMicrosecond);

// Cut off inside the last title: the first attempt fails and the repair runs.
void BM_ParseJSON_Truncated(benchmark::State& state)
{
    const QString full = longReply();
    const QString reply = full.left(full.lastIndexOf(QStringLiteral("with the design")));
    for (auto _ : state)
        benchmark::DoNotOptimize(IntentExtractor::parseJSON(reply));
    state.counters["reply_chars"] = double(reply.size());
}
BENCHMARK(BM_ParseJSON_Truncated)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
