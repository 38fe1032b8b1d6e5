/*
 * Asks for one permission in a dialog and returns the choice as a coroutine result. answer opens a
 * box over the window in use, suspends until it finishes and yields true, false or, when the
 * application is quitting, no value; ask turns the missing value into false. An event filter on
 * the application, shared by the prompts, records the quit, since a box closed by it would
 * otherwise look like a refusal.
 */
#include "app/shell/UsageConsentPrompt.h"

#include <QApplication>
#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace kestrin {

namespace {

// Sees the application's quit before it closes the windows.
class QuitWatch : public QObject {
public:
    // The static initialiser runs once, so the filter is installed a single time however many
    // prompts are shown.
    static QuitWatch& instance()
    {
        static QuitWatch* watch = [] {
            // Kept for the process's life: the application outlives every prompt.
            auto* w = new QuitWatch;
            if (QCoreApplication* app = QCoreApplication::instance())
                app->installEventFilter(w);
            return w;
        }();
        return *watch;
    }

    // Stays set once a quit is seen. answer reads it before it opens a box and again after the box
    // has finished.
    bool quitting = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            quitting = true;
        // Only watches: false lets the event go on to its normal handling.
        return false;
    }
};

// The window the question comes from: the active one, else the window the
// user sees (the walkthrough keeps itself above the others).
QWidget* askingWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // With no active window, a visible window that stays on top is preferred, because a box
    // belonging to another window could end up beneath it. Null leaves the box without a parent.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->isVisible() && w->windowType() == Qt::Window && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            return w;
    for (QWidget* w : windows)
        if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            return w;
    return nullptr;
}

} // namespace

QString UsageConsentPrompt::usageDescription(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        return QStringLiteral("Kestrin needs microphone access to transcribe your voice commands into calendar "
                              "events, todos, and reminders. All processing happens locally on your computer.");
    case Permission::speechRecognition:
        return QStringLiteral("Kestrin uses speech recognition to transcribe your voice commands into calendar "
                              "items. Speech is recognized on your computer and never leaves it.");
    case Permission::calendarEvents:
        return QStringLiteral("Kestrin needs calendar access to create events from your voice commands.");
    case Permission::reminders:
        return QStringLiteral("Kestrin needs reminders access to create todos and reminders from your voice "
                              "commands.");
    case Permission::notifications:
        return QStringLiteral("Kestrin shows a notification when a reminder is due, with buttons to snooze it or "
                              "mark it done.");
    }
    // Reached only by a value without a case above.
    return {};
}

QString UsageConsentPrompt::question(Permission permission)
{
    switch (permission) {
    case Permission::microphone: return QStringLiteral("Allow Kestrin to use the microphone?");
    case Permission::speechRecognition: return QStringLiteral("Allow Kestrin to use speech recognition?");
    case Permission::calendarEvents: return QStringLiteral("Allow Kestrin to use your calendar?");
    case Permission::reminders: return QStringLiteral("Allow Kestrin to use your reminders?");
    case Permission::notifications: return QStringLiteral("Allow Kestrin to send you notifications?");
    }
    return {};
}

QCoro::Task<bool> UsageConsentPrompt::ask(Permission permission)
{
    // Callers of ask see a quit as a refusal; callers that must tell the two apart, for instance
    // to ask again at the next start, need answer.
    const std::optional<bool> given = co_await answer(permission);
    co_return given.value_or(false);
}

QCoro::Task<std::optional<bool>> UsageConsentPrompt::answer(Permission permission)
{
    QuitWatch& quit = QuitWatch::instance();
    if (quit.quitting)
        co_return std::nullopt;
    // The box is a child of the asking window and dies with it. QPointer then turns null during
    // the wait, where a plain pointer would dangle.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrin"), question(permission), QMessageBox::NoButton,
                        askingWindow());
    box->setInformativeText(usageDescription(permission));
    // The box must outlive its closing, because clickedButton is read afterwards; the paths below
    // delete it themselves.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    // Modal to its parent window (open() makes it so), stacked above it.
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // Quitting closes every window, this one among them, as if "Don't
    // Allow" had been chosen.
    if (!box || quit.quitting) {
        if (box)
            box->deleteLater();
        co_return std::nullopt;
    }
    // Escape or closing the box counts as its single reject button, so only Allow gives true.
    const bool granted = box->clickedButton() == allow;
    // The coroutine may be resumed from inside the box's own finished signal, so deletion waits
    // for the event loop instead of destroying the sender in mid-call.
    box->deleteLater();
    co_return granted;
}

} // namespace kestrin
