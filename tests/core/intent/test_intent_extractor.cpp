/*
 * Drives an IntentExtractor against a ScriptedLLMRuntime, which gives queued replies and records
 * loads and requests, so no real model is needed. The fixture owns both. A test queues what the
 * runtime should answer, starts a coroutine with loadModel or extract, and uses run to wait for
 * its end and receive the value or the exception as data. Holding loads or responses lets a test
 * stop an operation halfway and unload or destroy the extractor at that point. The checks then
 * look at the model state, the recorded requests, the log lines and the number of live model
 * containers.
 */
#include "core/intent/IntentExtractor.h"
#include "platform/llm/testing/ScriptedLLMRuntime.h"
#include "support/TestEnvironment.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

using kestrin::llm::GenerateParameters;
using kestrin::llm::LLMRuntimeError;
using kestrin::llm::LoadProgress;
using kestrin::llm::ScriptedLLMRuntime;
using kestrin::test::waitUntil;
using State = IntentExtractor::ModelState;

namespace {

template<typename T>
struct Outcome {
    // capture fills exactly one of the two: value on success, error when the task threw.
    std::optional<T> value;
    std::exception_ptr error;
};
// Stands for the result of a task that returns nothing, as std::optional<void> does not exist.
struct Done {};

template<typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    // The awaited value is named first: GCC 12 mishandles temporaries around co_await.
    try {
        T value = co_await task;
        co_return Outcome<T>{std::move(value), nullptr};
    } catch (...) {
        co_return Outcome<T>{std::nullopt, std::current_exception()};
    }
}

// Overload for tasks without a result. Being no template, it is preferred to the one above, whose
// variable of type T could not exist for void. The task is taken by value, so it lives in the
// coroutine frame while it is awaited.
QCoro::Task<Outcome<Done>> capture(QCoro::Task<void> task)
{
    try {
        co_await task;
        co_return Outcome<Done>{Done{}, nullptr};
    } catch (...) {
        co_return Outcome<Done>{std::nullopt, std::current_exception()};
    }
}

template<typename T>
auto run(QCoro::Task<T>&& task)
{
    // waitFor runs an event loop until the task ends. A test that holds loads or responses must
    // therefore release them first, or this call does not return.
    return QCoro::waitFor(capture(std::move(task)));
}

// The description of a runtime error, or of a extractor error with its case.
template<typename E>
std::optional<E> errorAs(const std::exception_ptr& error)
{
    // Rethrowing is the way to look at the type inside an exception_ptr. No error and an error of
    // another type both give nullopt, so a test that asserts on the result rules out both.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Collects the extractor's log lines for the lifetime of the object.
class LogCapture {
public:
    // The lines are cleared before the handler goes in, so entries of an earlier capture do not
    // show up here and no line of this capture is wiped.
    LogCapture()
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.clear();
        }
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    // Returns a copy made under the lock, so later messages do not change a list that is being
    // checked.
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // Messages of other categories are dropped: neither stored nor passed to the previous
        // handler. A null category gives an empty QByteArray and is dropped as well.
        if (QByteArray(context.category) != "app.kestrin.Kestrin.intent")
            return;
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    // Static because Qt takes a plain function as message handler, which has no object to write
    // to. Hence one LogCapture at a time: a second would clear the lines of the first and store
    // handle itself as the previous handler.
    static inline QtMessageHandler s_previous = nullptr;
    // Guards s_lines, because Qt calls the handler on whichever thread logs.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

// Used in two ways: passed along when a title reply is queued in the runtime, and compared with
// the instructions of the second request. It has to match the extractor's own text character by
// character.
const QString kTitleInstructions = QStringLiteral(
    "Extract ONLY the short title/task name from this voice command. Reply with just the title, nothing else. "
    "No JSON, no quotes, no explanation.");

class IntentExtractorTest : public ::testing::Test {
protected:
    // The count is static, not tied to this fixture's runtime, so the tests compare with the
    // number found at the start instead of with zero.
    void SetUp() override { baselineContainers = ScriptedLLMRuntime::liveContainers(); }

    // A failed ASSERT in here leaves load(), not the test that called it; that test runs on.
    void load()
    {
        const auto outcome = run(extractor.loadModel());
        ASSERT_FALSE(outcome.error);
        ASSERT_EQ(extractor.modelState(), State::ready());
    }

    // Declared before extractor, whose initializer uses it: members are built in declaration
    // order. Some tests pass the same runtime to further extractors.
    std::shared_ptr<ScriptedLLMRuntime> runtime = std::make_shared<ScriptedLLMRuntime>();
    IntentExtractor extractor{runtime};
    int baselineContainers = 0;
};

} // namespace

TEST_F(IntentExtractorTest, LoadFetchesTheModelOnceAndReportsProgress)
{
    EXPECT_EQ(IntentExtractor::modelId, QStringLiteral("mlx-community/Llama-3.2-3B-Instruct-4bit"));
    EXPECT_EQ(extractor.modelState(), State::notLoaded());

    // Two progress steps are scripted, and the callback must see the completed bytes of both in
    // order: 10, then 100.
    runtime->setLoadProgress({{10, 100}, {100, 100}});
    QList<qint64> seen;
    const auto outcome = run(extractor.loadModel([&seen](const LoadProgress& p) { seen.append(p.completedBytes); }));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(extractor.modelState(), State::ready());
    EXPECT_EQ(seen, (QList<qint64>{10, 100}));
    EXPECT_EQ(runtime->cacheLimit(), 20971520);
    ASSERT_EQ(runtime->loads().size(), 1);
    EXPECT_EQ(runtime->loads()[0].repositoryId, IntentExtractor::modelId);
    EXPECT_EQ(runtime->loads()[0].revision, QStringLiteral("main"));
    EXPECT_EQ(ScriptedLLMRuntime::liveContainers(), baselineContainers + 1);

    // Ready with a held model: nothing happens, the callback is not called.
    const auto again = run(extractor.loadModel([&seen](const LoadProgress&) { seen.append(-1); }));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(runtime->loads().size(), 1);
    // Still the two entries of the first load; a call of the second callback would have appended
    // -1 as a third.
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(extractor.modelState(), State::ready());

    extractor.unloadModel();
    EXPECT_EQ(extractor.modelState(), State::notLoaded());
    // The container is gone as soon as unloadModel returns, without a turn of the event loop.
    EXPECT_EQ(ScriptedLLMRuntime::liveContainers(), baselineContainers);
}

TEST_F(IntentExtractorTest, StateIsLoadingAsSoonAsLoadReturnsItsTask)
{
    // With loads held, the load cannot finish, so the loading state can be checked twice: right
    // after the call, before an event loop has run, and again once the request waits inside the
    // runtime. A QCoro task starts at once and runs to its first suspension, which lets loadModel
    // set the state before it returns.
    runtime->holdLoads(true);
    auto task = extractor.loadModel();
    // The owner polls the state right after starting the load; it must not see notLoaded.
    EXPECT_EQ(extractor.modelState(), State::loading());
    ASSERT_TRUE(waitUntil([&] { return runtime->waitingLoads() == 1; }));
    EXPECT_EQ(extractor.modelState(), State::loading());

    runtime->holdLoads(false);
    const auto outcome = run(std::move(task));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(extractor.modelState(), State::ready());
}

TEST_F(IntentExtractorTest, FailedLoadReportsTheRuntimeErrorAndCanBeRetried)
{
    runtime->failNextLoad(QStringLiteral("Could not fetch config.json"));
    const auto failed = run(extractor.loadModel());
    const auto error = errorAs<LLMRuntimeError>(failed.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Could not fetch config.json"));
    // The state carries the message too, so an owner that polls it learns the reason without
    // seeing the exception.
    EXPECT_EQ(extractor.modelState(), State::error(QStringLiteral("Could not fetch config.json")));
    EXPECT_EQ(ScriptedLLMRuntime::liveContainers(), baselineContainers);

    // Holding the second load makes the step from error back to loading visible. The hold is
    // released before run, which would otherwise wait forever.
    runtime->holdLoads(true);
    auto retry = extractor.loadModel();
    EXPECT_EQ(extractor.modelState(), State::loading());
    runtime->holdLoads(false);
    EXPECT_FALSE(run(std::move(retry)).error);
    EXPECT_EQ(extractor.modelState(), State::ready());
    // The failed attempt is recorded as a load as well, hence two.
    EXPECT_EQ(runtime->loads().size(), 2);
}

TEST_F(IntentExtractorTest, LoadFinishingAfterAnUnloadStillHoldsItsModel)
{
    runtime->holdLoads(true);
    auto task = extractor.loadModel();
    // The unload resets the state at once but does not cancel the load. When the load finishes
    // afterwards, it stores its model and sets ready, so a caller that wants the model gone has to
    // unload again.
    extractor.unloadModel();
    EXPECT_EQ(extractor.modelState(), State::notLoaded());
    runtime->holdLoads(false);
    EXPECT_FALSE(run(std::move(task)).error);
    EXPECT_EQ(extractor.modelState(), State::ready());

    // The reply has a title, so one queued reply is enough; without a title a second request would
    // follow.
    runtime->queueReply(QStringLiteral(R"({"type":"todo","title":"x"})"));
    EXPECT_FALSE(run(extractor.extract(QStringLiteral("x"))).error);
}

TEST_F(IntentExtractorTest, OwnerGoneDuringALoadLeavesNothingBehind)
{
    auto owner = std::make_unique<IntentExtractor>(runtime);
    runtime->holdLoads(true);
    auto task = owner->loadModel();
    // The task outlives its owner. It must still end without an error and give up the model it
    // loaded, which brings the container count back to the baseline. The fixture's own extractor
    // loads nothing here, so it does not disturb that count.
    owner.reset();
    runtime->holdLoads(false);
    EXPECT_FALSE(run(std::move(task)).error);
    EXPECT_EQ(ScriptedLLMRuntime::liveContainers(), baselineContainers);
}

TEST_F(IntentExtractorTest, ExtractWithoutAModelFails)
{
    // Covers both ways of having no model: one was not loaded yet, or it was loaded and released.
    for (const bool loadThenUnload : {false, true}) {
        SCOPED_TRACE(loadThenUnload ? "after unload" : "before load");
        if (loadThenUnload) {
            load();
            extractor.unloadModel();
        }
        const auto outcome = run(extractor.extract(QStringLiteral("buy milk")));
        const auto error = errorAs<IntentExtractorError>(outcome.error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), IntentExtractorError::Case::modelNotLoaded);
        EXPECT_EQ(error->description(), QStringLiteral("LLM model is not loaded"));
        // The model check comes before the runtime is asked, so no request is recorded.
        EXPECT_TRUE(runtime->requests().isEmpty());
    }
}

TEST_F(IntentExtractorTest, ExtractSendsTheInstructionsAndTheWrappedCommand)
{
    load();
    runtime->queueReply(QStringLiteral(R"({"type":"event","title":"Lunch with \"Sam\"","date_raw":"Friday","time_raw":"noon"})"));
    // The blanks at both ends and the inner quotes matter: the command goes into the message
    // unchanged, neither trimmed nor escaped.
    const QString command = QStringLiteral(" lunch with \"Sam\" Friday at noon ");
    const auto outcome = run(extractor.extract(command));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value->title, QStringLiteral("Lunch with \"Sam\""));
    EXPECT_EQ(outcome.value->dateRaw, QStringLiteral("Friday"));
    EXPECT_EQ(outcome.value->timeRaw, QStringLiteral("noon"));

    ASSERT_EQ(runtime->requests().size(), 1);
    const auto request = runtime->requests().front();
    EXPECT_EQ(request.message, QStringLiteral("Voice command: \"") + command + u'"');
    // Size and line break count cover the parts of the prompt that the three text checks below
    // leave out, so an edit to the prompt has to update these numbers too.
    EXPECT_EQ(request.instructions.size(), 633);
    EXPECT_EQ(request.instructions.count(u'\n'), 10);
    EXPECT_TRUE(request.instructions.startsWith(QStringLiteral("Extract intent from this voice command. Output ONLY compact JSON")));
    EXPECT_TRUE(request.instructions.contains(QStringLiteral("\n- \"reminder\": \"remind me\" or \"don't forget\"\n")));
    EXPECT_TRUE(request.instructions.endsWith(QStringLiteral("- Only set end_time_raw if an end time is explicitly stated")));

    // The settings are spelled out and compared in one step, so changing one of them in the
    // extractor shows up here.
    GenerateParameters expected;
    expected.maxTokens = 512;
    expected.temperature = 0.1f;
    expected.topP = 1.0f;
    expected.repetitionPenalty = std::nullopt;
    expected.repetitionContextSize = 20;
    expected.maxKVSize = std::nullopt;
    expected.kvBits = std::nullopt;
    expected.kvGroupSize = 64;
    expected.quantizedKVStart = 0;
    expected.prefillStepSize = 512;
    EXPECT_EQ(request.parameters, expected);
    EXPECT_EQ(extractor.modelState(), State::ready());
}

TEST_F(IntentExtractorTest, ReplyCutOffWithoutClosingBraceIsLoggedAndRepaired)
{
    load();
    LogCapture log;
    const QString reply = QStringLiteral(R"({"type":"todo","title":"Call the bank","date_raw":"tom)");
    runtime->queueReply(reply);
    const auto outcome = run(extractor.extract(QStringLiteral("call the bank tomorrow")));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value->dateRaw, QStringLiteral("tom"));
    EXPECT_EQ(outcome.value->title, QStringLiteral("Call the bank"));
    // The reply is 54 characters of plain ASCII, so size() equals the character count and the text
    // stays below the 200 characters that the log shows. It is logged as received, without the
    // quote and brace that the repair adds.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("LLM response (%1 chars, truncated: true): %2").arg(reply.size()).arg(reply)});
}

TEST_F(IntentExtractorTest, ResponseLogShowsLengthInCharactersAndOnlyTheFirst200)
{
    load();
    LogCapture log;
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString reply = QStringLiteral(R"({"type":"todo","title":")") + face.repeated(300) + QStringLiteral("\"}");
    runtime->queueReply(reply);
    ASSERT_FALSE(run(extractor.extract(QStringLiteral("smile"))).error);
    // 24 characters before the faces, 300 faces, then the closing quote and brace: 326 characters.
    // size() would give 626, as a face takes two UTF-16 units.
    const qsizetype characters = 24 + 300 + 2;
    // Of the 200 characters shown, 24 go to the opening text and 176 to faces. The "truncated:
    // false" in the expected line speaks of the reply, not of this shortened display.
    const QString shown = QStringLiteral(R"({"type":"todo","title":")") + face.repeated(200 - 24);
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().front(), QStringLiteral("LLM response (%1 chars, truncated: false): %2").arg(characters).arg(shown));
}

// A model that writes terminal escapes or line breaks into its answer writes
// them into no terminal and starts no line of its own in the journal.
TEST_F(IntentExtractorTest, TheLoggedAnswerHasItsControlCharactersEscaped)
{
    load();
    LogCapture log;
    runtime->queueReply(QStringLiteral("{\"type\":\"todo\",\n\"title\":\"\x1b[2JCall\x07 Bob\u009b\"}"));
    // Whether the answer is then usable is not the point here.
    [[maybe_unused]] const auto outcome = run(extractor.extract(QStringLiteral("call bob")));
    ASSERT_FALSE(log.lines().isEmpty());
    const QString line = log.lines().front();
    EXPECT_TRUE(line.endsWith(QStringLiteral("{\"type\":\"todo\",\\n\"title\":\"\\x1b[2JCall\\x07 Bob\\u009b\"}")))
        << line.toStdString();
    // The check above fixes the spelling of the answer; this one fails on a control character
    // anywhere in the line, its fixed opening included.
    for (const QChar c : line)
        EXPECT_FALSE(c.category() == QChar::Other_Control) << "control character " << int(c.unicode());
}

TEST_F(IntentExtractorTest, FailuresOfTheMainRequest)
{
    load();
    runtime->queueReply(QStringLiteral("Sorry, I can't help with that."));
    const auto prose = run(extractor.extract(QStringLiteral("hmm")));
    const auto invalid = errorAs<IntentExtractorError>(prose.error);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->kind(), IntentExtractorError::Case::invalidJSON);
    EXPECT_EQ(invalid->reply(), QStringLiteral("Sorry, I can't help with that."));

    runtime->queueFailure(QStringLiteral("GPU out of memory"));
    const auto failed = run(extractor.extract(QStringLiteral("hmm")));
    const auto runtimeError = errorAs<LLMRuntimeError>(failed.error);
    ASSERT_TRUE(runtimeError);
    EXPECT_EQ(runtimeError->description(), QStringLiteral("GPU out of memory"));
    // Neither failure costs the extractor its model: the second extract ran after the first had
    // failed, and the state is still ready.
    EXPECT_EQ(extractor.modelState(), State::ready());
    EXPECT_EQ(runtime->requests().size(), 2); // no title question after a failure
}

TEST_F(IntentExtractorTest, SecondTitleRequest)
{
    struct Case {
        const char* name;
        QString firstReply;
        std::optional<QString> titleReply; // none: the title question fails
        // Needed beside titleReply, because an absent titleReply stands both for a question that
        // fails and for one that is not asked.
        bool asksForTitle;
        std::optional<QString> expectedTitle;
    };
    // The question is asked when the title is absent or empty; a single blank counts as a title.
    // Quotes and whitespace are stripped from both ends of the reply until another character is
    // met, so " Pay rent " in quotes loses a quote and a blank on each side. After "Buy milk". the
    // full stop ends the stripping on the right, and the quote before it stays. If nothing is
    // left, the first answer's title stands, whether absent or empty.
    const std::vector<Case> cases = {
        {"title absent, quoted title with line break", R"({"type":"todo"})", QStringLiteral("\"Buy milk\"\n"), true,
         QStringLiteral("Buy milk")},
        {"empty title, single quotes and blanks", R"({"type":"todo","title":""})", QStringLiteral("  'Call mom' \n"), true,
         QStringLiteral("Call mom")},
        {"quotes and blanks inside the quotes", R"({"type":"todo"})", QStringLiteral("\" Pay rent \""), true,
         QStringLiteral("Pay rent")},
        {"title of one blank is kept", R"({"type":"todo","title":" "})", std::nullopt, false, QStringLiteral(" ")},
        {"reply of only quotes and blanks gives no title", R"({"type":"todo"})", QStringLiteral("\n\"' '\"\n"), true,
         std::nullopt},
        {"empty title stays empty when the reply is empty", R"({"type":"todo","title":""})", QStringLiteral("\n"), true,
         QString()},
        {"full stop after the closing quote keeps that quote", R"({"type":"todo"})", QStringLiteral("\"Buy milk\"."), true,
         QStringLiteral("Buy milk\".")},
        {"apostrophe inside the title stays", R"({"type":"event"})", QStringLiteral("Mom's birthday"), true,
         QStringLiteral("Mom's birthday")},
        {"failed title question returns the first answer", R"({"type":"todo"})", std::nullopt, true, std::nullopt},
        {"several items without a top-level title", R"({"items":[{"type":"todo","title":"A"},{"type":"todo","title":"B"}]})",
         QStringLiteral("Errands"), true, QStringLiteral("Errands")},
    };

    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new extractor for each row, on the shared runtime. The runtime's request list keeps
        // growing across rows, hence the count taken before and the mid(before) below.
        IntentExtractor fresh{runtime};
        ASSERT_FALSE(run(fresh.loadModel()).error);
        const qsizetype before = runtime->requests().size();
        runtime->queueReply(c.firstReply);
        // The title answer has to be queued before extract runs. A row that expects no question
        // queues nothing for it, and the request count below shows that none was sent.
        if (c.asksForTitle) {
            if (c.titleReply)
                runtime->queueReply(*c.titleReply, kTitleInstructions);
            else
                runtime->queueFailure(QStringLiteral("title failed"), kTitleInstructions);
        }
        const QString command = QStringLiteral("do the \"thing\" tomorrow");
        const auto outcome = run(fresh.extract(command));
        // Holds for the failed title question as well: its error does not reach the caller, who
        // gets the first answer as it was.
        ASSERT_FALSE(outcome.error);
        // Qt treats null and empty strings as equal, so QString() in the table matches an empty
        // title. It still differs from std::nullopt, which means no title at all.
        EXPECT_EQ(outcome.value->title, c.expectedTitle);

        const auto requests = runtime->requests().mid(before);
        ASSERT_EQ(requests.size(), c.asksForTitle ? 2 : 1);
        if (c.asksForTitle) {
            EXPECT_EQ(requests[1].instructions, kTitleInstructions);
            // The title question sends the bare command, without the "Voice command:" wrapper of
            // the first request.
            EXPECT_EQ(requests[1].message, command);
            EXPECT_EQ(requests[1].parameters.maxTokens, 50);
            // Takes the first request's settings and changes the token limit, so the check fails
            // if another setting differs between the two requests.
            GenerateParameters sameOtherwise = requests[0].parameters;
            sameOtherwise.maxTokens = 50;
            EXPECT_EQ(requests[1].parameters, sameOtherwise);
            // Only the outer title changes; the entries keep theirs.
            const LLMOutput first = IntentExtractor::parseJSON(c.firstReply);
            EXPECT_EQ(outcome.value->items, first.items);
            EXPECT_EQ(outcome.value->type, first.type);
        }
    }
}

TEST_F(IntentExtractorTest, SecondPassTitleIsLogged)
{
    load();
    LogCapture log;
    runtime->queueReply(QStringLiteral(R"({"type":"todo"})"));
    runtime->queueReply(QStringLiteral("Water plants"), kTitleInstructions);
    ASSERT_FALSE(run(extractor.extract(QStringLiteral("water the plants"))).error);
    const QStringList lines = log.lines();
    // The first line is the log of the JSON reply; the two checked below come from the title step.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Title missing from first pass, trying second extraction"));
    EXPECT_EQ(lines[2], QStringLiteral("Second pass title: Water plants"));
}

TEST_F(IntentExtractorTest, RunningExtractionKeepsItsModelAliveAcrossAnUnload)
{
    load();
    runtime->holdResponses(true);
    runtime->queueReply(QStringLiteral(R"({"type":"todo"})"));
    runtime->queueReply(QStringLiteral("Buy milk"), kTitleInstructions);
    auto task = extractor.extract(QStringLiteral("buy milk"));
    // Waits until the first question is pending in the runtime, so the unload falls after the
    // extraction has taken its model and before the title question.
    ASSERT_TRUE(waitUntil([&] { return runtime->waitingResponses() == 1; }));

    extractor.unloadModel();
    EXPECT_EQ(extractor.modelState(), State::notLoaded());
    // The extractor has let go of the model, yet the count stays one above the baseline, because
    // the running extraction keeps the container alive.
    EXPECT_EQ(ScriptedLLMRuntime::liveContainers(), baselineContainers + 1);

    runtime->holdResponses(false);
    const auto outcome = run(std::move(task));
    ASSERT_FALSE(outcome.error);
    // The title question after the unload still reached the model the extraction took.
    EXPECT_EQ(outcome.value->title, QStringLiteral("Buy milk"));
    EXPECT_EQ(runtime->requests().size(), 2);
    // With the extraction over, the container is released. Unlike a load that finishes late, an
    // extraction that finishes late does not set the state back to ready.
    EXPECT_EQ(ScriptedLLMRuntime::liveContainers(), baselineContainers);
    EXPECT_EQ(extractor.modelState(), State::notLoaded());

    // A new extraction finds no model, although the earlier one could still finish with it.
    const auto afterwards = run(extractor.extract(QStringLiteral("buy milk")));
    EXPECT_TRUE(errorAs<IntentExtractorError>(afterwards.error));
}
