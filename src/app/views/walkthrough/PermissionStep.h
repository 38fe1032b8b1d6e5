#pragma once

#include "app/views/walkthrough/StepPage.h"
#include "platform/permissions/PermissionStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>

namespace kestrin {

class AppViewModel;
class CalendarSyncManager;

// The walkthrough's four permission steps, one layout for all: the
// permission's symbol tinted by its answer, its title, what it is for (or
// what the answer means), and where the answer is changed later. The answers
// come from the permission store's consent prompt and may arrive after the
// user moved on.
class PermissionStep : public QObject {
    Q_OBJECT
public:
    // In the walkthrough's order.
    enum class Kind { microphone, speechRecognition, calendar, notifications };
    // Whether the system has a sound input to record from.
    using CaptureProbe = std::function<bool()>;
    static bool systemHasCaptureDevice();

    // The answers are read and asked for through the application model's
    // permission store and calendar manager.
    PermissionStep(AppViewModel& viewModel, CaptureProbe hasCaptureDevice, QWidget& window);
    ~PermissionStep() override;

    bool isGranted(Kind kind) const { return m_answers[index(kind)].granted; }
    bool isDenied(Kind kind) const { return m_answers[index(kind)].denied; }
    bool microphoneFound() const { return m_microphoneFound; }

    // Reads the answers given before and whether a microphone is there;
    // notifications are read on their own (readNotificationAnswer).
    void readAnswers();
    QCoro::Task<> readNotificationAnswer();

    void build(Kind kind, StepPage& page);
    // Continue once answered; otherwise the request, and Skip where the
    // permission is not needed for Kestrin to work.
    void addNavigation(Kind kind, const AddNavigationButton& add, const std::function<void()>& next);
    // A refused permission's button that asks again; none where nothing is
    // refused.
    QPushButton* askAgainButton() const { return m_askAgainButton; }
    // The page on screen is going.
    void forgetPage();

signals:
    // A request or a reading ended: the step's page and buttons change.
    void answered(PermissionStep::Kind kind);

private:
    struct Answer {
        bool granted = false;
        bool denied = false;
    };
    static constexpr std::size_t index(Kind kind) { return std::size_t(kind); }

    void addChangeControls(StepPage& page, Kind kind, const QList<Permission>& askAgain);
    // Which half of the calendar's access is missing.
    QString calendarRefusalText() const;
    void setAnswer(Kind kind, bool granted, bool denied);
    void bringToFront();

    QCoro::Task<> request(Kind kind);
    QCoro::Task<> askAgain(Kind kind, QList<Permission> permissions);
    QCoro::Task<> requestMicrophone();
    QCoro::Task<> requestSpeechRecognition();
    QCoro::Task<> requestCalendar();
    QCoro::Task<> requestNotifications();

    AppViewModel& m_viewModel;
    PermissionStore& m_permissions;
    CaptureProbe m_hasCaptureDevice;
    QWidget& m_window;
    CalendarSyncManager& m_syncManager;
    std::array<Answer, 4> m_answers;
    bool m_microphoneFound = true;
    QPointer<QPushButton> m_askAgainButton;
};

} // namespace kestrin
