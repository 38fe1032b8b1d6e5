#include "app/views/walkthrough/OnboardingView.h"

#include "app/model/AppViewModel.h"
#include "app/services/HotkeyManager.h"
#include "app/views/walkthrough/DemoRecordButton.h"
#include "app/views/walkthrough/OnboardingStyle.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "core/calendarsync/CalendarSyncManager.h"
#include "core/foundation/Settings.h"
#include "core/modelmanager/ModelManager.h"
#include "core/modelmanager/STTEngine.h"
#include "core/notifications/NotificationScheduler.h"
#include "platform/permissions/PermissionStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kestrin {

namespace {
constexpr int readyStepSpacing = 6;
}

namespace style = onboardingstyle;
using Tint = style::Tint;

namespace {

constexpr int textWidth = 360;

QString colorCss(const QColor& color)
{
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

// Kestrin keeps the answers itself, so they are changed in its own
// settings, never in a file or in a desktop's privacy settings.
const QString changeLaterText = QStringLiteral("You can change this anytime in Kestrin's Settings > Calendar > "
                                               "Permissions.");

} // namespace

bool OnboardingView::systemHasCaptureDevice()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

OnboardingView::OnboardingView(AppViewModel& viewModel, QWidget* parent)
    : OnboardingView(viewModel, PermissionStore::instance(), {}, parent)
{
}

OnboardingView::OnboardingView(AppViewModel& viewModel, PermissionStore& permissions, CaptureProbe hasCaptureDevice,
                               QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_permissions(permissions)
    , m_hasCaptureDevice(hasCaptureDevice ? std::move(hasCaptureDevice) : CaptureProbe(&systemHasCaptureDevice))
    , m_syncManager(std::make_unique<CalendarSyncManager>(permissions))
    , m_hotkeyDisplay(HotkeyManager::shared().displayString())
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

    connect(&m_viewModel.modelManager(), &ModelManager::llmStateChanged, this, [this](const ModelLifecycleState& state) {
        // A model unloaded while the step waits (the computer went to sleep)
        // is on disk and loads again on request: the step offers that.
        if (state.stateCase() == ModelLifecycleState::Case::downloaded)
            m_modelUnloaded = m_modelWasReady;
        else
            m_modelUnloaded = false;
        m_modelWasReady = state.stateCase() == ModelLifecycleState::Case::ready;
        if (m_currentStep == OnboardingStep::modelDownload) {
            refreshModelStep();
            rebuildNavigation();
        }
    });
    m_modelWasReady = m_viewModel.modelManager().llmState().stateCase() == ModelLifecycleState::Case::ready;
    connect(&m_viewModel, &AppViewModel::lastSavedItemIdsChanged, this, &OnboardingView::noteSavedItems);
    connect(&HotkeyManager::shared(), &HotkeyManager::availabilityChanged, this, &OnboardingView::refreshReadyStep);
    rebuild();
}

OnboardingView::~OnboardingView()
{
    stopHotkeyRecording();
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
        stopHotkeyRecording();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("stepArea"));
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addSpacerItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* step = new QVBoxLayout;
    step->setSpacing(16);
    step->setAlignment(Qt::AlignHCenter);
    outer->addLayout(step);
    outer->addSpacerItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_restyle.clear();
    m_stepIcon = nullptr;
    m_askAgainButton = nullptr;
    m_modelStatus = nullptr;
    m_modelError = nullptr;
    m_progress = nullptr;
    m_spinner = nullptr;
    m_hotkeyLabel = nullptr;
    m_changeButton = nullptr;
    m_hotkeyNote = nullptr;
    m_hotkeyUnavailable = nullptr;
    m_demoButton = nullptr;

    switch (m_currentStep) {
    case OnboardingStep::welcome:
        buildWelcomeStep(step);
        break;
    case OnboardingStep::micPermission:
        buildMicPermissionStep(step);
        break;
    case OnboardingStep::speechPermission:
        buildSpeechPermissionStep(step);
        break;
    case OnboardingStep::calendarPermission:
        buildCalendarPermissionStep(step);
        break;
    case OnboardingStep::notificationPermission:
        buildNotificationPermissionStep(step);
        break;
    case OnboardingStep::modelDownload:
        buildModelDownloadStep(step);
        break;
    case OnboardingStep::ready:
        buildReadyStep(step);
        break;
    }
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

    const auto toModelStep = [this] {
        goTo(OnboardingStep::modelDownload);
        startModelDownload();
    };
    switch (m_currentStep) {
    case OnboardingStep::welcome:
        addNavigationButton(QStringLiteral("Get Started"), true, [this] { goTo(OnboardingStep::micPermission); });
        break;
    case OnboardingStep::micPermission:
        if (m_micGranted)
            addNavigationButton(QStringLiteral("Continue"), true, [this] { goTo(OnboardingStep::speechPermission); });
        else if (m_micDenied)
            addNavigationButton(QStringLiteral("Continue Anyway"), false,
                                [this] { goTo(OnboardingStep::speechPermission); });
        else
            addNavigationButton(QStringLiteral("Grant Access"), true, [this] { requestMicPermission(); });
        break;
    case OnboardingStep::speechPermission:
        if (m_speechGranted)
            addNavigationButton(QStringLiteral("Continue"), true, [this] { goTo(OnboardingStep::calendarPermission); });
        else if (m_speechDenied)
            addNavigationButton(QStringLiteral("Continue Anyway"), false,
                                [this] { goTo(OnboardingStep::calendarPermission); });
        else
            addNavigationButton(QStringLiteral("Grant Access"), true, [this] { requestSpeechPermission(); });
        break;
    case OnboardingStep::calendarPermission:
        if (m_calendarGranted) {
            addNavigationButton(QStringLiteral("Continue"), true,
                                [this] { goTo(OnboardingStep::notificationPermission); });
        } else {
            addNavigationButton(QStringLiteral("Skip"), false, [this] { goTo(OnboardingStep::notificationPermission); });
            addNavigationButton(QStringLiteral("Grant Access"), true, [this] { requestCalendarPermission(); });
        }
        break;
    case OnboardingStep::notificationPermission:
        if (m_notificationGranted) {
            addNavigationButton(QStringLiteral("Continue"), true, toModelStep);
        } else if (m_notificationDenied) {
            addNavigationButton(QStringLiteral("Continue Anyway"), false, toModelStep);
        } else {
            addNavigationButton(QStringLiteral("Skip"), false, toModelStep);
            addNavigationButton(QStringLiteral("Enable"), true, [this] { requestNotificationPermission(); });
        }
        break;
    case OnboardingStep::modelDownload: {
        const auto state = m_viewModel.modelManager().llmState().stateCase();
        if (state == ModelLifecycleState::Case::ready) {
            addNavigationButton(QStringLiteral("Continue"), true, [this] {
                setupHotkeyForDemo();
                m_hotkeyDisplay = HotkeyManager::shared().displayString();
                goTo(OnboardingStep::ready);
            });
        } else if (state == ModelLifecycleState::Case::error) {
            // Without a network the model may never come: the user can still
            // start Kestrin, whose panel then offers the model's setup.
            addNavigationButton(QStringLiteral("Continue Without Model"), false, [this] { finish(); });
            addNavigationButton(QStringLiteral("Retry"), true, [this] { startModelDownload(); });
        } else if (state == ModelLifecycleState::Case::downloaded && m_modelUnloaded) {
            addNavigationButton(QStringLiteral("Load Model"), true, [this] { m_viewModel.loadLLMModel(); });
        }
        break;
    }
    case OnboardingStep::ready:
        addNavigationButton(QStringLiteral("Start Using Kestrin"), true, [this] { finish(); });
        break;
    }
}

void OnboardingView::finish()
{
    stopHotkeyRecording();
    // A demo command still on its way is a try too: it must store nothing
    // once the walkthrough is over and sync is on.
    m_viewModel.discardCommandInProgress();
    discardWalkthroughItems();
    m_completed = true;
    emit completed();
}

QPushButton* OnboardingView::addNavigationButton(const QString& title, bool prominent, std::function<void()> action)
{
    auto* button = new QPushButton(title, m_navigation->parentWidget());
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setMinimumHeight(28);
    if (prominent) {
        const QPalette& pal = palette();
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                             "border-radius: 6px; padding: 5px 14px; }"
                                             "QPushButton:pressed { background-color: %3; }")
                                  .arg(style::accent(pal).name(), pal.color(QPalette::HighlightedText).name(),
                                       style::accent(pal).darker(115).name()));
    }
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_navigation->addWidget(button);
    m_navigationButtons << button;
    return button;
}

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

void OnboardingView::paintText(QLabel* label, ColorRole role)
{
    QPointer<QLabel> target(label);
    auto apply = [this, target, role] {
        if (target)
            target->setStyleSheet(colorCss(role(palette())));
    };
    apply();
    m_restyle << apply;
}

void OnboardingView::paintSymbol(OnboardingSymbol* symbol, ColorRole role)
{
    QPointer<OnboardingSymbol> target(symbol);
    auto apply = [this, target, role] {
        if (target)
            target->setSymbol(target->name(), role(palette()));
    };
    m_restyle << apply;
}

void OnboardingView::addIcon(QVBoxLayout* layout, const QString& name, const QColor& color, int side)
{
    auto* icon = new OnboardingSymbol(name, color, side);
    icon->setObjectName(QStringLiteral("stepIcon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    m_stepIcon = icon;
}

QLabel* OnboardingView::addText(QVBoxLayout* layout, const QString& text, const QFont& font, const QColor& color,
                                bool limitWidth)
{
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setStyleSheet(colorCss(color));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(limitWidth);
    if (limitWidth) {
        label->setFixedWidth(textWidth);
        // A wrapped label's height follows its fixed width, so that no line
        // is cut off inside the scrolling step area.
        label->setMinimumHeight(label->heightForWidth(textWidth));
    }
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

void OnboardingView::addChangeControls(QVBoxLayout* layout, const QList<Permission>& askAgain)
{
    const QPalette& pal = palette();
    if (!askAgain.isEmpty()) {
        // In place of a desktop's privacy pane: the consent prompt again.
        auto* button = new QPushButton(QStringLiteral("Ask Again"));
        button->setObjectName(QStringLiteral("askAgainButton"));
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        m_askAgainButton = button;
        connect(button, &QPushButton::clicked, this, [this, askAgain] { askPermissionsAgain(askAgain); });
    }
    QLabel* note = addText(layout, changeLaterText, style::captionFont(font()), style::tertiaryText(pal));
    note->setObjectName(QStringLiteral("changeLater"));
}

QCoro::Task<> OnboardingView::askPermissionsAgain(QList<Permission> permissions)
{
    QPointer<OnboardingView> self(this);
    const OnboardingStep step = m_currentStep;
    if (m_askAgainButton)
        m_askAgainButton->setEnabled(false);
    for (const Permission permission : permissions) {
        co_await m_permissions.askAgain(permission);
        if (!self)
            co_return;
    }
    // The step's own request reads the new answers and sets its flags.
    switch (step) {
    case OnboardingStep::micPermission: co_await requestMicPermission(); break;
    case OnboardingStep::speechPermission: co_await requestSpeechPermission(); break;
    case OnboardingStep::calendarPermission: co_await requestCalendarPermission(); break;
    case OnboardingStep::notificationPermission: co_await requestNotificationPermission(); break;
    default: break;
    }
}

void OnboardingView::buildWelcomeStep(QVBoxLayout* layout)
{
    const QPalette& pal = palette();
    addIcon(layout, QStringLiteral("note.text"), style::tint(Tint::brown, pal));
    addText(layout, QStringLiteral("Speak. Organize. Done."), style::title3Font(font()), style::primaryText(pal), false);
    addText(layout,
            QStringLiteral("Hold a hotkey, say what's on your mind, and let the app create calendar events, todos, "
                           "and reminders \u2014 all locally on your computer."),
            font(), style::secondaryText(pal));
}

void OnboardingView::buildMicPermissionStep(QVBoxLayout* layout)
{
    const QPalette& pal = palette();
    addIcon(layout, QStringLiteral("mic.circle.fill"), style::tint(m_micDenied ? Tint::red : Tint::orange, pal));
    addText(layout, QStringLiteral("Microphone Access"), style::title3Font(font()), style::primaryText(pal), false);
    if (m_micDenied && !m_microphoneFound) {
        addText(layout,
                QStringLiteral("No microphone was found. Connect one, or choose it as the input in your desktop's "
                               "sound settings, then start Kestrin again to use voice commands. Typed commands work "
                               "without one."),
                font(), style::secondaryText(pal));
    } else if (m_micDenied) {
        addText(layout,
                QStringLiteral("Microphone access was denied. Kestrin cannot hear voice commands until it is "
                               "allowed."),
                font(), style::secondaryText(pal));
        addChangeControls(layout, {Permission::microphone});
    } else if (m_micGranted) {
        addText(layout, QStringLiteral("Microphone access granted!"), font(), style::tint(Tint::green, pal), false);
    } else {
        addText(layout,
                QStringLiteral("Kestrin needs microphone access to hear your voice commands. Audio is processed "
                               "entirely on your computer \u2014 nothing is sent to the cloud."),
                font(), style::secondaryText(pal));
    }
}

void OnboardingView::buildSpeechPermissionStep(QVBoxLayout* layout)
{
    const QPalette& pal = palette();
    const Tint tint = m_speechDenied ? Tint::red : (m_speechGranted ? Tint::green : Tint::blue);
    addIcon(layout, QStringLiteral("waveform.badge.mic"), style::tint(tint, pal));
    addText(layout, QStringLiteral("Speech Recognition"), style::title3Font(font()), style::primaryText(pal), false);
    if (m_speechDenied) {
        addText(layout,
                QStringLiteral("Speech recognition was denied. Kestrin cannot turn your voice into text with the "
                               "system speech engine until it is allowed."),
                font(), style::secondaryText(pal));
        addChangeControls(layout, {Permission::speechRecognition});
    } else if (m_speechGranted) {
        addText(layout, QStringLiteral("Speech recognition enabled!"), font(), style::tint(Tint::green, pal), false);
    } else {
        addText(layout,
                QStringLiteral("Kestrin uses the system speech engine to convert your voice into text. Speech is "
                               "recognized on your computer and never leaves it."),
                font(), style::secondaryText(pal));
        addText(layout,
                QStringLiteral("Alternatively, you can use OpenAI's Whisper models which process entirely on-device "
                               "and don't require this permission. Configure in Settings."),
                style::captionFont(font()), style::tertiaryText(pal));
    }
}

void OnboardingView::buildCalendarPermissionStep(QVBoxLayout* layout)
{
    const QPalette& pal = palette();
    const Tint tint = m_calendarDenied ? Tint::red : (m_calendarGranted ? Tint::green : Tint::blue);
    addIcon(layout, QStringLiteral("calendar.circle.fill"), style::tint(tint, pal));
    addText(layout, QStringLiteral("Calendar & Reminders"), style::title3Font(font()), style::primaryText(pal), false);
    if (m_calendarGranted) {
        addText(layout, QStringLiteral("Calendar and Reminders access granted!"), font(),
                style::tint(Tint::green, pal), false);
    } else if (m_calendarDenied) {
        const bool events = m_syncManager->hasEventAccess();
        const bool reminders = m_syncManager->hasReminderAccess();
        QString text;
        if (events && !reminders)
            text = QStringLiteral("Calendar access granted, but Reminders access is needed to sync your todos and "
                                  "reminders.");
        else if (!events && reminders)
            text = QStringLiteral("Reminders access granted, but Calendar access is needed to sync your events.");
        else
            text = QStringLiteral("Calendar and Reminders access is needed to sync your items to your calendar and "
                                  "reminders.");
        addText(layout, text, font(), style::secondaryText(pal));
        // "Grant Access" below asks again for what is still missing.
        addChangeControls(layout, {});
    } else {
        addText(layout,
                QStringLiteral("Kestrin syncs your events to your calendar and your todos and reminders to your "
                               "reminders. These permissions are needed for sync to work."),
                font(), style::secondaryText(pal));
        addChangeControls(layout, {});
    }
}

void OnboardingView::buildNotificationPermissionStep(QVBoxLayout* layout)
{
    const QPalette& pal = palette();
    const Tint tint = m_notificationDenied ? Tint::red : (m_notificationGranted ? Tint::green : Tint::orange);
    addIcon(layout, QStringLiteral("bell.circle.fill"), style::tint(tint, pal));
    addText(layout, QStringLiteral("Enable Notifications"), style::title3Font(font()), style::primaryText(pal), false);
    if (m_notificationDenied) {
        addText(layout,
                QStringLiteral("Notification access was denied. Allow it again to receive reminder alerts."), font(),
                style::secondaryText(pal));
        addChangeControls(layout, {Permission::notifications});
    } else if (m_notificationGranted) {
        addText(layout, QStringLiteral("Notifications enabled!"), font(), style::tint(Tint::green, pal), false);
    } else {
        addText(layout,
                QStringLiteral("Kestrin needs notification access to alert you when your reminders are due. "
                               "Notifications are delivered locally \u2014 nothing leaves your computer."),
                font(), style::secondaryText(pal));
        addChangeControls(layout, {});
    }
}

void OnboardingView::buildModelDownloadStep(QVBoxLayout* layout)
{
    const QPalette& pal = palette();
    addIcon(layout, QStringLiteral("arrow.down.circle.fill"), style::tint(Tint::purple, pal));
    addText(layout, QStringLiteral("Setting Up Language Model"), style::title3Font(font()), style::primaryText(pal),
            false);
    addText(layout,
            QStringLiteral("Downloading the language model that turns your voice into structured events, todos, and "
                           "reminders. This is a one-time setup."),
            font(), style::secondaryText(pal));

    QFont rowTitle = style::captionFont(font());
    rowTitle.setWeight(QFont::Medium);

    auto* modelBlock = new QWidget;
    modelBlock->setFixedWidth(textWidth);
    auto* modelLayout = new QVBoxLayout(modelBlock);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->setSpacing(4);
    auto* modelRow = new QHBoxLayout;
    auto* modelTitle = new QLabel(QStringLiteral("Language Model"));
    modelTitle->setFont(rowTitle);
    modelTitle->setStyleSheet(colorCss(style::primaryText(pal)));
    modelRow->addWidget(modelTitle);
    modelRow->addStretch(1);
    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("modelStatus"));
    status->setFont(style::caption2Font(font()));
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // One line: a long message is cut short, never wrapped.
    status->setMaximumWidth(textWidth - 110);
    modelRow->addWidget(status);
    modelLayout->addLayout(modelRow);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("modelProgress"));
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    modelLayout->addWidget(progress);
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("modelSpinner"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    modelLayout->addWidget(spinner, 0, Qt::AlignLeft);
    // A failure's message in full: it says what to do about it.
    auto* failure = new QLabel;
    failure->setObjectName(QStringLiteral("modelError"));
    failure->setFont(style::caption2Font(font()));
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->setFixedWidth(textWidth);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    modelLayout->addWidget(failure);
    layout->addWidget(modelBlock, 0, Qt::AlignHCenter);
    m_modelError = failure;
    m_modelStatus = status;
    m_progress = progress;
    m_spinner = spinner;

    // The speech block says which engine turns speech into text.
    auto* speechBlock = new QWidget;
    speechBlock->setFixedWidth(textWidth);
    auto* speechLayout = new QVBoxLayout(speechBlock);
    speechLayout->setContentsMargins(0, 0, 0, 0);
    speechLayout->setSpacing(4);
    auto* speechRow = new QHBoxLayout;
    auto* speechTitle = new QLabel(QStringLiteral("Voice Recognition"));
    speechTitle->setFont(rowTitle);
    speechTitle->setStyleSheet(colorCss(style::primaryText(pal)));
    speechRow->addWidget(speechTitle);
    speechRow->addStretch(1);
    const QColor green = style::tint(Tint::green, pal);
    const int markSide = QFontMetrics(style::caption2Font(font())).height() - 2;
    speechRow->addWidget(new OnboardingSymbol(QStringLiteral("checkmark.circle.fill"), green, markSide));
    auto* engine = new QLabel(STTEngine(STTEngine::apple).displayName());
    engine->setFont(style::caption2Font(font()));
    engine->setStyleSheet(colorCss(green));
    speechRow->addWidget(engine);
    speechLayout->addLayout(speechRow);
    auto* caption = new QLabel(QStringLiteral("Speech is turned into text by the system speech engine built into "
                                              "Kestrin. For better accuracy, you can switch to an on-device Whisper "
                                              "model in Settings."));
    caption->setFont(style::caption2Font(font()));
    caption->setStyleSheet(colorCss(style::secondaryText(pal)));
    caption->setWordWrap(true);
    caption->setMinimumHeight(caption->heightForWidth(textWidth));
    speechLayout->addWidget(caption);
    layout->addWidget(speechBlock, 0, Qt::AlignHCenter);

    refreshModelStep();
}

QString OnboardingView::modelStatusText() const
{
    return m_modelStatus ? m_modelStatus->text() : QString();
}

QString OnboardingView::modelErrorText() const
{
    return m_modelError && !m_modelError->isHidden() ? m_modelError->text() : QString();
}

void OnboardingView::refreshModelStep()
{
    if (!m_modelStatus)
        return;
    const QPalette& pal = palette();
    const ModelLifecycleState state = m_viewModel.modelManager().llmState();
    QString text;
    QColor color = style::secondaryText(pal);
    bool bar = false;
    double progress = 0.0;
    switch (state.stateCase()) {
    case ModelLifecycleState::Case::notDownloaded:
        text = QStringLiteral("Waiting...");
        break;
    case ModelLifecycleState::Case::downloading:
        progress = state.progress();
        // A report that is no number shows nothing rather than a wrong figure.
        if (std::isfinite(progress)) {
            const double clamped = std::clamp(progress, 0.0, 1.0);
            text = QString::number(int(std::trunc(clamped * 100.0))) + u'%';
            bar = progress > 0.0;
        }
        break;
    case ModelLifecycleState::Case::downloaded:
        text = QStringLiteral("Downloaded");
        color = style::tint(Tint::green, pal);
        break;
    case ModelLifecycleState::Case::loading:
        text = QStringLiteral("Compiling...");
        color = style::tint(Tint::orange, pal);
        break;
    case ModelLifecycleState::Case::ready:
        text = QStringLiteral("\u2713 Ready");
        color = style::tint(Tint::green, pal);
        break;
    case ModelLifecycleState::Case::error:
        text = QStringLiteral("Failed");
        color = style::tint(Tint::red, pal);
        break;
    }
    const bool failed = state.stateCase() == ModelLifecycleState::Case::error;
    m_modelError->setText(failed ? state.message() : QString());
    m_modelError->setStyleSheet(colorCss(style::tint(Tint::red, pal)));
    m_modelError->setMinimumHeight(failed ? m_modelError->heightForWidth(textWidth) : 0);
    m_modelError->setVisible(failed);
    const QFontMetrics fm(m_modelStatus->font());
    m_modelStatus->setToolTip(text);
    m_modelStatus->setText(fm.elidedText(text, Qt::ElideRight, m_modelStatus->maximumWidth()));
    m_modelStatus->setStyleSheet(colorCss(color));
    m_progress->setVisible(bar);
    m_progress->setValue(bar ? int(std::min(progress, 1.0) * 1000.0) : 0);
    m_spinner->setVisible(state.stateCase() == ModelLifecycleState::Case::loading);
}

void OnboardingView::buildReadyStep(QVBoxLayout* layout)
{
    // Tighter than the other steps, so that the step with its demo result
    // fits the window without scrolling.
    layout->setSpacing(readyStepSpacing);
    const QPalette& pal = palette();
    const auto green = [](const QPalette& p) { return style::tint(Tint::green, p); };
    addIcon(layout, QStringLiteral("checkmark.circle.fill"), green(pal), 28);
    paintSymbol(m_stepIcon, green);
    paintText(addText(layout, QStringLiteral("You're All Set!"), style::title3Font(font()), style::primaryText(pal), false),
              &style::primaryText);

    auto* hotkeyBox = new QVBoxLayout;
    hotkeyBox->setSpacing(6);
    auto* yourHotkey = new QLabel(QStringLiteral("Your Hotkey"));
    yourHotkey->setFont(style::captionFont(font()));
    paintText(yourHotkey, &style::secondaryText);
    hotkeyBox->addWidget(yourHotkey, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    auto* hotkey = new QLabel;
    hotkey->setObjectName(QStringLiteral("hotkeyDisplay"));
    hotkey->setFont(style::pixelFont(font(), 18, QFont::Medium));
    row->addWidget(hotkey);
    auto* change = new QPushButton;
    change->setObjectName(QStringLiteral("changeHotkey"));
    change->setAutoDefault(false);
    change->setFont(style::captionFont(font()));
    connect(change, &QPushButton::clicked, this, [this] {
        if (m_isRecordingHotkey)
            stopHotkeyRecording();
        else
            startHotkeyRecording();
    });
    row->addWidget(change);
    row->addStretch(1);
    hotkeyBox->addLayout(row);
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("hotkeyRefusal"));
    note->setFont(style::captionFont(font()));
    note->setAlignment(Qt::AlignHCenter);
    hotkeyBox->addWidget(note, 0, Qt::AlignHCenter);
    // In the key's place when this desktop gives Kestrin no hotkey. Broken
    // into lines by hand: a wrapped label's height is guessed at another
    // width inside the scrolling step and its last line cut off.
    auto* unavailable = new QLabel(
        QStringLiteral("The hotkey is not available on this desktop.\nTo record from the keyboard, bind the command "
                       "kestrin --toggle-recording\nto a key in your desktop's keyboard settings."));
    unavailable->setObjectName(QStringLiteral("hotkeyUnavailable"));
    unavailable->setFont(style::captionFont(font()));
    unavailable->setAlignment(Qt::AlignHCenter);
    hotkeyBox->addWidget(unavailable, 0, Qt::AlignHCenter);
    layout->addLayout(hotkeyBox);
    m_hotkeyLabel = hotkey;
    m_changeButton = change;
    m_hotkeyNote = note;
    m_hotkeyUnavailable = unavailable;

    auto* demo = new QWidget;
    demo->setFixedWidth(380);
    auto* demoLayout = new QVBoxLayout(demo);
    demoLayout->setContentsMargins(0, 0, 0, 0);
    demoLayout->setSpacing(4);
    auto* tryIt = new QLabel(QStringLiteral("Try it now \u2014 hold the mic and say something like:"));
    tryIt->setFont(style::calloutFont(font()));
    paintText(tryIt, &style::secondaryText);
    tryIt->setAlignment(Qt::AlignHCenter);
    // Unwrapped: a wrapping label's height would be guessed at another width
    // and the lines under it would overlap.
    demoLayout->addWidget(tryIt);
    auto* example = new QLabel(QStringLiteral("\u201cDinner with Alex at 7 PM today\u201d"));
    QFont exampleFont = style::pixelFont(font(), 14, QFont::Medium);
    exampleFont.setItalic(true);
    exampleFont.setStyleHint(QFont::Serif);
    exampleFont.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif"), QStringLiteral("serif")});
    example->setFont(exampleFont);
    paintText(example, &style::primaryText);
    example->setAlignment(Qt::AlignHCenter);
    demoLayout->addWidget(example);
    auto* button = new DemoRecordButton(m_viewModel);
    demoLayout->addWidget(button);
    m_demoButton = button;
    // The step is taller than the window: a new result is scrolled into view.
    connect(&m_viewModel, &AppViewModel::lastProcessedResultChanged, button, [this] {
        QTimer::singleShot(0, this, [this] {
            if (m_demoButton && m_scroll)
                m_scroll->ensureWidgetVisible(m_demoButton, 0, 8);
        });
    });
    auto* anytime = new QLabel(QStringLiteral("You can change your hotkey anytime in Settings."));
    anytime->setFont(style::caption2Font(font()));
    paintText(anytime, &style::tertiaryText);
    anytime->setAlignment(Qt::AlignHCenter);
    demoLayout->addWidget(anytime);
    layout->addWidget(demo, 0, Qt::AlignHCenter);

    auto* tip = new QHBoxLayout;
    tip->setSpacing(4);
    tip->setContentsMargins(0, 0, 0, 0);
    const QFont tipFont = style::caption2Font(font());
    tip->addStretch(1);
    auto* tipIcon = new OnboardingSymbol(QStringLiteral("menubar.arrow.up.rectangle"), style::tertiaryText(pal),
                                         QFontMetrics(tipFont).height());
    paintSymbol(tipIcon, &style::tertiaryText);
    tip->addWidget(tipIcon);
    auto* tipText = new QLabel(QStringLiteral("Tip: click the tray icon or the gear icon in the overlay for Settings."));
    tipText->setFont(tipFont);
    paintText(tipText, &style::tertiaryText);
    tip->addWidget(tipText);
    tip->addStretch(1);
    layout->addLayout(tip);

    refreshReadyStep();
}

void OnboardingView::refreshReadyStep()
{
    if (!m_hotkeyLabel)
        return;
    const QPalette& pal = palette();
    m_hotkeyLabel->setText(m_hotkeyDisplay);
    m_hotkeyLabel->setStyleSheet(QStringLiteral("QLabel { %1 background-color: %2; border-radius: 8px; "
                                                "padding: 4px 16px; }")
                                     .arg(colorCss(style::primaryText(pal)), style::quaternaryFill(pal).name()));
    m_changeButton->setText(m_isRecordingHotkey ? QStringLiteral("Press new keys...") : QStringLiteral("Change"));
    m_changeButton->setStyleSheet(colorCss(m_isRecordingHotkey ? style::tint(Tint::orange, pal) : style::accent(pal)));
    m_hotkeyNote->setText(m_hotkeyRefusal);
    m_hotkeyNote->setStyleSheet(colorCss(style::tint(Tint::red, pal)));
    m_hotkeyNote->setVisible(!m_hotkeyRefusal.isEmpty());
    const bool available = HotkeyManager::shared().isAvailable();
    m_hotkeyLabel->setVisible(available);
    m_changeButton->setVisible(available);
    m_hotkeyUnavailable->setStyleSheet(colorCss(style::tint(Tint::orange, pal)));
    m_hotkeyUnavailable->setVisible(!available);
}

// --- Permissions ---------------------------------------------------------------

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_closedEarly) {
        // Brought back after an early close (Kestrin started again): the
        // walkthrough goes on where it was, with its demo hotkey.
        m_closedEarly = false;
        if (m_currentStep == OnboardingStep::ready)
            setupHotkeyForDemo();
    }
    if (!m_checkedPermissions) {
        m_checkedPermissions = true;
        checkExistingPermissions();
    }
}

void OnboardingView::checkExistingPermissions()
{
    // A microphone needs both the user's leave and a device to record from;
    // a missing device is said here rather than at the first command.
    m_microphoneFound = m_hasCaptureDevice();
    const PermissionState mic = m_permissions.state(Permission::microphone);
    if (!m_microphoneFound) {
        m_micGranted = false;
        m_micDenied = true;
    } else if (mic == PermissionState::denied || mic == PermissionState::restricted) {
        m_micDenied = true;
    } else if (mic == PermissionState::granted) {
        m_micGranted = true;
    }

    const PermissionState speech = m_permissions.state(Permission::speechRecognition);
    if (speech == PermissionState::denied || speech == PermissionState::restricted)
        m_speechDenied = true;
    else if (speech == PermissionState::granted)
        m_speechGranted = true;

    m_syncManager->refreshStore();
    const auto events = m_syncManager->eventAuthorizationStatus();
    const auto reminders = m_syncManager->reminderAuthorizationStatus();
    const bool eventsFull = events == CalendarAuthorizationStatus::fullAccess;
    const bool remindersFull = reminders == CalendarAuthorizationStatus::fullAccess;
    if (eventsFull && remindersFull)
        m_calendarGranted = true;
    else if (eventsFull || remindersFull || events == CalendarAuthorizationStatus::denied
             || reminders == CalendarAuthorizationStatus::denied)
        m_calendarDenied = true;

    rebuild();
    readNotificationPermission();
}

QCoro::Task<> OnboardingView::readNotificationPermission()
{
    QPointer<OnboardingView> self(this);
    const NotificationAuthorizationStatus status = co_await m_viewModel.notificationScheduler().authorizationStatus();
    if (!self)
        co_return;
    m_notificationGranted = status == NotificationAuthorizationStatus::authorized;
    m_notificationDenied = status == NotificationAuthorizationStatus::denied;
    rebuildIfShowing(OnboardingStep::notificationPermission);
}

void OnboardingView::bringToFront()
{
    if (QWidget* top = window(); top && top->isVisible()) {
        top->raise();
        top->activateWindow();
    }
}

QCoro::Task<> OnboardingView::requestMicPermission()
{
    QPointer<OnboardingView> self(this);
    const PermissionState state = co_await m_permissions.request(Permission::microphone);
    if (!self)
        co_return;
    m_microphoneFound = m_hasCaptureDevice();
    m_micGranted = state == PermissionState::granted && m_microphoneFound;
    m_micDenied = !m_micGranted;
    bringToFront();
    rebuildIfShowing(OnboardingStep::micPermission);
}

QCoro::Task<> OnboardingView::requestSpeechPermission()
{
    QPointer<OnboardingView> self(this);
    const PermissionState state = co_await m_permissions.request(Permission::speechRecognition);
    if (!self)
        co_return;
    m_speechGranted = state == PermissionState::granted;
    m_speechDenied = state == PermissionState::denied || state == PermissionState::restricted;
    bringToFront();
    rebuildIfShowing(OnboardingStep::speechPermission);
}

QCoro::Task<> OnboardingView::requestCalendarPermission()
{
    QPointer<OnboardingView> self(this);
    // A refusal given earlier is asked again: the answer is Kestrin's own.
    for (const Permission permission : {Permission::calendarEvents, Permission::reminders}) {
        const PermissionState state = m_permissions.state(permission);
        if (state != PermissionState::notDetermined && state != PermissionState::granted) {
            co_await m_permissions.askAgain(permission);
            if (!self)
                co_return;
        }
    }
    const bool eventsAnswer = co_await m_syncManager->requestEventAccess();
    if (!self)
        co_return;
    bringToFront();
    const bool remindersAnswer = co_await m_syncManager->requestReminderAccess();
    if (!self)
        co_return;
    bringToFront();
    m_syncManager->refreshStore();
    const bool events = eventsAnswer || m_syncManager->hasEventAccess();
    const bool reminders = remindersAnswer || m_syncManager->hasReminderAccess();
    m_calendarGranted = events && reminders;
    m_calendarDenied = !m_calendarGranted;
    rebuildIfShowing(OnboardingStep::calendarPermission);
}

QCoro::Task<> OnboardingView::requestNotificationPermission()
{
    QPointer<OnboardingView> self(this);
    co_await m_viewModel.notificationScheduler().requestAccess();
    if (!self)
        co_return;
    bringToFront();
    const NotificationAuthorizationStatus status = co_await m_viewModel.notificationScheduler().authorizationStatus();
    if (!self)
        co_return;
    m_notificationGranted = status == NotificationAuthorizationStatus::authorized;
    m_notificationDenied = status == NotificationAuthorizationStatus::denied;
    rebuildIfShowing(OnboardingStep::notificationPermission);
}

// --- Language model ----------------------------------------------------------------

void OnboardingView::startModelDownload()
{
    ModelManager& manager = m_viewModel.modelManager();
    const ModelLifecycleState state = manager.llmState();
    switch (state.stateCase()) {
    case ModelLifecycleState::Case::ready:
    case ModelLifecycleState::Case::loading:
        // The application model holds the model or is loading it.
        return;
    case ModelLifecycleState::Case::downloading:
        // A running download's files are not complete until it ends, and it
        // reports its own end: never load them from under it.
        return;
    default:
        break;
    }
    // After a failed download, Retry downloads again: whatever lies in the
    // folder is what the failure left. After a failed load of a complete
    // download, Retry loads again.
    const bool downloadFailed = state.stateCase() == ModelLifecycleState::Case::error
                                && manager.llmDownloadState().stateCase() == DownloadState::Case::error;
    if (!downloadFailed && manager.isLLMModelDownloaded()) {
        manager.setLlmState(ModelLifecycleState::downloaded());
        emit manager.llmModelDownloaded();
        return;
    }
    runModelDownload();
}

QCoro::Task<> OnboardingView::runModelDownload()
{
    // The model manager keeps the view informed through llmState; its failure
    // is shown there, so it is not passed on.
    ModelManager* manager = &m_viewModel.modelManager();
    try {
        co_await manager->downloadLLMModel();
    } catch (const std::exception&) {
    }
}

// --- The demo ------------------------------------------------------------------------

void OnboardingView::setupHotkeyForDemo()
{
    QPointer<AppViewModel> weak(&m_viewModel);
    HotkeyManager::shared().setup(
        [weak] {
            if (weak)
                weak->startRecording();
        },
        [weak] {
            if (weak)
                weak->stopAndTranscribe();
        });
    m_demoHotkeyInstalled = true;
}

void OnboardingView::removeDemoHotkey()
{
    if (!m_demoHotkeyInstalled)
        return;
    m_demoHotkeyInstalled = false;
    HotkeyManager::shared().teardown();
}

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

void OnboardingView::startHotkeyRecording()
{
    m_isRecordingHotkey = true;
    m_hotkeyRefusal.clear();
    if (!m_hotkeyFilterInstalled && qApp) {
        qApp->installEventFilter(this);
        m_hotkeyFilterInstalled = true;
    }
    refreshReadyStep();
}

void OnboardingView::stopHotkeyRecording()
{
    m_isRecordingHotkey = false;
    if (m_hotkeyFilterInstalled && qApp) {
        qApp->removeEventFilter(this);
        m_hotkeyFilterInstalled = false;
    }
    refreshReadyStep();
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_isRecordingHotkey || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // No shortcut fires during a capture: the press comes here instead.
        event->accept();
        return true;
    case QEvent::KeyPress:
        captureHotkey(*static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::KeyRelease:
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void OnboardingView::captureHotkey(const QKeyEvent& event)
{
    HotkeyManager& manager = HotkeyManager::shared();
    const HotkeyManager::KeyPressOutcome outcome = manager.takeKeyPress(event);
    if (outcome.kind == HotkeyManager::KeyPressOutcome::ignored)
        return;
    if (outcome.kind == HotkeyManager::KeyPressOutcome::refused) {
        // The capture goes on.
        m_hotkeyRefusal = outcome.refusal;
        refreshReadyStep();
        return;
    }
    m_hotkeyRefusal.clear();
    m_hotkeyDisplay = manager.displayString();
    stopHotkeyRecording();
    if (m_demoButton)
        m_demoButton->update();
}

// --- Window ------------------------------------------------------------------------------

void OnboardingView::closeEvent(QCloseEvent* event)
{
    if (!m_completed) {
        // Closed before its end: the walkthrough stays incomplete, so nothing
        // of it may go on working without the panel.
        stopHotkeyRecording();
        removeDemoHotkey();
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
            for (const auto& apply : std::as_const(m_restyle))
                apply();
            refreshReadyStep();
            rebuildNavigation();
        } else {
            rebuild();
        }
    }
}

} // namespace kestrin
