// Speed of the rule-based normalizer over a corpus of varied answers with the
// command texts they came from. Target: well under 50 microseconds per command.

#include "core/postprocessor/PostProcessor.h"

#include <QDateTime>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// Times PostProcessor::process over a fixed corpus of 231 commands, each pairing a prepared
// LLMOutput with the sentence it answers. corpus() crosses sentence shapes with people, using
// text() and withPerson() to fill the fields. One benchmark makes a single call per iteration and
// cycles through the corpus; the other runs the whole corpus per iteration and derives the time
// per command. Both pass the same reference day and moment, so relative phrases have the same
// starting point on every run. QuietStdout must be alive around the calls and gone before results
// are printed.
struct Command {
    LLMOutput answer;
    QString input;
};

// A null pointer gives nullopt, while "" gives an optional that holds an empty string, so an
// absent field and an empty one stay different cases.
std::optional<QString> text(const char* s)
{
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

QString withPerson(const char* pattern, const QString& who)
{
    QString t = QString::fromUtf8(pattern);
    // The check is needed because QString::arg warns on a string without a place marker; "buy
    // milk" passes through unchanged.
    return t.contains(QStringLiteral("%1")) ? t.arg(who) : t;
}

// Answers built from templates: every type, every kind of date and time
// phrase, relative times, ranges, durations, recurrences, missing titles,
// misplaced phrases and multi-item answers.
std::vector<Command> corpus()
{
    struct Shape {
        const char* type;
        const char* title;
        const char* dateRaw;
        const char* timeRaw;
        const char* endTimeRaw;
        const char* recurrence;
        const char* input;
    };
    // A nullptr means that the answer lacks the field. The title "null" is ordinary text and "" is
    // a present but empty title, so neither may be replaced by nullptr without losing a case.
    static const Shape shapes[] = {
        {"event", "Lunch with %1", "friday", "noon", nullptr, nullptr, "lunch with %1 friday at noon"},
        {"reminder", "call %1", "tomorrow", "5pm", nullptr, nullptr, "remind me to call %1 tomorrow at 5pm"},
        {"todo", "buy milk", nullptr, nullptr, nullptr, nullptr, "buy milk for %1"},
        {"event", nullptr, "next tuesday", "3:30 pm", nullptr, nullptr, "schedule a meeting with %1 next tuesday at 3:30 pm"},
        {"reminder", "take pills", nullptr, "in 20 minutes", nullptr, nullptr, "remind me to take pills in 20 minutes"},
        {"event", "Standup", nullptr, "9", nullptr, "every weekday", "standup with %1 every weekday at 9"},
        {"event", "Workshop", "march 5th", "from 2 to 4pm", nullptr, nullptr, "workshop with %1 on march 5th from 2 to 4pm"},
        {"todo", "finish the report", "by friday", nullptr, nullptr, nullptr, "I need to finish the report for %1 by friday"},
        {"event", "Dinner", "tomorrow evening", nullptr, nullptr, nullptr, "dinner with %1 tomorrow evening"},
        {"cancel", nullptr, nullptr, nullptr, nullptr, nullptr, "cancel my dentist appointment with %1"},
        {"event", "Gym", nullptr, "Friday at 7am", nullptr, "weekly", "gym with %1 every friday at 7am"},
        {"reminder", "water plants", nullptr, "8", nullptr, nullptr, "don't forget to water the plants at 8 tonight"},
        {"event", "Call", "in 2 hours", nullptr, nullptr, nullptr, "a 30 minute call with %1 in 2 hours"},
        {"todo", "null", "5th", nullptr, nullptr, nullptr, "call %1 at 5"},
        {"event", "Review", "the 20th", "10", "11:30", nullptr, "review with %1 on the 20th from 10 to 11:30"},
        {"event", "Focus", "today", nullptr, nullptr, nullptr, "block 2 hours for focus today at 1pm"},
        {"reminder", "pay rent", "weekend", "morning", nullptr, "monthly", "pay rent monthly on the weekend morning"},
        {"event", "Interview", "in two weeks", "11 AM", nullptr, nullptr, "interview with %1 in two weeks at 11 AM for an hour and a half"},
        {"meeting", "Sync", "next week", nullptr, nullptr, nullptr, "weekly sync with %1 next week"},
        {"todo", "", nullptr, nullptr, nullptr, nullptr, "I have to email %1 the day after tomorrow"},
    };
    static const char* people[] = {"Sam", "mom", "the landlord", "Dr. Ortiz", "the team", "Alex", "Priya",
                                   "my sister", "Jordan", "the kids", "Li"};

    std::vector<Command> commands;
    // Each person adds 20 shapes and one multi-item answer, so 11 people give 231 commands. With
    // people in the outer loop, any 21 commands in a row cover every shape.
    for (const char* person : people) {
        for (const Shape& s : shapes) {
            const QString who = QString::fromUtf8(person);
            Command c;
            c.answer.type = text(s.type);
            // Without this test a null title would go through fromUtf8 and become a present, empty
            // title instead of an absent one.
            if (s.title)
                c.answer.title = withPerson(s.title, who);
            c.answer.dateRaw = text(s.dateRaw);
            c.answer.timeRaw = text(s.timeRaw);
            c.answer.endTimeRaw = text(s.endTimeRaw);
            c.answer.recurrence = text(s.recurrence);
            c.input = withPerson(s.input, who);
            commands.push_back(std::move(c));
        }
        // One multi-item answer per person.
        Command multi;
        multi.input = QStringLiteral("buy milk and call %1 at 6pm tomorrow").arg(QString::fromUtf8(person));
        // Only items is filled; the outer answer keeps its default type and title. Designated
        // initializers must follow the member order of LLMOutput.
        multi.answer.items = std::vector<LLMOutput>{
            {.type = QStringLiteral("todo"), .title = QStringLiteral("buy milk")},
            {.type = QStringLiteral("reminder"), .title = QStringLiteral("call"), .dateRaw = QStringLiteral("tomorrow"),
             .timeRaw = QStringLiteral("6pm")},
        };
        commands.push_back(std::move(multi));
    }
    return commands;
}

// The normalizer prints a diagnostic line for each repair; keep them out of
// the report while timing (they still cost what they cost).
class QuietStdout {
public:
    QuietStdout()
    {
        // Flush first, or text already buffered for the real stdout would end up in /dev/null.
        std::fflush(stdout);
        // The duplicate keeps the real stdout open while descriptor 1 points elsewhere; the
        // destructor needs it to switch back.
        m_saved = dup(STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        // Descriptor 1 now refers to /dev/null by itself, so this extra descriptor is no longer
        // needed.
        close(devNull);
    }
    ~QuietStdout()
    {
        // Flush while descriptor 1 is still /dev/null; after the switch the buffered diagnostics
        // would appear in the report.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved = -1;
};

// Must name the same day as the moment built in both benchmarks. It is a Wednesday, so "friday"
// lies two days ahead.
const QString kReferenceDay = QStringLiteral("2026-03-04");

void BM_ProcessOneCommand(benchmark::State& state)
{
    const auto commands = corpus();
    // The zone is given explicitly so that the moment does not depend on the time zone of the
    // machine.
    const QDateTime moment(QDate(2026, 3, 4), QTime(10, 0), QTimeZone("America/New_York"));
    // The first pass compiles every pattern; timing starts after it.
    {
        QuietStdout quiet;
        for (const Command& c : commands)
            benchmark::DoNotOptimize(PostProcessor::process(c.answer, kReferenceDay, moment, c.input));
    }
    size_t i = 0;
    QuietStdout quiet;
    for (auto _ : state) {
        // The index wraps round: call 231 takes command 0 again. The reported time is thus an
        // average over the mix, and an even one only when the iterations far outnumber the corpus.
        const Command& c = commands[i++ % commands.size()];
        benchmark::DoNotOptimize(PostProcessor::process(c.answer, kReferenceDay, moment, c.input));
    }
    state.counters["corpus"] = double(commands.size());
}
// The library calls the function afresh for each repetition, so the corpus and the untimed pass
// are made again each time. Only the aggregates of the five repetitions are reported.
BENCHMARK(BM_ProcessOneCommand)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProcessCorpus(benchmark::State& state)
{
    const auto commands = corpus();
    const QDateTime moment(QDate(2026, 3, 4), QTime(10, 0), QTimeZone("America/New_York"));
    QuietStdout quiet;
    // The rate counter divides commands by time and the invert flag turns that over: 10 iterations
    // are 2310 commands, and 46.2 ms for them gives 20 microseconds each.
    for (auto _ : state) {
        for (const Command& c : commands)
            benchmark::DoNotOptimize(PostProcessor::process(c.answer, kReferenceDay, moment, c.input));
    }
    // Seconds per command (shown with an SI prefix, e.g. "20u" for 20 microseconds).
    state.counters["per_command"] = benchmark::Counter(double(state.iterations()) * double(commands.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The time column is for a full pass, so 50 microseconds per command corresponds to about 11.6 ms
// here.
BENCHMARK(BM_ProcessCorpus)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
