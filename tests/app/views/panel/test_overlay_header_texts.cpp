// The panel header's own texts at the default panel width: every status and
// hint the voice button shows reads whole beside the date, which shortens or
// steps aside for it; only a user's own text in a status (a title, a
// transcript) is ever cut, with the whole status as tooltip.
#include "OverlayFixture.h"
#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/HeaderDateLabel.h"
#include "app/views/panel/OverlayHeader.h"
#include "app/views/panel/VoiceToggleButton.h"
#include "support/Screenshots.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>

#include <gtest/gtest.h>

using namespace kestrin;
using kestrin::test::OverlayViewTest;

namespace {

struct Shown {
    PipelineState state;
    STTEngine engine = STTEngine::apple;
    ModelLifecycleState whisper = ModelLifecycleState::ready();
};

// The voice button's text and the date beside it, as the header laid them
// out: both whole and apart.
void expectWholeAndApart(OverlayView& v, const QString& name)
{
    SCOPED_TRACE(name.toStdString());
    const VoiceToggleButton* voice = v.voiceButton();
    EXPECT_FALSE(voice->isTextCut());
    EXPECT_EQ(voice->shownText(), voice->text());
    // The buttons may close up for a long status, never touch.
    const OverlayHeader* header = v.header();
    QList<const QWidget*> row;
    for (const QWidget* w : {static_cast<const QWidget*>(header->compactButton()),
                             static_cast<const QWidget*>(header->pinButton()),
                             static_cast<const QWidget*>(header->hideButton()), static_cast<const QWidget*>(voice)})
        if (w->isVisibleTo(header))
            row << w;
    for (qsizetype i = 1; i < row.size(); ++i)
        EXPECT_LT(row[i - 1]->geometry().right(), row[i]->geometry().left() - 1) << "elements " << i - 1 << " and " << i;
    const QString date = v.dateLabel()->shownText();
    EXPECT_TRUE(date.isEmpty() || HeaderDateLabel::candidates().contains(date)) << date.toStdString();
    EXPECT_EQ(date.isEmpty(), v.dateLabel()->isHidden());
    if (!date.isEmpty()) {
        EXPECT_LE(QFontMetricsF(PaperTheme::dateHeader()).horizontalAdvance(date), v.dateLabel()->width());
        EXPECT_LE(v.dateLabel()->geometry().right(), voice->geometry().left());
    }
    EXPECT_LE(voice->geometry().right(), v.header()->width() - OverlayHeader::horizontalPadding);
}

TEST_F(OverlayViewTest, EveryHeaderStatusAndHintReadsWholeAtTheDefaultWidth)
{
    OverlayView& v = open();
    panel()->resize(OverlayWindowManager::defaultWidth, OverlayWindowManager::defaultHeight);
    settle();
    ASSERT_EQ(v.width(), OverlayWindowManager::defaultWidth);
    ModelManager& mm = model->modelManager();
    using S = PipelineState;
    const ModelLifecycleState ready = ModelLifecycleState::ready();
    // The capsule's fixed texts, the status lines of the pipeline and the
    // model's results and failures, with short titles where they carry one.
    const QList<QPair<QString, Shown>> cases{
        {"hotkey", {S::idle()}},
        {"loading model", {S::idle(), STTEngine::whisperBase, ModelLifecycleState::loading()}},
        {"downloading", {S::idle(), STTEngine::whisperBase, ModelLifecycleState::downloading(0.4)}},
        {"setup needed", {S::idle(), STTEngine::whisperBase, ModelLifecycleState::notDownloaded()}},
        {"recording", {S::recording()}},
        {"transcribing", {S::transcribing()}},
        {"understanding", {S::extracting()}},
        {"processing", {S::postProcessing()}},
        {"saving", {S::saving()}},
        {"model loading", {S::modelLoading()}},
        {"saved event", {S::done(QStringLiteral("Saved event: Lunch"))}},
        {"saved todo", {S::done(QStringLiteral("Saved todo: Buy milk"))}},
        {"saved reminder", {S::done(QStringLiteral("Saved reminder: Call mom"))}},
        {"cancelled", {S::done(QStringLiteral("Cancelled: Lunch"))}},
        {"heard", {S::done(QStringLiteral("Heard: call mom"))}},
        {"add failed", {S::error(QStringLiteral("Add failed"))}},
        {"save failed", {S::error(QStringLiteral("Save failed"))}},
        {"cancel failed", {S::error(QStringLiteral("Cancel failed"))}},
        {"nothing to cancel", {S::error(QStringLiteral("Nothing to cancel"))}},
        {"no database", {S::error(QStringLiteral("Database unavailable"))}},
        {"no speech model", {S::error(QStringLiteral("Speech model needed"))}},
        {"no recognition", {S::error(QStringLiteral("Speech recognition not authorized"))}},
        {"no language model", {S::error(QStringLiteral("Language model not available"))}},
    };
    const QStringList pictured{"hotkey", "saved reminder", "no recognition"};
    for (const auto& [name, shown] : cases) {
        mm.setSelectedSTTEngine(shown.engine);
        mm.setWhisperState(shown.whisper);
        model->setPipelineState(shown.state);
        settle();
        expectWholeAndApart(v, name);
        if (pictured.contains(name))
            picturesInBothSchemes(v, QStringLiteral("overlay_header_") + QString(name).replace(u' ', u'_'));
    }
    mm.setSelectedSTTEngine(STTEngine::apple);
    mm.setWhisperState(ready);
    model->setPipelineState(S::idle());

    // Without a hotkey the hint says so, whole as well.
    v.setHotkeyNotice(QStringLiteral("Another program holds this key."));
    settle();
    ASSERT_EQ(v.voiceButton()->text(), QStringLiteral("No hotkey"));
    expectWholeAndApart(v, QStringLiteral("no hotkey"));
    v.setHotkeyNotice(QString());
    settle();
    // At rest the date shows in full again.
    EXPECT_EQ(v.dateLabel()->shownText(), HeaderDateLabel::candidates().value(0));
}

// Counts the layout passes asked of one widget.
class LayoutRequests : public QObject {
public:
    explicit LayoutRequests(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

TEST_F(OverlayViewTest, TheHeaderComesToRestAfterSharingOutItsRoom)
{
    OverlayView& v = open();
    panel()->resize(OverlayWindowManager::defaultWidth, OverlayWindowManager::defaultHeight);
    // At rest and with a status that closes the buttons up.
    for (const PipelineState& state :
         {PipelineState::idle(), PipelineState::done(QStringLiteral("Saved event: Quarterly planning review with the "
                                                                    "whole product team"))}) {
        model->setPipelineState(state);
        settle();
        // Sharing out the room must not ask for another pass of itself: each
        // turn of the event loop would then lay the header out again.
        LayoutRequests requests(v.header());
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(requests.count, 0);
    }
    model->setPipelineState(PipelineState::idle());
}

TEST_F(OverlayViewTest, OnlyAUsersOwnTextInAStatusIsCutAndTheTooltipHoldsItAll)
{
    OverlayView& v = open();
    panel()->resize(OverlayWindowManager::defaultWidth, OverlayWindowManager::defaultHeight);
    const QString status = QStringLiteral("Saved event: Quarterly planning review with the whole product team");
    model->setPipelineState(PipelineState::done(status));
    settle();
    const VoiceToggleButton* voice = v.voiceButton();
    ASSERT_TRUE(voice->isTextCut());
    EXPECT_TRUE(voice->shownText().startsWith(QStringLiteral("Saved event: Quarterly"))) << voice->shownText().toStdString();
    EXPECT_TRUE(voice->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(voice->shownToolTip().contains(status));
    EXPECT_TRUE(test::saveScreenshots(v, QStringLiteral("overlay_header_long_title")));
    model->setPipelineState(PipelineState::idle());
}

} // namespace
