// Text that came from the user, the model, a server or another program's
// entry is shown as written in every view: markup in it is neither rendered
// nor cut in the middle of a tag, in labels and in tooltips alike.
#include "AppModelFixture.h"

#include "app/views/panel/VoiceToggleButton.h"
#include "app/views/paper/PlainText.h"
#include "app/views/settings/ModelSettingsView.h"
#include "app/views/walkthrough/DemoRecordButton.h"
#include "core/modelmanager/ModelManager.h"

#include <QLabel>
#include <qcoro/qcorotask.h>
#include <QTest>
#include <QTextDocument>

#include <algorithm>

#include <gtest/gtest.h>

namespace kestrin::test {
namespace {

const QString markup = QStringLiteral("call <b>BOB</b> <font color=red>RED</font>");

// What a tooltip shows, once Qt has decided whether it is markup.
QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// What a label shows.
QString shownText(const QLabel& label)
{
    if (label.textFormat() == Qt::PlainText
        || (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text())))
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// Every label and tooltip under `root` that shows something of `written`
// shows it as written: the whole of it, or its start when elided.
int expectShownAsWritten(QWidget& root, const QString& written)
{
    const QString start = written.left(written.indexOf(u'<'));
    int found = 0;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(start)) {
            ++found;
            const QString shown = shownText(*label);
            const QString from = shown.mid(std::max<qsizetype>(0, shown.indexOf(start)));
            const bool whole = from.startsWith(written);
            const bool elided = from.endsWith(QChar(0x2026)) && written.startsWith(from.chopped(1));
            EXPECT_TRUE(whole || elided) << label->objectName().toStdString() << " shows: " << shown.toStdString();
        }
        if (w->toolTip().contains(start)) {
            ++found;
            EXPECT_TRUE(shownToolTip(w->toolTip()).contains(written))
                << w->objectName().toStdString() << " tooltip shows: " << shownToolTip(w->toolTip()).toStdString();
        }
    }
    return found;
}

TEST(PlainToolTip, ShowsEveryTextAsWritten)
{
    for (const QString& text : {markup, QStringLiteral("<p>a</p>"), QStringLiteral("Tom & Jerry < 3"),
                                QStringLiteral("plain words"), QStringLiteral("&lt;b&gt;")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(shownToolTip(plainToolTip(text)), text);
    }
    // Text Qt would show as it is stays the same string.
    EXPECT_EQ(plainToolTip(QStringLiteral("plain words")), QStringLiteral("plain words"));
}

TEST(WrappedPlainToolTip, ShowsEveryTextAsWrittenAndWraps)
{
    for (const QString& text : {markup, QStringLiteral("<p>a</p>"), QStringLiteral("Tom & Jerry < 3"),
                                QStringLiteral("plain words"), QStringLiteral("two\nlines")}) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = wrappedPlainToolTip(text);
        // Rich text whatever it holds: Qt wraps no other tooltip.
        EXPECT_TRUE(Qt::mightBeRichText(tip));
        EXPECT_EQ(shownToolTip(tip), text);
    }
}

class PlainTextViewsTest : public AppModelTest {};

TEST_F(PlainTextViewsTest, TheWalkthroughsDemoLineShowsWhatWasHeardAsWritten)
{
    setLLMOnDisk(true);
    makeModel();
    loadLLM();
    // Whole, and cut short: then cut in the words, never inside a tag.
    for (const QString& said : {markup, markup + QString(200, u'x')}) {
        SCOPED_TRACE(said.size());
        // A button of its own each time: one that showed an outcome keeps it.
        DemoRecordButton button(*model);
        button.resize(400, 200);
        button.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
        auto* line = button.findChild<QLabel*>(QStringLiteral("demoResultLine"));
        ASSERT_NE(line, nullptr);
        reply(QStringLiteral(R"({"type":"todo","title":"Call Bob"})"));
        // While the model is still answering, the line says what was heard.
        runtime->holdResponses(true);
        systemSpeech->results.push_back(STTResult{said, 0.9f});
        model->startRecording();
        model->stopAndTranscribe();
        ASSERT_TRUE(waitUntil([&] { return runtime->waitingResponses() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return line->isVisible(); })) << "the heard line is not shown";
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
        EXPECT_GE(expectShownAsWritten(button, said), 2);
        runtime->holdResponses(false);
        ASSERT_TRUE(waitForState(PipelineState::Case::idle, 15000));
    }
}

TEST_F(PlainTextViewsTest, AModelServersErrorShowsAsWrittenInTheModelsTab)
{
    makeModel();
    ModelSettingsView view(*model);
    view.resize(480, 370);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    model->modelManager().setSelectedSTTEngine(STTEngine::whisperTurbo);
    model->modelManager().setWhisperState(ModelLifecycleState::error(markup));
    view.refresh();
    EXPECT_GE(expectShownAsWritten(view, markup), 1);
}

// A status cut short shows whole in the tooltip, joined with the tooltip the
// button already has; that one may come already escaped as markup, and Qt
// judges the joined text by its first line.
TEST_F(PlainTextViewsTest, ACutStatusJoinsAnEscapedToolTipAsWritten)
{
    makeModel();
    VoiceToggleButton button(*model);
    // Without the language model a typed command ends in an error status.
    QCoro::waitFor(model->processTextInput(QStringLiteral("call the bank")));
    const QString status = button.text();
    ASSERT_FALSE(status.isEmpty());
    for (const QString& tip : {markup, QStringLiteral("plain notice"), QString()}) {
        SCOPED_TRACE(tip.toStdString());
        button.setToolTip(plainToolTip(tip));
        button.resize(40, 28);
        ASSERT_TRUE(button.isTextCut());
        const QString shown = shownToolTip(button.shownToolTip());
        EXPECT_TRUE(shown.startsWith(status)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(tip)) << shown.toStdString();
    }
}

} // namespace
} // namespace kestrin::test
