#include "app/views/walkthrough/ReadyStep.h"

#include "app/model/AppViewModel.h"
#include "app/services/HotkeyManager.h"
#include "app/views/walkthrough/DemoRecordButton.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "core/modelmanager/ModelManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrin {

namespace style = onboardingstyle;
using Tint = style::Tint;

namespace {
// Tighter than the other steps, so that the step with its demo result fits
// the window without scrolling.
constexpr int readyStepSpacing = 6;
// Broken into lines by hand: a wrapped label's height is guessed at another
// width inside the scrolling step and its last line cut off.
const QString kHotkeyUnavailable =
    QStringLiteral("The hotkey is not available on this desktop.\nTo record from the keyboard, bind the command "
                   "kestrin --toggle-recording\nto a key in your desktop's keyboard settings.");
} // namespace

ReadyStep::ReadyStep(AppViewModel& viewModel, QWidget& window)
    : m_viewModel(viewModel)
    , m_window(window)
    , m_hotkeyDisplay(HotkeyManager::shared().shownKey())
{
    connect(&HotkeyManager::shared(), &HotkeyManager::availabilityChanged, this, &ReadyStep::refresh);
    // The desktop may bind another key than the one asked for, or change it
    // while the step shows.
    connect(&HotkeyManager::shared(), &HotkeyManager::hotkeyChanged, this, [this] {
        m_hotkeyDisplay = HotkeyManager::shared().shownKey();
        refresh();
    });
    // The desktop may turn a key down only after the capture has ended.
    connect(&HotkeyManager::shared(), &HotkeyManager::keyRefused, this, [this](const QString& refusal) {
        m_hotkeyRefusal = refusal;
        refresh();
    });
    connect(&m_viewModel.modelManager(), &ModelManager::llmStateChanged, this, &ReadyStep::refresh);
}

ReadyStep::~ReadyStep() = default;

void ReadyStep::forgetPage()
{
    m_restyle.clear();
    m_hotkeyLabel = nullptr;
    m_changeButton = nullptr;
    m_hotkeyNote = nullptr;
    m_hotkeyUnavailable = nullptr;
    m_demoButton = nullptr;
    m_demoInvitation.clear();
    m_needsModel = nullptr;
}

void ReadyStep::paintText(QLabel* label, ColorRole role)
{
    QPointer<QLabel> target(label);
    auto apply = [this, target, role] {
        if (target)
            target->setStyleSheet(StepPage::colorCss(role(m_window.palette())));
    };
    apply();
    m_restyle << apply;
}

void ReadyStep::paintSymbol(OnboardingSymbol* symbol, ColorRole role)
{
    QPointer<OnboardingSymbol> target(symbol);
    auto apply = [this, target, role] {
        if (target)
            target->setSymbol(target->name(), role(m_window.palette()));
    };
    m_restyle << apply;
}

void ReadyStep::restyle()
{
    for (const auto& apply : std::as_const(m_restyle))
        apply();
    refresh();
}

void ReadyStep::build(StepPage& page, QScrollArea* scroll)
{
    QVBoxLayout* layout = page.layout();
    layout->setSpacing(readyStepSpacing);
    const QPalette& pal = page.palette();
    const QFont font = page.font();
    const auto green = [](const QPalette& p) { return style::tint(Tint::green, p); };
    paintSymbol(page.addIcon(QStringLiteral("checkmark.circle.fill"), green(pal), 28), green);
    paintText(page.addTitle(QStringLiteral("You're All Set!")), &style::primaryText);

    auto* hotkeyBox = new QVBoxLayout;
    hotkeyBox->setSpacing(6);
    auto* yourHotkey = new QLabel(QStringLiteral("Your Hotkey"));
    yourHotkey->setFont(style::captionFont(font));
    paintText(yourHotkey, &style::secondaryText);
    hotkeyBox->addWidget(yourHotkey, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    auto* hotkey = new QLabel;
    hotkey->setObjectName(QStringLiteral("hotkeyDisplay"));
    // Key names come from the keyboard's layout ("<" is a key).
    hotkey->setTextFormat(Qt::PlainText);
    hotkey->setFont(style::pixelFont(font, 18, QFont::Medium));
    row->addWidget(hotkey);
    auto* change = new QPushButton;
    change->setObjectName(QStringLiteral("changeHotkey"));
    change->setAutoDefault(false);
    change->setFont(style::captionFont(font));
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
    note->setTextFormat(Qt::PlainText);
    note->setFont(style::captionFont(font));
    note->setAlignment(Qt::AlignHCenter);
    hotkeyBox->addWidget(note, 0, Qt::AlignHCenter);
    // In the key's place when this desktop gives Kestrin no hotkey, under it
    // when the desktop bound no key.
    auto* unavailable = new QLabel(kHotkeyUnavailable);
    unavailable->setObjectName(QStringLiteral("hotkeyUnavailable"));
    unavailable->setFont(style::captionFont(font));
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
    tryIt->setFont(style::calloutFont(font));
    paintText(tryIt, &style::secondaryText);
    tryIt->setAlignment(Qt::AlignHCenter);
    // Unwrapped: a wrapping label's height would be guessed at another width
    // and the lines under it would overlap.
    demoLayout->addWidget(tryIt);
    auto* example = new QLabel(QStringLiteral("\u201cDinner with Alex at 7 PM today\u201d"));
    QFont exampleFont = style::pixelFont(font, 14, QFont::Medium);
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
    QPointer<QScrollArea> area(scroll);
    connect(&m_viewModel, &AppViewModel::lastProcessedResultChanged, button, [this, area] {
        QTimer::singleShot(0, this, [this, area] {
            if (m_demoButton && area)
                area->ensureWidgetVisible(m_demoButton, 0, 8);
        });
    });
    // Reached without the model (offline, "Continue Without Model"): a
    // command could only fail, so the demo says why instead of inviting one.
    // Broken into lines by hand, as the notices above.
    auto* needsModel = new QLabel(QStringLiteral("Commands need the language model, which is not set up yet.\n"
                                                 "Download it in Settings > Models when you are online;\n"
                                                 "until then, add items by hand with + in the panel."));
    needsModel->setObjectName(QStringLiteral("demoNeedsModel"));
    needsModel->setFont(style::calloutFont(font));
    paintText(needsModel, &style::secondaryText);
    needsModel->setAlignment(Qt::AlignHCenter);
    demoLayout->addWidget(needsModel);
    m_needsModel = needsModel;
    m_demoInvitation = {tryIt, example, button};
    auto* anytime = new QLabel(QStringLiteral("You can change your hotkey anytime in Settings."));
    anytime->setFont(style::caption2Font(font));
    paintText(anytime, &style::tertiaryText);
    anytime->setAlignment(Qt::AlignHCenter);
    demoLayout->addWidget(anytime);
    layout->addWidget(demo, 0, Qt::AlignHCenter);

    auto* tip = new QHBoxLayout;
    tip->setSpacing(4);
    tip->setContentsMargins(0, 0, 0, 0);
    const QFont tipFont = style::caption2Font(font);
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

    refresh();
}

void ReadyStep::refresh()
{
    if (!m_hotkeyLabel)
        return;
    const QPalette& pal = m_window.palette();
    m_hotkeyLabel->setText(m_hotkeyDisplay);
    m_hotkeyLabel->setStyleSheet(QStringLiteral("QLabel { %1 background-color: %2; border-radius: 8px; "
                                                "padding: 4px 16px; }")
                                     .arg(StepPage::colorCss(style::primaryText(pal)), style::quaternaryFill(pal).name()));
    m_changeButton->setText(m_isRecordingHotkey ? QStringLiteral("Press new keys...") : QStringLiteral("Change"));
    m_changeButton->setStyleSheet(
        StepPage::colorCss(m_isRecordingHotkey ? style::tint(Tint::orange, pal) : style::accent(pal)));
    // A key another program holds is said under it, and a new one is chosen
    // right here. Broken into lines by hand, as the notice below.
    const HotkeyManager& manager = HotkeyManager::shared();
    QString note = m_hotkeyRefusal;
    if (note.isEmpty() && manager.isTaken())
        note = QStringLiteral("%1 is taken by another program.\nClick Change to choose another.")
                   .arg(manager.displayString());
    m_hotkeyNote->setText(note);
    m_hotkeyNote->setStyleSheet(StepPage::colorCss(style::tint(Tint::red, pal)));
    m_hotkeyNote->setVisible(!note.isEmpty());
    const bool available = manager.isAvailable();
    m_hotkeyLabel->setVisible(available);
    m_changeButton->setVisible(available);
    m_hotkeyUnavailable->setText(available ? HotkeyManager::unassignedNotice() : kHotkeyUnavailable);
    m_hotkeyUnavailable->setStyleSheet(StepPage::colorCss(style::tint(Tint::orange, pal)));
    m_hotkeyUnavailable->setVisible(!available || manager.isUnassigned());
    // A model on disk (loaded, loading, or unloaded while the computer
    // slept) answers a command; one missing or failed does not.
    const bool modelReady = m_viewModel.modelManager().llmState().isOnDisk();
    for (const QPointer<QWidget>& widget : std::as_const(m_demoInvitation)) {
        if (widget)
            widget->setVisible(modelReady);
    }
    if (m_needsModel)
        m_needsModel->setVisible(!modelReady);
}

QString ReadyStep::needsModelText() const
{
    return m_needsModel && !m_needsModel->isHidden() ? m_needsModel->text() : QString();
}

// --- The demo's hotkey ---------------------------------------------------------

void ReadyStep::beginDemo()
{
    installDemoHotkey();
    m_hotkeyDisplay = HotkeyManager::shared().shownKey();
}

void ReadyStep::installDemoHotkey()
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

void ReadyStep::removeDemoHotkey()
{
    if (!m_demoHotkeyInstalled)
        return;
    m_demoHotkeyInstalled = false;
    HotkeyManager::shared().teardown();
}

void ReadyStep::startHotkeyRecording()
{
    m_isRecordingHotkey = true;
    m_hotkeyRefusal.clear();
    if (!m_hotkeyFilterInstalled && qApp) {
        qApp->installEventFilter(this);
        m_hotkeyFilterInstalled = true;
    }
    // A combination the window manager keeps for itself reaches the capture
    // too (see KeyboardHold).
    m_keyboard.take(m_window);
    refresh();
}

void ReadyStep::stopHotkeyRecording()
{
    m_isRecordingHotkey = false;
    m_keyboard.release();
    if (m_hotkeyFilterInstalled && qApp) {
        qApp->removeEventFilter(this);
        m_hotkeyFilterInstalled = false;
    }
    refresh();
}

bool ReadyStep::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_isRecordingHotkey || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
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
    case QEvent::WindowDeactivate:
        // Another window took the focus: the keyboard is the user's again
        // until the walkthrough has it back.
        if (watched == &m_window)
            m_keyboard.release();
        return QObject::eventFilter(watched, event);
    case QEvent::WindowActivate:
        if (watched == &m_window)
            m_keyboard.take(m_window);
        return QObject::eventFilter(watched, event);
    default:
        return QObject::eventFilter(watched, event);
    }
}

void ReadyStep::captureHotkey(const QKeyEvent& event)
{
    HotkeyManager& manager = HotkeyManager::shared();
    const HotkeyManager::KeyPressOutcome outcome = manager.takeKeyPress(event);
    if (outcome.kind == HotkeyManager::KeyPressOutcome::ignored)
        return;
    if (outcome.kind == HotkeyManager::KeyPressOutcome::refused) {
        // The capture goes on.
        m_hotkeyRefusal = outcome.refusal;
        refresh();
        return;
    }
    m_hotkeyRefusal.clear();
    m_hotkeyDisplay = manager.shownKey();
    stopHotkeyRecording();
    if (m_demoButton)
        m_demoButton->update();
}

} // namespace kestrin
