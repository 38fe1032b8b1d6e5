#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace kestrin {

class FormSwitch;
class MomentPicker;

// The day, start-time and end-time rows that both item forms share: a
// switch and a picker for each, the end row only for events with a start.
// A switch turned off hides its picker but keeps the value for when it is
// turned on again. What the user picks obeys the lower bounds: no day before
// today, and an end after the start. An end earlier on the clock than an
// evening start is read as the next day (at most 12 hours on), and the end
// row then says "next day"; an end at the start, or any other earlier end,
// becomes an hour after the start (the store would read it as a day long).
// Turning the end on proposes an hour after the current start unless the
// user chose an end that still fits. A start moved onto or past the end moves
// the end to an hour after it. Values the form loads are kept as they are.
class ScheduleFields : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleFields(QWidget* parent = nullptr);

    // Whether the end row may show (events); it shows while the time is on.
    void setEndAllowed(bool allowed);
    bool endAllowed() const { return m_endAllowed; }
    bool endRowShown() const;
    void setAccent(const QColor& color);

    FormSwitch* dateSwitch() const { return m_dateSwitch; }
    FormSwitch* timeSwitch() const { return m_timeSwitch; }
    FormSwitch* endSwitch() const { return m_endSwitch; }
    MomentPicker* datePicker() const { return m_datePicker; }
    MomentPicker* timePicker() const { return m_timePicker; }
    MomentPicker* endPicker() const { return m_endPicker; }

    bool hasDate() const;
    bool hasTime() const;
    bool hasEndTime() const;
    // Whether the value to save is the end picker's: an event with the time
    // and the end both on.
    bool endInUse() const { return m_endAllowed && hasTime() && hasEndTime(); }
    // The longest an end may lie after the start when it reads as the next day.
    static constexpr qint64 maxOvernightSeconds = 12 * 3600;
    // Whether the end in use lies on the day after the start (its clock time
    // is earlier than the start's); the end row says so.
    bool endIsNextDay() const;
    QLabel* nextDayLabel() const { return m_nextDayLabel; }
    // Whether an end at `end` fits a start at `start` (clock times): later
    // the same day, or earlier on the clock but at most 12 hours on.
    static bool endFits(const QTime& start, const QTime& end);

    // Before the form hands its values over: commits what the pickers hold
    // typed, and makes sure that what they show is what goes. False when a
    // picker had to show something other than what the user last saw (a
    // typed value its bound changed, an end that does not fit the start):
    // that picker then shows what would go and takes the focus, and the form
    // hands nothing over this time.
    bool settle();

    // Stored day ("yyyy-MM-dd"), start and end ("HH:mm") texts, as the edit
    // forms load and save them.
    struct Texts {
        std::optional<QString> date;
        std::optional<QString> time;
        std::optional<QString> endTime;
    };
    // Shows an item's stored texts: each switch on when its text is there,
    // each picker at the moment its text reads as. A text the pickers cannot
    // read leaves its picker at now and is kept, whatever its switch does,
    // until the user picks in its place. With no readable end the end picker
    // proposes one hour after the start picker when a start is stored, now
    // otherwise. Call after setEndAllowed.
    void load(const Texts& stored);
    // The texts to save after the user's edits: for each switch that is on,
    // the kept stored text or the picker's. A type whose end row never shows
    // keeps its stored end. An event's end goes with its start; an end stored
    // without a start has no row to show it in and stays until the user turns
    // a start on, while turning a stored start off takes the end with it.
    Texts edited() const;

signals:
    // Something the user did (a switch or a pick), for forms that keep what
    // the user left alone.
    void userEdited();

private:
    void refreshVisibility();
    void refreshNextDay();
    // The end the user's pick stands for: on the start's day when after the
    // start, the next day for an overnight end, an hour after the start
    // otherwise.
    QDateTime boundedEnd(const QDateTime& picked) const;
    // Whether the end picker's value fits the start picker's.
    bool endFitsStart() const;
    void proposeEnd();

    bool m_endAllowed = true;
    FormSwitch* m_dateSwitch;
    FormSwitch* m_timeSwitch;
    FormSwitch* m_endSwitch;
    MomentPicker* m_datePicker;
    MomentPicker* m_timePicker;
    MomentPicker* m_endPicker;
    QWidget* m_endRow;
    QLabel* m_endLabel;
    QLabel* m_nextDayLabel;
    Texts m_stored;
    // Stored texts the pickers could not read, kept until the user picks.
    Texts m_unread;
    // The end picker holds an end the user picked or the item stored, not
    // a proposal.
    bool m_endChosen = false;
    // The user changed a switch or a picker since the last load.
    bool m_touched = false;
};

} // namespace kestrin
