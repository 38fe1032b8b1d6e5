#pragma once

#include "app/views/walkthrough/DemoRecordButton.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "core/modelmanager/ModelStates.h"
#include "platform/permissions/PermissionStore.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace kestrin {

class AppViewModel;
class CalendarSyncManager;
class ModelManager;
class PermissionStore;

// The first-run walkthrough, seven steps one at a time and only forward:
// welcome, microphone, speech recognition, calendar and reminders,
// notifications, language model, ready. It asks for the permissions through
// the permission store's consent prompt, gets the language model downloaded
// and loaded, installs the hotkey for the demo, and lets the user try a real
// command. Its last button discards every item the walkthrough's commands
// stored and reports completion; closing the window before that leaves the
// walkthrough incomplete, removes the demo hotkey again and discards those
// items too. Desktop palette colours; main thread only.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    enum class OnboardingStep { welcome, micPermission, speechPermission, calendarPermission, notificationPermission,
                                modelDownload, ready };

    static constexpr int contentWidth = 480;
    static constexpr int contentHeight = 460;

    // Whether the system has a sound input to record from.
    using CaptureProbe = std::function<bool()>;
    static bool systemHasCaptureDevice();

    explicit OnboardingView(AppViewModel& viewModel, PermissionStore& permissions, CaptureProbe hasCaptureDevice = {},
                            QWidget* parent = nullptr);
    explicit OnboardingView(AppViewModel& viewModel, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingStep currentStep() const { return m_currentStep; }

    bool micPermissionGranted() const { return m_micGranted; }
    bool micPermissionDenied() const { return m_micDenied; }
    bool microphoneFound() const { return m_microphoneFound; }
    bool speechPermissionGranted() const { return m_speechGranted; }
    bool speechPermissionDenied() const { return m_speechDenied; }
    bool calendarPermissionGranted() const { return m_calendarGranted; }
    bool calendarPermissionDenied() const { return m_calendarDenied; }
    bool notificationPermissionGranted() const { return m_notificationGranted; }
    bool notificationPermissionDenied() const { return m_notificationDenied; }

    // What the window shows now, for the views' tests: the navigation row's
    // buttons in order, the step's texts top to bottom, its large icon.
    QList<QPushButton*> navigationButtons() const;
    QStringList navigationTitles() const;
    QPushButton* navigationButton(const QString& title) const;
    QStringList stepTexts() const;
    OnboardingSymbol* stepIcon() const { return m_stepIcon; }
    // A refused permission's button that asks again through the consent
    // prompt; none where nothing is refused.
    QPushButton* askAgainButton() const { return m_askAgainButton; }
    // The language-model step: its status text, progress bar and spinner.
    QString modelStatusText() const;
    // A failed download's or load's message, in full; empty otherwise.
    QString modelErrorText() const;
    QProgressBar* modelProgressBar() const { return m_progress; }
    QProgressBar* modelSpinner() const { return m_spinner; }
    // The ready step.
    QString hotkeyDisplay() const { return m_hotkeyDisplay; }
    bool isRecordingHotkey() const { return m_isRecordingHotkey; }
    QPushButton* changeHotkeyButton() const { return m_changeButton; }
    DemoRecordButton* demoButton() const { return m_demoButton; }
    bool isDemoHotkeyInstalled() const { return m_demoHotkeyInstalled; }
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Steps and navigation.
    void goTo(OnboardingStep step);
    void rebuild();
    // The walkthrough's end: its trial items go and completion is reported.
    void finish();
    void rebuildIfShowing(OnboardingStep step);
    void rebuildStep();
    void rebuildNavigation();
    void refreshModelStep();
    void refreshReadyStep();
    QPushButton* addNavigationButton(const QString& title, bool prominent, std::function<void()> action);

    // Step views.
    void buildWelcomeStep(QVBoxLayout* layout);
    void buildMicPermissionStep(QVBoxLayout* layout);
    void buildSpeechPermissionStep(QVBoxLayout* layout);
    void buildCalendarPermissionStep(QVBoxLayout* layout);
    void buildNotificationPermissionStep(QVBoxLayout* layout);
    void buildModelDownloadStep(QVBoxLayout* layout);
    void buildReadyStep(QVBoxLayout* layout);
    void addIcon(QVBoxLayout* layout, const QString& name, const QColor& color, int side = 56);
    QLabel* addText(QVBoxLayout* layout, const QString& text, const QFont& font, const QColor& color,
                    bool limitWidth = true);
    // Where the answer is changed later, and after a refusal a button that
    // asks again for these permissions.
    void addChangeControls(QVBoxLayout* layout, const QList<Permission>& askAgain);
    // Colours that follow the palette without rebuilding the page.
    using ColorRole = std::function<QColor(const QPalette&)>;
    void paintText(QLabel* label, ColorRole role);
    void paintSymbol(OnboardingSymbol* symbol, ColorRole role);

    // Permission requests.
    QCoro::Task<> requestMicPermission();
    QCoro::Task<> requestSpeechPermission();
    QCoro::Task<> requestCalendarPermission();
    QCoro::Task<> requestNotificationPermission();
    QCoro::Task<> readNotificationPermission();
    QCoro::Task<> askPermissionsAgain(QList<Permission> permissions);
    QCoro::Task<> runModelDownload();
    void bringToFront();

    // The demo.
    void setupHotkeyForDemo();
    void removeDemoHotkey();
    void startHotkeyRecording();
    void stopHotkeyRecording();
    void captureHotkey(const class QKeyEvent& event);
    void noteSavedItems();
    void discardWalkthroughItems();

    AppViewModel& m_viewModel;
    PermissionStore& m_permissions;
    CaptureProbe m_hasCaptureDevice;
    std::unique_ptr<CalendarSyncManager> m_syncManager;

    OnboardingStep m_currentStep = OnboardingStep::welcome;
    bool m_micGranted = false;
    bool m_micDenied = false;
    bool m_microphoneFound = true;
    bool m_speechGranted = false;
    bool m_speechDenied = false;
    bool m_calendarGranted = false;
    bool m_calendarDenied = false;
    bool m_notificationGranted = false;
    bool m_notificationDenied = false;
    bool m_checkedPermissions = false;
    bool m_modelWasReady = false;
    bool m_modelUnloaded = false;

    QString m_hotkeyDisplay;
    bool m_isRecordingHotkey = false;
    bool m_hotkeyFilterInstalled = false;
    QString m_hotkeyRefusal;
    bool m_demoHotkeyInstalled = false;
    bool m_completed = false;
    bool m_closedEarly = false;
    QStringList m_walkthroughItems;

    QList<std::function<void()>> m_restyle;
    QVBoxLayout* m_stepLayout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_stepWidget = nullptr;
    QHBoxLayout* m_navigation = nullptr;
    QList<QPointer<QPushButton>> m_navigationButtons;
    QPointer<OnboardingSymbol> m_stepIcon;
    QPointer<QPushButton> m_askAgainButton;
    QPointer<QLabel> m_modelStatus;
    QPointer<QLabel> m_modelError;
    QPointer<QProgressBar> m_progress;
    QPointer<QProgressBar> m_spinner;
    QPointer<QLabel> m_hotkeyLabel;
    QPointer<QPushButton> m_changeButton;
    QPointer<QLabel> m_hotkeyNote;
    QPointer<QLabel> m_hotkeyUnavailable;
    QPointer<DemoRecordButton> m_demoButton;
};

} // namespace kestrin
