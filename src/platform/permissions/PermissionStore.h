#pragma once

#include "foundation/Settings.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrin {

// What Kestrin asks the user's leave for. Linux does not guard these itself,
// so Kestrin keeps the user's answers and honours them.
enum class Permission { microphone, speechRecognition, calendarEvents, reminders, notifications };

// One state per permission. `granted` is full access (calendars and reminders)
// or plain authorization (the others); `writeOnly` exists only for calendars
// and reminders and, like `restricted`, only when set explicitly.
enum class PermissionState { notDetermined, restricted, denied, granted, writeOnly };

QString permissionName(Permission permission); // "microphone", "speechRecognition", ...

// Shows the user why Kestrin wants a permission and returns their answer.
class ConsentPrompt {
public:
    virtual ~ConsentPrompt() = default;
    virtual QCoro::Task<bool> ask(Permission permission) = 0;
    // The answer, or none when the user gave none (Kestrin quit while the
    // question was open): then nothing may be kept. By default ask()'s.
    virtual QCoro::Task<std::optional<bool>> answer(Permission permission);
};

// Answers fixed in advance (tests, and headless runs with an explicit choice).
class PresetConsentPrompt : public ConsentPrompt {
public:
    explicit PresetConsentPrompt(bool answer = true) : m_default(answer) {}
    void setAnswer(Permission permission, bool answer) { m_answers[permission] = answer; }
    int timesAsked(Permission permission) const;
    QCoro::Task<bool> ask(Permission permission) override;

private:
    bool m_default;
    std::map<Permission, bool> m_answers;
    std::map<Permission, int> m_asked;
};

// The user's answers, kept in the settings under "permissions/<name>" so that
// they survive restarts. A request asks only while the state is not
// determined; with no prompt installed nothing is asked and nothing granted.
class PermissionStore : public QObject {
    Q_OBJECT
public:
    static PermissionStore& instance();
    explicit PermissionStore(Settings& settings, QObject* parent = nullptr);

    PermissionState state(Permission permission) const;
    void setState(Permission permission, PermissionState state);

    // Asks through the consent prompt when the state is not determined and
    // stores the answer (granted or denied); otherwise returns the state. A
    // question left unanswered stores nothing: it is asked again next time.
    QCoro::Task<PermissionState> request(Permission permission);
    // Asks through the consent prompt whatever the state is and stores the
    // answer: the user changes an answer given earlier this way. With no
    // prompt installed, or no answer, nothing changes.
    QCoro::Task<PermissionState> askAgain(Permission permission);

    void setConsentPrompt(std::shared_ptr<ConsentPrompt> prompt);
    std::shared_ptr<ConsentPrompt> consentPrompt() const { return m_prompt; }

signals:
    void stateChanged(kestrin::Permission permission, kestrin::PermissionState state);

private:
    Settings& m_settings;
    std::shared_ptr<ConsentPrompt> m_prompt;
};

} // namespace kestrin
