#pragma once

#include "app/views/paper/KeyboardHold.h"
#include "app/views/walkthrough/StepPage.h"

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>

class QKeyEvent;
class QScrollArea;

namespace kestrin {

class AppViewModel;
class DemoRecordButton;
class OnboardingSymbol;

// The walkthrough's last step: the hotkey (changed here by pressing new
// keys) and a demo that runs a real command. The demo's hotkey is installed
// for the walkthrough alone and removed when the window closes early.
class ReadyStep : public QObject {
    Q_OBJECT
public:
    ReadyStep(AppViewModel& viewModel, QWidget& window);
    ~ReadyStep() override;

    // `scroll` holds the page: a new demo result is scrolled into view.
    void build(StepPage& page, QScrollArea* scroll);
    // The desktop's colours changed: the page keeps its state (the demo's
    // result) and only takes the new colours.
    void restyle();
    // The page on screen is going.
    void forgetPage();

    // Installs the demo's hotkey and shows the key it holds now.
    void beginDemo();
    void installDemoHotkey();
    void removeDemoHotkey();
    bool isDemoHotkeyInstalled() const { return m_demoHotkeyInstalled; }

    QString hotkeyDisplay() const { return m_hotkeyDisplay; }
    // What the demo says instead of inviting a command while the language
    // model is not ready; empty while hidden.
    QString needsModelText() const;
    bool isRecordingHotkey() const { return m_isRecordingHotkey; }
    void stopHotkeyRecording();
    QPushButton* changeButton() const { return m_changeButton; }
    DemoRecordButton* demoButton() const { return m_demoButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using ColorRole = std::function<QColor(const QPalette&)>;
    // Colours that follow the palette without rebuilding the page.
    void paintText(QLabel* label, ColorRole role);
    void paintSymbol(OnboardingSymbol* symbol, ColorRole role);
    void refresh();
    void startHotkeyRecording();
    void captureHotkey(const QKeyEvent& event);

    AppViewModel& m_viewModel;
    QWidget& m_window;
    QString m_hotkeyDisplay;
    bool m_isRecordingHotkey = false;
    bool m_hotkeyFilterInstalled = false;
    KeyboardHold m_keyboard;
    QString m_hotkeyRefusal;
    bool m_demoHotkeyInstalled = false;

    QList<std::function<void()>> m_restyle;
    QPointer<QLabel> m_hotkeyLabel;
    QPointer<QPushButton> m_changeButton;
    QPointer<QLabel> m_hotkeyNote;
    QPointer<QLabel> m_hotkeyUnavailable;
    QPointer<DemoRecordButton> m_demoButton;
    // The demo's invitation, shown while commands can be understood, and in
    // its place the line that says they cannot yet.
    QList<QPointer<QWidget>> m_demoInvitation;
    QPointer<QLabel> m_needsModel;
};

} // namespace kestrin
