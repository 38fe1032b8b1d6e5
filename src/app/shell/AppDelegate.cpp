/*
 * Brings the application up around one stored flag and keeps its windows reachable.
 * initializeWithViewModel() either runs setupApp() at once or opens the walkthrough, whose
 * completed signal stores the flag, runs setupApp() and disposes of the window. setAppViewModel()
 * has to come first: setup, walkthrough and settings return without effect while there is no
 * model. Setup yields the overlay pointer, which showSettings() reads to place its window clear of
 * the panel and showFrontWindow() uses to show it.
 */
#include "app/shell/AppDelegate.h"

#include "app/model/AppViewModel.h"
#include "app/services/HotkeyManager.h"
#include "app/services/UpdateChecker.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/shell/WindowPlacement.h"
#include "app/views/settings/ModelSettingsView.h"
#include "app/views/settings/SettingsView.h"
#include "app/views/walkthrough/OnboardingView.h"
#include "foundation/Logging.h"
#include "foundation/Settings.h"
#include "core/notifications/NotificationScheduler.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTabWidget>

#include <optional>

namespace kestrin {

namespace {
const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");
// Room for a window manager's title bar and borders, which a window that
// was never shown does not know yet.
const QMargins kFrameAllowance(4, 32, 4, 4);
constexpr int kGapBesidePanel = 12;

// Shared area in pixels, 0 when the rectangles are apart. One factor is widened first so that the
// product is computed in 64 bits.
qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}
} // namespace

QPoint AppDelegate::windowOriginBeside(const QRect& available, QSize size, const QRect& panel)
{
    // On a 1920x1040 area at the origin the centre is (959, 519), so an 800x600 window starts at
    // (559, 219).
    const QPoint middle = keptInside(QRect(available.center() - QPoint(size.width() / 2, size.height() / 2), size), available);
    if (panel.isEmpty() || !QRect(middle, size).intersects(panel))
        return middle;
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. With a panel from x =
    // 1300 to 1699 and a window 800 wide, the left place starts at 1300 - 12 - 800 = 488 and ends
    // at 1287, leaving 12 pixels free; the right one starts at 1712.
    const QList<QPoint> beside{
        {panel.left() - kGapBesidePanel - size.width(), middle.y()},
        {panel.right() + 1 + kGapBesidePanel, middle.y()},
        {middle.x(), panel.bottom() + 1 + kGapBesidePanel},
        {middle.x(), panel.top() - kGapBesidePanel - size.height()},
    };
    std::optional<QPoint> best;
    qint64 bestOverlap = 0;
    qint64 bestDistance = 0;
    for (const QPoint& wanted : beside) {
        // Overlap is measured after keptInside(), because a place moved to fit the area can lie
        // over the panel again.
        const QPoint origin = keptInside(QRect(wanted, size), available);
        const qint64 covered = overlap(QRect(origin, size), panel);
        const qint64 distance = (origin - middle).manhattanLength();
        // Least covered wins, then the shortest way from the middle. The strict comparisons leave
        // a full tie with the earlier entry: left, right, below, above.
        if (!best || covered < bestOverlap || (covered == bestOverlap && distance < bestDistance)) {
            best = origin;
            bestOverlap = covered;
            bestDistance = distance;
        }
    }
    return *best;
}

AppDelegate::Startup AppDelegate::Startup::defaults()
{
    Startup s;
    s.setupCategories = [](AppViewModel& model) { model.notificationScheduler().setupCategories(); };
    s.setupOverlay = [](AppViewModel& model) -> OverlayWindowControl* {
        OverlayWindowManager::shared().setup(model);
        return &OverlayWindowManager::shared();
    };
    s.setupHotkey = [](std::function<void()> onRecordStart, std::function<void()> onRecordStop) {
        HotkeyManager& hotkey = HotkeyManager::shared();
        hotkey.setup(std::move(onRecordStart), std::move(onRecordStop));
        // Named only once the key is Kestrin's: a window manager may hold
        // it, and the portal answers later (its own lines say how it went).
        if (hotkey.backend() == HotkeyManager::Backend::x11 && hotkey.notice().isEmpty())
            printLine(QStringLiteral("Hold %1 to speak a command.").arg(hotkey.displayString()));
    };
    s.auditPermissions = [](AppViewModel& model) { model.auditPermissions(); };
    s.reconcileStores = [](AppViewModel& model) { model.reconcileStores(); };
    s.loadModelsIfNeeded = [](AppViewModel& model) { model.loadModelsIfNeeded(); };
    return s;
}

AppDelegate::AppDelegate(Startup startup, QObject* parent)
    : QObject(parent)
    , m_startup(std::move(startup))
{
    if (qApp)
        qApp->installEventFilter(this);
}

AppDelegate::~AppDelegate()
{
    // The model still points at a member of this object and must let go before that member is
    // destroyed. The QPointer is null when the model went first.
    if (m_standInShownTo)
        m_standInShownTo->setOverlay(nullptr);
    if (qApp)
        qApp->removeEventFilter(this);
    delete m_settingsWindow;
    delete m_onboardingWindow;
}

void AppDelegate::showSettings()
{
    if (!m_appViewModel)
        return;
    if (!m_settingsWindow) {
        auto* window = new SettingsView(*m_appViewModel, std::make_unique<UpdateChecker>());
        window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // Closing hides it; the next open shows the same window again.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_settingsWindow = window;
    }
    // The pinned panel stays above every window: the settings open where it
    // does not cover them, also when they come back after the panel moved.
    SettingsView* window = m_settingsWindow;
    const QRect panel = m_overlay ? m_overlay->screenArea() : QRect();
    // The frame differs from the contents only once the window manager's borders are known. Until
    // then, or where there are no borders, the allowance stands in: 800x600 counts as 808x636.
    const bool shownBefore = window->testAttribute(Qt::WA_WState_Created) && window->frameGeometry() != window->geometry();
    const QRect frame = shownBefore ? window->frameGeometry() : window->geometry().marginsAdded(kFrameAllowance);
    // A visible window is never moved, and a hidden one returns to where the user left it unless
    // the panel now covers that place. An empty panel intersects nothing.
    if (!window->isVisible() && (!m_settingsPlaced || frame.intersects(panel))) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            window->move(windowOriginBeside(screen->availableGeometry(), frame.size(), panel));
            m_settingsPlaced = true;
        }
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void AppDelegate::showModelSettings()
{
    showSettings();
    if (m_settingsWindow)
        m_settingsWindow->tabs()->setCurrentWidget(m_settingsWindow->modelsTab());
}

// Defined here because converting the QPointer needs the complete SettingsView class, which the
// header only declares.
SettingsView* AppDelegate::settingsWindow() const
{
    return m_settingsWindow;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Comma && key->modifiers() == Qt::ControlModifier && m_appViewModel) {
            // Accepting the event and returning true ends its way up through the parent widgets;
            // otherwise this filter would see the same key press again for each parent.
            event->accept();
            showSettings();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool AppDelegate::hasCompletedOnboarding()
{
    return Settings::instance().value(onboardingKey).toBool();
}

void AppDelegate::initializeWithViewModel()
{
    if (hasCompletedOnboarding())
        setupApp();
    else
        showOnboarding();
}

void AppDelegate::setupApp()
{
    if (!m_appViewModel)
        return;
    // A second completion (the flag set true again) must not make a second
    // panel or install the hotkey twice.
    if (m_setupDone)
        return;
    // Set before the steps run, so that a call arriving from within one of them returns at once.
    m_setupDone = true;
    AppViewModel& model = *m_appViewModel;
    if (m_standInShownTo) {
        // The panel takes its own place from here on.
        m_standInShownTo->setOverlay(nullptr);
        m_standInShownTo = nullptr;
    }
    // A Startup may leave steps out: calling an empty std::function would throw, so each is tested
    // first.
    if (m_startup.setupCategories)
        m_startup.setupCategories(model);
    if (m_startup.setupOverlay)
        m_overlay = m_startup.setupOverlay(model);
    if (m_startup.setupHotkey) {
        // The hotkey outlives nothing, but holds the model weakly all the same:
        // once the model is gone a press does nothing.
        QPointer<AppViewModel> weak(&model);
        m_startup.setupHotkey(
            [weak] {
                if (weak)
                    weak->startRecording();
            },
            [weak] {
                if (weak)
                    weak->stopAndTranscribe();
            });
    }
    if (m_startup.auditPermissions)
        m_startup.auditPermissions(model);
    if (m_startup.reconcileStores)
        m_startup.reconcileStores(model);
    if (m_startup.loadModelsIfNeeded)
        m_startup.loadModelsIfNeeded(model);
    emit setupCompleted();
}

void AppDelegate::showOnboarding()
{
    if (!m_appViewModel)
        return;
    // After setup the model's overlay belongs to the panel, so reopening the walkthrough must not
    // replace it. The QPointer also records which model has to be released later.
    if (!m_setupDone && !m_standInShownTo) {
        m_appViewModel->setOverlay(&m_walkthroughInPanelsPlace);
        m_standInShownTo = m_appViewModel;
    }
    if (!m_onboardingWindow) {
        auto* window = new OnboardingView(*m_appViewModel);
        window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                               | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
        window->setWindowTitle(QStringLiteral("Kestrin"));
        window->setFixedSize(onboardingWidth, onboardingHeight);
        // Closing it keeps the window (and the flag false) for this run.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QPointer<AppDelegate> self(this);
        connect(window, &OnboardingView::completed, this, [self] {
            if (self)
                self->setHasCompletedOnboarding(true);
        });
        m_onboardingWindow = window;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        m_onboardingWindow->move(available.center() - QPoint(onboardingWidth / 2, onboardingHeight / 2));
    }
    m_onboardingWindow->show();
    m_onboardingWindow->raise();
    m_onboardingWindow->activateWindow();
}

// Storing false changes nothing on screen. Storing true runs the setup before the walkthrough goes
// away, so the panel takes over first.
void AppDelegate::setHasCompletedOnboarding(bool value)
{
    Settings::instance().setValue(onboardingKey, value);
    if (!value)
        return;
    setupApp();
    if (m_onboardingWindow) {
        // This normally runs inside the window's own completed signal, so the sender may only be
        // hidden now and deleted once control is back in the event loop.
        m_onboardingWindow->hide();
        m_onboardingWindow->deleteLater();
    }
    // The window outlives deleteLater() for a while; without this, showFrontWindow() could bring
    // it back.
    m_onboardingWindow = nullptr;
}

void AppDelegate::showFrontWindow()
{
    if (m_onboardingWindow) {
        m_onboardingWindow->show();
        m_onboardingWindow->raise();
        m_onboardingWindow->activateWindow();
        return;
    }
    if (m_overlay)
        m_overlay->show();
    // Emitted on the model's behalf, with or without a panel, so that its listeners are notified
    // after the panel is shown.
    if (m_appViewModel)
        emit m_appViewModel->objectWillChange();
}

} // namespace kestrin
