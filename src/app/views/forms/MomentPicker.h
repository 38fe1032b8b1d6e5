#pragma once

#include <QDateTime>
#include <QDateTimeEdit>

#include <functional>

namespace kestrin {

class DayCalendarPopup;

// A day or an hour-and-minute picker over a full moment. The edit shows the
// moment's wall clock in Clock's zone; the moment itself is kept exactly as
// it was set until the user changes the shown part, so a loaded value is
// never clamped or rewritten. No Qt minimum is ever set: the lower bound of
// what the user may pick is a rule (`setUserRule`) applied only to the
// user's own changes.
//
// The day picker works as day fields on this desktop do: a click, Alt+Down
// or F4 opens a month calendar to pick from; Up and Down step the part of
// the day under the cursor and carry into the next (Dec 31 and one day more
// is Jan 1 of the next year); and typed text replaces the day and is read
// whole when the user moves on (Return, Tab, a click elsewhere): a day it
// names is taken, anything else is refused with a message and the day stays.
class MomentPicker : public QDateTimeEdit {
    Q_OBJECT
public:
    enum class Mode { Day, Time };
    // Turns the moment the user picked into the one to keep (a bound, or the
    // next day for an end before the start).
    using Rule = std::function<QDateTime(const QDateTime& picked)>;

    MomentPicker(Mode mode, const QString& accessibleName, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    // Sets the moment as the form's own doing: not a user change.
    void setMoment(const QDateTime& moment);
    QDateTime moment() const { return m_moment; }
    // Whether the user changed the value since the last setMoment.
    bool userChanged() const { return m_userChanged; }
    void setUserRule(Rule rule) { m_rule = std::move(rule); }
    // What a user's pick does: the shown part of `picked` replaces the
    // moment's, then the rule applies.
    void pick(const QDateTime& picked);
    // Before the form hands its values over: commits what is typed, and
    // tells whether what the picker showed is what it keeps. When its rule
    // changed a value the user typed, or a typed text could not be read,
    // the picker shows the kept value instead and answers false, so that
    // nothing is stored the user has not seen.
    bool settle();

    void setFocusColor(const QColor& color);

    // The day picker's calendar, once opened (nullptr before).
    DayCalendarPopup* calendarPopup() const { return m_calendar; }
    void openCalendar();
    // Why the last typed text was refused (empty once a day was taken).
    QString refusal() const { return m_refusal; }

    QSize sizeHint() const override;

signals:
    void userPicked(const QDateTime& moment);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QString textFromDateTime(const QDateTime& dateTime) const override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;
    QDateTime dateTimeFromText(const QString& text) const override;
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;

private:
    void display(const QDateTime& moment);
    void selectSectionAt(int position);
    void shownChanged(const QDateTime& wallClock);
    bool editing() const { return hasFocus() || m_leaving; }
    void applyScheme();
    // Reads what the user typed into the day picker: takes the day it names,
    // or refuses it and shows the kept day again. `inView` tells whether the
    // field stays in front of the user (Return, Tab) rather than being left
    // by a click elsewhere.
    bool commitTyped(bool inView);
    void refuse(const QString& message, bool inView);

    Mode m_mode;
    QDateTime m_moment;
    bool m_userChanged = false;
    bool m_showing = false;
    // Inside focusOutEvent: what the edit commits then was still typed.
    bool m_leaving = false;
    // The rule changed what the user typed, and the field still showed the
    // typed text.
    bool m_correctionUnseen = false;
    int m_appliedScheme = -1;
    QColor m_focusColor;
    Rule m_rule;
    // The day picker's field holds text the user typed, not yet read.
    bool m_typing = false;
    QString m_refusal;
    DayCalendarPopup* m_calendar = nullptr;
};

} // namespace kestrin
