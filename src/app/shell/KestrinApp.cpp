#include "app/shell/KestrinApp.h"

#include "app/model/AppViewModel.h"
#include "app/shell/MenuBarExtra.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/views/paper/PaperTheme.h"
#include "platform/system/DesktopColorScheme.h"

#include <QGuiApplication>
#include <QIcon>

namespace kestrin {

KestrinApp::KestrinApp()
    : KestrinApp(Options{})
{
}

KestrinApp::KestrinApp(Options options)
    : m_options(std::move(options))
    , m_delegate(std::make_unique<AppDelegate>(m_options.startup))
{
    // Set before any window exists, so that each one carries it.
    QGuiApplication::setWindowIcon(applicationIcon());
    // On a first run the panel is made when the walkthrough ends, long after
    // body(): its buttons are connected whenever the start-up has run.
    connect(m_delegate.get(), &AppDelegate::setupCompleted, this, &KestrinApp::connectOverlay);
    followDesktopColorScheme(DesktopColorScheme::instance());
}

void KestrinApp::followDesktopColorScheme(DesktopColorScheme& scheme)
{
    // "System" appearance follows the desktop's light or dark choice also
    // where no platform theme hands it to Qt's palette.
    const auto apply = [](DesktopColorScheme::Preference preference) {
        std::optional<ColorScheme> wanted;
        if (preference == DesktopColorScheme::Preference::dark)
            wanted = ColorScheme::Dark;
        else if (preference == DesktopColorScheme::Preference::light)
            wanted = ColorScheme::Light;
        PaperAppearance::instance().setDesktopPreference(wanted);
    };
    apply(scheme.preference());
    connect(&scheme, &DesktopColorScheme::preferenceChanged, this, apply);
}

QIcon KestrinApp::applicationIcon()
{
    return QIcon(QStringLiteral(":/appicon/app.kestrin.Kestrin.svg"));
}

KestrinApp::~KestrinApp()
{
    // Windows that show the model go before it.
    m_menuBarExtra.reset();
    if (m_delegate->hasRunSetup() && m_delegate->overlay() == &OverlayWindowManager::shared())
        OverlayWindowManager::shared().shutDown();
    m_delegate.reset();
    m_viewModel.reset();
}

void KestrinApp::body()
{
    initializeDelegateIfNeeded();
    if (m_options.menuBarExtra && !m_menuBarExtra && m_viewModel) {
        m_menuBarExtra = std::make_unique<MenuBarExtra>(*m_viewModel);
        connect(m_menuBarExtra.get(), &MenuBarExtra::quitRequested, this, &KestrinApp::quitRequested);
        connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, this, &KestrinApp::settingsRequested);
        connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, m_delegate.get(), &AppDelegate::showSettings);
    }
    connectOverlay();
}

void KestrinApp::connectOverlay()
{
    if (m_delegate->overlay() != &OverlayWindowManager::shared())
        return;
    // The overlay's gear opens the settings as the menu's row does.
    OverlayWindowManager& overlay = OverlayWindowManager::shared();
    connect(&overlay, &OverlayWindowManager::settingsRequested, this, &KestrinApp::settingsRequested, Qt::UniqueConnection);
    connect(&overlay, &OverlayWindowManager::settingsRequested, m_delegate.get(), &AppDelegate::showSettings,
            Qt::UniqueConnection);
    connect(&overlay, &OverlayWindowManager::modelSettingsRequested, this, &KestrinApp::settingsRequested,
            Qt::UniqueConnection);
    connect(&overlay, &OverlayWindowManager::modelSettingsRequested, m_delegate.get(),
            &AppDelegate::showModelSettings, Qt::UniqueConnection);
}

void KestrinApp::initializeDelegateIfNeeded()
{
    if (m_delegate->appViewModel())
        return;
    if (!m_viewModel)
        m_viewModel = m_options.makeModel ? m_options.makeModel() : std::make_unique<AppViewModel>();
    m_delegate->setAppViewModel(m_viewModel.get());
    m_delegate->initializeWithViewModel();
}

void KestrinApp::showPanel()
{
    m_delegate->showFrontWindow();
}

void KestrinApp::toggleRecording()
{
    if (!m_viewModel)
        return;
    if (m_viewModel->pipelineState().kind() == PipelineState::Case::recording)
        m_viewModel->stopAndTranscribe();
    else
        m_viewModel->startRecording();
}

} // namespace kestrin
