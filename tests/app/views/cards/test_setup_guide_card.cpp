// The model setup card over the real application model: what it says for
// every pair of model states and engine choice, a real speech-model download
// from a loopback model server moving its bar, reports that are not numbers,
// "Open Settings", and pictures in both schemes.
#include "AppModelFixture.h"

#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/cards/SetupGuideCard.h"
#include "app/views/cards/SetupProgressBar.h"
#include "app/views/paper/BusySpinner.h"
#include "app/views/paper/CapsuleButton.h"
#include "app/views/paper/PaperTheme.h"
#include "platform/hub/AwaitTask.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "support/Screenshots.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace kestrin;
using namespace kestrin::test;
using State = ModelLifecycleState;

namespace {

// The header for a card that is neither busy nor in error. It also stands when nothing is missing,
// so a test that needs to tell those cases apart has to check the message too.
const QString kSetup = QStringLiteral("Model setup needed");

// A top-level window of fixed width that takes its height from its column, so wrapped card texts
// get the room they need. Call settle() after the last add(), because the height is worked out
// from the cards present at that moment.
class Paper : public QWidget {
public:
    explicit Paper(ColorScheme scheme)
    {
        // Pinned on the window itself, so the pictures do not depend on the desktop's scheme;
        // paintEvent reads the same pin back.
        PaperTheme::pinColorScheme(this, scheme);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(10);
    }
    // The cast relies on the constructor having installed a QVBoxLayout. Adding a widget makes it
    // a child of this window, which then deletes it.
    void add(QWidget* w) { static_cast<QVBoxLayout*>(layout())->addWidget(w); }
    void settle(int width = 340)
    {
        // The height of 100 is only a placeholder. The width has to be in force first, since
        // wrapped labels have a height only for a given width; the second resize then uses the
        // height the layout asks for, margins included. activate() places the children at once,
        // without waiting for the event loop.
        resize(width, 100);
        layout()->activate();
        resize(width, layout()->totalHeightForWidth(width));
        layout()->activate();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), PaperTheme::background(PaperTheme::colorScheme(this)));
    }
};

// Repeatable file contents of a given size: 7, 38, 69 and so on, where byte 8 is 255 and byte 9
// wraps to 30. As 31 is odd, the sequence repeats only after 256 bytes. The buffer may start
// uninitialized because the loop writes every byte.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) & 0xff);
    return data;
}

class SetupGuideCardTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // The switch is global, not per widget, so TearDown turns it back on for whatever test
        // runs next in the process.
        PaperTheme::setAnimationsEnabled(false);
    }
    void TearDown() override
    {
        // The card was built over *model, so it goes before the base fixture tears down. The raw
        // card pointer is not usable after this.
        paper.reset();
        PaperTheme::setAnimationsEnabled(true);
        AppModelTest::TearDown();
    }
    // Shows one card in its own window and returns it; the window keeps ownership.
    SetupGuideCard& open(ColorScheme scheme = ColorScheme::Light)
    {
        // A model that exists already is kept. Tests that need a model server set the endpoint and
        // call makeModel() first, then open().
        if (!model)
            makeModel();
        paper = std::make_unique<Paper>(scheme);
        card = new SetupGuideCard(*model, paper.get());
        paper->add(card);
        paper->settle();
        paper->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(paper.get()));
        return *card;
    }
    ModelManager& manager() { return model->modelManager(); }
    // Asks whether the widget would show within its window: hidden parents count, but the window's
    // own state on the desktop does not.
    static bool shown(const QWidget* w) { return w->isVisibleTo(w->window()); }

    std::unique_ptr<Paper> paper;
    SetupGuideCard* card = nullptr;
};

} // namespace

// lookFor() is a pure function of the engine and the two states, so this table needs no model or
// window. It pins the precedence: under whisperBase, speech trouble or loading names the card
// before the language model does; under apple, the speech state is ignored altogether.
TEST(SetupGuideCardLook, EveryStateSaysWhatIsGoingOn)
{
    const STTEngine apple = STTEngine::apple;
    const STTEngine whisper = STTEngine::whisperBase;
    const struct {
        const char* name;
        STTEngine engine;
        // w is the speech model's state and l the language model's, in the order lookFor() takes
        // them.
        State w, l;
        QString header, message;
        // Busy can go with an error header: speech failed while language is at 0.5 is still busy,
        // because one download is running.
        bool busy;
        // No value means no bar. A report of 0 or one that is not finite gives none, and the other
        // model's download may fill in: speech at 0 with language at 0.4 gives 0.4 under the
        // speech header.
        std::optional<double> progress;
    } cases[] = {
        {"system speech, no language model", apple, State::notDownloaded(), State::notDownloaded(), kSetup,
         "Download the language model in Settings to automatically create items from voice.", false, std::nullopt},
        {"speech model missing, language model ready", whisper, State::notDownloaded(), State::ready(), kSetup,
         "Download the speech model in Settings to enable voice input.", false, std::nullopt},
        {"speech model loading", whisper, State::loading(), State::notDownloaded(), "Loading speech model",
         "Loading...", true, std::nullopt},
        {"speech at 0 while language at 0.4", whisper, State::downloading(0), State::downloading(0.4),
         "Downloading speech model", "Downloading speech model...", true, 0.4},
        {"speech downloading", whisper, State::downloading(0.25), State::ready(), "Downloading speech model",
         "Downloading speech model...", true, 0.25},
        {"speech failed while language downloads", whisper, State::error("disk full"), State::downloading(0.5),
         "Speech model error", "Speech model: disk full", true, 0.5},
        {"speech failed, language present", whisper, State::error("disk full"), State::downloaded(), "Speech model error",
         "Speech model: disk full", false, std::nullopt},
        {"language loading", apple, State::notDownloaded(), State::loading(), "Loading language model",
         "Loading...", true, std::nullopt},
        {"language download at 0", apple, State::notDownloaded(), State::downloading(0), "Downloading language model",
         "Downloading language model...", true, std::nullopt},
        {"language failed", whisper, State::ready(), State::error("Failed to load language model"),
         "Language model error", "Language model: Failed to load language model", false, std::nullopt},
        {"speech download ignored under system speech", apple, State::downloading(0.7), State::notDownloaded(), kSetup,
         "Download the language model in Settings to automatically create items from voice.", false, std::nullopt},
        {"anything else", apple, State::notDownloaded(), State::ready(), kSetup, "Open Settings to configure models.", false,
         std::nullopt},
        {"a report that is not a number", apple, State::notDownloaded(),
         State::downloading(std::numeric_limits<double>::quiet_NaN()), "Downloading language model",
         "Downloading language model...", true, std::nullopt},
        {"an infinite report", apple, State::notDownloaded(), State::downloading(std::numeric_limits<double>::infinity()),
         "Downloading language model", "Downloading language model...", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const SetupGuideCard::Look look = SetupGuideCard::lookFor(c.engine, c.w, c.l);
        EXPECT_EQ(look.header, c.header) << c.name;
        EXPECT_EQ(look.message, c.message) << c.name;
        EXPECT_EQ(look.busy, c.busy) << c.name;
        // Exact comparison is fine, as the fraction is passed through unchanged. A NaN that
        // slipped through would fail here, since it equals nothing.
        EXPECT_EQ(look.progress, c.progress) << c.name;
    }
    EXPECT_EQ(SetupGuideCard::percentText(0.424), "42%");
    EXPECT_EQ(SetupGuideCard::percentText(std::numeric_limits<double>::quiet_NaN()), "0%");
    // Infinity reads as no progress, not as full, although the finite 7.0 below is capped at 100%.
    EXPECT_EQ(SetupGuideCard::percentText(std::numeric_limits<double>::infinity()), "0%");
    EXPECT_EQ(SetupGuideCard::percentText(7.0), "100%");
    // NaN fails every comparison, so a plain clamp between 0 and 1 would let it through.
    EXPECT_EQ(SetupProgressBar::sanitized(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(SetupProgressBar::sanitized(-std::numeric_limits<double>::infinity()), 0.0);
}

// Each state is set straight on the manager and the card is read on the next line, so the card has
// to update within the setter call, not on a later turn of the event loop.
TEST_F(SetupGuideCardTest, TheCardFollowsTheModelManagersStates)
{
    SetupGuideCard& c = open();
    // Nothing on disk, system speech.
    EXPECT_EQ(c.headerLabel()->text(), kSetup);
    // The idle icon and the spinner take turns in the card, and the row with the button shows only
    // while nothing is busy.
    EXPECT_TRUE(shown(c.idleIcon()));
    EXPECT_FALSE(shown(c.spinner()));
    EXPECT_FALSE(shown(c.progressBar()));
    EXPECT_TRUE(shown(c.actionRow()));
    EXPECT_EQ(c.settingsButton()->text(), "Open Settings");

    manager().setLlmState(State::downloading(0.0));
    EXPECT_EQ(c.headerLabel()->text(), "Downloading language model");
    EXPECT_TRUE(shown(c.spinner()));
    EXPECT_FALSE(shown(c.idleIcon()));
    EXPECT_FALSE(shown(c.actionRow()));
    // At 0 the card is busy but has no bar yet; the bar appears with the first fraction above 0.
    EXPECT_FALSE(shown(c.progressBar()));

    manager().setLlmState(State::downloading(0.4));
    EXPECT_TRUE(shown(c.progressBar()));
    EXPECT_DOUBLE_EQ(c.progressBar()->value(), 0.4);
    EXPECT_EQ(c.percentLabel()->text(), "40%");

    // A bad report after 40% takes the bar away instead of leaving the old value standing, while
    // the spinner goes on.
    manager().setLlmState(State::downloading(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(shown(c.progressBar()));
    EXPECT_TRUE(shown(c.spinner()));

    // The engine changes first, because under system speech the error set next would not reach the
    // card.
    manager().setSelectedSTTEngine(STTEngine::whisperBase);
    manager().setWhisperState(State::error(QStringLiteral("Failed to compile speech model")));
    EXPECT_EQ(c.headerLabel()->text(), "Speech model error");
    EXPECT_EQ(c.messageLabel()->text(), "Speech model: Failed to compile speech model");
    // The language model is still in its downloading state from above, so the spinner stays under
    // the speech error until that state ends.
    EXPECT_TRUE(shown(c.spinner()));
    manager().setLlmState(State::downloaded());
    EXPECT_TRUE(shown(c.idleIcon()));
    EXPECT_TRUE(shown(c.actionRow()));

    // Retry: a new download brings the spinner back.
    manager().setWhisperState(State::loading());
    EXPECT_EQ(c.headerLabel()->text(), "Loading speech model");
    EXPECT_FALSE(shown(c.actionRow()));

    QSignalSpy settings(&c, &SetupGuideCard::openSettingsRequested);
    // Leaving the loading state ends the busy look, which brings back the row that holds the
    // button.
    manager().setWhisperState(State::notDownloaded());
    c.settingsButton()->click();
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(SetupGuideCardTest, ASpeechModelDownloadFromTheModelServerMovesTheBar)
{
    LoopbackHttpServer server;
    // The weights are 6 MiB against 64 KiB for the tokenizer, so most of the transfer lies in one
    // large file and progress can be reported partway.
    server.serveRepository("openai/whisper-base",
                           {{"config.json", "{\"model_type\":\"whisper\"}"},
                            {"generation_config.json", "{}"},
                            {"model.safetensors", pattern(6 * 1024 * 1024)},
                            {"tokenizer.json", pattern(64 * 1024)}},
                           {"model.safetensors"});
    // Set before makeModel(), so the model is created with the loopback server already configured.
    Settings::instance().setValue(QStringLiteral("modelHubEndpoint"), server.endpoint());
    makeModel();
    manager().setSelectedSTTEngine(STTEngine::whisperBase);
    SetupGuideCard& c = open();
    // With the language model on disk already, any bar seen below comes from the speech download
    // alone.
    ASSERT_EQ(manager().llmState(), State::downloaded());
    ASSERT_EQ(c.messageLabel()->text(), "Download the speech model in Settings to enable voice input.");

    QStringList headers;
    QList<double> bar;
    // Connected after open(), since Qt calls a signal's slots in the order they were connected and
    // this one reads labels the card must already have updated.
    QObject::connect(&manager(), &ModelManager::whisperStateChanged, &c, [&] {
        headers << c.headerLabel()->text();
        // Sampled only while the bar shows, so a report of 0 adds a header but no bar value.
        if (shown(c.progressBar()))
            bar << c.progressBar()->value();
    });
    // The manager takes the name with an underscore, while the server holds the repository under a
    // slash.
    await(manager().downloadWhisperModel(QStringLiteral("openai_whisper-base")));

    ASSERT_FALSE(headers.isEmpty());
    EXPECT_EQ(headers.first(), "Downloading speech model");
    // The bar moved through the download, never back.
    int between = 0;
    for (qsizetype k = 0; k < bar.size(); ++k) {
        EXPECT_TRUE(std::isfinite(bar[k]));
        // Both ends are excluded, so a bar that only ever showed 1 counts nothing and fails the
        // check below; 0.3, 0.3, 1 would count two.
        between += bar[k] > 0 && bar[k] < 1 ? 1 : 0;
        if (k > 0) {
            // Equal neighbours are allowed, as two reports may carry the same fraction.
            EXPECT_GE(bar[k], bar[k - 1]);
        }
    }
    EXPECT_GE(between, 1) << "no report between the start and the end";
    // Done: both models are on disk (the panel now removes the card).
    EXPECT_EQ(manager().whisperState(), State::downloaded());
    EXPECT_TRUE(model->modelsReady());
    // With both models present, no state has anything to say and the card falls back to its
    // general text.
    EXPECT_EQ(c.headerLabel()->text(), kSetup);
    EXPECT_EQ(c.messageLabel()->text(), "Open Settings to configure models.");
    EXPECT_FALSE(shown(c.progressBar()));
    EXPECT_TRUE(shown(c.actionRow()));
}

TEST_F(SetupGuideCardTest, PicturesInLightAndDark)
{
    makeModel();
    for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        Paper sheet(scheme);
        // One model per look: each card reads its own manager.
        std::vector<std::unique_ptr<AppViewModel>> models;
        const struct {
            STTEngine engine;
            State w, l;
        } looks[] = {
            {STTEngine::apple, State::notDownloaded(), State::notDownloaded()},
            {STTEngine::whisperBase, State::downloading(0.62), State::ready()},
            {STTEngine::apple, State::notDownloaded(), State::loading()},
            {STTEngine::whisperBase, State::error(QStringLiteral("The server answered 404 for openai/whisper-base")),
             State::downloaded()},
        };
        for (const auto& look : looks) {
            // Each model sits behind its own pointer, so growth of the vector does not move the
            // objects the cards refer to.
            models.push_back(std::make_unique<AppViewModel>(services()));
            ModelManager& m = models.back()->modelManager();
            m.setSelectedSTTEngine(look.engine);
            m.setWhisperState(look.w);
            m.setLlmState(look.l);
            // The states are set before the card exists, so it has to read them when built and
            // cannot rely on change signals alone.
            sheet.add(new SetupGuideCard(*models.back(), &sheet));
        }
        sheet.settle();
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        const QString name = scheme == ColorScheme::Light ? QStringLiteral("setup_card_light") : QStringLiteral("setup_card_dark");
        EXPECT_TRUE(saveScreenshots(sheet, name));
        // The long 404 message must wrap, not widen the card. QRect::right() is left + width - 1,
        // so a card filling the column, 12 + 316 - 1, ends at 327, within the limit of 328.
        for (auto* c : sheet.findChildren<SetupGuideCard*>())
            EXPECT_LE(c->geometry().right(), 340 - 12);
    }
}

TEST_F(SetupGuideCardTest, AFailedDownloadSaysWhyAndARetryRunsAgain)
{
    LoopbackHttpServer server;
    const std::map<QString, QByteArray> files{{"config.json", "{\"model_type\":\"whisper\"}"},
                                              {"generation_config.json", "{}"},
                                              {"model.safetensors", pattern(512 * 1024)},
                                              {"tokenizer.json", pattern(16 * 1024)}};
    server.serveRepository("openai/whisper-base", files, {"model.safetensors"});
    const QString weights = LoopbackHttpServer::resolvePath("openai/whisper-base", "model.safetensors");
    // Only the route to the weights goes, after serveRepository() has set it up; the small files
    // can still be fetched.
    server.removeRoute(weights);
    Settings::instance().setValue(QStringLiteral("modelHubEndpoint"), server.endpoint());
    makeModel();
    manager().setSelectedSTTEngine(STTEngine::whisperBase);
    SetupGuideCard& c = open();

    // await() passes the task's failure on as an exception. The card already shows the error by
    // then, so the checks below need no wait.
    EXPECT_THROW(await(manager().downloadWhisperModel(QStringLiteral("openai_whisper-base"))), KestrinError);
    EXPECT_EQ(c.headerLabel()->text(), "Speech model error");
    EXPECT_TRUE(c.messageLabel()->text().startsWith("Speech model: ")) << c.messageLabel()->text().toStdString();
    // Something must follow the prefix, but its wording is left open.
    EXPECT_GT(c.messageLabel()->text().size(), QStringLiteral("Speech model: ").size());
    EXPECT_TRUE(shown(c.actionRow()));
    EXPECT_FALSE(shown(c.spinner()));

    // The retry: the card is busy again, then done.
    server.serveRepository("openai/whisper-base", files, {"model.safetensors"});
    // The retry runs on the same manager and card, so it also shows that the earlier error does
    // not stick.
    QStringList headers;
    QObject::connect(&manager(), &ModelManager::whisperStateChanged, &c, [&] { headers << c.headerLabel()->text(); });
    await(manager().downloadWhisperModel(QStringLiteral("openai_whisper-base")));
    ASSERT_FALSE(headers.isEmpty());
    EXPECT_EQ(headers.first(), "Downloading speech model");
    EXPECT_EQ(manager().whisperState(), State::downloaded());
    EXPECT_NE(c.headerLabel()->text(), "Speech model error");
}

TEST_F(SetupGuideCardTest, TheBarEasesForwardJumpsBackAndTheSpinnerRestsWhenHidden)
{
    // Undoes the fixture's switch before the card is built, as this test is about the movement
    // itself.
    PaperTheme::setAnimationsEnabled(true);
    SetupGuideCard& c = open();
    manager().setLlmState(State::downloading(0.3));
    SetupProgressBar* bar = c.progressBar();
    ASSERT_TRUE(shown(bar));
    EXPECT_TRUE(c.spinner()->isSpinning());
    // Forward steps are eased in, never shown past the report.
    manager().setLlmState(State::downloading(0.8));
    // value() is the last report and displayedValue() what is drawn. No event loop runs between
    // the report and these checks, so the drawn bar is still on its way from 0.3.
    EXPECT_DOUBLE_EQ(bar->value(), 0.8);
    EXPECT_LT(bar->displayedValue(), 0.8);
    // The easing has to land on exactly 0.8, not merely near it.
    ASSERT_TRUE(waitUntil([&] { return bar->displayedValue() == 0.8; }));
    // A new download starts from its own beginning at once.
    manager().setLlmState(State::downloading(0.1));
    // There is no wait here: an eased step back from 0.8 would still be far from 0.1.
    EXPECT_DOUBLE_EQ(bar->displayedValue(), 0.1);
    // Done: no spinner left turning.
    manager().setLlmState(State::downloaded());
    EXPECT_FALSE(shown(c.spinner()));
    // Checked apart from visibility, because a hidden spinner could still be running its
    // animation.
    EXPECT_FALSE(c.spinner()->isSpinning());
}
