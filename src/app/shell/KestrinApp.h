#pragma once

#include "app/shell/AppDelegate.h"

#include <QIcon>
#include <QObject>

#include <functional>
#include <memory>

namespace kestrin {

class AppViewModel;
class DesktopColorScheme;
class MenuBarExtra;

// The application as a whole: the one model, the delegate that starts it,
// and the tray entry with the menu window. body() is where it comes to life:
// on its first call the model is made and handed to the delegate, which
// starts the application; the tray entry is made then too. Later calls change
// nothing. Closing windows never quits; only the menu window's "Quit" (or a
// signal, see QuitOnSignal) does.
class KestrinApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Makes the model; unset: the application's real one.
        std::function<std::unique_ptr<AppViewModel>()> makeModel;
        AppDelegate::Startup startup = AppDelegate::Startup::defaults();
        // The tray entry (tests of the start-up leave it out).
        bool menuBarExtra = true;
    };

    // Kestrin's own icon (the bundled scalable one), shown by every window.
    static QIcon applicationIcon();

    KestrinApp();
    explicit KestrinApp(Options options);
    ~KestrinApp() override;

    // Hands the model to the delegate and starts it, once; then the tray.
    void body();
    // "System" appearance takes the desktop's preference from `scheme` from
    // now on (the session bus's portal from the start).
    void followDesktopColorScheme(DesktopColorScheme& scheme);

    // The model (made by the first body()).
    AppViewModel* viewModel() const { return m_viewModel.get(); }
    AppDelegate& delegate() { return *m_delegate; }
    MenuBarExtra* menuBarExtra() const { return m_menuBarExtra.get(); }

    // A second start asked for the application: its front window.
    void showPanel();
    // `kestrin --toggle-recording`: starts a recording when none runs, else
    // stops it and processes what was said.
    void toggleRecording();

signals:
    // "Quit" in the menu window.
    void quitRequested();
    // "Settings..." in the menu window.
    void settingsRequested();

private:
    void initializeDelegateIfNeeded();
    // The panel's settings buttons, connected once the panel exists.
    void connectOverlay();

    Options m_options;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AppViewModel> m_viewModel;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
};

} // namespace kestrin
