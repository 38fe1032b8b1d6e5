#include "app/views/walkthrough/OnboardingView.h"

#include "app/model/AppViewModel.h"
#include "app/views/walkthrough/ModelStep.h"
#include "app/views/walkthrough/OnboardingStyle.h"
#include "app/views/walkthrough/ReadyStep.h"
#include "app/views/walkthrough/StepPage.h"
#include "app/views/walkthrough/WelcomeStep.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrin {

namespace style = onboardingstyle;
using Kind = PermissionStep::Kind;

namespace {

// The permission steps come in the order of PermissionStep::Kind.
using Step = OnboardingView::OnboardingStep;
constexpr int firstPermission = int(Step::micPermission);

std::optional<Kind> permissionOf(Step step)
{
    if (step < Step::micPermission || step > Step::notificationPermission)
        return std::nullopt;
    return Kind(int(step) - firstPermission);
}

Step stepOf(Kind kind)
{
    return Step(int(kind) + firstPermission);
}

} // namespace

OnboardingView::OnboardingView(AppViewModel& viewModel, CaptureProbe hasCaptureDevice, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_permissionStep(std::make_unique<PermissionStep>(
          viewModel, hasCaptureDevice ? std::move(hasCaptureDevice) : CaptureProbe(&PermissionStep::systemHasCaptureDevice), *this))
    , m_modelStep(std::make_unique<ModelStep>(viewModel, *this))
    , m_readyStep(std::make_unique<ReadyStep>(viewModel, *this))
{
    setObjectName(QStringLiteral("onboarding"));
    setWindowTitle(QStringLiteral("Kestrin"));
    setFixedSize(contentWidth, contentHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QLabel(QStringLiteral("Kestrin"), this);
    header->setObjectName(QStringLiteral("header"));
    header->setAlignment(Qt::AlignHCenter);
    header->setFont(style::title2Font(font()));
    root->addSpacing(32);
    root->addWidget(header);
    root->addSpacing(24);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    root->addWidget(m_scroll, 1);

    auto* navigationRow = new QWidget(this);
    m_navigation = new QHBoxLayout(navigationRow);
    m_navigation->setContentsMargins(24, 24, 24, 24);
    m_navigation->setSpacing(12);
    m_navigation->addStretch(1);
    root->addWidget(navigationRow);

    connect(m_permissionStep.get(), &PermissionStep::answered, this,
            [this](Kind kind) { rebuildIfShowing(stepOf(kind)); });
    connect(m_modelStep.get(), &ModelStep::stateChanged, this, [this] {
        if (m_currentStep == OnboardingStep::modelDownload)
            rebuildNavigation();
    });
    connect(&m_viewModel, &AppViewModel::lastSavedItemIdsChanged, this, &OnboardingView::noteSavedItems);
    rebuild();
}

OnboardingView::~OnboardingView()
{
    m_readyStep->stopHotkeyRecording();
}

// --- Steps and navigation ----------------------------------------------------

void OnboardingView::goTo(OnboardingStep step)
{
    m_currentStep = step;
    rebuild();
}

void OnboardingView::rebuild()
{
    rebuildStep();
    rebuildNavigation();
}

void OnboardingView::rebuildIfShowing(OnboardingStep step)
{
    // The consent prompt does not hold the walkthrough: an answer may come
    // after the user moved on, and then only its flags change, never the
    // page on screen (the ready step would lose the demo's result).
    if (m_currentStep == step)
        rebuild();
}

void OnboardingView::rebuildStep()
{
    if (m_currentStep != OnboardingStep::ready)
        m_readyStep->stopHotkeyRecording();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("stepArea"));
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addSpacerItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* layout = new QVBoxLayout;
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignHCenter);
    outer->addLayout(layout);
    outer->addSpacerItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_permissionStep->forgetPage();
    m_modelStep->forgetPage();
    m_readyStep->forgetPage();
    StepPage page(*this, layout);
    if (const auto permission = permissionOf(m_currentStep))
        m_permissionStep->build(*permission, page);
    else if (m_currentStep == OnboardingStep::welcome)
        buildWelcomeStep(page);
    else if (m_currentStep == OnboardingStep::modelDownload)
        m_modelStep->build(page);
    else
        m_readyStep->build(page, m_scroll);
    m_stepIcon = page.icon();

    // The old page goes once its own button handler has returned.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(content);
    m_stepWidget = content;
}

void OnboardingView::rebuildNavigation()
{
    for (const QPointer<QPushButton>& button : std::as_const(m_navigationButtons)) {
        if (button) {
            m_navigation->removeWidget(button);
            button->hide();
            button->deleteLater();
        }
    }
    m_navigationButtons.clear();

    const AddNavigationButton add = [this](const QString& title, bool prominent, std::function<void()> action) {
        addNavigationButton(title, prominent, std::move(action));
    };
    const auto next = [this](OnboardingStep step) { return [this, step] { goTo(step); }; };
    switch (m_currentStep) {
    case OnboardingStep::welcome:
        add(QStringLiteral("Get Started"), true, next(OnboardingStep::micPermission));
        break;
    case OnboardingStep::micPermission:
        m_permissionStep->addNavigation(Kind::microphone, add, next(OnboardingStep::speechPermission));
        break;
    case OnboardingStep::speechPermission:
        m_permissionStep->addNavigation(Kind::speechRecognition, add, next(OnboardingStep::calendarPermission));
        break;
    case OnboardingStep::calendarPermission:
        m_permissionStep->addNavigation(Kind::calendar, add, next(OnboardingStep::notificationPermission));
        break;
    case OnboardingStep::notificationPermission:
        m_permissionStep->addNavigation(Kind::notifications, add, [this] {
            goTo(OnboardingStep::modelDownload);
            startModelDownload();
        });
        break;
    case OnboardingStep::modelDownload: {
        const auto toReady = [this] {
            m_readyStep->beginDemo();
            goTo(OnboardingStep::ready);
        };
        // Without the model the ready step still matters: it is where a
        // hotkey another program holds is found and changed.
        m_modelStep->addNavigation(add, toReady, toReady);
        break;
    }
    case OnboardingStep::ready:
        add(QStringLiteral("Start Using Kestrin"), true, [this] { finish(); });
        break;
    }
}

QPushButton* OnboardingView::addNavigationButton(const QString& title, bool prominent, std::function<void()> action)
{
    auto* button = new QPushButton(title, m_navigation->parentWidget());
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setMinimumHeight(28);
    // Every button of the row has the same room around its text: the plain
    // ones keep the desktop's own look and its one-pixel frame, which alone
    // would give them little, and the prominent ones a frame of their fill.
    const QString padding = QStringLiteral("padding: 4px 13px;");
    if (prominent) {
        const QPalette& pal = palette();
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %1; "
                                             "border-radius: 6px; %4 }"
                                             "QPushButton:pressed { background-color: %3; border-color: %3; }")
                                  .arg(style::accent(pal).name(), pal.color(QPalette::HighlightedText).name(),
                                       style::accent(pal).darker(115).name(), padding));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { %1 }").arg(padding));
    }
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_navigation->addWidget(button);
    m_navigationButtons << button;
    return button;
}

void OnboardingView::finish()
{
    m_readyStep->stopHotkeyRecording();
    // A demo command still on its way is a try too: it must store nothing
    // once the walkthrough is over and sync is on.
    m_viewModel.discardCommandInProgress();
    discardWalkthroughItems();
    m_completed = true;
    emit completed();
}

void OnboardingView::checkExistingPermissions()
{
    m_permissionStep->readAnswers();
    rebuild();
    m_permissionStep->readNotificationAnswer();
}

void OnboardingView::startModelDownload()
{
    m_modelStep->startModelDownload();
}

// --- What the window shows, for the views' tests ----------------------------------

QList<QPushButton*> OnboardingView::navigationButtons() const
{
    QList<QPushButton*> buttons;
    for (const QPointer<QPushButton>& button : m_navigationButtons) {
        if (button)
            buttons << button;
    }
    return buttons;
}

QStringList OnboardingView::navigationTitles() const
{
    QStringList titles;
    for (QPushButton* button : navigationButtons())
        titles << button->text();
    return titles;
}

QPushButton* OnboardingView::navigationButton(const QString& title) const
{
    for (QPushButton* button : navigationButtons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

QStringList OnboardingView::stepTexts() const
{
    QStringList texts;
    if (!m_stepWidget)
        return texts;
    // Children in creation order are the step's elements top to bottom.
    const QList<QWidget*> widgets = m_stepWidget->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(m_stepWidget))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            texts << label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            texts << button->text();
    }
    return texts;
}

bool OnboardingView::micPermissionGranted() const { return m_permissionStep->isGranted(Kind::microphone); }
bool OnboardingView::micPermissionDenied() const { return m_permissionStep->isDenied(Kind::microphone); }
bool OnboardingView::microphoneFound() const { return m_permissionStep->microphoneFound(); }
bool OnboardingView::speechPermissionGranted() const { return m_permissionStep->isGranted(Kind::speechRecognition); }
bool OnboardingView::speechPermissionDenied() const { return m_permissionStep->isDenied(Kind::speechRecognition); }
bool OnboardingView::calendarPermissionGranted() const { return m_permissionStep->isGranted(Kind::calendar); }
bool OnboardingView::calendarPermissionDenied() const { return m_permissionStep->isDenied(Kind::calendar); }
bool OnboardingView::notificationPermissionGranted() const { return m_permissionStep->isGranted(Kind::notifications); }
bool OnboardingView::notificationPermissionDenied() const { return m_permissionStep->isDenied(Kind::notifications); }
QPushButton* OnboardingView::askAgainButton() const { return m_permissionStep->askAgainButton(); }
QString OnboardingView::modelStatusText() const { return m_modelStep->statusText(); }
QString OnboardingView::modelErrorText() const { return m_modelStep->errorText(); }
QProgressBar* OnboardingView::modelProgressBar() const { return m_modelStep->progressBar(); }
QProgressBar* OnboardingView::modelSpinner() const { return m_modelStep->spinner(); }
QString OnboardingView::hotkeyDisplay() const { return m_readyStep->hotkeyDisplay(); }
bool OnboardingView::isRecordingHotkey() const { return m_readyStep->isRecordingHotkey(); }
QPushButton* OnboardingView::changeHotkeyButton() const { return m_readyStep->changeButton(); }
DemoRecordButton* OnboardingView::demoButton() const { return m_readyStep->demoButton(); }
QString OnboardingView::demoNeedsModelText() const { return m_readyStep->needsModelText(); }
bool OnboardingView::isDemoHotkeyInstalled() const { return m_readyStep->isDemoHotkeyInstalled(); }

// --- The walkthrough's trial items ----------------------------------------------------

void OnboardingView::noteSavedItems()
{
    for (const QString& id : m_viewModel.lastSavedItemIds()) {
        if (!m_walkthroughItems.contains(id))
            m_walkthroughItems << id;
    }
    if (m_closedEarly && !m_walkthroughItems.isEmpty())
        discardWalkthroughItems();
}

void OnboardingView::discardWalkthroughItems()
{
    // Every command run during the walkthrough was a try: none of its items
    // may stay behind to be synced once the application starts.
    const QStringList last = m_viewModel.lastSavedItemIds();
    for (const QString& id : std::as_const(m_walkthroughItems)) {
        if (!last.contains(id))
            m_viewModel.deleteItem(id);
    }
    m_viewModel.discardLastItems();
    m_walkthroughItems.clear();
}

// --- Window ------------------------------------------------------------------------------

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_closedEarly) {
        // Brought back after an early close (Kestrin started again): the
        // walkthrough goes on where it was, with its demo hotkey.
        m_closedEarly = false;
        if (m_currentStep == OnboardingStep::ready)
            m_readyStep->installDemoHotkey();
    }
    if (!m_checkedPermissions) {
        m_checkedPermissions = true;
        checkExistingPermissions();
    }
}

void OnboardingView::closeEvent(QCloseEvent* event)
{
    if (!m_completed) {
        // Closed before its end: the walkthrough stays incomplete, so nothing
        // of it may go on working without the panel.
        m_readyStep->stopHotkeyRecording();
        m_readyStep->removeDemoHotkey();
        m_closedEarly = true;
        discardWalkthroughItems();
        // A recording held on the demo button when the window went ends
        // here; what it stores is discarded as it arrives.
        if (m_viewModel.pipelineState() == PipelineState::recording())
            m_viewModel.stopAndTranscribe();
    }
    QWidget::closeEvent(event);
}

void OnboardingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_navigation) {
        if (m_currentStep == OnboardingStep::ready) {
            // The demo keeps its state through a change of the desktop's
            // colours: only the colours are applied again.
            m_readyStep->restyle();
            rebuildNavigation();
        } else {
            rebuild();
        }
    }
}

} // namespace kestrin
