#pragma once

#include "app/services/UpdateChecker.h"

#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;

namespace kestrin {

class AppViewModel;
class SegmentedPicker;
class ReleaseNotesLabel;
class SettingsLabel;
class SettingsPage;
class SettingsSwitch;
class ShortcutRecorderView;

// The General tab: the overlay panel's theme, starting at login, the
// push-to-talk hotkey, the panel's corner, and the version with what the
// update check found. The theme and the corner live only in the settings
// ("appearanceMode", "overlayPosition"); the panel follows them itself.
// Starting at login is the autostart entry's presence, which the application
// model writes and reads. The tab is handed the update checker it shows.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString appearanceModeKey = QStringLiteral("appearanceMode");
    static inline const QString overlayPositionKey = QStringLiteral("overlayPosition");

    // `checker` is not null.
    GeneralSettingsView(AppViewModel& model, std::unique_ptr<UpdateChecker> checker, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    UpdateChecker& updateChecker() const { return *m_checker; }
    SegmentedPicker* themePicker() const { return m_theme; }
    SettingsSwitch* launchAtLoginSwitch() const { return m_launchAtLogin; }
    QComboBox* positionPicker() const { return m_position; }
    ShortcutRecorderView* shortcutRecorder() const { return m_recorder; }

    // What the Version section shows under the version row: "Update
    // available: v1.2", "You're up to date" or nothing.
    QString updateStatusText() const;
    bool isDownloadButtonShown() const;
    // The release notes (plain text) in full; empty without an update.
    QString releaseNotesText() const;
    // What the notes box shows of them: a few lines at most, none where the
    // page has no room left (the update line's tooltip then holds them).
    QString releaseNotesShown() const;
    QWidget* downloadButton() const;

    // The switch's action when the user turns it (also the test's way in).
    void setLaunchAtLogin(bool enabled);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshLaunchAtLogin();
    void updateVersionStatus();
    void showHotkeyAvailability();
    void fitReleaseNotes();
    void scheduleFit();

    AppViewModel& m_model;
    std::unique_ptr<UpdateChecker> m_checker;
    SegmentedPicker* m_theme = nullptr;
    SettingsSwitch* m_launchAtLogin = nullptr;
    ShortcutRecorderView* m_recorder = nullptr;
    QComboBox* m_position = nullptr;
    QWidget* m_updateRow = nullptr;
    class StatusBadge* m_updateLabel = nullptr;
    QWidget* m_download = nullptr;
    SettingsPage* m_page = nullptr;
    bool m_fitPending = false;
    ReleaseNotesLabel* m_notes = nullptr;
    SettingsLabel* m_holdToRecord = nullptr;
    SettingsLabel* m_hotkeyUnavailable = nullptr;
    SettingsLabel* m_upToDate = nullptr;
};

} // namespace kestrin
