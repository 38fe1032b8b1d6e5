#pragma once

#include "core/calendarsync/CalendarSyncManager.h"
#include "core/notifications/NotificationScheduler.h"
#include "platform/permissions/PermissionStore.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>

#include <map>
#include <set>

namespace kestrin {

class AppViewModel;
class SettingsButton;
class SettingsLabel;
class SettingsSwitch;
class StatusBadge;

// The Calendar tab: the three permissions sync needs (calendar events,
// reminders, notifications) with a button to ask for each, and the switch
// that turns sync on or off. It asks for and reads the permissions through
// the application model's calendar manager, notification scheduler and
// permission store, and asks the model to audit the permissions and to sync
// what is not in the calendars yet (the model runs one bulk sync at a time,
// however often it is asked).
//
// Linux keeps no system switch for these permissions: Kestrin keeps the
// answers in its permission store, and each row's gear asks again, so that
// an answer is changed here. The microphone and speech recognition, which
// voice commands need, have their rows here too.
class CalendarSettingsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString syncKey = QStringLiteral("syncToCalendar");

    explicit CalendarSettingsView(AppViewModel& model, QWidget* parent = nullptr);
    ~CalendarSettingsView() override;

    CalendarAuthorizationStatus eventStatus() const { return m_eventStatus; }
    CalendarAuthorizationStatus reminderStatus() const { return m_reminderStatus; }
    NotificationAuthorizationStatus notificationStatus() const { return m_notificationStatus; }

    StatusBadge* eventBadge() const { return m_eventBadge; }
    StatusBadge* reminderBadge() const { return m_reminderBadge; }
    StatusBadge* notificationBadge() const { return m_notificationBadge; }
    // The row's "Grant Access" or "Enable" while it is offered, else none.
    SettingsButton* eventGrantButton() const;
    SettingsButton* reminderGrantButton() const;
    SettingsButton* notificationEnableButton() const;
    SettingsButton* eventInfoButton() const { return m_eventInfo; }
    SettingsSwitch* syncSwitch() const { return m_syncSwitch; }
    // The note under the switch; its last line names the store in use.
    SettingsLabel* syncNote() const { return m_syncNote; }

    // Re-reads the stores and the three states; the notification state
    // arrives a turn later.
    void refreshStatus();
    // The sync switch's action when the user turns it.
    void setSyncToCalendar(bool on);
    // Any row, by its permission: the badge, the "Grant Access" or "Enable"
    // while it is offered (else none), and the gear that asks again.
    StatusBadge* badge(Permission permission) const;
    SettingsButton* grantButton(Permission permission) const;
    SettingsButton* changeButton(Permission permission) const;

signals:
    // A permission request the tab started has ended and the states are
    // read again (tests wait for it).
    void requestFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> refreshNotificationStatus();
    QCoro::Task<> requestCalendarAccess(Permission permission);
    QCoro::Task<> requestNotificationAccess();
    void bringToFront();
    // Asks again through the consent prompt and stores the new answer.
    QCoro::Task<> changePermission(Permission permission);
    void updateRows();
    QCoro::Task<> showStoreInUse();

    AppViewModel& m_model;
    CalendarSyncManager& m_syncManager;
    NotificationScheduler& m_notificationScheduler;
    PermissionStore& m_permissions;
    CalendarAuthorizationStatus m_eventStatus = CalendarAuthorizationStatus::notDetermined;
    CalendarAuthorizationStatus m_reminderStatus = CalendarAuthorizationStatus::notDetermined;
    NotificationAuthorizationStatus m_notificationStatus = NotificationAuthorizationStatus::notDetermined;
    quint64 m_notificationRead = 0;

    StatusBadge* m_eventBadge = nullptr;
    StatusBadge* m_reminderBadge = nullptr;
    StatusBadge* m_notificationBadge = nullptr;
    SettingsButton* m_eventGrant = nullptr;
    SettingsButton* m_reminderGrant = nullptr;
    SettingsButton* m_notificationEnable = nullptr;
    StatusBadge* m_microphoneBadge = nullptr;
    StatusBadge* m_speechBadge = nullptr;
    SettingsButton* m_microphoneGrant = nullptr;
    SettingsButton* m_speechGrant = nullptr;
    std::map<Permission, SettingsButton*> m_changeButtons;
    std::set<Permission> m_asking;
    SettingsButton* m_eventInfo = nullptr;
    SettingsSwitch* m_syncSwitch = nullptr;
    SettingsLabel* m_syncNote = nullptr;
    quint64 m_storeRead = 0;
};

} // namespace kestrin
