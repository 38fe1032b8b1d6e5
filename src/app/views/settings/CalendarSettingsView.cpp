/*
 * Shows the state of five permissions with buttons to ask for them, and a switch for calendar sync
 * with a note naming the store in use. refreshStatus() reads the calendar and reminder states and
 * has updateRows() draw them at once, while the notification state and the desktop store's name
 * arrive later through coroutines. The button handlers are coroutines too: they wait for an
 * answer, check through a QPointer that the view still exists, then refresh it and emit
 * requestFinished. Counters drop the result of a read overtaken by a newer one, and m_asking or a
 * disabled button holds back a second prompt.
 */
#include "app/views/settings/CalendarSettingsView.h"

#include "app/model/AppViewModel.h"
#include "app/views/settings/SettingsButton.h"
#include "app/views/settings/SettingsLabel.h"
#include "app/views/settings/SettingsPage.h"
#include "app/views/settings/SettingsSection.h"
#include "app/views/settings/SettingsSwitch.h"
#include "app/views/settings/StatusBadge.h"
#include "foundation/Settings.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// The note's fixed first line; showStoreInUse() adds a second line that says which store is used.
const QString syncNoteText =
    QStringLiteral("When enabled, events are added to your default calendar and todos/reminders to Reminders.");
const QString desktopStoreName = QStringLiteral("Evolution Data Server");

using Tone = SettingsLabel::Tone;
using Style = SettingsLabel::Style;

// Restricted shows as Denied. notDetermined leaves the switch and gets the neutral badge, as would
// a value outside the enum.
void showCalendarStatus(StatusBadge& badge, CalendarAuthorizationStatus status)
{
    switch (status) {
    case CalendarAuthorizationStatus::restricted:
    case CalendarAuthorizationStatus::denied:
        badge.set(QStringLiteral("Denied"), QStringLiteral("xmark.circle.fill"), Tone::red);
        return;
    case CalendarAuthorizationStatus::fullAccess:
        badge.set(QStringLiteral("Granted"), QStringLiteral("checkmark.circle.fill"), Tone::green);
        return;
    case CalendarAuthorizationStatus::writeOnly:
        badge.set(QStringLiteral("Write Only"), QStringLiteral("exclamationmark.circle.fill"), Tone::orange);
        return;
    case CalendarAuthorizationStatus::notDetermined:
        break;
    }
    badge.set(QStringLiteral("Not requested"), {}, Tone::secondary);
}

void showNotificationStatus(StatusBadge& badge, NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::denied:
        badge.set(QStringLiteral("Denied"), QStringLiteral("xmark.circle.fill"), Tone::red);
        return;
    case NotificationAuthorizationStatus::authorized:
        badge.set(QStringLiteral("Enabled"), QStringLiteral("checkmark.circle.fill"), Tone::green);
        return;
    default:
        break;
    }
    badge.set(QStringLiteral("Not requested"), {}, Tone::secondary);
}

void showStoredStatus(StatusBadge& badge, PermissionState state)
{
    switch (state) {
    case PermissionState::restricted:
    case PermissionState::denied:
        badge.set(QStringLiteral("Denied"), QStringLiteral("xmark.circle.fill"), Tone::red);
        return;
    case PermissionState::granted:
        badge.set(QStringLiteral("Granted"), QStringLiteral("checkmark.circle.fill"), Tone::green);
        return;
    default:
        break;
    }
    badge.set(QStringLiteral("Not requested"), {}, Tone::secondary);
}

// Has no default case, so a compiler that checks enum switches can point out a permission without
// a title.
QString permissionTitle(Permission permission)
{
    switch (permission) {
    case Permission::calendarEvents: return QStringLiteral("Calendar Events");
    case Permission::reminders: return QStringLiteral("Reminders");
    case Permission::notifications: return QStringLiteral("Notifications");
    case Permission::microphone: return QStringLiteral("Microphone");
    case Permission::speechRecognition: return QStringLiteral("Speech Recognition");
    }
    return {};
}

} // namespace

CalendarSettingsView::CalendarSettingsView(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_syncManager(model.calendarSync())
    , m_notificationScheduler(model.notificationScheduler())
    , m_permissions(model.permissions())
{
    setObjectName(QStringLiteral("calendarSettingsView"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    outer->addWidget(page);

    auto* permissions = new SettingsSection(QStringLiteral("Permissions"));
    // badge and action are references to the member pointers: the call fills them in, and
    // updateRows() later uses them without a null check, so all rows must be added before it runs.
    auto addRow = [&](Permission permission, StatusBadge*& badge, SettingsButton*& action, const QString& actionText) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsLabel(permissionTitle(permission), Tone::primary, Style::body, row));
        layout->addStretch(1);
        badge = new StatusBadge(row);
        badge->setObjectName(QStringLiteral("badge-") + permissionName(permission));
        layout->addWidget(badge);
        action = new SettingsButton(actionText, SettingsButton::Kind::bordered, row);
        layout->addWidget(action);
        // Kestrin keeps the answers itself: the gear asks again, whatever
        // the answer was, and stores the new one.
        auto* info = new SettingsButton({}, SettingsButton::Kind::plain, row);
        info->setSymbol(QStringLiteral("gear"));
        info->setTone(Tone::secondary);
        info->setToolTip(QStringLiteral("Change this permission"));
        info->setObjectName(QStringLiteral("change-") + permissionName(permission));
        // permission is captured by value, since addRow's arguments are gone by the time of the
        // click.
        connect(info, &SettingsButton::clicked, this, [this, permission] { changePermission(permission); });
        layout->addWidget(info);
        if (permission == Permission::calendarEvents)
            m_eventInfo = info;
        m_changeButtons[permission] = info;
        permissions->addRow(row);
    };
    addRow(Permission::calendarEvents, m_eventBadge, m_eventGrant, QStringLiteral("Grant Access"));
    addRow(Permission::reminders, m_reminderBadge, m_reminderGrant, QStringLiteral("Grant Access"));
    addRow(Permission::notifications, m_notificationBadge, m_notificationEnable, QStringLiteral("Enable"));
    // Voice commands need these two; their errors send the user here.
    addRow(Permission::microphone, m_microphoneBadge, m_microphoneGrant, QStringLiteral("Grant Access"));
    addRow(Permission::speechRecognition, m_speechBadge, m_speechGrant, QStringLiteral("Grant Access"));
    auto* note = new SettingsLabel(
        QStringLiteral("Notifications are used by Kestrin to alert you when reminders are due — this is separate "
                       "from Reminders. Click the gear icon beside a permission to change your answer: Kestrin "
                       "asks you again."),
        Tone::secondary, Style::caption);
    note->setWordWrap(true);
    permissions->addRow(note);
    page->addSection(permissions);

    // The tasks started in these slots are dropped: a QCoro task starts at once and runs on
    // without being awaited. The event and reminder buttons go through requestCalendarAccess(),
    // which tells a first request from a repeated one; microphone and speech ask the permission
    // store directly through changePermission().
    connect(m_eventGrant, &SettingsButton::clicked, this, [this] { requestCalendarAccess(Permission::calendarEvents); });
    connect(m_reminderGrant, &SettingsButton::clicked, this, [this] { requestCalendarAccess(Permission::reminders); });
    connect(m_notificationEnable, &SettingsButton::clicked, this, [this] { requestNotificationAccess(); });
    connect(m_microphoneGrant, &SettingsButton::clicked, this, [this] { changePermission(Permission::microphone); });
    connect(m_speechGrant, &SettingsButton::clicked, this,
            [this] { changePermission(Permission::speechRecognition); });

    auto* sync = new SettingsSection(QStringLiteral("Sync"));
    m_syncSwitch = new SettingsSwitch(QStringLiteral("Sync to Calendar & Reminders"));
    m_syncSwitch->setObjectName(QStringLiteral("syncSwitch"));
    // Sync counts as on until a choice is stored; the same default is used below when the setting
    // changes.
    m_syncSwitch->setChecked(Settings::instance().boolValue(syncKey, true));
    connect(m_syncSwitch, &SettingsSwitch::clicked, this, &CalendarSettingsView::setSyncToCalendar);
    sync->addRow(m_syncSwitch);
    m_syncNote = new SettingsLabel(syncNoteText, Tone::secondary, Style::caption);
    m_syncNote->setObjectName(QStringLiteral("syncNote"));
    m_syncNote->setWordWrap(true);
    sync->addRow(m_syncNote);
    page->addSection(sync);
    page->finish();

    // Coming back to Kestrin, or an answer given elsewhere (the walkthrough,
    // the model), shows at once.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden page skips the read, because showEvent() makes it when the page is shown.
        if (state == Qt::ApplicationActive && isVisible())
            refreshStatus();
    });
    connect(&m_permissions, &PermissionStore::stateChanged, this, [this] { refreshStatus(); });
    connect(&Settings::instance(), &Settings::changed, this, [this](const QString& key) {
        if (key == syncKey)
            m_syncSwitch->setChecked(Settings::instance().boolValue(syncKey, true));
    });
    // Draws the rows from what the members hold now; the calendar store and the scheduler are
    // first asked by refreshStatus().
    updateRows();
}

CalendarSettingsView::~CalendarSettingsView() = default;

void CalendarSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // only a show from within the program refreshes here.
    if (!event->spontaneous())
        refreshStatus();
}

void CalendarSettingsView::refreshStatus()
{
    // Comes first, so that the two states below are read from the refreshed store.
    m_syncManager.refreshStore();
    m_eventStatus = m_syncManager.eventAuthorizationStatus();
    m_reminderStatus = m_syncManager.reminderAuthorizationStatus();
    // Draws with the last known notification state; refreshNotificationStatus() draws again once
    // the new one is in.
    updateRows();
    showStoreInUse();
    refreshNotificationStatus();
}

QCoro::Task<> CalendarSettingsView::refreshNotificationStatus()
{
    QPointer<CalendarSettingsView> self(this);
    // Only the last read counts when two overlap.
    const quint64 serial = ++m_notificationRead;
    const NotificationAuthorizationStatus status = co_await m_notificationScheduler.authorizationStatus();
    // self is tested first, because m_notificationRead belongs to the view. With reads 4 and 5
    // under way, 4 finds the counter at 5 and gives up, whichever answer comes first.
    if (!self || serial != m_notificationRead)
        co_return;
    m_notificationStatus = status;
    updateRows();
}

void CalendarSettingsView::updateRows()
{
    showCalendarStatus(*m_eventBadge, m_eventStatus);
    showCalendarStatus(*m_reminderBadge, m_reminderStatus);
    showNotificationStatus(*m_notificationBadge, m_notificationStatus);
    // Anything short of full access keeps the button, write-only and denied included.
    m_eventGrant->setVisible(m_eventStatus != CalendarAuthorizationStatus::fullAccess);
    m_reminderGrant->setVisible(m_reminderStatus != CalendarAuthorizationStatus::fullAccess);
    // Once the notification prompt is answered, this button goes and the gear is the way to ask
    // again.
    m_notificationEnable->setVisible(m_notificationStatus == NotificationAuthorizationStatus::notDetermined);
    const auto stored = [this](Permission p) { return m_permissions.state(p); };
    showStoredStatus(*m_microphoneBadge, stored(Permission::microphone));
    showStoredStatus(*m_speechBadge, stored(Permission::speechRecognition));
    m_microphoneGrant->setVisible(stored(Permission::microphone) != PermissionState::granted);
    m_speechGrant->setVisible(stored(Permission::speechRecognition) != PermissionState::granted);
}

// For calendarEvents and reminders only: another permission would be handled as reminders. A first
// request goes to the sync manager, a repeated one to changePermission().
QCoro::Task<> CalendarSettingsView::requestCalendarAccess(Permission permission)
{
    // An answer already given is asked again: Kestrin's own store holds it,
    // and nowhere else could the user change it.
    if (m_permissions.state(permission) != PermissionState::notDetermined) {
        // changePermission() refreshes, syncs and emits requestFinished itself, so nothing follows
        // here.
        co_await changePermission(permission);
        co_return;
    }
    QPointer<CalendarSettingsView> self(this);
    SettingsButton* button = permission == Permission::calendarEvents ? m_eventGrant : m_reminderGrant;
    // One request per row at a time: a second press while the prompt is
    // open would only queue a second prompt.
    button->setEnabled(false);
    if (permission == Permission::calendarEvents)
        co_await m_syncManager.requestEventAccess();
    else
        co_await m_syncManager.requestReminderAccess();
    // The view may be deleted while the prompt is open, and the button with it, so neither is
    // touched before this check.
    if (!self)
        co_return;
    button->setEnabled(true);
    bringToFront();
    refreshStatus();
    // The sync itself is the model's: it runs one bulk sync at a time.
    m_model.auditPermissions();
    m_model.bulkSyncUnsyncedItems();
    emit requestFinished();
}

QCoro::Task<> CalendarSettingsView::requestNotificationAccess()
{
    QPointer<CalendarSettingsView> self(this);
    m_notificationEnable->setEnabled(false);
    co_await m_notificationScheduler.requestAccess();
    if (!self)
        co_return;
    m_notificationEnable->setEnabled(true);
    bringToFront();
    // Awaited, unlike in refreshStatus(), so that requestFinished follows the read. The view may
    // go during this wait too, hence the second check.
    co_await refreshNotificationStatus();
    if (!self)
        co_return;
    emit requestFinished();
}

// Called after a prompt is answered, to bring the settings window back in front. A window that is
// not visible is left alone, so a late answer does not bring it up.
void CalendarSettingsView::bringToFront()
{
    if (QWidget* top = window(); top && top->isVisible()) {
        top->raise();
        top->activateWindow();
    }
}

void CalendarSettingsView::setSyncToCalendar(bool on)
{
    // Stored first: both model operations read the setting.
    Settings::instance().setValue(syncKey, on);
    m_syncSwitch->setChecked(on);
    if (on) {
        m_model.auditPermissions();
        m_model.bulkSyncUnsyncedItems();
    } else {
        // Turning sync off starts no audit or sync and clears the model's sync warning.
        m_model.setSyncWarning(std::nullopt);
    }
}

// The desktop's store says its calendar's name over the bus, so that line is
// completed off the interface thread; the folders' path is known at once.
QCoro::Task<> CalendarSettingsView::showStoreInUse()
{
    // Counted before the branch, so a change to the folder store also overtakes a name still being
    // fetched from the desktop store.
    const quint64 read = ++m_storeRead;
    // The worker below shares ownership, so the store stays alive even if the view or the manager
    // lets go of it meanwhile.
    const std::shared_ptr<CalendarStore> store = m_syncManager.currentStore();
    if (!m_syncManager.usesDesktopStore()) {
        m_syncNote->setText(syncNoteText + u'\n' + store->description());
        co_return;
    }
    m_syncNote->setText(syncNoteText + u'\n' + desktopStoreName);
    QPointer<CalendarSettingsView> self(this);
    // The lambda captures the store and not this, as it may still run after the view is gone. A
    // std::exception becomes the general name, which leaves the note as it is.
    QFuture<QString> named = QtConcurrent::run([store]() -> QString {
        try {
            return store->description();
        } catch (const std::exception&) {
            return desktopStoreName;
        }
    });
    const QString description = co_await named;
    if (!self || read != m_storeRead)
        co_return;
    m_syncNote->setText(syncNoteText + u'\n' + description);
}

QCoro::Task<> CalendarSettingsView::changePermission(Permission permission)
{
    QPointer<CalendarSettingsView> self(this);
    // The second call ends without requestFinished; the first one emits it when its answer comes.
    // Other permissions can be asked meanwhile, since the set is kept per permission.
    if (m_asking.count(permission))
        co_return;
    // One prompt per permission at a time: a second click while it is open
    // would only queue another.
    m_asking.insert(permission);
    co_await m_permissions.askAgain(permission);
    if (!self)
        co_return;
    // Removed before the signal, so that a slot on requestFinished can ask for the same permission
    // again.
    m_asking.erase(permission);
    bringToFront();
    refreshStatus();
    if (permission == Permission::calendarEvents || permission == Permission::reminders) {
        m_model.auditPermissions();
        m_model.bulkSyncUnsyncedItems();
    }
    emit requestFinished();
}

// find() is used because operator[] would insert a missing entry, which a const method can't do; a
// permission without a row gives null.
SettingsButton* CalendarSettingsView::changeButton(Permission permission) const
{
    const auto it = m_changeButtons.find(permission);
    return it == m_changeButtons.end() ? nullptr : it->second;
}

// Null stands for a button that updateRows() has hidden. The test is isHidden() because
// isVisible() is also false for a shown button while the page around it is not visible.
SettingsButton* CalendarSettingsView::grantButton(Permission permission) const
{
    SettingsButton* button = nullptr;
    switch (permission) {
    case Permission::calendarEvents: button = m_eventGrant; break;
    case Permission::reminders: button = m_reminderGrant; break;
    case Permission::notifications: button = m_notificationEnable; break;
    case Permission::microphone: button = m_microphoneGrant; break;
    case Permission::speechRecognition: button = m_speechGrant; break;
    }
    return button && !button->isHidden() ? button : nullptr;
}

StatusBadge* CalendarSettingsView::badge(Permission permission) const
{
    switch (permission) {
    case Permission::calendarEvents: return m_eventBadge;
    case Permission::reminders: return m_reminderBadge;
    case Permission::notifications: return m_notificationBadge;
    case Permission::microphone: return m_microphoneBadge;
    case Permission::speechRecognition: return m_speechBadge;
    }
    return nullptr;
}

// Same rule as grantButton(): null while access is full, since updateRows() hides the button then.
SettingsButton* CalendarSettingsView::eventGrantButton() const
{
    return m_eventGrant->isHidden() ? nullptr : m_eventGrant;
}

SettingsButton* CalendarSettingsView::reminderGrantButton() const
{
    return m_reminderGrant->isHidden() ? nullptr : m_reminderGrant;
}

// Null once the notification status is anything but notDetermined, so also after a denial.
SettingsButton* CalendarSettingsView::notificationEnableButton() const
{
    return m_notificationEnable->isHidden() ? nullptr : m_notificationEnable;
}

} // namespace kestrin
