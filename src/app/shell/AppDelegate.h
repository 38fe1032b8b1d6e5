#pragma once

#include "app/model/OverlayWindowControl.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrin {

class AppViewModel;
class OverlayWindowControl;
class SettingsView;

// Starts the application once it has its model: on a first run (no
// "hasCompletedOnboarding") it opens the walkthrough window and waits for it
// to set the flag; otherwise, and then, it runs the start-up sequence
// setupApp(). Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The start-up sequence's steps, in the order setupApp() runs them. The
    // application's are defaults(); tests put recording fakes in their place.
    struct Startup {
        // Registers the reminder notification category and its actions.
        std::function<void(AppViewModel&)> setupCategories;
        // Creates and shows the overlay panel; returns it (or none).
        std::function<OverlayWindowControl*(AppViewModel&)> setupOverlay;
        // Installs the hotkey with its press and release callbacks.
        std::function<void(std::function<void()> onRecordStart, std::function<void()> onRecordStop)> setupHotkey;
        std::function<void(AppViewModel&)> auditPermissions;
        // Runs beside the audit: finishes what a crash cut short.
        std::function<void(AppViewModel&)> reconcileStores;
        std::function<void(AppViewModel&)> loadModelsIfNeeded;

        static Startup defaults();
    };

    // The walkthrough window's size.
    static constexpr int onboardingWidth = 480;
    static constexpr int onboardingHeight = 460;

    explicit AppDelegate(Startup startup = Startup::defaults(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // The model handed over by KestrinApp; set once.
    AppViewModel* appViewModel() const { return m_appViewModel; }
    void setAppViewModel(AppViewModel* model) { m_appViewModel = model; }
    // The walkthrough window while it is open.
    QWidget* onboardingWindow() const { return m_onboardingWindow; }

    // Closing the last window never quits the application.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // First run: the walkthrough window; otherwise setupApp().
    void initializeWithViewModel();
    // The start-up sequence: notification categories, overlay panel, hotkey,
    // permission audit, Whisper model load. Runs once per process, however
    // often the walkthrough reports completion.
    void setupApp();
    bool hasRunSetup() const { return m_setupDone; }

    // "hasCompletedOnboarding" as the walkthrough reads and sets it: setting
    // true runs setupApp() and closes the walkthrough window.
    static bool hasCompletedOnboarding();
    void setHasCompletedOnboarding(bool value);

    // Brings the application's window to the front: the walkthrough while it
    // is open, else the overlay panel (a second start asks for this).
    void showFrontWindow();
    // The panel as the start-up sequence made it (none before).
    OverlayWindowControl* overlay() const { return m_overlay; }

    // Opens the settings window, or brings it to the front when it is open:
    // "Settings..." in the menu window, Ctrl+, in any Kestrin window, and
    // the panel's gear all come here. Nothing without a model.
    void showSettings();
    // Where a window of `size` (its frame included) opens: the middle of
    // `available`, or, when the panel at `panel` would cover it there, the
    // nearest place beside the panel that is clear of it (the least covered
    // one where none is).
    static QPoint windowOriginBeside(const QRect& available, QSize size, const QRect& panel);
    // The same, on its Models tab (the panel's model setup card).
    void showModelSettings();
    // The settings window once it has been opened (kept when closed).
    SettingsView* settingsWindow() const;

protected:
    // Ctrl+, from any of Kestrin's windows.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void setupCompleted();

private:
    void showOnboarding();

    // Until the start-up has made the panel, the walkthrough stands in its
    // place for the model: "Show Overlay" in the tray brings the walkthrough
    // back (closed early, it would otherwise be out of reach until a second
    // start); nothing else moves or shows it.
    class WalkthroughInPanelsPlace : public OverlayWindowControl {
    public:
        explicit WalkthroughInPanelsPlace(AppDelegate& delegate)
            : m_delegate(delegate)
        {
        }
        bool isVisible() const override { return false; }
        void show() override {}
        void hide() override {}
        void toggle() override { m_delegate.showFrontWindow(); }
        void resetPosition() override {}

    private:
        AppDelegate& m_delegate;
    };

    Startup m_startup;
    WalkthroughInPanelsPlace m_walkthroughInPanelsPlace{*this};
    QPointer<AppViewModel> m_standInShownTo;
    AppViewModel* m_appViewModel = nullptr;
    QPointer<QWidget> m_onboardingWindow;
    QPointer<SettingsView> m_settingsWindow;
    bool m_settingsPlaced = false;
    OverlayWindowControl* m_overlay = nullptr;
    bool m_setupDone = false;
};

} // namespace kestrin
