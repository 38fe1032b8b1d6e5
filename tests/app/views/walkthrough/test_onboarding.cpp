// The first-run walkthrough over the real application model: every step
// with the permissions preset, the language-model step against a loopback
// model hub, the ready step's hotkey capture, and the demo through the real
// pipeline with scripted speech and language model.
#include "OnboardingFixture.h"

#include "app/views/walkthrough/DemoRecordButton.h"
#include "app/views/walkthrough/DemoResultCard.h"
#include "app/views/walkthrough/OnboardingStyle.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "core/modelmanager/ModelManager.h"
#include "platform/hub/LoopbackHttpServer.h"
#include "platform/llm/fetching/FetchingRuntime.h"
#include "support/HotkeyOnFakePortal.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QCoroTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace kestrin::test {
namespace {

using Step = OnboardingView::OnboardingStep;

// A step without an icon gives an empty name, so a comparison with the expected name fails instead
// of reading through a null pointer.
QString iconName(const OnboardingView& v)
{
    return v.stepIcon() ? v.stepIcon()->name() : QString();
}

// A missing icon gives an invalid colour, which does not equal a valid tint.
QColor iconColor(const OnboardingView& v)
{
    return v.stepIcon() ? v.stepIcon()->color() : QColor();
}

// Resolved against the light palette, because the fixture sets that one and screenshots() goes
// back to it at the end. A comparison made while the dark palette is on would use the wrong
// colours.
QColor tintOf(onboardingstyle::Tint t)
{
    return onboardingstyle::tint(t, lightDesktopPalette());
}

// True when at least one text holds the part, matched with its case. An empty list gives false, so
// a check that a text is absent also passes on a step that shows no text.
bool anyContains(const QStringList& texts, const QString& part)
{
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
}

// --- The steps with the permissions preset ------------------------------------

TEST_F(OnboardingTest, AllGrantedWalksTheSevenStepsAndCompletes)
{
    presetPermissions(PermissionState::granted);
    makeView();
    // Watched from the start, so the count of 1 at the end also covers a signal sent too early, on
    // a step before the last.
    QSignalSpy completed(view.get(), &OnboardingView::completed);

    EXPECT_EQ(view->currentStep(), Step::welcome);
    EXPECT_EQ(view->navigationTitles(), QStringList{"Get Started"});
    EXPECT_EQ(iconName(*view), "note.text");
    EXPECT_TRUE(anyContains(view->stepTexts(), "Speak. Organize. Done."));
    EXPECT_TRUE(anyContains(view->stepTexts(), "all locally on your computer"));
    screenshots("1_welcome");

    ASSERT_TRUE(click("Get Started"));
    EXPECT_EQ(view->currentStep(), Step::micPermission);
    EXPECT_TRUE(anyContains(view->stepTexts(), "Microphone access granted!"));
    EXPECT_EQ(iconColor(*view), tintOf(onboardingstyle::Tint::orange)) << "the granted microphone stays orange";
    EXPECT_EQ(view->navigationTitles(), QStringList{"Continue"});
    screenshots("2_microphone_granted");

    ASSERT_TRUE(click("Continue"));
    EXPECT_EQ(view->currentStep(), Step::speechPermission);
    EXPECT_TRUE(anyContains(view->stepTexts(), "Speech recognition enabled!"));
    EXPECT_EQ(iconColor(*view), tintOf(onboardingstyle::Tint::green));
    // The Whisper hint belongs to the undecided state, where
    // UndecidedPermissionsAskThroughTheConsentPrompt expects it.
    EXPECT_FALSE(anyContains(view->stepTexts(), "Whisper"));
    screenshots("3_speech_granted");

    ASSERT_TRUE(click("Continue"));
    EXPECT_EQ(view->currentStep(), Step::calendarPermission);
    EXPECT_TRUE(anyContains(view->stepTexts(), "Calendar and Reminders access granted!"));
    // Nothing is left to ask once both calendar permissions are granted, so the step has no button
    // for it.
    EXPECT_EQ(view->askAgainButton(), nullptr);
    screenshots("4_calendar_granted");

    ASSERT_TRUE(click("Continue"));
    EXPECT_EQ(view->currentStep(), Step::notificationPermission);
    EXPECT_TRUE(anyContains(view->stepTexts(), "Notifications enabled!"));
    EXPECT_EQ(view->navigationTitles(), QStringList{"Continue"});
    screenshots("5_notifications_granted");

    // The model is on disk: leaving the notification step loads it.
    ASSERT_TRUE(click("Continue"));
    EXPECT_EQ(view->currentStep(), Step::modelDownload);
    // Loading finishes on a later turn, so the button is waited for; the status and the texts are
    // read after it, when they have settled.
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_EQ(view->modelStatusText(), "\u2713 Ready");
    EXPECT_TRUE(anyContains(view->stepTexts(), "System speech"));
    EXPECT_FALSE(anyContains(view->stepTexts(), "Downloading")) << "the model was on disk and is loaded";
    screenshots("6_model_ready");

    ASSERT_TRUE(click("Continue"));
    EXPECT_EQ(view->currentStep(), Step::ready);
    // Reaching the ready step installs the demo's hotkey. The manager still has the default that
    // the fixture set, which reads as Alt+Space.
    EXPECT_TRUE(view->isDemoHotkeyInstalled());
    EXPECT_EQ(view->hotkeyDisplay(), "Alt+Space");
    EXPECT_EQ(view->navigationTitles(), QStringList{"Start Using Kestrin"});
    ASSERT_NE(view->demoButton(), nullptr);
    EXPECT_EQ(view->demoButton()->label(), "Hold to record");
    EXPECT_EQ(view->demoButton()->hintText(), "or use your hotkey: Alt+Space");
    EXPECT_EQ(view->demoNeedsModelText(), QString()) << "the model is ready: the demo invites a command";
    screenshots("7_ready");

    ASSERT_TRUE(click("Start Using Kestrin"));
    EXPECT_EQ(completed.count(), 1);
}

TEST_F(OnboardingTest, DeniedPermissionsShowTheRefusalAndWhereTheAnswerIsChanged)
{
    presetPermissions(PermissionState::denied);
    makeView();
    ASSERT_TRUE(click("Get Started"));

    struct Case {
        Step step;
        QString text;
        QStringList buttons;
        bool askAgain; // the step's own "Ask Again" (the calendar's is "Grant Access")
        QString next;
        QString shot;
    };
    // One row for each step that asks for something, in walkthrough order, because the loop moves
    // from one row to the next by clicking `next`. The row for notifications has an empty `next`,
    // which ends the walk there.
    const QList<Case> cases = {
        {Step::micPermission, "Microphone access was denied.", {"Continue Anyway"}, true, "Continue Anyway",
         "2_microphone_denied"},
        {Step::speechPermission, "Speech recognition was denied.", {"Continue Anyway"}, true, "Continue Anyway",
         "3_speech_denied"},
        {Step::calendarPermission, "Calendar and Reminders access is needed to sync your items",
         {"Skip", "Grant Access"}, false, "Skip", "4_calendar_denied"},
        {Step::notificationPermission, "Notification access was denied.", {"Continue Anyway"}, true, "",
         "5_notifications_denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot.toStdString());
        ASSERT_EQ(view->currentStep(), c.step);
        EXPECT_TRUE(anyContains(view->stepTexts(), c.text)) << view->stepTexts().join(" | ").toStdString();
        EXPECT_EQ(view->navigationTitles(), c.buttons);
        EXPECT_EQ(iconColor(*view), tintOf(onboardingstyle::Tint::red));
        EXPECT_EQ(view->askAgainButton() != nullptr, c.askAgain);
        // Where the answer is changed: Kestrin's own settings, not a file.
        EXPECT_TRUE(anyContains(view->stepTexts(), "Settings > Calendar > Permissions"));
        EXPECT_FALSE(anyContains(view->stepTexts(), Settings::instance().filePath()));
        EXPECT_FALSE(anyContains(view->stepTexts(), "permissions/"));
        EXPECT_FALSE(anyContains(view->stepTexts(), "System Settings"));
        screenshots(c.shot);
        if (!c.next.isEmpty()) {
            ASSERT_TRUE(click(c.next));
        }
    }
}

TEST_F(OnboardingTest, ARefusedPermissionIsAskedAgainWhenTheUserAsks)
{
    presetPermissions(PermissionState::denied);
    // Speech alone is scripted to be refused again; the other permissions get no answer here, and
    // the prompt grants them when asked.
    prompt->setAnswer(Permission::speechRecognition, false);
    makeView();
    ASSERT_TRUE(click("Get Started"));

    // Microphone: asked again, allowed this time.
    ASSERT_NE(view->askAgainButton(), nullptr);
    // The click starts the question; the answer comes back on a later turn and swaps "Continue
    // Anyway" for "Continue", which is what the wait looks for.
    view->askAgainButton()->click();
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_TRUE(view->micPermissionGranted());
    EXPECT_EQ(prompt->timesAsked(Permission::microphone), 1);
    EXPECT_EQ(permissions->state(Permission::microphone), PermissionState::granted);
    ASSERT_TRUE(click("Continue"));

    // Speech: refused again, the step stays refused.
    view->askAgainButton()->click();
    // A second refusal leaves the button row as it was, so waiting for buttons would return before
    // the answer. The count of questions shows that it was asked, and the short wait that follows
    // lets the view take the answer in.
    ASSERT_TRUE(waitUntil([&] { return prompt->timesAsked(Permission::speechRecognition) == 1; }));
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(view->navigationTitles(), QStringList{"Continue Anyway"});
    EXPECT_TRUE(view->speechPermissionDenied());
    ASSERT_TRUE(click("Continue Anyway"));

    // Calendar: "Grant Access" asks again for both.
    ASSERT_TRUE(click("Grant Access"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    // One click asks two questions, one for each permission, and the step counts as granted when
    // both are.
    EXPECT_EQ(prompt->timesAsked(Permission::calendarEvents), 1);
    EXPECT_EQ(prompt->timesAsked(Permission::reminders), 1);
    EXPECT_TRUE(view->calendarPermissionGranted());
    ASSERT_TRUE(click("Continue"));

    // Notifications.
    ASSERT_TRUE(waitForButtons({"Continue Anyway"}));
    view->askAgainButton()->click();
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_TRUE(view->notificationPermissionGranted());
}

TEST_F(OnboardingTest, UndecidedPermissionsAskThroughTheConsentPrompt)
{
    presetPermissions(PermissionState::notDetermined);
    // The answers are mixed so that one walk covers a grant, a refusal and, on the calendar step,
    // one of each.
    prompt->setAnswer(Permission::microphone, true);
    prompt->setAnswer(Permission::speechRecognition, false);
    prompt->setAnswer(Permission::calendarEvents, true);
    prompt->setAnswer(Permission::reminders, false);
    prompt->setAnswer(Permission::notifications, true);
    makeView();
    ASSERT_TRUE(click("Get Started"));

    // Microphone: explained, asked, granted.
    EXPECT_TRUE(anyContains(view->stepTexts(), "Audio is processed entirely on your computer"));
    EXPECT_EQ(view->navigationTitles(), QStringList{"Grant Access"});
    screenshots("2_microphone_undecided");
    ASSERT_TRUE(click("Grant Access"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_EQ(view->currentStep(), Step::micPermission) << "an answer never moves the walkthrough";
    EXPECT_TRUE(view->micPermissionGranted());
    EXPECT_EQ(prompt->timesAsked(Permission::microphone), 1);
    ASSERT_TRUE(click("Continue"));

    // Speech: the Whisper hint while undecided; refused after asking.
    EXPECT_EQ(iconColor(*view), tintOf(onboardingstyle::Tint::blue));
    EXPECT_TRUE(anyContains(view->stepTexts(), "Whisper"));
    EXPECT_FALSE(anyContains(view->stepTexts(), "Apple"));
    EXPECT_FALSE(anyContains(view->stepTexts(), "We request")) << "speech never leaves the computer here";
    screenshots("3_speech_undecided");
    ASSERT_TRUE(click("Grant Access"));
    ASSERT_TRUE(waitForButtons({"Continue Anyway"}));
    EXPECT_TRUE(view->speechPermissionDenied());
    ASSERT_TRUE(click("Continue Anyway"));

    // Calendar: events allowed, reminders refused: the message names what is missing.
    EXPECT_TRUE(anyContains(view->stepTexts(), "your todos and reminders to your reminders"));
    EXPECT_EQ(view->navigationTitles(), (QStringList{"Skip", "Grant Access"}));
    screenshots("4_calendar_undecided");
    ASSERT_TRUE(click("Grant Access"));
    // The row reads "Skip" and "Grant Access" both before and after this answer, so the wait looks
    // at the permission itself. Events were allowed and reminders refused, and one refusal is
    // enough to make the step denied and not granted.
    ASSERT_TRUE(waitUntil([&] { return view->calendarPermissionDenied(); }));
    EXPECT_FALSE(view->calendarPermissionGranted());
    EXPECT_TRUE(anyContains(view->stepTexts(), "Calendar access granted, but Reminders access is needed"));
    EXPECT_EQ(view->navigationTitles(), (QStringList{"Skip", "Grant Access"}));
    screenshots("4_calendar_partial");
    ASSERT_TRUE(click("Skip"));

    // Notifications: asked on "Enable", then "Continue".
    EXPECT_EQ(view->navigationTitles(), (QStringList{"Skip", "Enable"}));
    EXPECT_EQ(iconColor(*view), tintOf(onboardingstyle::Tint::orange));
    screenshots("5_notifications_undecided");
    ASSERT_TRUE(click("Enable"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_TRUE(view->notificationPermissionGranted());
}

TEST_F(OnboardingTest, CalendarStatesReadWhenTheWindowOpens)
{
    struct Case {
        PermissionState events;
        PermissionState reminders;
        bool granted;
        bool denied;
        QString message;
    };
    // The two permissions are folded into one state: granted needs both, and denied also covers
    // one that is granted while the other is still undecided. Write access to events with
    // undecided reminders is neither, so the step still explains why it asks.
    const QList<Case> cases = {
        {PermissionState::granted, PermissionState::notDetermined, false, true,
         "Calendar access granted, but Reminders access is needed"},
        {PermissionState::denied, PermissionState::granted, false, true,
         "Reminders access granted, but Calendar access is needed to sync your events."},
        {PermissionState::writeOnly, PermissionState::notDetermined, false, false, "These permissions are needed"},
        {PermissionState::granted, PermissionState::granted, true, false, "Calendar and Reminders access granted!"},
    };
    presetPermissions(PermissionState::granted);
    // Made once and shared by the cases; makeView() then finds a model and makes just a new view,
    // which reads the permissions set in this pass.
    makeModel();
    for (const Case& c : cases) {
        permissions->setState(Permission::calendarEvents, c.events);
        permissions->setState(Permission::reminders, c.reminders);
        makeView();
        EXPECT_EQ(view->calendarPermissionGranted(), c.granted) << c.message.toStdString();
        EXPECT_EQ(view->calendarPermissionDenied(), c.denied) << c.message.toStdString();
        ASSERT_TRUE(click("Get Started"));
        // The microphone and speech steps are passed by whatever button comes first in their row.
        // An empty row gives an empty title here rather than a read out of range.
        ASSERT_TRUE(click(view->navigationTitles().value(0)));
        ASSERT_TRUE(click(view->navigationTitles().value(0)));
        ASSERT_EQ(view->currentStep(), Step::calendarPermission);
        EXPECT_TRUE(anyContains(view->stepTexts(), c.message)) << view->stepTexts().join(" | ").toStdString();
    }
}

TEST_F(OnboardingTest, NoCaptureDeviceShowsTheMicrophoneAsMissing)
{
    presetPermissions(PermissionState::granted);
    // The probe outranks the permission: access is granted in the store, yet with no device the
    // step counts as denied. microphoneFound() tells the two causes apart, and the text follows
    // it.
    makeView([] { return false; });
    ASSERT_TRUE(click("Get Started"));
    EXPECT_FALSE(view->micPermissionGranted());
    EXPECT_TRUE(view->micPermissionDenied());
    EXPECT_FALSE(view->microphoneFound());
    EXPECT_TRUE(anyContains(view->stepTexts(), "No microphone was found."));
    EXPECT_EQ(iconColor(*view), tintOf(onboardingstyle::Tint::red));
    EXPECT_EQ(view->navigationTitles(), QStringList{"Continue Anyway"});
    screenshots("2_microphone_missing");
}

// --- The language-model step against a loopback model hub ----------------------

QByteArray pattern(qint64 size, char seed)
{
    // Filled below byte by byte, so the initial zeroing is skipped. With seed 4 the bytes run 4,
    // 17, 30 and so on, cut to the low eight bits. The same call gives the same content each time,
    // and different seeds give the two generated files different content.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + seed) & 0xff);
    return data;
}

// A small model as the hub serves it: a config, a tokenizer and weights. The weights are 6 MiB
// beside 10 KiB and a few bytes, so they make up almost the whole download and leave room for
// progress between 0 and the end.
std::map<QString, QByteArray> llmRepository()
{
    return {
        {"config.json", "{\"model_type\":\"llama\"}"},
        {"model.safetensors", pattern(6 * 1024 * 1024, 4)},
        {"tokenizer.json", pattern(10 * 1024, 5)},
    };
}

// Lets loading succeed on weights that are only a byte pattern. It has no session to give, so a
// test on this fixture can bring the model to the ready state but cannot run a command through it.
class StubContainer : public llm::ModelContainer {
public:
    QString repositoryId() const override { return ModelManager::llmModelId; }
    std::unique_ptr<llm::ChatSession> makeSession(const QString&, const llm::GenerateParameters&) override
    {
        return nullptr;
    }
};

// Starts with no model on disk and points the hub's address at a local server, so the model step
// really downloads. The engine loader and the default runtime are process-wide, which is why both
// are set here and cleared afterwards. A test that wants the model on disk from the start calls
// setLLMOnDisk(true) before it makes the view.
class OnboardingModelTest : public OnboardingTest {
protected:
    void SetUp() override
    {
        OnboardingTest::SetUp();
        setLLMOnDisk(false);
        // A test that wants another address overwrites this one before it makes the view.
        Settings::instance().setValue("modelHubEndpoint", server.endpoint());
        llm::installFetchingRuntime();
        llm::FetchingRuntime::setEngineLoader([](const QString&) { return std::make_shared<StubContainer>(); });
        presetPermissions(PermissionState::granted);
    }
    void TearDown() override
    {
        // The view and the model go first, while the runtime they were set up with is still in
        // place; the loader and the default runtime are cleared after them.
        OnboardingTest::TearDown();
        llm::FetchingRuntime::setEngineLoader({});
        llm::LLMRuntime::setDefaultRuntime(nullptr);
    }
    // Goes from the welcome page to the model step with everything granted. Leaving the
    // notification step also sets off the download or the load, so the work is already under way
    // when this returns. Makes the model too when the test has not.
    void toModelStep()
    {
        makeView();
        for (const char* b : {"Get Started", "Continue", "Continue", "Continue"})
            ASSERT_TRUE(click(b));
        ASSERT_TRUE(waitForButtons({"Continue"}));
        ASSERT_TRUE(click("Continue"));
        ASSERT_EQ(view->currentStep(), Step::modelDownload);
    }
    void failTheWeights()
    {
        // Replaces a single route, so it has to come after serveRepository(), which would put the
        // working one back. The config and the tokenizer are still served; the weights answer with
        // status 500.
        LoopbackHttpServer::Route broken;
        broken.status = 500;
        broken.body = "down";
        server.setRoute(LoopbackHttpServer::resolvePath(ModelManager::llmModelId, "model.safetensors"), broken);
    }

    // Built with the fixture, before SetUp() asks for its address, and destroyed after TearDown().
    LoopbackHttpServer server;
};

TEST_F(OnboardingModelTest, DownloadShowsProgressThenLoadsAndOffersContinue)
{
    server.serveRepository(ModelManager::llmModelId, llmRepository(), {"model.safetensors"});
    makeModel();
    // A snapshot taken at each state change, since a state may pass too quickly to be caught by
    // waiting for it.
    struct Shown {
        ModelLifecycleState::Case state;
        QString status;
        bool bar;
        bool spinner;
        bool saysDownloading;
    };
    QList<Shown> shown;
    // Connected after the view: each state as the view shows it.
    makeView();
    QObject::connect(&model->modelManager(), &ModelManager::llmStateChanged, view.get(),
                     [&](const ModelLifecycleState& s) {
                         // isHidden() reads the widget's own flag rather than whether it is on
                         // screen. A bar or spinner that does not exist counts as not shown.
                         shown << Shown{s.stateCase(), view->modelStatusText(),
                                        view->modelProgressBar() && !view->modelProgressBar()->isHidden(),
                                        view->modelSpinner() && !view->modelSpinner()->isHidden(),
                                        anyContains(view->stepTexts(), "Downloading the language model")};
                     });
    for (const char* b : {"Get Started", "Continue", "Continue", "Continue"})
        ASSERT_TRUE(click(b));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    ASSERT_TRUE(click("Continue"));
    ASSERT_EQ(view->currentStep(), Step::modelDownload);
    // Checked straight after the click: the download has begun by then and the row offers no
    // button.
    EXPECT_TRUE(view->navigationTitles().isEmpty()) << "no way on while the model is not ready";
    ASSERT_TRUE(waitForButtons({"Continue"}, 20000));

    // At least the start at 0, one step of progress, the loading and the ready state. The number
    // of progress steps depends on how the data arrives, so the checks below look for one fitting
    // snapshot and not for a fixed list.
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.first().state, ModelLifecycleState::Case::downloading);
    EXPECT_EQ(shown.first().status, "0%");
    EXPECT_FALSE(shown.first().bar) << "no bar at 0";
    const bool sawProgress = std::any_of(shown.begin(), shown.end(), [](const Shown& s) {
        return s.state == ModelLifecycleState::Case::downloading && s.bar && s.status != "0%";
    });
    EXPECT_TRUE(sawProgress);
    const bool sawLoading = std::any_of(shown.begin(), shown.end(), [](const Shown& s) {
        return s.state == ModelLifecycleState::Case::loading && s.status == "Loading..." && s.spinner && !s.bar;
    });
    EXPECT_TRUE(sawLoading);
    EXPECT_EQ(shown.last().state, ModelLifecycleState::Case::ready);
    EXPECT_EQ(view->modelStatusText(), "\u2713 Ready");
    EXPECT_TRUE(model->modelManager().isLLMModelDownloaded());
    // What the step says it does is what it does.
    for (const Shown& s : shown)
        EXPECT_EQ(s.saysDownloading, s.state == ModelLifecycleState::Case::downloading) << s.status.toStdString();
    EXPECT_TRUE(anyContains(view->stepTexts(), "is ready"));
}

TEST_F(OnboardingModelTest, FailedDownloadShowsItsMessageAndRetryDownloadsAgain)
{
    server.serveRepository(ModelManager::llmModelId, llmRepository(), {"model.safetensors"});
    failTheWeights();
    toModelStep();
    ASSERT_TRUE(waitForButtons({"Continue Without Model", "Retry"}, 20000));
    EXPECT_EQ(model->modelManager().llmState().stateCase(), ModelLifecycleState::Case::error);
    EXPECT_EQ(view->modelStatusText(), "Failed");
    // The message in full, on as many lines as it needs.
    const QString message = model->modelManager().llmState().message();
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(view->modelErrorText(), message);
    const auto* shown = view->findChild<QLabel*>("modelError");
    ASSERT_NE(shown, nullptr);
    // heightForWidth() is the height the wrapped text needs at the label's present width; a lower
    // label would cut off the last lines.
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
    screenshots("6_model_failed");

    // The hub is back: Retry fetches the weights again and the model loads.
    const int weightsBefore = server.hits(LoopbackHttpServer::resolvePath(ModelManager::llmModelId, "model.safetensors"));
    server.serveRepository(ModelManager::llmModelId, llmRepository(), {"model.safetensors"});
    ASSERT_TRUE(click("Retry"));
    ASSERT_TRUE(waitForButtons({"Continue"}, 20000));
    EXPECT_GT(server.hits(LoopbackHttpServer::resolvePath(ModelManager::llmModelId, "model.safetensors")), weightsBefore);
    EXPECT_EQ(model->modelManager().llmState(), ModelLifecycleState::ready());
}

TEST_F(OnboardingModelTest, AButtonBesideTheStepButtonsHasTheirPadding)
{
    server.serveRepository(ModelManager::llmModelId, llmRepository(), {"model.safetensors"});
    // A failed download is what brings both buttons into one row.
    failTheWeights();
    toModelStep();
    ASSERT_TRUE(waitForButtons({"Continue Without Model", "Retry"}, 20000));
    // The room between a button's edge and its text, as its style lays it out.
    auto padding = [](QPushButton* button) {
        // initFrom() copies the widget's general state but no text, so the text is added by hand.
        // The margins are the gaps on the four sides: with a box from 0 to 99 and contents from 12
        // to 87, left and right both come to 12.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QRect box = button->rect();
        return QMargins(contents.left() - box.left(), contents.top() - box.top(), box.right() - contents.right(),
                        box.bottom() - contents.bottom());
    };
    QPushButton* plain = view->navigationButton(QStringLiteral("Continue Without Model"));
    QPushButton* step = view->navigationButton(QStringLiteral("Retry"));
    ASSERT_TRUE(plain && step);
    EXPECT_EQ(padding(plain), padding(step));
    EXPECT_EQ(plain->height(), step->height());
}

TEST_F(OnboardingModelTest, AModelUnloadedWhileTheStepWaitsCanBeLoadedAgain)
{
    // Overrides the fixture's empty disk before the model is made, so the step loads and does not
    // download.
    setLLMOnDisk(true);
    makeModel();
    toModelStep();
    ASSERT_TRUE(waitForButtons({"Continue"}));
    // The computer goes to sleep: the model is unloaded under the step.
    emit systemEvents->willSleep();
    // The model is still on disk, so the state falls back to downloaded and not to a missing
    // model. The step then has to offer the load itself.
    ASSERT_TRUE(waitUntil([&] { return model->modelManager().llmState() == ModelLifecycleState::downloaded(); }));
    EXPECT_EQ(view->modelStatusText(), "Downloaded");
    EXPECT_EQ(view->navigationTitles(), QStringList{"Load Model"}) << "never a step without a way on";
    screenshots("6_model_unloaded");
    ASSERT_TRUE(click("Load Model"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_EQ(model->modelManager().llmState(), ModelLifecycleState::ready());
}

TEST_F(OnboardingModelTest, WithoutANetworkTheWalkthroughGoesOnToTheReadyStepAndEnds)
{
    // Nothing answers at the hub's address, and the window manager holds
    // Alt+Space (X keycode 65), as openbox does.
    Settings::instance().setValue("modelHubEndpoint", QStringLiteral("http://127.0.0.1:9"));
    hotkey->refused << KeyCombination{65, HotkeyModifier::alt};
    toModelStep();
    QSignalSpy completed(view.get(), &OnboardingView::completed);
    ASSERT_TRUE(waitForButtons({"Continue Without Model", "Retry"}, 20000));
    EXPECT_FALSE(view->modelErrorText().isEmpty());
    EXPECT_FALSE(anyContains(view->stepTexts(), "Downloading")) << "nothing is downloading any more";
    // Entering the ready step binds the hotkey, which is refused here; what is printed meanwhile
    // is captured and dropped.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(click("Continue Without Model"));
    testing::internal::GetCapturedStdout();

    // The ready step, where the taken key is said and changed.
    EXPECT_EQ(completed.count(), 0);
    ASSERT_EQ(view->currentStep(), Step::ready);
    EXPECT_TRUE(view->isDemoHotkeyInstalled());
    auto* note = view->findChild<QLabel*>(QStringLiteral("hotkeyRefusal"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_TRUE(view->changeHotkeyButton()->isVisibleTo(view.get()));
    // Its demo says why it cannot be tried instead of inviting a command.
    EXPECT_TRUE(view->demoNeedsModelText().contains("Commands need the language model"));
    EXPECT_FALSE(view->demoButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(anyContains(view->stepTexts(), "Try it now"));
    screenshots("7_ready_without_model");

    ASSERT_TRUE(click("Start Using Kestrin"));
    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(model->modelsReady()) << "the panel offers the model's setup";
}

TEST_F(OnboardingModelTest, AFileLeftByABrokenDownloadIsNeverLoadedInItsPlace)
{
    server.serveRepository(ModelManager::llmModelId, llmRepository(), {"model.safetensors"});
    // The manager has to be in the error state when the file turns up. A model found on disk from
    // the start is loaded, as the next test shows.
    failTheWeights();
    toModelStep();
    ASSERT_TRUE(waitForButtons({"Continue Without Model", "Retry"}, 20000));
    // A "config.json" lies in the folder after the failure.
    setLLMOnDisk(true);
    QSignalSpy posted(&model->modelManager(), &ModelManager::llmModelDownloaded);
    QList<ModelLifecycleState> states;
    QObject::connect(&model->modelManager(), &ModelManager::llmStateChanged, view.get(),
                     [&](const ModelLifecycleState& s) { states << s; });
    // The click changes the state before it returns, so the first recorded state can be checked
    // without waiting. With a file on disk a load would be the other possible start, and a
    // download at 0 rules it out.
    ASSERT_TRUE(click("Retry"));
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first(), ModelLifecycleState::downloading(0.0)) << "Retry downloads; it does not load";
}

TEST_F(OnboardingModelTest, AModelOnDiskIsLoadedButARunningDownloadIsLeftAlone)
{
    // Complete on disk and not loaded: no download, a load.
    setLLMOnDisk(true);
    makeModel();
    QList<QString> statuses;
    makeView();
    QObject::connect(&model->modelManager(), &ModelManager::llmStateChanged, view.get(),
                     [&] { statuses << view->modelStatusText(); });
    for (const char* b : {"Get Started", "Continue", "Continue", "Continue"})
        ASSERT_TRUE(click(b));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    ASSERT_TRUE(click("Continue"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    // The first change is to downloaded, and the loading follows. A download in between would show
    // in the server's list of requests.
    EXPECT_EQ(statuses.value(0), "Downloaded");
    EXPECT_TRUE(statuses.contains("Loading..."));
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing was downloaded";

    // A download running (its marker file already there): never forced to
    // "downloaded", nothing posted, nothing started.
    QSignalSpy posted(&model->modelManager(), &ModelManager::llmModelDownloaded);
    // The state is forced from outside with no transfer behind it, so whatever
    // startModelDownload() reset or announced would show as a changed state or a posted signal.
    model->modelManager().setLlmState(ModelLifecycleState::downloading(0.425));
    view->startModelDownload();
    EXPECT_EQ(model->modelManager().llmState(), ModelLifecycleState::downloading(0.425));
    EXPECT_EQ(posted.count(), 0);
    // The percentage is cut and not rounded: 0.425 gives 42, and 0.999 further down gives 99, so
    // the text does not claim 100 before the download is complete.
    EXPECT_EQ(view->modelStatusText(), "42%");
    EXPECT_TRUE(view->modelProgressBar()->isVisibleTo(view.get()));

    // Progress that is no number shows nothing and no bar.
    model->modelManager().setLlmState(ModelLifecycleState::downloading(std::nan("")));
    EXPECT_EQ(view->modelStatusText(), "");
    EXPECT_FALSE(view->modelProgressBar()->isVisibleTo(view.get()));
    model->modelManager().setLlmState(ModelLifecycleState::downloading(0.999));
    EXPECT_EQ(view->modelStatusText(), "99%");

    // Loaded already: nothing is posted.
    model->modelManager().setLlmState(ModelLifecycleState::ready());
    // With the model loaded the same call has nothing to do. The count covers both calls made
    // since the spy was set up.
    view->startModelDownload();
    EXPECT_EQ(posted.count(), 0);
}

// --- The ready step --------------------------------------------------------------

constexpr quint32 xK = 45;

// Sends a press and a release straight to the target. sendEvent() still runs the application's
// event filters, so a capture listening there gets the key before the widget does. The X keycode
// goes in as the native scan code, which is where Qt reports it on X11.
void pressKey(QWidget* target, quint32 xKeycode, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, xKeycode, 0, 0, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, xKeycode, 0, 0, text);
    QApplication::sendEvent(target, &up);
}

TEST_F(OnboardingTest, TheReadyStepCapturesANewHotkey)
{
    walkToReady();
    // A field outside the walkthrough shows where the keys end up: it stays empty while the
    // capture consumes them and receives text once the capture is over.
    QLineEdit field;
    field.show();
    QPushButton* change = view->changeHotkeyButton();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->text(), "Change");

    change->click();
    EXPECT_TRUE(view->isRecordingHotkey());
    EXPECT_EQ(change->text(), "Press new keys...");
    screenshots("7_ready_capturing");

    // Plain keys and Shift alone are consumed and ignored.
    pressKey(&field, xK, Qt::Key_K, Qt::NoModifier, "k");
    pressKey(&field, xK, Qt::Key_K, Qt::ShiftModifier, "K");
    EXPECT_TRUE(view->isRecordingHotkey());
    EXPECT_EQ(field.text(), "");

    // A combination the desktop refuses is not kept; the capture goes on.
    hotkey->refused << KeyCombination{xK, HotkeyModifier::control};
    // The refusal is known within this call, so nothing is stored, the old key is still displayed
    // and the capture stays open for another try. With Shift added, as below, the combination is
    // no longer on the refused list.
    pressKey(&field, xK, Qt::Key_K, Qt::ControlModifier, "k");
    EXPECT_TRUE(view->isRecordingHotkey());
    EXPECT_EQ(view->hotkeyDisplay(), "Alt+Space");
    EXPECT_FALSE(Settings::instance().contains("hotkeyKeyCode"));

    pressKey(&field, xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    EXPECT_FALSE(view->isRecordingHotkey());
    EXPECT_EQ(view->hotkeyDisplay(), "Ctrl+Shift+K");
    // What is stored is not what was sent: the key K arrives as 45 and is saved as 40, and Ctrl
    // with Shift is saved as the sum 4608.
    EXPECT_EQ(Settings::instance().value("hotkeyKeyCode").toLongLong(), 40);
    EXPECT_EQ(Settings::instance().value("hotkeyModifiers").toLongLong(), 4096 + 512);
    EXPECT_EQ(view->demoButton()->hintText(), "or use your hotkey: Ctrl+Shift+K");

    // After the capture keys type again; a second capture ended by the button changes nothing.
    pressKey(&field, xK, Qt::Key_K, Qt::NoModifier, "k");
    EXPECT_EQ(field.text(), "k");
    change->click();
    change->click();
    EXPECT_FALSE(view->isRecordingHotkey());
    EXPECT_EQ(view->hotkeyDisplay(), "Ctrl+Shift+K");
}

TEST_F(OnboardingTest, AHotkeyAnotherProgramHoldsIsSaidOnTheReadyStepUntilChanged)
{
    // The window manager holds Alt+Space (X keycode 65), as openbox does.
    hotkey->refused << KeyCombination{65, HotkeyModifier::alt};
    testing::internal::CaptureStdout();
    // The ready step binds the key, so the refusal has to be listed before the walk and is in
    // force by the end of it.
    walkToReady();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(HotkeyManager::shared().isTaken());
    auto* note = view->findChild<QLabel*>(QStringLiteral("hotkeyRefusal"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(view.get()));
    EXPECT_EQ(note->text(), "Alt+Space is taken by another program.\nClick Change to choose another.");
    EXPECT_TRUE(view->changeHotkeyButton()->isVisibleTo(view.get()));
    // The demo does not offer a key that does nothing.
    EXPECT_EQ(view->demoButton()->hintText(), QString());
    screenshots("7_ready_hotkey_taken");

    QLineEdit field;
    field.show();
    view->changeHotkeyButton()->click();
    // Ctrl+Shift+K is not on the refused list, so this grab succeeds and clears the taken state,
    // which hides the note and brings the demo's hint back.
    pressKey(&field, xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    EXPECT_FALSE(HotkeyManager::shared().isTaken());
    EXPECT_FALSE(note->isVisibleTo(view.get()));
    EXPECT_EQ(view->demoButton()->hintText(), "or use your hotkey: Ctrl+Shift+K");
}

TEST_F(OnboardingTest, WithoutAHotkeyOnThisDesktopTheReadyStepSaysSo)
{
    walkToReady();
    auto* unavailable = view->findChild<QLabel*>(QStringLiteral("hotkeyUnavailable"));
    ASSERT_NE(unavailable, nullptr);
    EXPECT_FALSE(unavailable->isVisibleTo(view.get()));
    // Neither an X11 grab nor the portal: the desktop says no.
    testing::internal::CaptureStdout();
    // The step is already open when the signal comes. The label found before it is checked again
    // after it, so the step has to update in place.
    emit hotkey->unavailable(QStringLiteral("no desktop portal on the session bus"));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(HotkeyManager::shared().isAvailable());

    EXPECT_TRUE(unavailable->isVisibleTo(view.get()));
    EXPECT_TRUE(unavailable->text().contains(QStringLiteral("not available on this desktop")));
    EXPECT_TRUE(unavailable->text().contains(QStringLiteral("kestrin --toggle-recording")));
    EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("hotkeyDisplay"))->isVisibleTo(view.get()));
    EXPECT_FALSE(view->changeHotkeyButton()->isVisibleTo(view.get()));
    // The demo offers the button alone.
    EXPECT_EQ(view->demoButton()->hintText(), QString());
    screenshots("7_ready_no_hotkey");
}

// On the portal the desktop picks the key: the ready step shows the key it
// bound, or where to assign one when it bound none, and follows changes.
TEST_F(OnboardingTest, TheReadyStepShowsTheKeyTheDesktopBound)
{
    // The key comes from a portal that runs inside the test, so `hotkey` plays no part here. The
    // nullopt means that no key is bound at first, which the manager has to report before the walk
    // begins.
    test::HotkeyOnFakePortal desktop(test::FakeGlobalShortcutsPortal::Desktop::plasma, std::nullopt);
    ASSERT_TRUE(desktop.started());
    ASSERT_TRUE(waitUntil([] { return HotkeyManager::shared().isUnassigned(); }));
    walkToReady();
    auto* unavailable = view->findChild<QLabel*>(QStringLiteral("hotkeyUnavailable"));
    ASSERT_NE(unavailable, nullptr);
    // The demo's own setup binds again; the desktop still binds no key.
    ASSERT_TRUE(waitUntil([&] { return unavailable->isVisibleTo(view.get()); }));
    // The label that says a hotkey is unavailable also carries the notice that none is assigned.
    // Unlike the unavailable case, the Change button stays, since a key can still be chosen.
    EXPECT_EQ(unavailable->text(), HotkeyManager::unassignedNotice());
    EXPECT_EQ(view->hotkeyDisplay(), "Not assigned");
    EXPECT_TRUE(view->changeHotkeyButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->demoButton()->hintText(), QString());
    screenshots("7_ready_hotkey_unassigned");

    // The desktop changes the binding without being asked by the walkthrough. The step learns of
    // it on a later turn, so the display is waited for, and the notice and the hint are read after
    // it.
    desktop.portal.changeShortcuts(QStringLiteral("Meta+Space"));
    ASSERT_TRUE(waitUntil([&] { return view->hotkeyDisplay() == "Meta+Space"; }));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("hotkeyDisplay"))->text(), "Meta+Space");
    EXPECT_FALSE(unavailable->isVisibleTo(view.get()));
    EXPECT_EQ(view->demoButton()->hintText(), "or use your hotkey: Meta+Space");
}

// A fresh Plasma, where KRunner holds Alt+Space: the step says no key is
// assigned, takes another one, and says so when the desktop turns one down
// after the capture.
TEST_F(OnboardingTest, TheReadyStepOnPlasmaWithKRunnerOnAltSpace)
{
    test::HotkeyOnFakePortal desktop(test::FakeGlobalShortcutsPortal::Desktop::plasma, QStringLiteral("Alt+Space"),
                                     test::HotkeyOnFakePortal::PlasmaService::withKRunnerOnAltSpace);
    ASSERT_TRUE(desktop.started());
    walkToReady();
    // The walk asks for Alt+Space, which has another holder, so no key is bound and the display
    // says so once the desktop has answered.
    ASSERT_TRUE(waitUntil([&] { return view->hotkeyDisplay() == "Not assigned"; }));
    auto* note = view->findChild<QLabel*>(QStringLiteral("hotkeyRefusal"));
    ASSERT_NE(note, nullptr);
    QLineEdit field;
    field.show();

    view->changeHotkeyButton()->click();
    pressKey(&field, xK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "K");
    // The desktop answers later than the fake grab does, hence a wait here where
    // TheReadyStepCapturesANewHotkey checks at once.
    ASSERT_TRUE(waitUntil([&] { return view->hotkeyDisplay() == "Ctrl+Shift+K"; }));
    EXPECT_FALSE(note->isVisibleTo(view.get()));

    testing::internal::CaptureStdout();
    view->changeHotkeyButton()->click();
    pressKey(&field, 65, Qt::Key_Space, Qt::AltModifier, " ");
    // The capture closes as soon as the keys are pressed, before the desktop has answered; the
    // refusal arrives afterwards and the note reports it. A refusal known at once keeps the
    // capture open instead.
    EXPECT_FALSE(view->isRecordingHotkey());
    // Kept in a variable so that the output capture is ended before the assertion can leave the
    // test.
    const bool refused = waitUntil([&] { return note->isVisibleTo(view.get()); });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(refused);
    EXPECT_EQ(note->text(), "Alt+Space is not available. Press another combination.");
    // The key that worked before is still displayed and stored; the one turned down replaces
    // neither.
    EXPECT_EQ(view->hotkeyDisplay(), "Ctrl+Shift+K");
    EXPECT_EQ(Settings::instance().value("hotkeyKeyCode").toLongLong(), 40);
    screenshots("7_ready_hotkey_turned_down");
}

TEST_F(OnboardingTest, ClosingEarlyRemovesTheDemoHotkeyAndItsItems)
{
    walkToReady();
    QSignalSpy completed(view.get(), &OnboardingView::completed);
    ASSERT_TRUE(view->isDemoHotkeyInstalled());
    ASSERT_GE(hotkey->grabs, 1);

    // A command by the hotkey stores an item.
    systemSpeech->results.push_back(STTResult{QStringLiteral("call mom at 5pm"), 0.9f});
    reply(R"({"type":"reminder","title":"Call mom","time_raw":"5pm"})");
    emit hotkey->pressed();
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
    emit hotkey->released();
    ASSERT_TRUE(waitForState(PipelineState::Case::done));
    ASSERT_EQ(allItems().size(), 1u);

    // Started with its capture running: the capture ends too.
    view->changeHotkeyButton()->click();
    // Taken after the capture starts, because setup and capture may release the key too; what
    // counts is what the close itself adds.
    const int ungrabsBefore = hotkey->ungrabs;
    // Closing is not completing: no signal is sent and the setting stays false, yet the demo's
    // hotkey, the running capture and the stored item are cleared up all the same.
    view->close();
    EXPECT_EQ(completed.count(), 0);
    EXPECT_FALSE(view->isDemoHotkeyInstalled());
    EXPECT_FALSE(view->isRecordingHotkey());
    EXPECT_GT(hotkey->ungrabs, ungrabsBefore);
    EXPECT_TRUE(allItems().empty());
    EXPECT_FALSE(Settings::instance().value("hasCompletedOnboarding").toBool());

    // The key does nothing any more.
    ASSERT_TRUE(waitForState(PipelineState::Case::idle));
    // The pipeline may still be showing the finished command, so it is left to come to rest first.
    // Otherwise a press that does nothing could not be told from one ignored because the pipeline
    // was busy.
    emit hotkey->pressed();
    EXPECT_EQ(model->pipelineState().kind(), PipelineState::Case::idle);
    emit hotkey->released();
    // Brought back (Kestrin started again), it goes on with its hotkey, and
    // a new command's card stays on screen.
    view->show();
    EXPECT_TRUE(view->isDemoHotkeyInstalled());
    systemSpeech->results.push_back(STTResult{QStringLiteral("buy milk"), 0.9f});
    reply(R"({"type":"todo","title":"Buy milk"})");
    emit hotkey->pressed();
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
    emit hotkey->released();
    ASSERT_TRUE(waitForState(PipelineState::Case::done));
    EXPECT_EQ(allItems().size(), 1u);
    ASSERT_NE(view->demoButton()->card(), nullptr);
    EXPECT_EQ(view->demoButton()->card()->outcome(), DemoResultCard::Outcome::added);
}

// --- The demo through the real pipeline ---------------------------------------------

class OnboardingDemoTest : public OnboardingTest {
protected:
    // Looked up on each call, because the view owns the button and a step built again would have
    // another one.
    DemoRecordButton& button() { return *view->demoButton(); }
    // The capsule does not fill the widget, so a press has to be aimed at it; this is its centre
    // in the button's own coordinates.
    QPoint capsule() { return button().capsuleRect().center(); }
    // Holds the demo button while `transcript` is "spoken", then releases.
    void holdAndSay(const QString& transcript, const QString& answer)
    {
        // The transcript and the answer wait in the fakes before the press, because the release
        // below sets off the work that takes them.
        systemSpeech->results.push_back(STTResult{transcript, 0.9f});
        reply(answer);
        QTest::mousePress(&button(), Qt::LeftButton, {}, capsule());
        // The press starts the recording within the call, so the state is checked without waiting.
        ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
        EXPECT_EQ(button().label(), "Listening... release to finish");
        EXPECT_EQ(button().leadingMark(), "dot");
        EXPECT_EQ(button().hintText(), "") << "no hint while recording";
        // Moving while held starts nothing more.
        QTest::mouseMove(&button(), capsule() + QPoint(3, 0));
        // Released outside the capsule, it still ends the recording.
        QTest::mouseRelease(&button(), Qt::LeftButton, {}, QPoint(1, button().height() - 1));
        // Either end is accepted, as some callers script a command that fails; it is left to the
        // caller to check which one it was.
        ASSERT_TRUE(waitUntil([&] {
            const auto k = model->pipelineState().kind();
            return k == PipelineState::Case::done || k == PipelineState::Case::error;
        }));
    }
};

TEST_F(OnboardingDemoTest, ACommandShowsItsCardAndEveryDemoItemIsDiscardedAtTheEnd)
{
    walkToReady();
    QSignalSpy completed(view.get(), &OnboardingView::completed);

    holdAndSay("dinner with alex at 7 pm today", R"({"type":"event","title":"Dinner with Alex","date_raw":"today","time_raw":"7 PM","attendee":"Alex"})");
    ASSERT_NE(button().card(), nullptr);
    EXPECT_EQ(button().card()->titleText(), "Dinner with Alex");
    // The parts come in the order type, time, date and attendee. The word "today" comes out as a
    // set day, so the expected text rests on a fixed current date.
    EXPECT_EQ(button().card()->detailParts(), (QStringList{"Event", "7 PM", "Fri, Jul 4", "with Alex"}));
    EXPECT_EQ(button().card()->outcome(), DemoResultCard::Outcome::added);
    EXPECT_EQ(button().card()->outcomeSymbol(), "checkmark.circle.fill");
    // The card takes its full width whatever its text, the mark at its end.
    EXPECT_EQ(button().card()->width(), DemoResultCard::maximumWidth);
    EXPECT_EQ(button().demoResult(), QStringLiteral("Dinner with Alex"));
    EXPECT_EQ(button().label(), "Hold to try again");
    screenshots("7_ready_demo_added");
    // A press is ignored while the last result is still in its done state, so the second command
    // has to wait for idle.
    ASSERT_TRUE(waitForState(PipelineState::Case::idle));

    // A second command: both commands stored.
    holdAndSay("buy milk", R"({"type":"todo","title":"Buy milk"})");
    ASSERT_TRUE(waitForState(PipelineState::Case::idle));
    ASSERT_EQ(allItems().size(), 2u);
    // One id from each of the two commands: the view's list grows across commands, which lets the
    // end of the walkthrough reach the first item too.
    EXPECT_EQ(view->walkthroughItemIds().size(), 2);

    // The last button removes them all, not only the last command's.
    ASSERT_TRUE(click("Start Using Kestrin"));
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(allItems().empty());
    EXPECT_TRUE(model->lastSavedItemIds().isEmpty());
    EXPECT_EQ(model->lastTranscription(), "");
}

TEST_F(OnboardingDemoTest, ACommandStillRunningAtTheEndStoresNothing)
{
    walkToReady();
    // With both calendar permissions granted and sync turned on by the handler below, a stored
    // event would reach the calendar. The check for event files would prove little without this.
    grantCalendar(true, true);
    QSignalSpy completed(view.get(), &OnboardingView::completed);
    // As the shell does: the end of the walkthrough turns sync on.
    QObject::connect(view.get(), &OnboardingView::completed, [] {
        Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    });

    struct Case {
        const char* name;
        bool answered; // the language model is answering (else still recording)
    };
    for (const Case c : {Case{"while the answer is awaited", true}, Case{"while recording", false}}) {
        SCOPED_TRACE(c.name);
        // Only the first case gets as far as a transcript and an answer. The second is discarded
        // while recording, so an entry queued for it would be left over for a later command.
        if (c.answered) {
            systemSpeech->results.push_back(STTResult{QStringLiteral("dinner with alex at 7 pm today"), 0.9f});
            reply(R"({"type":"event","title":"Dinner with Alex","date_raw":"today","time_raw":"7 PM"})");
        }
        // Held before the button is pressed, so that the answer cannot arrive before the test has
        // ended the walkthrough.
        runtime->holdResponses(true);
        QTest::mousePress(&button(), Qt::LeftButton, {}, capsule());
        if (c.answered) {
            QTest::mouseRelease(&button(), Qt::LeftButton, {}, capsule());
            ASSERT_TRUE(waitUntil([&] { return runtime->waitingResponses() == 1; }));
        } else {
            ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
        }
        if (completed.isEmpty()) {
            ASSERT_TRUE(click("Start Using Kestrin"));
        } else {
            // Once over, the next command is the user's own; here the
            // discard is asked of the model directly, as the button does.
            model->discardCommandInProgress();
        }
        // In the first case the button is up already; in the second this is the release that
        // belongs to the recording just discarded. The answer is let go after the discard, which
        // makes it the late arrival that must store nothing.
        QTest::mouseRelease(&button(), Qt::LeftButton, {}, capsule());
        runtime->holdResponses(false);
        ASSERT_TRUE(waitForState(PipelineState::Case::idle));
        // An idle state alone proves little, as a late result could still follow it. The extra
        // time lets one arrive before the store, the calendar and the last result are checked.
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(model->pipelineState().kind(), PipelineState::Case::idle);
        EXPECT_TRUE(allItems().empty());
        EXPECT_TRUE(eventFiles().isEmpty()) << "nothing reached the user's calendar";
        EXPECT_FALSE(model->lastProcessedResult().has_value());
    }
    EXPECT_EQ(completed.count(), 1);

    // The discard covers only the command that was running: the next one is kept.
    reply(R"({"type":"todo","title":"Buy milk"})");
    type(QStringLiteral("buy milk"));
    EXPECT_EQ(allItems().size(), 1u);
}

// The consent dialog is not modal: its answers wait here until the test lets
// them go, as a dialog left open while the user goes on.
class HeldConsentPrompt : public ConsentPrompt {
public:
    // Set once by the test and not taken back: a question asked after that returns without
    // waiting.
    bool released = false;
    // The number of questions open now; the test waits on it to know that the dialog is up.
    int waiting = 0;
    QCoro::Task<bool> ask(Permission) override
    {
        ++waiting;
        // Each sleep hands control back to the event loop for 5 ms, so the test can go on clicking
        // while the question is open. Once let go, the answer is yes whatever was asked.
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        --waiting;
        co_return true;
    }
};

TEST_F(OnboardingDemoTest, ALateAnswerChangesOnlyTheStepItBelongsTo)
{
    presetPermissions(PermissionState::granted);
    // Just the two calendar permissions are undecided, so this is the one step that asks, and the
    // others are passed with "Continue".
    permissions->setState(Permission::calendarEvents, PermissionState::notDetermined);
    permissions->setState(Permission::reminders, PermissionState::notDetermined);
    auto held = std::make_shared<HeldConsentPrompt>();
    permissions->setConsentPrompt(held);
    makeView();
    for (const char* b : {"Get Started", "Continue", "Continue"})
        ASSERT_TRUE(click(b));
    ASSERT_EQ(view->currentStep(), Step::calendarPermission);
    ASSERT_TRUE(click("Grant Access"));
    // The count is exactly 1, though the click asks about events and about reminders: the second
    // question is put after the first has its answer.
    ASSERT_TRUE(waitUntil([&] { return held->waiting == 1; }));
    // The user goes on with the dialog still open.
    ASSERT_TRUE(click("Skip"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    ASSERT_TRUE(click("Continue"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    ASSERT_TRUE(click("Continue"));
    ASSERT_EQ(view->currentStep(), Step::ready);
    holdAndSay("dinner with alex at 7 pm today", R"({"type":"event","title":"Dinner with Alex","time_raw":"7 PM"})");
    // Kept as an address to compare with later: a step built again would have a new button,
    // without the card from this command.
    DemoRecordButton* demo = view->demoButton();
    ASSERT_NE(button().card(), nullptr);

    // Both questions end with this: the open one when its sleep is over, the one that follows it
    // at once.
    held->released = true;
    ASSERT_TRUE(waitUntil([&] { return view->calendarPermissionGranted(); }));
    // Gives a rebuild set off by the answer the time to show itself before the checks that there
    // was none.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(view->currentStep(), Step::ready);
    EXPECT_EQ(view->demoButton(), demo) << "the ready step was not built again";
    ASSERT_NE(button().card(), nullptr);
    EXPECT_EQ(button().card()->titleText(), "Dinner with Alex");
    EXPECT_EQ(button().demoResult(), QStringLiteral("Dinner with Alex"));
}

TEST_F(OnboardingDemoTest, ACancelThatFindsNothingIsNotShownAsAdded)
{
    walkToReady();
    // Nothing has been stored, so the target matches no item. The answer itself is understood,
    // which is why a card with a type appears, but the command ends in an error and the card takes
    // its mark from that end.
    holdAndSay("cancel the dentist", R"({"type":"cancel","target":"dentist","title":"Dentist"})");
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::error);
    ASSERT_NE(button().card(), nullptr);
    EXPECT_EQ(button().card()->typeIcon(), "doc.text");
    EXPECT_EQ(button().card()->typeLabel(), "Cancel");
    EXPECT_EQ(button().card()->outcome(), DemoResultCard::Outcome::failed);
    EXPECT_NE(button().card()->outcomeSymbol(), "checkmark.circle.fill");
    EXPECT_TRUE(button().resultLine().startsWith("Not cancelled: Not found")) << button().resultLine().toStdString();
    screenshots("7_ready_demo_not_added");
    ASSERT_TRUE(waitForState(PipelineState::Case::idle));
    EXPECT_TRUE(button().resultLine().startsWith("Not cancelled")) << "the card stays until the next command";
}

TEST_F(OnboardingDemoTest, AnItemThatWasNotStoredGetsNoCheckMark)
{
    walkToReady();
    // Understood, but as no kind of item that can be stored.
    holdAndSay("something at noon", R"({"type":"weather","title":"Sunny"})");
    // The answer can be read and has a title; its type is what cannot be stored. The failure
    // therefore comes after the understanding, and the card exists without an item behind it.
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::error);
    EXPECT_TRUE(allItems().empty());
    ASSERT_NE(button().card(), nullptr);
    EXPECT_EQ(button().card()->outcome(), DemoResultCard::Outcome::failed);
    EXPECT_EQ(button().card()->outcomeSymbol(), "exclamationmark.circle.fill");
    EXPECT_TRUE(button().resultLine().startsWith("Not added")) << button().resultLine().toStdString();
}

TEST_F(OnboardingDemoTest, ACancelThatFindsItsItemSaysCancelled)
{
    walkToReady();
    holdAndSay("lunch with sam at noon", R"({"type":"event","title":"Lunch with Sam","date_raw":"today","time_raw":"noon"})");
    ASSERT_TRUE(waitForState(PipelineState::Case::idle));
    // The target is in lower case and the stored title is not, so finding the item does not depend
    // on case.
    holdAndSay("cancel lunch with sam", R"({"type":"cancel","target":"lunch with sam","title":"Lunch with Sam"})");
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::done) << model->pipelineState().text().toStdString();
    EXPECT_EQ(button().card(), nullptr) << "a cancel-only command clears its result";
    // With no card to read from, the line and the outcome are taken from the button itself.
    EXPECT_EQ(button().resultLine(), "Cancelled: Lunch with Sam");
    EXPECT_EQ(button().demoOutcome(), DemoResultCard::Outcome::cancelled);
}

TEST_F(OnboardingDemoTest, PressesWhileThePipelineIsBusyAreIgnored)
{
    walkToReady();
    // The hotkey's recording is ended by a release on the button.
    systemSpeech->results.push_back(STTResult{QStringLiteral("buy milk"), 0.9f});
    reply(R"({"type":"todo","title":"Buy milk"})");
    emit hotkey->pressed();
    ASSERT_EQ(model->pipelineState().kind(), PipelineState::Case::recording);
    // The press finds a recording already running and starts nothing. The release ends it, so one
    // recording can begin with the hotkey and end on the button.
    QTest::mousePress(&button(), Qt::LeftButton, {}, capsule());
    QTest::mouseRelease(&button(), Qt::LeftButton, {}, capsule());
    EXPECT_NE(model->pipelineState().kind(), PipelineState::Case::recording);
    ASSERT_TRUE(waitForState(PipelineState::Case::done));
    // The hotkey comes up after its recording has already been ended by the button. This must not
    // disturb the finished state, which the check for "done" below confirms.
    emit hotkey->released();

    // During "done" a press does nothing and keeps the result.
    const auto before = button().demoResult();
    QTest::mousePress(&button(), Qt::LeftButton, {}, capsule());
    QTest::mouseRelease(&button(), Qt::LeftButton, {}, capsule());
    EXPECT_EQ(model->pipelineState().kind(), PipelineState::Case::done);
    EXPECT_EQ(button().demoResult(), before);
}

// --- The result card's texts -----------------------------------------------------------

TEST(DemoResultCardTexts, TimesDaysTypesAndAttendees)
{
    // The expected weekdays, months and AM or PM are English, so the default locale is set before
    // a text is made.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A time takes the twelve-hour form when it splits into an hour and a minute that are numbers:
    // 13:05 loses 12 hours and becomes 1:05 PM, hour 0 becomes 12 AM, and a minute of 00 is left
    // out. An empty piece is skipped, so 7::30 reads as 7:30. Three pieces, a word or a number too
    // large to parse come back unchanged.
    const QList<std::pair<QString, QString>> times = {
        {"00:00", "12 AM"}, {"12:00", "12 PM"}, {"13:05", "1:05 PM"}, {"0:30", "12:30 AM"}, {"7::30", "7:30 AM"},
        {"15:30:00", "15:30:00"}, {"noon", "noon"}, {"99999999999999999999:00", "99999999999999999999:00"},
    };
    for (const auto& [in, out] : times)
        EXPECT_EQ(DemoResultCard::displayTimeFor(in), out) << in.toStdString();
    // No time gives no text rather than an empty one, so the two can be told apart.
    EXPECT_EQ(DemoResultCard::displayTimeFor(std::nullopt), std::nullopt);
    EXPECT_EQ(DemoResultCard::displayDateFor(QStringLiteral("2026-01-05")), QStringLiteral("Mon, Jan 5"));
    // February 30 is no date, so the text comes back as it was given instead of moving into March.
    EXPECT_EQ(DemoResultCard::displayDateFor(QStringLiteral("2026-02-30")), QStringLiteral("2026-02-30"));
    // A missing type and an empty one differ: the first is labelled "Item", the second has an
    // empty label. The icon for an empty type falls back to a plain document.
    EXPECT_EQ(DemoResultCard::typeLabelFor(std::nullopt), "Item");
    EXPECT_EQ(DemoResultCard::typeLabelFor(QString()), "");
    EXPECT_EQ(DemoResultCard::typeIconFor(QString()), "doc.text");
    EXPECT_EQ(DemoResultCard::typeIconFor(QStringLiteral("todo")), "checklist");

    // A result with nothing in it still makes a usable card: a default title and a single part,
    // with no blanks where the time, date and attendee would be.
    DemoResultCard empty{ProcessedResult{}};
    EXPECT_EQ(empty.titleText(), "Untitled");
    EXPECT_EQ(empty.detailParts(), QStringList{"Item"});
    EXPECT_EQ(empty.outcomeSymbol(), "") << "nothing is claimed before the command ends";
    ProcessedResult withEmptyAttendee;
    withEmptyAttendee.type = QStringLiteral("reminder");
    // Present but empty, which is different from absent: the card must not end in a "with" that
    // names no one.
    withEmptyAttendee.attendee = QString();
    withEmptyAttendee.time = QStringLiteral("17:00");
    withEmptyAttendee.date = QStringLiteral("2026-01-05");
    DemoResultCard card{withEmptyAttendee};
    EXPECT_EQ(card.detailParts(), (QStringList{"Reminder", "5 PM", "Mon, Jan 5"}));

    ProcessedResult longTitle;
    longTitle.type = QStringLiteral("event");
    // Far wider than the card may be, so the size hint has to be held at the maximum rather than
    // grow with the text.
    longTitle.title = QString(200, u'x');
    DemoResultCard wide{longTitle};
    EXPECT_LE(wide.sizeHint().width(), DemoResultCard::maximumWidth);
}

} // namespace
} // namespace kestrin::test
