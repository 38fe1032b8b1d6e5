// A command's road through the application model on real parts: the SQLite
// file, the calendar folders, the notification center on a private bus and
// the extractor with a scripted language model.
#include "AppModelFixture.h"

#include "foundation/EventHub.h"
#include "core/storage/sqlite/Connection.h"
#include "core/storage/sqlite/DatabaseWriter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace kestrin;
using namespace kestrin::test;
using Case = PipelineState::Case;
using Lifecycle = ModelLifecycleState;

namespace {

// The scripted answers hold raw words, not resolved values, so a saved item also shows how dates
// and times are worked out. With the clock on 2025-07-04, "tomorrow" and "noon" in kLunch become
// 2025-07-05 and 12:00. An item's title comes from the answer and its original input from the
// typed text, so the two need not agree word for word.
const QString kLunch = QStringLiteral(R"({"type":"event","title":"Lunch with Sam","date_raw":"tomorrow","time_raw":"noon","attendee":"Sam"})");
const QString kCallMom = QStringLiteral(R"({"type":"reminder","title":"Call mom","date_raw":"today","time_raw":"5pm"})");
const QString kMilk = QStringLiteral(R"({"type":"todo","title":"Buy milk"})");

class PipelineTest : public AppModelTest {};

// Makes SQLite itself refuse new rows in hlv_items, so that a save fails inside the real writer
// and not in a double. Reads and updates are untouched, and the lists still load. The trigger is
// part of the database schema and nothing here drops it, so every later insert in the same test
// fails too.
void failInserts(const std::shared_ptr<AppDatabase>& database)
{
    database->writer().write([](sqlite::Connection& c) {
        // BEFORE together with ABORT means the row is not stored and the statement ends with the
        // given text as its error.
        c.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON hlv_items BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    });
}

// Lets queued work run for the given time without expecting a result. It is used where a test must
// show that nothing happens, or where a change is handled on a later turn. A longer time makes a
// "nothing happened" check stricter, not looser.
void settle(int ms = 20)
{
    // The condition is never true, so waitUntil runs for its full time; its false result is
    // expected and dropped.
    waitUntil([] { return false; }, ms);
}

} // namespace

TEST_F(PipelineTest, AFreshModelStartsEmptyAndAsksForNothingBeforeTheWalkthrough)
{
    // The setting and the missing model have to be in place before makeModel, because start-up is
    // what is under test. With the walkthrough completed, the next test counts one speech
    // authorization request where this one counts none.
    Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), false);
    setLLMOnDisk(false);
    AppViewModel& m = makeModel();
    // Start-up asks for permissions on a later turn, so checking at once would pass even with a
    // request already queued.
    settle(30);
    EXPECT_EQ(m.pipelineState(), PipelineState::idle());
    EXPECT_TRUE(m.todayItems().isEmpty() && m.upcomingEvents().isEmpty() && m.upcomingTodos().isEmpty()
                && m.upcomingReminders().isEmpty() && m.doneThisWeek().isEmpty() && m.nextItems().isEmpty());
    EXPECT_TRUE(m.lastSavedItemIds().isEmpty());
    EXPECT_EQ(m.lastTranscription(), QString());
    EXPECT_EQ(m.transcriptionConfidence(), 0.0f);
    EXPECT_FALSE(m.lastIntent() || m.lastProcessedResult() || m.lastInputTime() || m.lastExtractionError() || m.syncWarning());
    EXPECT_FALSE(m.notificationAuthorized());
    EXPECT_EQ(m.menuBarIcon(), QStringLiteral("note.text"));
    EXPECT_EQ(systemSpeech->authorizationRequests, 0);
    EXPECT_FALSE(m.modelsReady()); // the language model is not on disk
}

TEST_F(PipelineTest, AfterTheWalkthroughStartUpAsksForPermissionsByEngine)
{
    AppViewModel& m = makeModel();
    EXPECT_FALSE(m.notificationAuthorized()); // asked on a later turn
    ASSERT_TRUE(waitUntil([&] { return m.notificationAuthorized(); }));
    EXPECT_EQ(systemSpeech->authorizationRequests, 1);
    EXPECT_TRUE(m.modelsReady());

    // The first model has to be gone before the setting changes, so that the second one starts up
    // with the Whisper engine and does not see an engine change while running. The speech double
    // outlives both models and its request count carries over, which is why it must still be 1
    // below.
    model.reset();
    Settings::instance().setValue(QStringLiteral("sttEngine"), QStringLiteral("openai_whisper-base"));
    // This fills model with a new object. The reference m belongs to the destroyed one and must
    // not be used from here on.
    makeModel();
    ASSERT_TRUE(waitUntil([&] { return model->notificationAuthorized(); }));
    EXPECT_EQ(systemSpeech->authorizationRequests, 1); // a Whisper engine: only notifications
    EXPECT_FALSE(model->isSTTReady());
}

TEST_F(PipelineTest, WithoutADatabaseTheModelWorksOnAndReportsIt)
{
    databaseFails = true;
    // Output is captured before the model is made, because opening the database, and so its
    // failure, belongs to start-up.
    testing::internal::CaptureStdout();
    AppViewModel& m = makeModel();
    // The language model is ready and an answer is queued, which leaves the database as the one
    // thing the command lacks. Without them the command would stop earlier, with "Language model
    // not available".
    loadLLM();
    reply(kLunch);
    type(QStringLiteral("lunch with Sam tomorrow at noon"));
    // A day change reloads the lists. Without a database the reload must still run through and
    // leave them empty.
    emit systemEvents->dayChanged();
    settle(30);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The count is exactly one although a command and a reload follow the failed opening: neither
    // of them reports it again.
    EXPECT_EQ(out.count(QStringLiteral("Failed to initialize database: ")), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("Failed to initialize database: Could not create the folder /nowhere\n")));
    EXPECT_TRUE(out.contains(QStringLiteral("AppViewModel: day changed \u2014 reloading items\n")));
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Database unavailable")));
    EXPECT_TRUE(m.todayItems().isEmpty() && m.upcomingEvents().isEmpty());
}

TEST_F(PipelineTest, TypedEventIsSavedWrittenToTheCalendarAndShownThreeSecondsByDefault)
{
    // The default reset delay is measured at the end of this test, so the timing starts from a
    // default-constructed value. Only the poll interval is shortened; it concerns the wait for the
    // language model and not the two delays checked below.
    timing = AppViewModelServices::Timing{};
    timing.llmPollInterval = std::chrono::milliseconds(5);
    PipelineLog log;
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kLunch);
    // The blanks and the line break around the text are there to be trimmed. The stored original
    // input, the last transcription and the log line must all carry the trimmed form.
    type(QStringLiteral("  lunch with Sam tomorrow at noon \n"));

    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved event: Lunch with Sam")));
    EXPECT_EQ(m.menuBarIcon(), QStringLiteral("checkmark.circle.fill"));
    const auto items = allItems();
    ASSERT_EQ(items.size(), 1u);
    const HLVItem& item = items.front();
    EXPECT_EQ(item.title, QStringLiteral("Lunch with Sam"));
    EXPECT_EQ(item.date, QStringLiteral("2025-07-05"));
    EXPECT_EQ(item.time, QStringLiteral("12:00"));
    EXPECT_EQ(item.originalInput, QStringLiteral("lunch with Sam tomorrow at noon"));
    // Typed text was not recognized from speech, so the stored item has no confidence at all,
    // while the model shows 1.0 for the same command. A spoken command stores the engine's value
    // instead.
    EXPECT_FALSE(item.transcriptionConfidence);
    // This identifier ties the row to its calendar file: the file is named after it with ".ics"
    // added. Completing and cancelling depend on the same link.
    ASSERT_TRUE(item.ekEventIdentifier);
    EXPECT_EQ(eventFiles(), QStringList{*item.ekEventIdentifier + QStringLiteral(".ics")});

    EXPECT_EQ(m.lastTranscription(), QStringLiteral("lunch with Sam tomorrow at noon"));
    EXPECT_EQ(m.transcriptionConfidence(), 1.0f);
    EXPECT_EQ(m.lastSavedItemIds(), QStringList{item.id});
    ASSERT_TRUE(m.lastIntent());
    EXPECT_EQ(m.lastIntent()->title, QStringLiteral("Lunch with Sam"));
    ASSERT_TRUE(m.lastProcessedResult());
    EXPECT_EQ(m.lastProcessedResult()->date, QStringLiteral("2025-07-05"));
    // Exact equality works because the test clock stands still until a test moves it.
    EXPECT_EQ(m.lastInputTime(), Clock::now());
    EXPECT_EQ(ids(m.upcomingEvents()), QStringList{item.id});
    EXPECT_EQ(m.upcomingEvents().front().relativeDate(Clock::now()), QStringLiteral("Tomorrow"));

    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Processing text: lunch with Sam tomorrow at noon"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("LLM output \u2014 type: event, title: Lunch with Sam, date_raw: tomorrow, time_raw: noon")));
    // The answer has no end time, so the event is given one hour: 12:00 becomes 12:00 to 13:00.
    EXPECT_TRUE(lines.contains(QStringLiteral("PostProcessor \u2192 type: event, date: 2025-07-05, time: 12:00, endTime: 13:00")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Items to save: 1")));

    // The idle unload counts from the end of the command: five minutes.
    EXPECT_TRUE(m.isLLMIdleTimerArmed());
    EXPECT_EQ(m.llmIdleTimerInterval(), 300000);
    // The two waits enclose the default delay. The result must still be shown after 2.5 seconds
    // and be gone within 1.5 seconds more, so the reset falls between 2.5 and about 4 seconds,
    // which fits the three seconds in the test's name.
    EXPECT_FALSE(waitForState(Case::idle, 2500));
    EXPECT_TRUE(waitForState(Case::idle, 1500));
}

TEST_F(PipelineTest, TypedReminderGetsItsReminderFileAndNotification)
{
    // Pending notifications need a notification server on the private bus. Without one the test is
    // skipped, as the checks below could not hold.
    if (!server.isRunning())
        GTEST_SKIP() << "no D-Bus";
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kCallMom);
    type(QStringLiteral("remind me to call mom at 5"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved reminder: Call mom")));
    const HLVItem item = allItems().front();
    ASSERT_TRUE(item.ekReminderIdentifier);
    EXPECT_EQ(reminderFiles(), QStringList{*item.ekReminderIdentifier + QStringLiteral(".ics")});
    // The notification identifier is made from the item's own id, so an item "abc" gets "hlv-abc".
    // The row and the notification center must hold the same string, or completing the item could
    // not remove its notification.
    EXPECT_EQ(item.notificationIdentifier, QStringLiteral("hlv-") + item.id);
    ASSERT_EQ(pendingNotifications().size(), 1);
    EXPECT_EQ(pendingNotifications().front().identifier, QStringLiteral("hlv-") + item.id);

    // Completing it completes the system reminder and removes its notification.
    // The system reminder is completed on a worker, the notification after it.
    m.completeItem(item.id);
    EXPECT_TRUE(waitUntil([&] { return pendingNotifications().isEmpty(); }));
    // No further wait is needed before reading the file. The notification is removed after the
    // reminder has been completed, so an empty pending list means the file has already been
    // rewritten.
    QFile file(calendarRoot + QStringLiteral("/reminders/") + *item.ekReminderIdentifier + QStringLiteral(".ics"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("STATUS:COMPLETED"));
}

TEST_F(PipelineTest, WithoutNotificationPermissionAReminderIsStillWrittenAndATodoNeverNotifies)
{
    permissions->setState(Permission::notifications, PermissionState::denied);
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kCallMom);
    type(QStringLiteral("remind me to call mom at 5"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved reminder: Call mom")));
    HLVItem item = *repository().fetchItem(m.lastSavedItemIds().value(0));
    EXPECT_TRUE(item.ekReminderIdentifier);
    EXPECT_FALSE(item.notificationIdentifier);
    // A denied notification permission is not a sync problem. The warning is about access to the
    // calendar and reminder stores, and the reminder file was written.
    EXPECT_FALSE(m.syncWarning());

    permissions->setState(Permission::notifications, PermissionState::granted);
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    // lastSavedItemIds holds the ids of the latest command only, so value(0) is now the milk and
    // no longer the reminder.
    item = *repository().fetchItem(m.lastSavedItemIds().value(0));
    EXPECT_TRUE(item.ekReminderIdentifier);
    EXPECT_FALSE(item.notificationIdentifier);
    EXPECT_TRUE(pendingNotifications().isEmpty());
}

TEST_F(PipelineTest, TypedTextIsIgnoredWhenBlankAndRefusedWhileBusy)
{
    AppViewModel& m = makeModel();
    loadLLM();
    PipelineLog log;
    // Text made of blanks is empty once trimmed, and the command ends before it changes the state
    // or logs a line.
    type(QStringLiteral(" \n\t "));
    EXPECT_EQ(m.pipelineState(), PipelineState::idle());
    EXPECT_TRUE(log.lines().isEmpty());

    // Recording counts as busy. Typed text that arrives now is refused with a log line and is not
    // queued for later, so nothing is stored.
    m.startRecording();
    ASSERT_EQ(m.pipelineState(), PipelineState::recording());
    type(QStringLiteral("buy milk"));
    EXPECT_TRUE(log.contains(QStringLiteral("Text input rejected: pipeline busy (recording)")));
    EXPECT_EQ(m.pipelineState(), PipelineState::recording());
    EXPECT_TRUE(allItems().empty());
}

TEST_F(PipelineTest, LanguageModelNotOnDiskGivesUpAtTheFirstPollAndKeepsThePreviousCommand)
{
    setLLMOnDisk(false);
    AppViewModel& m = makeModel();
    m.setLastTranscription(QStringLiteral("earlier"));
    // GoogleTest allows one stdout capture at a time, so each CaptureStdout must be closed by
    // GetCapturedStdout before the next one starts. Here the captured text is not checked.
    testing::internal::CaptureStdout();
    type(QStringLiteral("buy milk"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Language model not available")));
    // A typed command replaces the last transcription only after the language model is available.
    // A spoken one keeps its new transcript even when the model is missing, as a later test shows.
    EXPECT_EQ(m.lastTranscription(), QStringLiteral("earlier"));
    // With nothing on disk no load is attempted, so the command ends at the first poll and does
    // not sit out the whole wait.
    EXPECT_TRUE(runtime->loads().isEmpty());
}

TEST_F(PipelineTest, ACommandWaitsForTheLoadItStartedItself)
{
    // Loads are held before the command starts, and loadLLM is not called, so the one waiting load
    // seen below must have been started by the command itself.
    runtime->holdLoads(true);
    AppViewModel& m = makeModel();
    reply(kMilk);
    bool finished = false;
    // The captures live in the lambda object and not in the coroutine frame. It therefore needs a
    // name and must outlive the run; calling a temporary lambda here would leave the references
    // dangling at the first suspension. The same form is used wherever a test has to act while a
    // command is suspended.
    auto body = [&]() -> QCoro::Task<> {
        co_await m.processTextInput(QStringLiteral("buy milk"));
        finished = true;
    };
    auto run = body();
    ASSERT_TRUE(waitUntil([&] { return runtime->waitingLoads() == 1; }));
    EXPECT_TRUE(m.isLLMLoading());
    // Many polls go by while the load is held: the wait must not give up.
    settle(100);
    // Waiting for the model is already shown as extracting; the user sees no separate state for
    // the load.
    EXPECT_EQ(m.pipelineState(), PipelineState::extracting());
    runtime->holdLoads(false);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy milk")));
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::ready());
}

TEST_F(PipelineTest, ADiscardedTypedCommandStoresNothingWhereverItStands)
{
    // These are the two places where a typed command is suspended for long: while the language
    // model loads, and while it answers. The discard has to be noticed after either of them.
    enum class Held { load, answer };
    for (const Held held : {Held::load, Held::answer}) {
        SCOPED_TRACE(held == Held::load ? "waiting for the model" : "waiting for the answer");
        // Each round gets a new model, and the old one goes before the hold switches change. The
        // database is shared by both rounds, so the check for no items in the second round covers
        // the first as well.
        model.reset();
        runtime->holdLoads(held == Held::load);
        runtime->holdResponses(held == Held::answer);
        AppViewModel& m = makeModel();
        // In the other round the load must be left to the command. With the model ready
        // beforehand, waitingLoads would never reach 1 and the test would stop at the wait.
        if (held == Held::answer)
            loadLLM();
        reply(kMilk);
        QSignalSpy notAdded(&m, &AppViewModel::typedCommandNotAdded);
        bool finished = false;
        auto body = [&]() -> QCoro::Task<> {
            co_await m.processTextInput(QStringLiteral("buy milk"));
            finished = true;
        };
        auto run = body();
        ASSERT_TRUE(waitUntil([&] {
            return held == Held::load ? runtime->waitingLoads() == 1 : runtime->waitingResponses() == 1;
        }));
        // Discarding does not end the suspended coroutine. It resumes once the holds are released,
        // finds that its command was discarded and runs to its end without saving, which is why
        // finished still becomes true. The state goes to idle and not to an error.
        m.discardCommandInProgress();
        runtime->holdLoads(false);
        runtime->holdResponses(false);
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_EQ(m.pipelineState(), PipelineState::idle());
        EXPECT_TRUE(allItems().empty());
        EXPECT_FALSE(m.lastProcessedResult().has_value());
        EXPECT_TRUE(m.lastSavedItemIds().isEmpty());
        EXPECT_EQ(notAdded.count(), 0) << "a discarded command is not handed back";
    }
}

TEST_F(PipelineTest, ALoadThatFailsEndsTheWaitAndTheNextCommandTriesAgain)
{
    // One failure is queued, so the first load fails and the second one succeeds.
    runtime->failNextLoad(QStringLiteral("weights are damaged"));
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    type(QStringLiteral("buy milk"));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The failure is told at three levels: the command shows that no language model is available,
    // the manager's state has its own short text, and the line on stdout starts with a more
    // technical wording.
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Language model not available")));
    EXPECT_TRUE(out.contains(QStringLiteral("Failed to load LLM model: "))) << out.toStdString();
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::error(QStringLiteral("Failed to load language model")));
    reply(kMilk);
    testing::internal::CaptureStdout();
    type(QStringLiteral("buy milk"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy milk")));
    // One load belongs to the failed command and one to the retry. A manager left in its error
    // state must not stop the next command from loading again.
    EXPECT_EQ(runtime->loads().size(), 2);
}

TEST_F(PipelineTest, ExtractionFailureShowsAddFailedAndTheErrorCard)
{
    AppViewModel& m = makeModel();
    loadLLM();
    PipelineLog log;
    runtime->queueFailure(QStringLiteral("the model stopped"));
    type(QStringLiteral("buy milk"));
    // The state carries a short label, lastExtractionError the sentence for the card, and the log
    // the runtime's own reason. None of the three repeats another.
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Add failed")));
    EXPECT_EQ(m.lastExtractionError(), QStringLiteral("Couldn't understand the command"));
    // The transcription is kept although the command failed, while the intent and the result stay
    // empty because extraction produced neither.
    EXPECT_EQ(m.lastTranscription(), QStringLiteral("buy milk"));
    EXPECT_FALSE(m.lastIntent() || m.lastProcessedResult());
    EXPECT_TRUE(log.contains(QStringLiteral("Text input failed: the model stopped"))) << log.lines().join('\n').toStdString();

    // The error card must go as soon as a later command succeeds, so lastExtractionError is
    // checked again after a good answer.
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_FALSE(m.lastExtractionError());
}

TEST_F(PipelineTest, SeveralItemsEndWithTheLastMessageAndAllIdsInOrder)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"items":[{"type":"event","title":"Dentist","date_raw":"tomorrow","time_raw":"9am"},{"type":"todo","title":"Buy flowers"}]})"));
    type(QStringLiteral("dentist tomorrow at 9 and buy flowers"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy flowers")));
    const auto saved = m.lastSavedItemIds();
    // The size is asserted, not just expected, because the two lines below index into the list.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(repository().fetchItem(saved[0])->title, QStringLiteral("Dentist"));
    EXPECT_EQ(repository().fetchItem(saved[1])->title, QStringLiteral("Buy flowers"));
}

TEST_F(PipelineTest, AFailedInsertEndsInErrorWithNothingSaved)
{
    AppViewModel& m = makeModel();
    loadLLM();
    // The trigger is added after the model has started and before the command, so the only step it
    // disturbs is the save. Extraction has succeeded by then, which makes the error "Save failed"
    // and not "Add failed".
    failInserts(database);
    reply(kMilk);
    testing::internal::CaptureStdout();
    type(QStringLiteral("buy milk"));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Save failed")));
    EXPECT_TRUE(out.contains(QStringLiteral("Failed to insert item: "))) << out.toStdString();
    EXPECT_TRUE(m.lastSavedItemIds().isEmpty());
}

TEST_F(PipelineTest, CancelFindsTheNewestMatchAndRemovesItsCalendarEvent)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"type":"event","title":"Dentist","date_raw":"tomorrow","time_raw":"9am"})"));
    type(QStringLiteral("dentist tomorrow at 9"));
    const QString older = m.lastSavedItemIds().value(0);
    // The clock stands still unless moved. Without this minute both dentist items would be created
    // at the same instant, and there would be no newer one by creation time.
    Clock::advance(60000);
    reply(QStringLiteral(R"({"type":"event","title":"Dentist","date_raw":"monday","time_raw":"9am"})"));
    type(QStringLiteral("dentist monday at 9"));
    const QString newer = m.lastSavedItemIds().value(0);
    ASSERT_EQ(eventFiles().size(), 2);

    // The target is in lower case while the stored title is "Dentist", so matching must ignore
    // case. The message below shows the stored title, not the spoken target.
    reply(QStringLiteral(R"({"type":"cancel","title":"dentist","target":"dentist"})"));
    type(QStringLiteral("cancel the dentist"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Cancelled: Dentist")));
    // A successful cancel clears what the last command left on show, since there is no saved item
    // to display. A cancel without a match keeps its transcription and its result, as the next
    // test checks.
    EXPECT_EQ(m.lastTranscription(), QString());
    EXPECT_FALSE(m.lastProcessedResult() || m.lastInputTime());
    // Cancelling changes the status and keeps the row. The calendar file is removed, while the
    // identifier that pointed to it stays in the row.
    EXPECT_EQ(repository().fetchItem(newer)->status, HLVItem::ItemStatus::cancelled);
    EXPECT_TRUE(repository().fetchItem(newer)->ekEventIdentifier); // kept
    EXPECT_EQ(repository().fetchItem(older)->status, HLVItem::ItemStatus::active);
    EXPECT_EQ(eventFiles(), QStringList{*repository().fetchItem(older)->ekEventIdentifier + QStringLiteral(".ics")});
}

TEST_F(PipelineTest, CancelWithoutAMatchIsAnError)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"type":"cancel","title":"yoga","target":"yoga"})"));
    type(QStringLiteral("cancel yoga"));
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Not found: \"yoga\". Delete manually from the list.")));
    EXPECT_TRUE(m.lastProcessedResult());
    EXPECT_EQ(m.lastTranscription(), QStringLiteral("cancel yoga"));
}

// The calendar files of two events after another program had them: the first
// occurrence of a weekly one moved (a copy with a RECURRENCE-ID, written
// ahead of the series), and a one-off with a line nobody can read.
TEST_F(PipelineTest, CancelInCalendarFilesAnotherProgramChanged)
{
    AppViewModel& m = makeModel();
    loadLLM();
    // The path is built from the identifier stored for the item, so this works only for an item
    // that has been written to the calendar.
    auto fileOf = [&](const QString& id) {
        return calendarRoot + QStringLiteral("/calendar/") + *repository().fetchItem(id)->ekEventIdentifier
            + QStringLiteral(".ics");
    };
    // A file that cannot be opened reads as empty, so the checks for wanted text fail with a
    // message and nothing crashes.
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Truncate matters, because the new text may be shorter than the old. ASSERT_TRUE needs a
    // function returning void, which this lambda is; on failure it leaves the lambda and not the
    // whole test.
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    };

    reply(QStringLiteral(R"({"type":"event","title":"Standup","date_raw":"tomorrow","time_raw":"9am","recurrence":"weekly"})"));
    type(QStringLiteral("weekly standup tomorrow at 9"));
    const QString series = fileOf(m.lastSavedItemIds().value(0));
    QByteArray text = read(series);
    const QByteArray uid = repository().fetchItem(m.lastSavedItemIds().value(0))->ekEventIdentifier->toLatin1();
    // The edit below names this very start time, so the test stops here if the series was written
    // in any other form.
    ASSERT_TRUE(text.contains("DTSTART;TZID=America/New_York:20250705T090000")) << text.toStdString();
    // The event's opening line is replaced by a complete second event plus a new opening line,
    // which puts the moved copy ahead of the series. The copy has the same UID; RECURRENCE-ID
    // names the original start at 09:00, while its own DTSTART is 10:00. Lines end in CR LF, as
    // iCalendar requires.
    text.replace("BEGIN:VEVENT", "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250704T130000Z\r\nSUMMARY:Standup\r\n"
                 "RECURRENCE-ID;TZID=America/New_York:20250705T090000\r\nDTSTART;TZID=America/New_York:20250705T100000\r\n"
                 "DTEND;TZID=America/New_York:20250705T110000\r\nEND:VEVENT\r\nBEGIN:VEVENT");
    write(series, text);

    reply(QStringLiteral(R"({"type":"cancel","title":"standup","target":"standup"})"));
    type(QStringLiteral("cancel the standup"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Cancelled: Standup")));
    text = read(series);
    // Cancelling a weekly event takes out one occurrence and keeps the series. The excluded time
    // has to be the original 09:00, because that is what the rule generates; excluding the moved
    // 10:00 would leave the occurrence in place. The moved copy must go too, while RRULE stays for
    // the following weeks.
    EXPECT_TRUE(text.contains("EXDATE;TZID=America/New_York:20250705T090000")) << text.toStdString();
    EXPECT_FALSE(text.contains("RECURRENCE-ID")) << text.toStdString();
    EXPECT_TRUE(text.contains("RRULE:FREQ=WEEKLY")) << text.toStdString();

    Clock::advance(60000);
    reply(QStringLiteral(R"({"type":"event","title":"Dentist","date_raw":"monday","time_raw":"9am"})"));
    type(QStringLiteral("dentist monday at 9"));
    const QString single = fileOf(m.lastSavedItemIds().value(0));
    text = read(single);
    // The added line has no name and value separated by a colon, so it is not a calendar property.
    // It is put inside the event, where a rewrite of the file would have to deal with it.
    text.replace("END:VEVENT", "bring the x-rays\r\nEND:VEVENT");
    write(single, text);

    reply(QStringLiteral(R"({"type":"cancel","title":"dentist","target":"dentist"})"));
    type(QStringLiteral("cancel the dentist"));
    EXPECT_EQ(m.pipelineState(),
              PipelineState::error(QStringLiteral("Cancel failed: Could not change the item in \"")
                                   + QFileInfo(single).fileName()
                                   + QStringLiteral("\": the file has lines Kestrin cannot read, so it was left as it was.")));
    // The file must be byte for byte what the other program left. The refusal comes before any
    // writing, and the message names the file so that the user can find it.
    EXPECT_EQ(read(single), text);
}

TEST_F(PipelineTest, SyncSwitchedOffWritesNothingAndMissingAccessWarns)
{
    AppViewModel& m = makeModel();
    loadLLM();
    // The model already exists when the setting changes, so the setting has to be looked up for
    // each command and not once at start-up.
    Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
    reply(kLunch);
    type(QStringLiteral("lunch with Sam tomorrow at noon"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved event: Lunch with Sam")));
    EXPECT_TRUE(eventFiles().isEmpty());
    EXPECT_FALSE(allItems().front().ekEventIdentifier);

    // A value that is not a Bool counts as on.
    Settings::instance().setValue(QStringLiteral("syncToCalendar"), QStringLiteral("no"));
    // The first argument is access to events and the second access to reminders. Lunch is an
    // event, so it is saved in the database but cannot reach the calendar: the command still ends
    // as done, and only the warning tells of the missing copy.
    grantCalendar(false, true);
    reply(kLunch);
    type(QStringLiteral("lunch with Sam tomorrow at noon"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved event: Lunch with Sam")));
    EXPECT_EQ(m.syncWarning(), QStringLiteral("Calendar access needed for sync"));

    // A later successful sync leaves the warning.
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_EQ(reminderFiles().size(), 1);
    EXPECT_EQ(m.syncWarning(), QStringLiteral("Calendar access needed for sync"));
}

TEST_F(PipelineTest, BeforeTheWalkthroughEndsItemsAreStoredButNotSynced)
{
    // Sync is on and nothing else is missing, so the unfinished walkthrough alone keeps the event
    // out of the calendar. It gives no warning either.
    Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), false);
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kLunch);
    type(QStringLiteral("lunch with Sam tomorrow at noon"));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved event: Lunch with Sam")));
    EXPECT_TRUE(eventFiles().isEmpty());
    EXPECT_FALSE(m.syncWarning());
}

// ---- the voice road ----------------------------------------------------------

TEST_F(PipelineTest, SpokenCommandRunsFromTheMicrophoneToTheCalendarAndDeletesTheRecording)
{
    PipelineLog log;
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    m.startRecording();
    ASSERT_EQ(m.pipelineState(), PipelineState::recording());
    EXPECT_EQ(overlay.calls, QStringList{QStringLiteral("show")});
    EXPECT_EQ(m.menuBarIcon(), QStringLiteral("mic.circle.fill"));
    // The press started the language model loading.
    ASSERT_TRUE(waitUntil([&] { return m.isLLMReady(); }));
    testing::internal::GetCapturedStdout();
    reply(kLunch);
    // The transcript and the language model's answer are both queued before the release, because
    // the command then runs through transcription and extraction without another step from the
    // test.
    systemSpeech->results.push_back(STTResult{QStringLiteral("lunch with Sam tomorrow at noon"), 0.75f});
    m.stopAndTranscribe();
    EXPECT_EQ(m.pipelineState(), PipelineState::transcribing());
    ASSERT_TRUE(waitForState(Case::done));
    // The loop gets a few more turns before the state is read again, so a late change away from
    // the result would be noticed.
    settle(5);
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved event: Lunch with Sam")));
    ASSERT_EQ(systemSpeech->transcribedPaths.size(), 1);
    // Together with the next line this fixes when the recording is deleted: the file must exist
    // when the engine is given it and be gone after the command. Deleting it too early and leaving
    // it behind would both fail.
    EXPECT_EQ(systemSpeech->transcribedFilesExisted, QStringList{QStringLiteral("yes")});
    EXPECT_FALSE(QFileInfo::exists(systemSpeech->transcribedPaths.front()));
    EXPECT_FLOAT_EQ(m.transcriptionConfidence(), 0.75f);
    EXPECT_NEAR(*allItems().front().transcriptionConfidence, 0.75, 1e-6);
    EXPECT_EQ(eventFiles().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Processing voice: lunch with Sam tomorrow at noon")));
}

TEST_F(PipelineTest, SpokenRoadEndsWithoutACommand)
{
    AppViewModel& m = makeModel();
    loadLLM();
    // A marker value: none of the endings below yields a command, so none of them may overwrite
    // it.
    m.setLastTranscription(QStringLiteral("previous"));

    // An empty transcript: back to idle, the recording deleted.
    speak(QString());
    EXPECT_EQ(m.pipelineState(), PipelineState::idle());
    EXPECT_EQ(m.lastTranscription(), QStringLiteral("previous"));
    ASSERT_EQ(systemSpeech->transcribedPaths.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(systemSpeech->transcribedPaths.last()));

    // A failing engine: its description.
    systemSpeech->results.push_back(QStringLiteral("Speech recognition is not available on this device."));
    m.startRecording();
    m.stopAndTranscribe();
    ASSERT_TRUE(waitForState(Case::error));
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Speech recognition is not available on this device.")));
    EXPECT_EQ(m.lastTranscription(), QStringLiteral("previous"));
    ASSERT_TRUE(waitForState(Case::idle));

    // Nothing recorded past the header: idle, no transcription at all.
    model.reset();
    recordedBytes = 0;
    makeModel();
    // The speech double lasts across both models and already has earlier entries, so the number of
    // transcriptions is compared with this count and not with zero.
    const qsizetype before = systemSpeech->transcribedPaths.size();
    model->startRecording();
    model->stopAndTranscribe();
    // The state is idle directly after the release, without passing through transcribing. The wait
    // that follows makes sure that no transcription starts late.
    EXPECT_EQ(model->pipelineState(), PipelineState::idle());
    settle();
    EXPECT_EQ(systemSpeech->transcribedPaths.size(), before);
}

TEST_F(PipelineTest, PressingWithoutAReadyEngine)
{
    systemSpeech->ready = false;
    AppViewModel& m = makeModel();
    m.startRecording();
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Speech recognition not authorized")));
    // A press does nothing while a result or an error is shown, so each step waits for idle before
    // the next press.
    ASSERT_TRUE(waitForState(Case::idle));

    // A Whisper engine whose model is not on disk.
    testing::internal::CaptureStdout();
    // An engine change is handled on a later turn, hence the wait after it. The same press now
    // ends in a different error, because what is missing is a model and no longer an
    // authorization.
    m.modelManager().setSelectedSTTEngine(STTEngine::whisperBase);
    settle();
    m.startRecording();
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Speech model needed")));
    ASSERT_TRUE(waitForState(Case::idle));

    // On disk but not loaded: the press loads it and records nothing.
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), true);
    // Nothing announces a download in this test, so the manager's state is set by hand to match
    // the disk.
    m.modelManager().setWhisperState(Lifecycle::downloaded());
    m.startRecording();
    EXPECT_EQ(m.pipelineState(), PipelineState::idle());
    EXPECT_EQ(m.modelManager().whisperState(), Lifecycle::loading());
    m.startRecording(); // while loading: nothing
    ASSERT_TRUE(waitUntil([&] { return m.modelManager().whisperState() == Lifecycle::ready(); }));
    testing::internal::GetCapturedStdout();
    // Two presses came before the model was ready, and just one load was started. The press that
    // starts the load and the one during it are both spent without a recording; the user has to
    // press again.
    EXPECT_EQ(whisperSpeech->loads, QStringList{QStringLiteral("openai_whisper-base")});
    m.startRecording();
    EXPECT_EQ(m.pipelineState(), PipelineState::recording());
}

TEST_F(PipelineTest, EngineChangesReloadTheWhisperModel)
{
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), true);
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    m.modelManager().setSelectedSTTEngine(STTEngine::whisperBase);
    ASSERT_TRUE(waitUntil([&] { return m.modelManager().whisperState() == Lifecycle::ready(); }));
    // A change to a Whisper engine unloads first and loads afterwards. The count is therefore
    // already 1 after the first choice, when no Whisper model had been loaded yet.
    EXPECT_EQ(whisperSpeech->unloads, 1);
    EXPECT_TRUE(m.isSTTReady());

    // Back to the system recognizer: the Whisper model stays loaded.
    m.modelManager().setSelectedSTTEngine(STTEngine::apple);
    settle();
    EXPECT_EQ(whisperSpeech->unloads, 1);
    EXPECT_EQ(m.modelManager().whisperState(), Lifecycle::ready());

    // To a variant that is not on disk: unloaded, and it says so.
    m.modelManager().setSelectedSTTEngine(STTEngine::whisperTurbo);
    settle();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The change to the system recognizer added nothing to the count; this change to another
    // Whisper variant adds one, making 2. The old model is given up even though the new one cannot
    // be loaded.
    EXPECT_EQ(whisperSpeech->unloads, 2);
    EXPECT_EQ(m.modelManager().whisperState(), Lifecycle::notDownloaded());
    EXPECT_TRUE(out.contains(QStringLiteral("openai_whisper-large-v3_turbo"))) << out.toStdString();

    // A downloaded notice while the system recognizer is chosen changes nothing.
    m.modelManager().setSelectedSTTEngine(STTEngine::apple);
    settle();
    const qsizetype loads = whisperSpeech->loads.size();
    EventHub::instance().postWhisperModelDownloaded();
    settle();
    EXPECT_EQ(whisperSpeech->loads.size(), loads);
}

// ---- timers and system events -------------------------------------------------

TEST_F(PipelineTest, AResetEndsOnlyTheResultOfTheCommandThatArmedIt)
{
    timing.resetDelay = std::chrono::milliseconds(1000);
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    ASSERT_TRUE(m.pipelineState().isDone());
    // Taking the first result as time zero, its reset is due at 1000 ms. The second command ends
    // at about 500 ms, so its own reset is due at about 1500 ms. The later wait of 650 ms brings
    // the test to about 1150 ms, between the two. The typed command is accepted although a result
    // is still shown, unlike a press.
    settle(500);
    reply(kLunch);
    type(QStringLiteral("lunch with Sam tomorrow at noon"));
    const PipelineState second = PipelineState::done(QStringLiteral("Saved event: Lunch with Sam"));
    ASSERT_EQ(m.pipelineState(), second);
    // The first command's reset comes due now; the second result stays.
    settle(650);
    EXPECT_EQ(m.pipelineState(), second);
    EXPECT_TRUE(waitForState(Case::idle, 2000));
}

TEST_F(PipelineTest, TheLanguageModelIsUnloadedWhenIdle)
{
    // The timeout is shortened to 100 ms so that the unload happens within the test; it counts
    // from the end of the command.
    timing.llmIdleTimeout = std::chrono::milliseconds(100);
    AppViewModel& m = makeModel();
    loadLLM();
    PipelineLog log;
    reply(kMilk);
    type(QStringLiteral("buy milk"));
    EXPECT_TRUE(m.isLLMIdleTimerArmed());
    ASSERT_TRUE(waitUntil([&] { return !m.isLLMReady(); }));
    // The state returns to downloaded and not to notDownloaded: the files are still on disk and
    // the next command can load them again.
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::downloaded());
    EXPECT_FALSE(m.isLLMIdleTimerArmed());
    // One line means one unload: the timer is not armed again once the model is gone.
    EXPECT_EQ(log.lines().count(QStringLiteral("LLM unloaded to free memory")), 1);
}

TEST_F(PipelineTest, AnUnloadDuringExtractionNeverBreaksTheCommand)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kMilk);
    runtime->holdResponses(true);
    bool finished = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await m.processTextInput(QStringLiteral("buy milk"));
        finished = true;
    };
    auto run = body();
    // The request must have reached the runtime before the sleep is announced, so that the unload
    // falls in the middle of an extraction and not ahead of it.
    ASSERT_TRUE(waitUntil([&] { return runtime->waitingResponses() == 1; }));
    emit systemEvents->willSleep();
    ASSERT_TRUE(waitUntil([&] { return m.modelManager().llmState() == Lifecycle::downloaded(); }));
    EXPECT_FALSE(m.isLLMReady());
    runtime->holdResponses(false);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // An unload takes the model from the manager but does not cut off the answer under way. The
    // command still receives it, saves the item and ends as usual.
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy milk")));
    EXPECT_FALSE(m.isLLMIdleTimerArmed()); // the model is gone: nothing to unload later
}

TEST_F(PipelineTest, SleepUnloadsOnlyAReadyModel)
{
    runtime->holdLoads(true);
    AppViewModel& m = makeModel();
    m.loadLLMModel();
    // Sleep arrives while the load is held. There is no ready model to unload, so the state must
    // stay at loading and the load must be able to finish afterwards.
    emit systemEvents->willSleep();
    settle();
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::loading());
    runtime->holdLoads(false);
    ASSERT_TRUE(waitUntil([&] { return m.isLLMReady(); }));
    // Announced download while ready: ready, nothing loaded again.
    EventHub::instance().postLLMModelDownloaded();
    settle();
    EXPECT_EQ(runtime->loads().size(), 1);
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::ready());
}

TEST_F(PipelineTest, AddingByHandLeavesARunningCommandAlone)
{
    AppViewModel& m = makeModel();
    loadLLM();
    m.startRecording();
    ASSERT_EQ(m.pipelineState(), PipelineState::recording());
    m.addItemManually(QStringLiteral("todo"), QStringLiteral("Water plants"), std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return allItems().size() == 1; }));
    // The lists are read again off the interface thread after the save.
    EXPECT_TRUE(waitUntil([&] { return titles(m.todayItems()) == QStringList{QStringLiteral("Water plants")}; }))
        << titles(m.todayItems()).join(u',').toStdString();
    // An item added by hand reports through the pipeline state only when no command is using it.
    // Overwriting the state here would make the release below do nothing and lose the recording.
    EXPECT_EQ(m.pipelineState(), PipelineState::recording());
    // The release still ends the recording.
    reply(kMilk);
    systemSpeech->results.push_back(STTResult{QStringLiteral("buy milk"), 0.9f});
    m.stopAndTranscribe();
    ASSERT_TRUE(waitForState(Case::done));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Buy milk")));
}

TEST_F(PipelineTest, AddingByHandReportsSuccessAsDoneAndFailureAsError)
{
    AppViewModel& m = makeModel();
    m.addItemManually(QStringLiteral("todo"), QStringLiteral("  Water plants \n"), std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForState(Case::done));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved todo: Water plants")));
    // Items added by hand do not enter lastSavedItemIds, which belongs to typed and spoken
    // commands.
    EXPECT_TRUE(m.lastSavedItemIds().isEmpty());
    ASSERT_TRUE(waitForState(Case::idle));

    failInserts(database);
    testing::internal::CaptureStdout();
    m.addItemManually(QStringLiteral("todo"), QStringLiteral("Feed cat"), std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
    ASSERT_TRUE(waitForState(Case::error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Save failed")));
}

// ---- permissions, bulk sync, notification actions -----------------------------------

TEST_F(PipelineTest, AuditNamesTheStoresSyncCannotReach)
{
    // One row gives the access granted to each store and the warning expected from it; an empty
    // warning means that it must be cleared.
    struct Row {
        bool events;
        bool reminders;
        std::optional<QString> warning;
    };
    AppViewModel& m = makeModel();
    for (const Row& row : {Row{true, true, std::nullopt}, Row{false, true, QStringLiteral("Calendar access needed for sync")},
                           Row{true, false, QStringLiteral("Reminders access needed for sync")},
                           Row{false, false, QStringLiteral("Calendar & Reminders access needed for sync")}}) {
        grantCalendar(row.events, row.reminders);
        // A stale warning is put in before each audit, so a row cannot pass merely because the
        // right value was left from the row before. It also shows that an audit with full access
        // removes a warning.
        m.setSyncWarning(QStringLiteral("stale"));
        m.auditPermissions();
        EXPECT_EQ(m.syncWarning(), row.warning);
    }
    ASSERT_TRUE(waitUntil([&] { return m.notificationAuthorized(); }));
    settle(100); // every refresh asked so far has answered
    // The change alone is not noticed. The model keeps its last answer until an audit asks again,
    // and that answer arrives later.
    permissions->setState(Permission::notifications, PermissionState::denied);
    m.auditPermissions();
    ASSERT_TRUE(waitUntil([&] { return !m.notificationAuthorized(); }));
    settle(100);

    // Sync off: the warning goes, the notification state is not asked.
    Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
    // Permission is granted, yet the flag must stay false: with sync off the audit clears the
    // warning and stops before asking for the notification state.
    permissions->setState(Permission::notifications, PermissionState::granted);
    m.auditPermissions();
    settle(100);
    EXPECT_FALSE(m.syncWarning());
    EXPECT_FALSE(m.notificationAuthorized());
}

TEST_F(PipelineTest, AuditSchedulesTheRemindersThatHaveNoNotificationYet)
{
    using Type = HLVItem::ItemType;
    // The time is fixed at 17:00, later than the test clock, so the date and the recurrence alone
    // decide whether a reminder still lies ahead.
    const auto reminder = [](const QString& title, std::optional<QString> date,
                             std::optional<HLVItem::Recurrence> recurrence = std::nullopt) {
        HLVItem item{.type = Type::reminder, .title = title, .date = date, .time = QStringLiteral("17:00")};
        item.recurrence = recurrence;
        return item;
    };
    const HLVItem today = store(reminder(QStringLiteral("Call mom"), QStringLiteral("2025-07-04")));
    const HLVItem undated = store(reminder(QStringLiteral("Water plants"), std::nullopt));
    // The first date has passed, but a weekly reminder has further occurrences: from Monday
    // 2025-06-30 the next is 2025-07-07. It must be scheduled, unlike the one-off from 2025-07-01
    // below.
    const HLVItem weekly = store(reminder(QStringLiteral("Bins"), QStringLiteral("2025-06-30"), HLVItem::Recurrence::weekly));
    const HLVItem past = store(reminder(QStringLiteral("Old"), QStringLiteral("2025-07-01")));
    HLVItem done = reminder(QStringLiteral("Done"), QStringLiteral("2025-07-05"));
    done.status = HLVItem::ItemStatus::completed;
    store(done);
    HLVItem scheduled = reminder(QStringLiteral("Scheduled"), QStringLiteral("2025-07-05"));
    // This identifier is not the one that would be made from the item's id, so scheduling the item
    // again would show as a changed value at the end of the test.
    scheduled.notificationIdentifier = QStringLiteral("hlv-kept");
    scheduled = store(scheduled);
    store(HLVItem{.type = Type::todo, .title = QStringLiteral("Taxes"), .date = QStringLiteral("2025-07-05")});

    AppViewModel& m = makeModel();
    m.auditPermissions();
    QStringList expected;
    for (const HLVItem* item : {&today, &undated, &weekly})
        expected << QStringLiteral("hlv-") + item->id;
    expected.sort();
    ASSERT_TRUE(waitUntil([&] {
        QStringList pending;
        for (const auto& request : pendingNotifications())
            pending << request.identifier;
        pending.sort();
        return pending == expected;
    }));
    // A notification can be pending before its identifier has been stored in the row, so the row
    // gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(weekly.id)->notificationIdentifier.has_value(); }));
    for (const HLVItem* item : {&today, &undated, &weekly})
        EXPECT_EQ(repository().fetchItem(item->id)->notificationIdentifier, QStringLiteral("hlv-") + item->id);
    EXPECT_FALSE(repository().fetchItem(past.id)->notificationIdentifier);
    EXPECT_EQ(repository().fetchItem(scheduled.id)->notificationIdentifier, QStringLiteral("hlv-kept"));
}

TEST_F(PipelineTest, RemindersPastTheirTimeAreNamedOnceAndTheirRowsSayWhy)
{
    using Type = HLVItem::ItemType;
    const auto reminder = [](const QString& title, const QString& date, const QString& time) {
        return HLVItem{.type = Type::reminder, .title = title, .date = date, .time = time};
    };
    const HLVItem missed = store(reminder(QStringLiteral("Call mom"), QStringLiteral("2025-07-04"), QStringLiteral("07:00")));
    store(reminder(QStringLiteral("Pills"), QStringLiteral("2025-07-04"), QStringLiteral("06:00")));
    store(reminder(QStringLiteral("Stretch"), QStringLiteral("2025-07-04"), QStringLiteral("07:59")));
    const HLVItem later = store(reminder(QStringLiteral("Bins"), QStringLiteral("2025-07-04"), QStringLiteral("17:00")));

    testing::internal::CaptureStdout();
    AppViewModel& m = makeModel();
    m.auditPermissions();
    // Reads the list afresh at each call. An id that is not listed yet gives an empty record whose
    // flag is false, so the wait below simply goes on until the list has been loaded.
    const auto record = [&](const QString& id) {
        for (const HLVItemDisplay& d : m.todayItems())
            if (d.id == id)
                return d;
        return HLVItemDisplay();
    };
    // The result is kept and asserted after the capture has been closed. An ASSERT that failed in
    // between would leave the test with stdout still captured.
    const bool scheduled = waitUntil([&] { return record(later.id).notificationScheduled; });
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(scheduled);
    // The test clock is at about eight in the morning, so 06:00, 07:00 and 07:59 have passed and
    // 17:00 has not. The three are counted in one line, and it must appear a single time.
    EXPECT_EQ(out.count(QStringLiteral("Reminders past their time, left without a notification: 3")), 1) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Failed to schedule notification"))) << out.toStdString();
    EXPECT_EQ(record(missed.id).notificationNote, QStringLiteral("Will not ring: its time has passed"));
    EXPECT_FALSE(record(later.id).notificationNote);
}

TEST_F(PipelineTest, AReminderAddedForTheCurrentMinuteRingsAtOnce)
{
    // The reminder is for 08:00 and the clock shows 08:00:40, so by seconds it is already late. It
    // still belongs to the current minute and must ring at once, unlike the one at 07:59 in the
    // test before.
    Clock::setNow(FixedClock::local(QStringLiteral("2025-07-04T08:00:40")));
    AppViewModel& m = makeModel();
    m.addItemManually(QStringLiteral("reminder"), QStringLiteral("Stretch"), QStringLiteral("2025-07-04"),
                      QStringLiteral("08:00"), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(server.calls.front().body, QStringLiteral("Stretch"));
    ASSERT_TRUE(waitUntil([&] { return allItems().size() == 1 && allItems().front().notificationIdentifier; }));
    EXPECT_EQ(allItems().front().notificationIdentifier, QStringLiteral("hlv-") + allItems().front().id);
}

TEST_F(PipelineTest, AReminderSavedWhileNoNotificationServerRanIsScheduledWhenOneStarts)
{
    ASSERT_TRUE(server.isRunning());
    // The server is stopped before the model starts, so the save finds nobody to take the
    // notification. The reminder is stored all the same, and the missing identifier in its row
    // marks it as not yet scheduled.
    server.stop();
    AppViewModel& m = makeModel();
    loadLLM();
    reply(kCallMom);
    testing::internal::CaptureStdout();
    type(QStringLiteral("remind me to call mom at 5"));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(QStringLiteral("Notifications unavailable (no notification server)"))) << out.toStdString();
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved reminder: Call mom")));
    const QString id = m.lastSavedItemIds().value(0);
    EXPECT_FALSE(repository().fetchItem(id)->notificationIdentifier);
    EXPECT_TRUE(pendingNotifications().isEmpty());

    // Nothing else is called between the start and the wait: the appearance of the server must
    // itself cause the missing notification to be scheduled.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(id)->notificationIdentifier.has_value(); }));
    EXPECT_EQ(repository().fetchItem(id)->notificationIdentifier, QStringLiteral("hlv-") + id);
    ASSERT_EQ(pendingNotifications().size(), 1);
    EXPECT_EQ(pendingNotifications().front().identifier, QStringLiteral("hlv-") + id);
}

TEST_F(PipelineTest, BulkSyncWritesWhatIsNotSyncedOnceEvenWhenAskedTwice)
{
    store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Review"), .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("15:00")});
    store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Party"), .date = QStringLiteral("2025-07-10")});
    store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Gone"), .date = QStringLiteral("2025-07-03")});
    store(HLVItem{.type = HLVItem::ItemType::todo, .title = QStringLiteral("Taxes")});
    AppViewModel& m = makeModel();
    m.setSyncWarning(QStringLiteral("stale"));
    testing::internal::CaptureStdout();
    m.bulkSyncUnsyncedItems();
    m.bulkSyncUnsyncedItems();
    // The running flag is set inside the call itself. The wait depends on that, as a flag set on a
    // later turn would end it at once. It is also what makes the second request do nothing, so
    // each line is printed once and each file written once.
    ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning(); }));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(out.count(QStringLiteral("Bulk sync: 2 events, 1 reminders to sync\n")), 1) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Bulk sync done: 3 synced, 0 failed out of 3\n")), 1);
    EXPECT_EQ(eventFiles().size(), 2);
    EXPECT_EQ(reminderFiles().size(), 1);
    EXPECT_FALSE(m.syncWarning());

    // Nothing left: no output at all.
    testing::internal::CaptureStdout();
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string());
}

TEST_F(PipelineTest, BulkSyncWithoutRemindersAccessCountsFailuresAndStillWritesEvents)
{
    store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Party"), .date = QStringLiteral("2025-07-10")});
    store(HLVItem{.type = HLVItem::ItemType::todo, .title = QStringLiteral("Taxes")});
    store(HLVItem{.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Call mom")});
    grantCalendar(true, false);
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning(); }));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(QStringLiteral("Bulk sync done: 1 synced, 2 failed out of 3\n"))) << out.toStdString();
    EXPECT_EQ(m.syncWarning(), QStringLiteral("Reminders access needed for sync"));
    EXPECT_EQ(eventFiles().size(), 1);

    // Sync switched off: nothing at all happens.
    Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
    // Full access is given back, so the switched-off setting is the only thing that can keep the
    // waiting items from being written.
    grantCalendar(true, true);
    m.bulkSyncUnsyncedItems();
    EXPECT_FALSE(m.isBulkSyncRunning());
    settle();
    EXPECT_TRUE(reminderFiles().isEmpty());
}

TEST_F(PipelineTest, CleanBulkSyncKeepsTheWarningOfAStoreStillOutOfReach)
{
    // Only events wait, so nothing fails for want of reminders access; the
    // user still has to be told that reminders cannot sync.
    store(HLVItem{.type = HLVItem::ItemType::event, .title = QStringLiteral("Party"), .date = QStringLiteral("2025-07-10")});
    grantCalendar(true, false);
    AppViewModel& m = makeModel();
    m.auditPermissions();
    ASSERT_EQ(m.syncWarning(), QStringLiteral("Reminders access needed for sync"));
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning(); }));
    EXPECT_EQ(eventFiles().size(), 1);
    EXPECT_EQ(m.syncWarning(), QStringLiteral("Reminders access needed for sync"));

    // With both stores in reach a clean run clears the warning.
    grantCalendar(true, true);
    // A new unsynced item is needed, because Party has been written already and a run with nothing
    // to do would not show that the reminders store works again.
    store(HLVItem{.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Call mom")});
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning(); }));
    EXPECT_EQ(m.syncWarning(), std::nullopt);
}

TEST_F(PipelineTest, NotificationActionsCompleteOrSnoozeTheItem)
{
    if (!server.isRunning())
        GTEST_SKIP() << "no D-Bus";
    const HLVItem call = store(HLVItem{.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Call mom"),
                                       .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("17:00")});
    const HLVItem pay = store(HLVItem{.type = HLVItem::ItemType::reminder, .title = QStringLiteral("Pay rent"),
                                      .date = QStringLiteral("2025-07-04"), .time = QStringLiteral("18:00")});
    AppViewModel& m = makeModel();
    // The scheduler's own announcement reaches the model through the hub.
    emit m.notificationScheduler().notificationActionReceived(
        {{QStringLiteral("itemId"), call.id}, {QStringLiteral("action"), QStringLiteral("markDone")}});
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(call.id)->status == HLVItem::ItemStatus::completed; }));
    EXPECT_EQ(ids(m.doneThisWeek()), QStringList{call.id});

    // This goes straight to the hub, with the same two fields as the scheduler's signal above, so
    // both ways in must lead to the same handling.
    EventHub::instance().postNotificationActionReceived(
        {{QStringLiteral("itemId"), pay.id}, {QStringLiteral("action"), QStringLiteral("snooze15")}});
    ASSERT_TRUE(waitUntil([&] { return !pendingNotifications().isEmpty(); }));
    // A snoozed notification has its own identifier with "-snooze" at the end, so it cannot
    // replace the regular "hlv-" notification of the same item. Snoozing leaves the item active.
    EXPECT_EQ(pendingNotifications().front().identifier, QStringLiteral("hlv-") + pay.id + QStringLiteral("-snooze"));
    EXPECT_EQ(repository().fetchItem(pay.id)->status, HLVItem::ItemStatus::active);

    // Unknown actions, missing fields and unknown items change nothing.
    EventHub::instance().postNotificationActionReceived({{QStringLiteral("itemId"), pay.id}, {QStringLiteral("action"), QStringLiteral("open")}});
    EventHub::instance().postNotificationActionReceived({{QStringLiteral("action"), QStringLiteral("markDone")}});
    EventHub::instance().postNotificationActionReceived({{QStringLiteral("itemId"), QStringLiteral("nope")}, {QStringLiteral("action"), QStringLiteral("snooze15")}});
    settle(30);
    EXPECT_EQ(pendingNotifications().size(), 1);
    EXPECT_EQ(repository().fetchItem(pay.id)->status, HLVItem::ItemStatus::active);
}

TEST_F(PipelineTest, TheManagersDownloadNoticesReachTheModelThroughTheHub)
{
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), true);
    Settings::instance().setValue(QStringLiteral("sttEngine"), QStringLiteral("openai_whisper-base"));
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    // Both notices are sent in a row before the loop gets a turn. Neither may be lost, and the
    // Whisper model must be loaded exactly once.
    emit m.modelManager().llmModelDownloaded();
    emit m.modelManager().whisperModelDownloaded();
    EXPECT_FALSE(m.isLLMReady()); // handled on a later turn, never inside the post
    ASSERT_TRUE(waitUntil([&] { return m.isLLMReady() && m.isSTTReady(); }));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(QStringLiteral("LLM model loaded\n")));
    EXPECT_EQ(whisperSpeech->loads, QStringList{QStringLiteral("openai_whisper-base")});
}

TEST_F(PipelineTest, QuickEngineChangesLoadOneModelAtATimeAndTheLastChoiceWins)
{
    setWhisperOnDisk(QStringLiteral("openai_whisper-base"), true);
    setWhisperOnDisk(QStringLiteral("openai_whisper-large-v3_turbo"), true);
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    m.modelManager().setSelectedSTTEngine(STTEngine::whisperBase);
    settle(5); // the first load is under way
    // The choice changes during the first load, and the notice after it asks for yet another load.
    // These requests must not overlap: the running load finishes first, then the model is
    // exchanged.
    m.modelManager().setSelectedSTTEngine(STTEngine::whisperTurbo);
    EventHub::instance().postWhisperModelDownloaded();
    ASSERT_TRUE(waitUntil([&] { return m.modelManager().whisperState() == Lifecycle::ready(); }));
    // The state may be ready for a moment between two loads, so more time is given before the
    // counts are read.
    settle(60);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(whisperSpeech->mostActiveLoads, 1);
    // An unload in the middle of a load would take away the model being set up, so it has to wait
    // for the load to end.
    EXPECT_EQ(whisperSpeech->unloadsDuringLoad, 0);
    EXPECT_EQ(whisperSpeech->loads.last(), QStringLiteral("openai_whisper-large-v3_turbo"));
    EXPECT_EQ(m.modelManager().whisperState(), Lifecycle::ready());
    EXPECT_TRUE(m.isSTTReady());

    // A language-model load asked for again while it runs is not started twice.
    runtime->holdLoads(true);
    // The first call starts a load that is held, so the notice after it arrives while the load is
    // running. It must join that load; a second one would raise the count below to 2.
    m.loadLLMModel();
    EventHub::instance().postLLMModelDownloaded();
    settle(30);
    runtime->holdLoads(false);
    ASSERT_TRUE(waitUntil([&] { return m.isLLMReady(); }));
    testing::internal::CaptureStdout();
    settle(30);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(runtime->loads().size(), 1);
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::ready());
}

TEST_F(PipelineTest, ASpokenCommandWithoutALanguageModelKeepsItsTranscriptAndGivesUp)
{
    setLLMOnDisk(false);
    AppViewModel& m = makeModel();
    testing::internal::CaptureStdout();
    speak(QStringLiteral("buy milk"), 0.6f);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.pipelineState(), PipelineState::error(QStringLiteral("Language model not available")));
    // Unlike a typed command, a spoken one keeps its transcript, confidence and input time even
    // when it cannot go on. The recording is deleted here as well, which leaves the transcript as
    // all that remains of what was said.
    EXPECT_EQ(m.lastTranscription(), QStringLiteral("buy milk"));
    EXPECT_FLOAT_EQ(m.transcriptionConfidence(), 0.6f);
    EXPECT_TRUE(m.lastInputTime());
    EXPECT_FALSE(QFileInfo::exists(systemSpeech->transcribedPaths.last()));

    // Neither press nor release does anything while a result is shown.
    m.startRecording();
    m.stopAndTranscribe();
    EXPECT_TRUE(m.pipelineState().isError());
    EXPECT_EQ(systemSpeech->transcribedPaths.size(), 1);
}

TEST_F(PipelineTest, SleepAndWakeFromLogindReachTheModel)
{
    // The test takes logind's service name on the session bus, which plays the part of the system
    // bus. If the name cannot be taken, signals from here would not come from the expected
    // service, and the test is skipped.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
    // The event source must be exchanged before makeModel, so that the model is connected to the
    // one listening on this bus.
    systemEvents = std::make_unique<SystemEvents>(bus);
    // logind sends one signal for both moments: true just before sleep and false after waking.
    auto prepareForSleep = [&](bool sleeping) {
        auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("PrepareForSleep"));
        message << sleeping;
        bus.send(message);
    };
    AppViewModel& m = makeModel();
    loadLLM();
    prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return !m.isLLMReady(); }));
    EXPECT_EQ(m.modelManager().llmState(), Lifecycle::downloaded());

    // The item is stored without the model's knowledge, so it can enter the list only through the
    // reload on waking.
    store(HLVItem{.type = HLVItem::ItemType::todo, .title = QStringLiteral("Added while asleep")});
    testing::internal::CaptureStdout();
    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return m.todayItems().size() == 1; }));
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout())
                    .contains(QStringLiteral("AppViewModel: wake from sleep \u2014 reloading items\n")));
    // The order matters: first the model that receives the events, then the object that listens to
    // the bus, and last the service name.
    model.reset();
    systemEvents.reset();
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
}
