#include "app/shell/UsageConsentPrompt.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace kestrin {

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
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrin"), question(permission));
    box->setInformativeText(usageDescription(permission));
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (!box)
        co_return false;
    const bool granted = box->clickedButton() == allow;
    box->deleteLater();
    co_return granted;
}

} // namespace kestrin
