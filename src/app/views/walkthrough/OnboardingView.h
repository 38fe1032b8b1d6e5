#pragma once

#include "app/views/walkthrough/DemoRecordButton.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "app/views/walkthrough/PermissionStep.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QHBoxLayout;

namespace kestrin {

class AppViewModel;
class ModelStep;
class ReadyStep;

// The first-run walkthrough, seven steps one at a time and only forward:
// welcome, microphone, speech recognition, calendar and reminders,
// notifications, language model, ready. It asks for the permissions through
// the permission store's consent prompt, gets the language model downloaded
// and loaded, installs the hotkey for the demo, and lets the user try a real
// command. Its last button discards every item the walkthrough's commands
// stored and reports completion; closing the window before that leaves the
// walkthrough incomplete, removes the demo hotkey again and discards those
// items too. Desktop palette colours; main thread only. The view holds the
// sequence; each kind of step builds its own page.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    enum class OnboardingStep { welcome, micPermission, speechPermission, calendarPermission, notificationPermission,
                                modelDownload, ready };

    static constexpr int contentWidth = 480;
    static constexpr int contentHeight = 460;

    // Whether the system has a sound input to record from.
    using CaptureProbe = PermissionStep::CaptureProbe;
    static bool systemHasCaptureDevice() { return PermissionStep::systemHasCaptureDevice(); }

    // `hasCaptureDevice` unset: the system's sound inputs are asked.
    explicit OnboardingView(AppViewModel& viewModel, CaptureProbe hasCaptureDevice = {}, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingStep currentStep() const { return m_currentStep; }

    bool micPermissionGranted() const;
    bool micPermissionDenied() const;
    bool microphoneFound() const;
    bool speechPermissionGranted() const;
    bool speechPermissionDenied() const;
    bool calendarPermissionGranted() const;
    bool calendarPermissionDenied() const;
    bool notificationPermissionGranted() const;
    bool notificationPermissionDenied() const;

    // What the window shows now, for the views' tests: the navigation row's
    // buttons in order, the step's texts top to bottom, its large icon.
    QList<QPushButton*> navigationButtons() const;
    QStringList navigationTitles() const;
    QPushButton* navigationButton(const QString& title) const;
    QStringList stepTexts() const;
    OnboardingSymbol* stepIcon() const { return m_stepIcon; }
    // A refused permission's button that asks again through the consent
    // prompt; none where nothing is refused.
    QPushButton* askAgainButton() const;
    // The language-model step: its status text, progress bar and spinner.
    QString modelStatusText() const;
    // A failed download's or load's message, in full; empty otherwise.
    QString modelErrorText() const;
    QProgressBar* modelProgressBar() const;
    QProgressBar* modelSpinner() const;
    // The ready step.
    QString hotkeyDisplay() const;
    bool isRecordingHotkey() const;
    QPushButton* changeHotkeyButton() const;
    DemoRecordButton* demoButton() const;
    // The ready step's line in place of the demo while commands cannot be
    // understood; empty while hidden.
    QString demoNeedsModelText() const;
    bool isDemoHotkeyInstalled() const;
    // The ids of every item the walkthrough's commands stored.
    QStringList walkthroughItemIds() const { return m_walkthroughItems; }

    // Reads the four permissions and whether a microphone is there; runs when
    // the window first comes on screen.
    void checkExistingPermissions();
    // Gets the language model on its way: a load when its files are complete
    // on disk, else a download, unless one already runs.
    void startModelDownload();

signals:
    // "Start Using Kestrin": the walkthrough is done.
    void completed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void goTo(OnboardingStep step);
    void rebuild();
    void rebuildIfShowing(OnboardingStep step);
    void rebuildStep();
    void rebuildNavigation();
    QPushButton* addNavigationButton(const QString& title, bool prominent, std::function<void()> action);
    // The walkthrough's end: its trial items go and completion is reported.
    void finish();
    void noteSavedItems();
    void discardWalkthroughItems();

    AppViewModel& m_viewModel;
    std::unique_ptr<PermissionStep> m_permissionStep;
    std::unique_ptr<ModelStep> m_modelStep;
    std::unique_ptr<ReadyStep> m_readyStep;

    OnboardingStep m_currentStep = OnboardingStep::welcome;
    bool m_checkedPermissions = false;
    bool m_completed = false;
    bool m_closedEarly = false;
    QStringList m_walkthroughItems;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_stepWidget = nullptr;
    QHBoxLayout* m_navigation = nullptr;
    QList<QPointer<QPushButton>> m_navigationButtons;
    QPointer<OnboardingSymbol> m_stepIcon;
};

} // namespace kestrin
