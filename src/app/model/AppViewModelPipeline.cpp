// The road of one command: recording, transcription, the language model's
// answer, normalization, saving and the result shown for three seconds.
#include "app/model/AppViewModel.h"

#include "foundation/Clock.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "core/intent/IntentExtractor.h"
#include "core/postprocessor/PostProcessor.h"
#include "core/recording/AudioRecorder.h"

#include <QCoroTimer>

namespace kestrin {

using LifecycleState = ModelLifecycleState;
using ExtractorCase = IntentExtractor::ModelState::Case;

namespace {

// Takes a command from speech or typed text to stored items, with one pipeline state showing how
// far it has got. A recording passes through startRecording, stopAndTranscribe and
// transcribeAndRun; typed text enters at processTextInput; both roads meet in runCommand. Commands
// are numbered by m_commandSerial, and discardCommandInProgress marks the newest number as
// unwanted, which the coroutines notice when they come back from a wait. They also test a QPointer
// then, because the view model may be gone. Results on show are ended by resetStateAfterDelay.
QString caseName(const PipelineState& state)
{
    switch (state.kind()) {
    case PipelineState::Case::idle: return QStringLiteral("idle");
    case PipelineState::Case::modelLoading: return QStringLiteral("modelLoading");
    case PipelineState::Case::recording: return QStringLiteral("recording");
    case PipelineState::Case::transcribing: return QStringLiteral("transcribing");
    case PipelineState::Case::extracting: return QStringLiteral("extracting");
    case PipelineState::Case::postProcessing: return QStringLiteral("postProcessing");
    case PipelineState::Case::saving: return QStringLiteral("saving");
    case PipelineState::Case::done: return QStringLiteral("done");
    case PipelineState::Case::error: return QStringLiteral("error");
    }
    return QString();
}

// The model's fields, as logged: its control characters escaped.
QByteArray orNil(const std::optional<QString>& text)
{
    // A missing field logs as nil, so it can be told from one the model gave as empty text.
    return text ? escapeControls(*text).toUtf8() : QByteArrayLiteral("nil");
}

} // namespace

// Works from idle only, so a call made while a result is still on show does nothing until the
// reset.
void AppViewModel::startRecording()
{
    if (m_pipelineState.kind() != PipelineState::Case::idle)
        return;
    if (activeSTT().isReady()) {
        // The load runs while the user speaks, which shortens the wait in runCommand. The answer
        // is ignored because recording does not need the language model.
        ensureLLMLoading();
        try {
            m_audioRecorder->startRecording();
        } catch (const std::exception& error) {
            setPipelineState(PipelineState::error(describeError(error)));
            resetStateAfterDelay();
            return;
        }
        // Counted only after the recorder has started, so a failed start uses up no number.
        ++m_commandSerial;
        setPipelineState(PipelineState::recording());
        if (m_overlay && !m_overlay->isVisible()) {
            m_overlay->show();
            emit objectWillChange();
        }
        return;
    }
    if (m_modelManager->selectedSTTEngine().isWhisper()) {
        switch (m_modelManager->whisperState().stateCase()) {
        // This call only starts the load: the state stays idle and nothing is recorded, so
        // recording takes another call once the model is ready.
        case LifecycleState::Case::downloaded: setupPipeline(); return;
        case LifecycleState::Case::loading: return;
        default:
            setPipelineState(PipelineState::error(QStringLiteral("Speech model needed")));
            resetStateAfterDelay();
            return;
        }
    }
    setPipelineState(PipelineState::error(QStringLiteral("Speech recognition not authorized")));
    resetStateAfterDelay();
}

void AppViewModel::stopAndTranscribe()
{
    if (m_pipelineState.kind() != PipelineState::Case::recording)
        return;
    const std::optional<QUrl> file = m_audioRecorder->stopRecording();
    if (!file) {
        setPipelineState(PipelineState::idle());
        return;
    }
    setPipelineState(PipelineState::transcribing());
    // Not awaited: the coroutine goes on by itself after this returns, and so takes the file by
    // value rather than by reference.
    transcribeAndRun(*file);
}

QCoro::Task<> AppViewModel::transcribeAndRun(QUrl audioFile)
{
    QPointer<AppViewModel> self(this);
    // Read before the first wait, so it is this recording's own number.
    const quint64 serial = m_commandSerial;
    // Bound to the main thread: the transcription starts on the next turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    STTBackend& backend = activeSTT();
    std::optional<STTResult> result;
    std::optional<QString> failure;
    try {
        result = co_await backend.transcribe(audioFile.toLocalFile());
    } catch (const std::exception& error) {
        // The failure is only kept here and shown further down, after the checks for a lost view
        // model and a discarded command.
        failure = describeError(error);
    }
    if (!self)
        co_return;
    // Comes before the failure and the text: a discarded command goes quietly to idle, whatever
    // the transcription gave.
    if (serial <= m_discardedCommand) {
        setPipelineState(PipelineState::idle());
    } else if (failure) {
        setPipelineState(PipelineState::error(*failure));
        resetStateAfterDelay();
    } else if (result->text.isEmpty()) {
        // Nothing was recognised, so there is no message to show and no reset to arm.
        setPipelineState(PipelineState::idle());
    } else {
        writeCurrentCommand(result->text, result->confidence);
        // A named value, not a temporary inside the co_await: some compilers
        // end such a temporary's life too early.
        CommandText command{result->text, double(result->confidence), true};
        co_await runCommand(std::move(command));
    }
    // Reached by every outcome above, and only after the whole command has run, since runCommand
    // is awaited.
    if (self)
        m_audioRecorder->cleanupTempFile();
}

QCoro::Task<> AppViewModel::processTextInput(QString input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        co_return;
    using C = PipelineState::Case;
    const C state = m_pipelineState.kind();
    // Unlike a recording, typed text may replace a result still on show, so done and error count
    // as free.
    if (state != C::idle && state != C::done && state != C::error) {
        qCCritical(lcPipeline, "Text input rejected: pipeline busy (%s)", qUtf8Printable(caseName(m_pipelineState)));
        co_return;
    }
    ++m_commandSerial;
    CommandText command{text, std::nullopt, false};
    co_await runCommand(std::move(command));
}

// Only a recording is stopped at once. A command in a later stage runs on to its next check and
// ends there. With nothing under way this is harmless, as the next command gets a higher number.
void AppViewModel::discardCommandInProgress()
{
    m_discardedCommand = m_commandSerial;
    if (m_pipelineState.kind() == PipelineState::Case::recording) {
        // Nothing was heard yet: the recording ends unheard.
        m_audioRecorder->stopRecording();
        // No transcribeAndRun will follow to remove the file, so it is done here.
        m_audioRecorder->cleanupTempFile();
        setPipelineState(PipelineState::idle());
    }
}

// True means the caller must return at once, the state being idle already. With m_discardedCommand
// at 7, command 7 ends here and command 8 goes on. Items the command has already stored are
// deleted again.
bool AppViewModel::endIfDiscarded(quint64 serial, const QStringList& savedIds)
{
    if (serial > m_discardedCommand)
        return false;
    for (const QString& id : savedIds)
        deleteItem(id);
    setPipelineState(PipelineState::idle());
    return true;
}

// Clears what the previous command left, so that its intent, card, ids or error never stand beside
// the new text.
void AppViewModel::writeCurrentCommand(const QString& text, float confidence)
{
    setLastTranscription(text);
    setTranscriptionConfidence(confidence);
    setLastInputTime(Clock::now());
    setLastIntent(std::nullopt);
    setLastProcessedResult(std::nullopt);
    setLastSavedItemIds({});
    setLastExtractionError(std::nullopt);
}

QCoro::Task<> AppViewModel::runCommand(CommandText command)
{
    QPointer<AppViewModel> self(this);
    const QString text = command.text;
    const quint64 serial = m_commandSerial;
    // Asked again because the model may have been unloaded since the recording began, and typed
    // text has not asked at all. It does nothing when the model is ready or loading.
    ensureLLMLoading();

    // Readiness of the language model.
    if (m_intentExtractor->modelState().kind() != ExtractorCase::ready) {
        setPipelineState(PipelineState::extracting());
        const bool ready = co_await awaitLLMReady();
        // The order matters: endIfDiscarded uses members, so it may run only while the view model
        // exists.
        if (!self || endIfDiscarded(serial))
            co_return;
        if (!ready) {
            setPipelineState(PipelineState::error(QStringLiteral("Language model not available")));
            resetStateAfterDelay();
            if (!command.spoken)
                emit typedCommandNotAdded(text);
            co_return;
        }
        if (command.spoken && m_intentExtractor->modelState().kind() != ExtractorCase::ready) {
            setPipelineState(PipelineState::done(QStringLiteral("Heard: ") + text));
            resetStateAfterDelay();
            co_return;
        }
    }
    // A typed command becomes the current one only once the model is ready.
    if (!command.spoken)
        writeCurrentCommand(text, 1.0f);

    // Extraction.
    setPipelineState(PipelineState::extracting());
    if (command.spoken)
        qCInfo(lcPipeline, "Processing voice: %s", qUtf8Printable(escapeControls(text)));
    else
        qCInfo(lcPipeline, "Processing text: %s", qUtf8Printable(escapeControls(text)));
    std::optional<LLMOutput> answer;
    std::optional<QString> failure;
    try {
        answer = co_await m_intentExtractor->extract(text);
    } catch (const std::exception& error) {
        failure = describeError(error);
    }
    // Checked before the failure is looked at, so a discarded command shows no error.
    if (!self || endIfDiscarded(serial))
        co_return;
    if (failure) {
        if (command.spoken)
            qCCritical(lcPipeline, "Intent extraction failed: %s", qUtf8Printable(escapeControls(*failure)));
        else
            qCCritical(lcPipeline, "Text input failed: %s", qUtf8Printable(escapeControls(*failure)));
        setLastExtractionError(QStringLiteral("Couldn't understand the command"));
        setPipelineState(PipelineState::error(QStringLiteral("Add failed")));
        resetStateAfterDelay();
        if (!command.spoken)
            emit typedCommandNotAdded(text);
        co_return;
    }
    // The answer surely holds a value here, since a failed extraction has returned above.
    setLastIntent(answer);
    qCInfo(lcPipeline, "LLM output \u2014 type: %s, title: %s, date_raw: %s, time_raw: %s",
           orNil(answer->type).constData(), orNil(answer->title).constData(), orNil(answer->dateRaw).constData(),
           orNil(answer->timeRaw).constData());

    // The card result.
    setPipelineState(PipelineState::postProcessing());
    const ProcessedResult card = PostProcessor::process(*answer, todayString(), Clock::now(), text);
    setLastProcessedResult(card);
    qCInfo(lcPipeline, "PostProcessor \u2192 type: %s, date: %s, time: %s, endTime: %s", orNil(card.type).constData(),
           orNil(card.date).constData(), orNil(card.time).constData(), orNil(card.endTime).constData());

    // The items.
    setPipelineState(PipelineState::saving());
    // Items are made from the card's own entries, each remembering which
    // entry it came from: entries that make no item (no title, no known type)
    // or store none (a cancel, a failed insert) must not shift the ids of
    // the entries after them.
    std::vector<std::pair<int, HLVItem>> items;
    {
        // A card without a list is itself the single entry. A list that is present but empty gives
        // no entries.
        const std::vector<ProcessedResult> entries = card.items ? *card.items : std::vector<ProcessedResult>{card};
        // Of three entries whose second makes no item, items holds positions 0 and 2; if both are
        // stored, savedEntries is 0, 2 beside two ids.
        for (int k = 0; k < int(entries.size()); ++k) {
            if (auto item = PostProcessor::makeHLVItem(entries[size_t(k)], text, command.itemConfidence))
                items.emplace_back(k, std::move(*item));
        }
    }
    qCInfo(lcPipeline, "Items to save: %ld", long(items.size()));

    // Each item overwrites this, so the last one's message is shown.
    QString resultMessage;
    QStringList savedIds;
    QList<int> savedEntries;
    bool cancelFound = false;
    for (const auto& [entry, item] : items) {
        if (item.type == HLVItem::ItemType::cancel) {
            const ItemOutcome outcome = co_await handleCancelIntent(item);
            // Takes back only the items saved so far; a cancel already carried out stands.
            if (!self || endIfDiscarded(serial, savedIds))
                co_return;
            resultMessage = outcome.message;
            cancelFound = outcome.succeeded;
        } else {
            const ItemOutcome outcome = co_await saveAndSync(item);
            if (!self)
                co_return;
            // The item just stored is not yet in savedIds, so it is added for this check;
            // otherwise a discard during its sync would leave it behind.
            if (endIfDiscarded(serial, outcome.succeeded ? savedIds + QStringList{item.id} : savedIds))
                co_return;
            resultMessage = outcome.message;
            if (outcome.succeeded) {
                savedIds << item.id;
                savedEntries << entry;
            }
        }
    }

    // The result.
    setLastSavedItems(savedIds, savedEntries);
    // A command that only cancelled has no card to show, so its traces are cleared.
    if (cancelFound && savedIds.isEmpty()) {
        setLastProcessedResult(std::nullopt);
        setLastTranscription(QString());
        setLastInputTime(std::nullopt);
    }
    // Empty when no entry made an item. The card's fields come first, then the model's: with no
    // type and the title milk, the text is "?: milk".
    if (resultMessage.isEmpty()) {
        const QString type = card.type.value_or(answer->type.value_or(QStringLiteral("?")));
        const QString title = card.title.value_or(answer->title.value_or(QStringLiteral("untitled")));
        resultMessage = type + QStringLiteral(": ") + title;
    }
    loadItems();
    // One stored item or a found cancel is enough for done, even if another item failed.
    if (cancelFound || !savedIds.isEmpty())
        setPipelineState(PipelineState::done(resultMessage));
    else
        setPipelineState(PipelineState::error(resultMessage));
    resetStateAfterDelay();
    if (!command.spoken && !cancelFound && savedIds.isEmpty())
        emit typedCommandNotAdded(text);
}

// Call it after setting the result's state, because it remembers the state's serial at this
// moment. It also restarts the idle countdown of a loaded language model.
void AppViewModel::resetStateAfterDelay()
{
    if (m_intentExtractor->modelState().kind() == ExtractorCase::ready)
        resetLLMIdleTimer();
    // Only the result that armed this reset is ended by it: any later change
    // of state (a new command, its own result) leaves it to its own reset.
    const quint64 armedAt = m_stateSerial;
    // With this as its context object, the timer's call is dropped if the view model is destroyed
    // first. Armed at serial 12, it does nothing once the serial is 13.
    QTimer::singleShot(m_timing.resetDelay, this, [this, armedAt] {
        if (armedAt != m_stateSerial)
            return;
        if (m_pipelineState.isDone() || m_pipelineState.isError())
            setPipelineState(PipelineState::idle());
    });
}

} // namespace kestrin
