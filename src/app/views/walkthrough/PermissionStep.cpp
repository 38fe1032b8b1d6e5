/*
 * Draws the permission steps of the walkthrough, picks their navigation buttons and carries out
 * their requests. The answers live in one array indexed by Kind, and both the page and the buttons
 * are derived from it, so it must be filled before they are built. Stored answers are read in one
 * go, except the notification answer, which arrives asynchronously. A click on a request button
 * starts a coroutine that waits for the consent prompts, stores the result and then emits
 * answered, on which the page can be built again. Each coroutine checks after a wait that the step
 * still exists before it touches a member.
 */
#include "app/views/walkthrough/PermissionStep.h"

#include "app/model/AppViewModel.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "core/calendarsync/CalendarSyncManager.h"
#include "core/notifications/NotificationScheduler.h"

#include <QAudioDevice>
#include <QLabel>
#include <QMediaDevices>
#include <QVBoxLayout>

#include <array>

namespace kestrin {

namespace style = onboardingstyle;
using Tint = style::Tint;

namespace {

// Kestrin keeps the answers itself, so they are changed in its own
// settings, never in a file or in a desktop's privacy settings.
const QString changeLaterText = QStringLiteral("You can change this anytime in Kestrin's Settings > Calendar > "
                                               "Permissions.");

// What a permission step says: before an answer, after a grant, after a
// refusal.
struct PermissionTexts {
    // Passed to the page as the icon's name, whatever the answer is; only the tint changes.
    QString symbol;
    // The symbol's tint before an answer.
    Tint open;
    QString title;
    QString openText;
    // Left empty by the steps that need no second paragraph; build() then adds no label for it.
    QString openCaption;
    QString grantedText;
    // Empty for the calendar, whose refusal text depends on which half is missing and is put
    // together at run time.
    QString deniedText;
    // Asked again after a refusal.
    QList<Permission> askAgain;
    // Whether the open step already says where the answer is changed.
    bool changeWhenOpen = false;
};

// Looks the texts up by the enum's numeric value. The table is built on the first call and lives
// until the program ends, so callers may keep the reference.
const PermissionTexts& textsOf(PermissionStep::Kind kind)
{
    // The entries must stand in the order of PermissionStep::Kind, and a new kind needs an entry
    // at the same place. Kind::calendar has the value 2, for example, and so gets the third entry.
    // Fields not named in an entry stay empty or false.
    static const std::array<PermissionTexts, 4> texts{{
        {.symbol = QStringLiteral("mic.circle.fill"),
         .open = Tint::orange,
         .title = QStringLiteral("Microphone Access"),
         .openText = QStringLiteral("Kestrin needs microphone access to hear your voice commands. Audio is processed "
                                    "entirely on your computer \u2014 nothing is sent to the cloud."),
         .grantedText = QStringLiteral("Microphone access granted!"),
         .deniedText = QStringLiteral("Microphone access was denied. Kestrin cannot hear voice commands until it is "
                                      "allowed."),
         .askAgain = {Permission::microphone}},
        {.symbol = QStringLiteral("waveform.badge.mic"),
         .open = Tint::blue,
         .title = QStringLiteral("Speech Recognition"),
         .openText = QStringLiteral("Kestrin uses the system speech engine to convert your voice into text. Speech is "
                                    "recognized on your computer and never leaves it."),
         .openCaption = QStringLiteral("Alternatively, you can use OpenAI's Whisper models which process entirely "
                                       "on-device and don't require this permission. Configure in Settings."),
         .grantedText = QStringLiteral("Speech recognition enabled!"),
         .deniedText = QStringLiteral("Speech recognition was denied. Kestrin cannot turn your voice into text with "
                                      "the system speech engine until it is allowed."),
         .askAgain = {Permission::speechRecognition}},
        // A refusal's text says which half is missing (calendarRefusalText);
        // "Grant Access" asks again for it.
        {.symbol = QStringLiteral("calendar.circle.fill"),
         .open = Tint::blue,
         .title = QStringLiteral("Calendar & Reminders"),
         .openText = QStringLiteral("Kestrin syncs your events to your calendar and your todos and reminders to your "
                                    "reminders. These permissions are needed for sync to work."),
         .grantedText = QStringLiteral("Calendar and Reminders access granted!"),
         .changeWhenOpen = true},
        {.symbol = QStringLiteral("bell.circle.fill"),
         .open = Tint::orange,
         .title = QStringLiteral("Enable Notifications"),
         .openText = QStringLiteral("Kestrin needs notification access to alert you when your reminders are due. "
                                    "Notifications are delivered locally \u2014 nothing leaves your computer."),
         .grantedText = QStringLiteral("Notifications enabled!"),
         .deniedText = QStringLiteral("Notification access was denied. Allow it again to receive reminder alerts."),
         .askAgain = {Permission::notifications},
         .changeWhenOpen = true},
    }};
    return texts[std::size_t(kind)];
}

} // namespace

// Asks Qt for the current inputs on each call, so a device connected between two calls is seen by
// the second one.
bool PermissionStep::systemHasCaptureDevice()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

// The view model, its permission store and calendar manager, and the window are held by reference
// and must outlive the step. The probe is called without a check for an empty function, so it has
// to be callable.
PermissionStep::PermissionStep(AppViewModel& viewModel, CaptureProbe hasCaptureDevice, QWidget& window)
    : m_viewModel(viewModel)
    , m_permissions(viewModel.permissions())
    , m_hasCaptureDevice(std::move(hasCaptureDevice))
    , m_window(window)
    , m_syncManager(viewModel.calendarSync())
{
}

PermissionStep::~PermissionStep() = default;

void PermissionStep::forgetPage()
{
    // The QPointer would clear itself only once the button is destroyed. Dropping it here keeps
    // askAgain() from reaching a button on a page that is on its way out.
    m_askAgainButton = nullptr;
}

// Replaces both flags together, so an earlier refusal does not survive a grant. Two false values
// put the step back to its open state. It emits nothing; the callers do that once the answer is
// stored.
void PermissionStep::setAnswer(Kind kind, bool granted, bool denied)
{
    m_answers[index(kind)] = Answer{granted, denied};
}

// Fills an empty page from the stored answer. It shows one of four bodies: granted, no microphone,
// refused, or not answered yet.
void PermissionStep::build(Kind kind, StepPage& page)
{
    const Answer answer = m_answers[index(kind)];
    const PermissionTexts& texts = textsOf(kind);
    const QPalette& pal = page.palette();
    // The microphone's symbol keeps its colour once granted.
    const Tint tint = answer.denied                                  ? Tint::red
                      : answer.granted && kind != Kind::microphone ? Tint::green
                                                                     : texts.open;
    page.addIcon(texts.symbol, style::tint(tint, pal));
    page.addTitle(texts.title);
    // The missing device has to be tested before the general refusal: readAnswers() and
    // requestMicrophone() store it as a refusal too, and asking for permission again would not
    // help there.
    if (answer.granted) {
        page.addConfirmation(texts.grantedText);
    } else if (answer.denied && kind == Kind::microphone && !m_microphoneFound) {
        // Nothing to allow: there is nothing to record from.
        page.addBody(QStringLiteral("No microphone was found. Connect one, or choose it as the input in your "
                                    "desktop's sound settings, then start Kestrin again to use voice commands. Typed "
                                    "commands work without one."));
    } else if (answer.denied) {
        page.addBody(kind == Kind::calendar ? calendarRefusalText() : texts.deniedText);
        // The calendar's list is empty, so its refused page gets only the note and no "Ask Again"
        // button; addNavigation() offers the request instead.
        addChangeControls(page, kind, texts.askAgain);
    } else {
        page.addBody(texts.openText);
        if (!texts.openCaption.isEmpty())
            page.addText(texts.openCaption, style::captionFont(page.font()), style::tertiaryText(pal));
        // The empty list leaves the button out, since nothing has been refused yet.
        if (texts.changeWhenOpen)
            addChangeControls(page, kind, {});
    }
}

QString PermissionStep::calendarRefusalText() const
{
    // The stored answer has a single refused flag for both halves, so the halves are asked of the
    // manager here. With events allowed and reminders not, the text names Reminders as the missing
    // one.
    const bool events = m_syncManager.hasEventAccess();
    const bool reminders = m_syncManager.hasReminderAccess();
    if (events && !reminders)
        return QStringLiteral("Calendar access granted, but Reminders access is needed to sync your todos and "
                              "reminders.");
    if (!events && reminders)
        return QStringLiteral("Reminders access granted, but Calendar access is needed to sync your events.");
    return QStringLiteral("Calendar and Reminders access is needed to sync your items to your calendar and "
                          "reminders.");
}

// Adds the "Ask Again" button if there is something to ask for, then the note on where to change
// the answer. The parameter hides the method of the same name, which is why the click handler
// calls it through this.
void PermissionStep::addChangeControls(StepPage& page, Kind kind, const QList<Permission>& askAgain)
{
    if (!askAgain.isEmpty()) {
        // In place of a desktop's privacy pane: the consent prompt again.
        auto* button = new QPushButton(QStringLiteral("Ask Again"));
        button->setObjectName(QStringLiteral("askAgainButton"));
        // Inside a dialog, an auto-default button could be pressed by the Enter key.
        button->setAutoDefault(false);
        page.layout()->addWidget(button, 0, Qt::AlignHCenter);
        m_askAgainButton = button;
        // The handler holds its own copy of the list, because the reference passed in need not
        // last until the click.
        connect(button, &QPushButton::clicked, this,
                [this, kind, permissions = askAgain] { this->askAgain(kind, permissions); });
    }
    QLabel* note = page.addText(changeLaterText, style::captionFont(page.font()), style::tertiaryText(page.palette()));
    note->setObjectName(QStringLiteral("changeLater"));
}

// Chooses the buttons by the stored answer. The calendar is kept out of the refused case, so after
// a refusal it still offers "Skip" and "Grant Access". An unanswered microphone or speech step
// gets "Grant Access" alone.
void PermissionStep::addNavigation(Kind kind, const AddNavigationButton& add, const std::function<void()>& next)
{
    const Answer answer = m_answers[index(kind)];
    if (answer.granted) {
        add(QStringLiteral("Continue"), true, next);
    } else if (answer.denied && kind != Kind::calendar) {
        add(QStringLiteral("Continue Anyway"), false, next);
    } else {
        // Kestrin works without its calendar and its notifications.
        if (kind == Kind::calendar || kind == Kind::notifications)
            add(QStringLiteral("Skip"), false, next);
        // The returned task is not kept. A QCoro task starts at once and runs on without its
        // handle, and the result comes back through answered.
        add(kind == Kind::notifications ? QStringLiteral("Enable") : QStringLiteral("Grant Access"), true,
            [this, kind] { request(kind); });
    }
}

// Works synchronously and emits nothing, so the caller builds the page afterwards. A permission
// that was not asked for yet sets neither flag.
void PermissionStep::readAnswers()
{
    // A microphone needs both the user's leave and a device to record from;
    // a missing device is said here rather than at the first command.
    Answer& mic = m_answers[index(Kind::microphone)];
    m_microphoneFound = m_hasCaptureDevice();
    const PermissionState micState = m_permissions.state(Permission::microphone);
    // A missing device outweighs the stored permission: even with the permission granted, the step
    // counts as refused and build() explains that no microphone was found.
    if (!m_microphoneFound) {
        mic.granted = false;
        mic.denied = true;
    } else if (micState == PermissionState::denied || micState == PermissionState::restricted) {
        mic.denied = true;
    } else if (micState == PermissionState::granted) {
        mic.granted = true;
    }

    Answer& speech = m_answers[index(Kind::speechRecognition)];
    const PermissionState speechState = m_permissions.state(Permission::speechRecognition);
    if (speechState == PermissionState::denied || speechState == PermissionState::restricted)
        speech.denied = true;
    else if (speechState == PermissionState::granted)
        speech.granted = true;

    Answer& calendar = m_answers[index(Kind::calendar)];
    // Refreshed first, so that the two statuses below are read from the renewed store.
    m_syncManager.refreshStore();
    const auto events = m_syncManager.eventAuthorizationStatus();
    const auto reminders = m_syncManager.reminderAuthorizationStatus();
    const bool eventsFull = events == CalendarAuthorizationStatus::fullAccess;
    const bool remindersFull = reminders == CalendarAuthorizationStatus::fullAccess;
    // Only full access to both halves is a grant. One half alone counts as a refusal even if the
    // other was never asked for: events at full access and reminders undetermined give denied, and
    // the page can then name the missing half. With both undetermined the step stays open.
    if (eventsFull && remindersFull)
        calendar.granted = true;
    else if (eventsFull || remindersFull || events == CalendarAuthorizationStatus::denied
             || reminders == CalendarAuthorizationStatus::denied)
        calendar.denied = true;
}

QCoro::Task<> PermissionStep::readNotificationAnswer()
{
    // The step may be deleted while the coroutine waits. The guarded pointer then turns null, and
    // the coroutine must return without using this.
    QPointer<PermissionStep> self(this);
    const NotificationAuthorizationStatus status = co_await m_viewModel.notificationScheduler().authorizationStatus();
    if (!self)
        co_return;
    // A status that is neither authorized nor denied sets both flags to false, which shows the
    // open step with its "Enable" button.
    setAnswer(Kind::notifications, status == NotificationAuthorizationStatus::authorized,
              status == NotificationAuthorizationStatus::denied);
    emit answered(Kind::notifications);
}

// Called after a consent prompt, which may have left another window in front. The window given may
// be a child, so its top-level window is raised, and a hidden one is left hidden.
void PermissionStep::bringToFront()
{
    if (QWidget* top = m_window.window(); top && top->isVisible()) {
        top->raise();
        top->activateWindow();
    }
}

// Waits for the chosen request, so a caller that awaits this continues only after the answer is
// stored.
QCoro::Task<> PermissionStep::request(Kind kind)
{
    switch (kind) {
    case Kind::microphone: co_await requestMicrophone(); break;
    case Kind::speechRecognition: co_await requestSpeechRecognition(); break;
    case Kind::calendar: co_await requestCalendar(); break;
    case Kind::notifications: co_await requestNotifications(); break;
    }
}

// The list is taken by value, so the coroutine owns a copy that stays valid across its waits.
QCoro::Task<> PermissionStep::askAgain(Kind kind, QList<Permission> permissions)
{
    QPointer<PermissionStep> self(this);
    // Stops a second click from starting another round while the prompt is open. The pointer is
    // null if the page has gone.
    if (m_askAgainButton)
        m_askAgainButton->setEnabled(false);
    for (const Permission permission : permissions) {
        co_await m_permissions.askAgain(permission);
        if (!self)
            co_return;
    }
    // The step's own request reads the new answers and sets its flags.
    co_await request(kind);
}

QCoro::Task<> PermissionStep::requestMicrophone()
{
    QPointer<PermissionStep> self(this);
    const PermissionState state = co_await m_permissions.request(Permission::microphone);
    if (!self)
        co_return;
    // Probed again after the prompt, since a device may have been connected or removed in the
    // meantime.
    m_microphoneFound = m_hasCaptureDevice();
    // Anything short of a grant with a device present is stored as a refusal, so this step does
    // not return to its open state after a request.
    const bool granted = state == PermissionState::granted && m_microphoneFound;
    setAnswer(Kind::microphone, granted, !granted);
    bringToFront();
    // Emitted last, once the flags are set, because a listener may read them or rebuild the page
    // straight away.
    emit answered(Kind::microphone);
}

QCoro::Task<> PermissionStep::requestSpeechRecognition()
{
    QPointer<PermissionStep> self(this);
    const PermissionState state = co_await m_permissions.request(Permission::speechRecognition);
    if (!self)
        co_return;
    // Unlike the microphone, an answer that is still undetermined sets neither flag, and the step
    // can be asked for again.
    setAnswer(Kind::speechRecognition, state == PermissionState::granted,
              state == PermissionState::denied || state == PermissionState::restricted);
    bringToFront();
    emit answered(Kind::speechRecognition);
}

// Asks for events and reminders one after the other and joins both into one answer.
QCoro::Task<> PermissionStep::requestCalendar()
{
    QPointer<PermissionStep> self(this);
    // A refusal given earlier is asked again: the answer is Kestrin's own.
    for (const Permission permission : {Permission::calendarEvents, Permission::reminders}) {
        const PermissionState state = m_permissions.state(permission);
        // Undetermined permissions are left to the manager's requests below, and granted ones need
        // no new prompt.
        if (state != PermissionState::notDetermined && state != PermissionState::granted) {
            co_await m_permissions.askAgain(permission);
            if (!self)
                co_return;
        }
    }
    const bool eventsAnswer = co_await m_syncManager.requestEventAccess();
    if (!self)
        co_return;
    bringToFront();
    const bool remindersAnswer = co_await m_syncManager.requestReminderAccess();
    if (!self)
        co_return;
    bringToFront();
    m_syncManager.refreshStore();
    // Either the request's own answer or the manager's refreshed state is enough for a half. If
    // events end up allowed and reminders do not, granted is false and the step is stored as
    // refused.
    const bool events = eventsAnswer || m_syncManager.hasEventAccess();
    const bool reminders = remindersAnswer || m_syncManager.hasReminderAccess();
    const bool granted = events && reminders;
    setAnswer(Kind::calendar, granted, !granted);
    emit answered(Kind::calendar);
}

QCoro::Task<> PermissionStep::requestNotifications()
{
    QPointer<PermissionStep> self(this);
    // Only the end of the request matters here; the outcome is read from the scheduler's status
    // afterwards.
    co_await m_viewModel.notificationScheduler().requestAccess();
    if (!self)
        co_return;
    bringToFront();
    // This is a second wait, so the step's existence has to be checked once more after it.
    const NotificationAuthorizationStatus status = co_await m_viewModel.notificationScheduler().authorizationStatus();
    if (!self)
        co_return;
    setAnswer(Kind::notifications, status == NotificationAuthorizationStatus::authorized,
              status == NotificationAuthorizationStatus::denied);
    emit answered(Kind::notifications);
}

} // namespace kestrin
