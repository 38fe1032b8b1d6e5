/*
 * Ties three switches and three pickers into one editor for an item's day, start and end texts.
 * Stored texts enter through load, which sets aside those it cannot parse; settle commits typed
 * input and corrects an end that does not fit; edited then builds the texts to save from the
 * switches, the pickers and the texts set aside. A form therefore calls settle before edited and
 * goes on only when it answers true. In between, signals wired in the constructor keep the end in
 * step with the start, and a pick drops the text set aside for its field.
 */
#include "app/views/forms/ScheduleFields.h"

#include "app/views/forms/FormConversions.h"
#include "app/views/forms/FormSwitch.h"
#include "app/views/forms/MomentPicker.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"
#include "foundation/Clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// A caption2 symbol in the secondary ink beside a switch.
class SymbolMark : public QWidget {
public:
    SymbolMark(const QString& symbol, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
    {
        setFixedSize(14, 14);
        // Clicks on the mark go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = PaperTheme::colorScheme(this);
        SymbolIcon::paint(p, m_symbol, PaperTheme::faded(PaperTheme::inkSecondary(scheme), PaperTheme::inheritedOpacity(this)),
                          QRectF(1, 1, 12, 12));
    }

private:
    QString m_symbol;
};

// The word "End" in caption2, secondary ink.
class CaptionLabel : public QLabel {
public:
    CaptionLabel(const QString& text, QWidget* parent)
        : QLabel(text, parent)
    {
        setFont(PaperTheme::caption2());
    }

protected:
    // Painted by hand so that colour scheme and inherited opacity are read at each paint; the
    // label's size still comes from QLabel.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const ColorScheme scheme = PaperTheme::colorScheme(this);
        p.setFont(font());
        p.setPen(PaperTheme::faded(PaperTheme::inkSecondary(scheme), PaperTheme::inheritedOpacity(this)));
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The day group and, at the trailing end, the time group; the time group
// takes a line of its own when the two do not fit side by side, so the
// forms keep working in a narrow panel.
class WrappingLayout : public QLayout {
public:
    static constexpr int gap = 6;

    explicit WrappingLayout(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // QLayout leaves its items to the subclass, so they are deleted here.
    ~WrappingLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    // value() gives nullptr past the end, which is how Qt's loops over a layout know where to
    // stop.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }

    QSize sizeHint() const override
    {
        const QSize l = leading();
        const QSize t = trailing();
        return {l.width() + gap + t.width(), std::max(l.height(), t.height())};
    }
    // The narrowest useful width is that of the wider group alone, since the other can go below
    // it. The extra height this costs is reported by heightForWidth, not here.
    QSize minimumSize() const override
    {
        const QSize l = leading();
        const QSize t = trailing();
        return {std::max(l.width(), t.width()), std::max(l.height(), t.height())};
    }
    bool hasHeightForWidth() const override { return true; }
    // With groups of 100 and 90 wide, both 20 high, one line needs 100 + 6 + 90 = 196: a width of
    // 196 gives a height of 20, and 195 wraps to 20 + 6 + 20 = 46. The choice must match the one
    // in setGeometry, or the second line would have no room.
    int heightForWidth(int width) const override
    {
        const QSize l = leading();
        const QSize t = trailing();
        return wraps(width) ? l.height() + gap + t.height() : std::max(l.height(), t.height());
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        if (m_items.size() < 2)
            return;
        const QSize l = leading();
        const QSize t = trailing();
        if (wraps(rect.width())) {
            // A group wider than the panel is cut to the panel's width instead of running past its
            // edge.
            m_items[0]->setGeometry(QRect(rect.topLeft(), QSize(std::min(l.width(), rect.width()), l.height())));
            m_items[1]->setGeometry(
                QRect(rect.topLeft() + QPoint(0, l.height() + gap), QSize(std::min(t.width(), rect.width()), t.height())));
            return;
        }
        const int line = std::max(l.height(), t.height());
        m_items[0]->setGeometry(QRect(rect.left(), rect.top() + (line - l.height()) / 2, l.width(), l.height()));
        // QRect::right() is the last column inside the rectangle, so 1 is added before the width
        // is taken off; the group then ends flush with the trailing edge.
        m_items[1]->setGeometry(
            QRect(rect.right() + 1 - t.width(), rect.top() + (line - t.height()) / 2, t.width(), t.height()));
    }

private:
    QSize leading() const { return m_items.size() > 0 ? m_items[0]->sizeHint() : QSize(); }
    QSize trailing() const { return m_items.size() > 1 ? m_items[1]->sizeHint() : QSize(); }
    bool wraps(int width) const { return leading().width() + gap + trailing().width() > width; }

    QList<QLayoutItem*> m_items;
};

} // namespace

// The two labels take m_endRow as their parent in the initialiser list, which works because the
// header declares m_endRow before them. Switches and pickers start as children of this widget and
// move into their row's container below.
ScheduleFields::ScheduleFields(QWidget* parent)
    : QWidget(parent)
    , m_dateSwitch(new FormSwitch(QStringLiteral("Date"), this))
    , m_timeSwitch(new FormSwitch(QStringLiteral("Time"), this))
    , m_endSwitch(new FormSwitch(QStringLiteral("End"), this))
    , m_datePicker(new MomentPicker(MomentPicker::Mode::Day, QStringLiteral("Day"), this))
    , m_timePicker(new MomentPicker(MomentPicker::Mode::Time, QStringLiteral("Start time"), this))
    , m_endPicker(new MomentPicker(MomentPicker::Mode::Time, QStringLiteral("End time"), this))
    , m_endRow(new QWidget(this))
    , m_endLabel(new CaptionLabel(QStringLiteral("End"), m_endRow))
    , m_nextDayLabel(new CaptionLabel(QStringLiteral("next day"), m_endRow))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* dayGroup = new QWidget(this);
    auto* dayRow = new QHBoxLayout(dayGroup);
    dayRow->setContentsMargins(0, 0, 0, 0);
    dayRow->setSpacing(4);
    dayRow->addWidget(new SymbolMark(QStringLiteral("calendar"), dayGroup));
    m_dateSwitch->setParent(dayGroup);
    dayRow->addWidget(m_dateSwitch);
    dayRow->addSpacing(2);
    m_datePicker->setParent(dayGroup);
    dayRow->addWidget(m_datePicker);
    auto* timeGroup = new QWidget(this);
    auto* timeRow = new QHBoxLayout(timeGroup);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(4);
    timeRow->addWidget(new SymbolMark(QStringLiteral("clock"), timeGroup));
    m_timeSwitch->setParent(timeGroup);
    timeRow->addWidget(m_timeSwitch);
    timeRow->addSpacing(2);
    m_timePicker->setParent(timeGroup);
    timeRow->addWidget(m_timePicker);
    auto* dayAndTime = new WrappingLayout(nullptr);
    dayAndTime->addWidget(dayGroup);
    dayAndTime->addWidget(timeGroup);
    column->addLayout(dayAndTime);

    m_endSwitch->setParent(m_endRow);
    m_endPicker->setParent(m_endRow);
    auto* endRow = new QHBoxLayout(m_endRow);
    endRow->setContentsMargins(0, 0, 0, 0);
    endRow->setSpacing(4);
    endRow->addWidget(m_endSwitch);
    endRow->addWidget(m_endLabel);
    endRow->addSpacing(2);
    endRow->addWidget(m_endPicker);
    endRow->addWidget(m_nextDayLabel);
    endRow->addStretch(1);
    column->addWidget(m_endRow);

    // The pickers' lower bounds, taken anew at each pick: no day before
    // today, and an end before the start means the next day.
    m_datePicker->setUserRule([](const QDateTime& picked) {
        const QDateTime startOfToday = Clock::startOfDay(Clock::today());
        if (picked >= startOfToday)
            return picked;
        // A day in the past becomes today at the same time: yesterday 15:00 turns into today
        // 15:00. When today has no such time because the clocks skip it, the start of today is
        // used.
        const QDateTime today(Clock::today(), picked.toTimeZone(Clock::timeZone()).time(), Clock::timeZone());
        return today.isValid() && today >= startOfToday ? today : startOfToday;
    });
    m_endPicker->setUserRule([this](const QDateTime& picked) { return boundedEnd(picked); });
    // A start moved onto or past the end would leave an end the store reads
    // as the next day: the end then proposes an hour after the new start, in
    // plain sight.
    connect(m_timePicker, &MomentPicker::userPicked, this, [this](const QDateTime& start) {
        // Whole moments are compared, not clock times, so an end that would fit only by slipping
        // to the next day also counts as passed. With both on one day, moving the start from 09:00
        // to 22:00 turns an end of 10:00 into the next day's 10:00; that differs, and an hour
        // after 22:00 is proposed instead. An end text that could not be read is left alone.
        if (!m_unread.endTime && boundedEnd(m_endPicker->moment()) != m_endPicker->moment())
            m_endPicker->pick(FormConversions::defaultEndTime(start));
        refreshNextDay();
    });
    connect(m_endPicker, &MomentPicker::userPicked, this, [this] {
        m_endChosen = true;
        refreshNextDay();
    });
    // The end proposed when the form opened may by now lie at or before the
    // start: turned on, the end starts an hour after the start as it is now.
    connect(m_endSwitch, &FormSwitch::userToggled, this, [this](bool on) {
        if (on && !m_unread.endTime && (!m_endChosen || !endFitsStart()))
            proposeEnd();
    });
    // Connected before any form can connect, so a form that calls settle while handling userEdited
    // already finds the flag set.
    connect(this, &ScheduleFields::userEdited, this, [this] { m_touched = true; });

    for (FormSwitch* s : {m_dateSwitch, m_timeSwitch, m_endSwitch}) {
        // Visibility follows toggled, which covers every change of the checked state; only
        // userToggled counts as an edit.
        connect(s, &QAbstractButton::toggled, this, &ScheduleFields::refreshVisibility);
        connect(s, &FormSwitch::userToggled, this, &ScheduleFields::userEdited);
    }
    for (MomentPicker* p : {m_datePicker, m_timePicker, m_endPicker})
        connect(p, &MomentPicker::userPicked, this, &ScheduleFields::userEdited);
    // A pick replaces a stored text the picker could not read; a switch alone does not.
    connect(m_datePicker, &MomentPicker::userPicked, this, [this] { m_unread.date.reset(); });
    connect(m_timePicker, &MomentPicker::userPicked, this, [this] { m_unread.time.reset(); });
    connect(m_endPicker, &MomentPicker::userPicked, this, [this] { m_unread.endTime.reset(); });

    // Tab goes through the rows from switch to picker. Each call places its second widget right
    // after its first, so the chain has to be built from front to back.
    setTabOrder(m_dateSwitch, m_datePicker);
    setTabOrder(m_datePicker, m_timeSwitch);
    setTabOrder(m_timeSwitch, m_timePicker);
    setTabOrder(m_timePicker, m_endSwitch);
    setTabOrder(m_endSwitch, m_endPicker);
    refreshVisibility();
}

bool ScheduleFields::hasDate() const
{
    return m_dateSwitch->isChecked();
}

bool ScheduleFields::hasTime() const
{
    return m_timeSwitch->isChecked();
}

bool ScheduleFields::hasEndTime() const
{
    return m_endSwitch->isChecked();
}

void ScheduleFields::setEndAllowed(bool allowed)
{
    if (m_endAllowed == allowed)
        return;
    m_endAllowed = allowed;
    refreshVisibility();
}

bool ScheduleFields::endRowShown() const
{
    return m_endAllowed && hasTime();
}

void ScheduleFields::setAccent(const QColor& color)
{
    for (FormSwitch* s : {m_dateSwitch, m_timeSwitch, m_endSwitch})
        s->setAccent(color);
    for (MomentPicker* p : {m_datePicker, m_timePicker, m_endPicker})
        p->setFocusColor(color);
}

void ScheduleFields::load(const Texts& stored)
{
    // Both are replaced before the switches move: a switch that changes can lead through
    // refreshVisibility to edited, which reads them.
    m_stored = stored;
    m_unread = {};
    m_touched = false;
    m_dateSwitch->setOn(stored.date.has_value());
    m_timeSwitch->setOn(stored.time.has_value());
    m_endSwitch->setOn(stored.endTime.has_value());

    const QDateTime now = Clock::now();
    if (stored.date) {
        const auto day = FormConversions::parseDate(*stored.date);
        m_datePicker->setMoment(day.value_or(now));
        if (!day)
            m_unread.date = stored.date;
    }
    if (stored.time) {
        const auto start = FormConversions::parseTime(*stored.time);
        m_timePicker->setMoment(start.value_or(now));
        if (!start)
            m_unread.time = stored.time;
    }
    const auto end = stored.endTime ? FormConversions::parseTime(*stored.endTime) : std::nullopt;
    // Only an end that could be read counts as chosen. For an unreadable one the picker holds a
    // mere proposal while the text itself waits in m_unread.
    m_endChosen = end.has_value();
    if (end)
        m_endPicker->setMoment(*end);
    else if (stored.time)
        m_endPicker->setMoment(FormConversions::defaultEndTime(m_timePicker->moment()));
    else
        m_endPicker->setMoment(now);
    if (stored.endTime && !end)
        m_unread.endTime = stored.endTime;
    // The label may have been worked out while the pickers still held their former moments, so it
    // is judged again by the loaded ones.
    refreshNextDay();
}

// Works in two passes: first each text is taken as kept or as picked, then the times are fitted to
// the chosen day. Without a day, or with one that could not be read, the second pass is left out
// and the times go as they are.
ScheduleFields::Texts ScheduleFields::edited() const
{
    Texts t;
    if (hasDate())
        t.date = m_unread.date ? *m_unread.date : FormConversions::formatDate(m_datePicker->moment());
    if (hasTime())
        t.time = m_unread.time ? *m_unread.time : FormConversions::formatTime(m_timePicker->moment());

    const auto endValue = [&]() -> QString {
        return m_unread.endTime ? *m_unread.endTime : FormConversions::formatTime(m_endPicker->moment());
    };
    if (!m_endAllowed) {
        t.endTime = m_stored.endTime;
    } else if (hasTime()) {
        // Start on and end off saves no end, whatever was stored.
        if (hasEndTime())
            t.endTime = endValue();
    } else if (!m_stored.time && hasEndTime()) {
        t.endTime = endValue();
    }
    // On the day of a clock change the times go as that day reads them, for
    // the item to say what its calendar entry and notification say. An end
    // earlier on the clock than the start lies on the next day.
    if (t.date && !m_unread.date) {
        const std::optional<QDateTime> day = FormConversions::parseDate(*t.date);
        const auto clock = [](const QString& text) { return QTime::fromString(text, QStringLiteral("HH:mm")); };
        const auto onDay = [](const QDateTime& day, const QString& time) {
            return FormConversions::timeOnDay(FormConversions::formatDate(day), time).value_or(time);
        };
        // The start as picked is kept for the comparison below, because t.time may change next. If
        // the day turned a start of 02:30 into 03:30, an end of 03:15 would then look earlier and
        // land on the next day.
        const std::optional<QString> start = t.time;
        if (day && t.time && !m_unread.time)
            t.time = onDay(*day, *t.time);
        // endInUse leaves out an end that is only carried over from storage, which must come back
        // unchanged.
        if (day && start && t.endTime && endInUse() && !m_unread.endTime) {
            const bool nextDay = clock(*t.endTime) < clock(*start);
            // A start of 22:00 with an end of 01:00 reads the end on the following day, whose
            // clock may change when the start's day does not. Equal times stay on the same day.
            t.endTime = onDay(nextDay ? day->addDays(1) : *day, *t.endTime);
        }
    }
    return t;
}

void ScheduleFields::refreshVisibility()
{
    m_datePicker->setVisible(hasDate());
    m_timePicker->setVisible(hasTime());
    m_endRow->setVisible(endRowShown());
    // The picker sits inside the end row, so it appears only when the row is shown as well; its
    // own flag survives while the row is hidden.
    m_endPicker->setVisible(hasEndTime());
    refreshNextDay();
}

QDateTime ScheduleFields::boundedEnd(const QDateTime& picked) const
{
    const QDateTime start = m_timePicker->moment().toTimeZone(Clock::timeZone());
    const QDateTime end(start.date(), picked.toTimeZone(Clock::timeZone()).time(), Clock::timeZone());
    // The clocks skip this time on the start's day, so there is no moment to compare and the pick
    // stands as it is.
    if (!end.isValid())
        return picked;
    if (end > start)
        return end;
    // Earlier on the clock than the start: an evening that runs past
    // midnight ends the next day. An end at the start, or earlier than an
    // overnight one, would be stored as lasting a day: an hour after the
    // start stands in for it.
    const QDateTime nextDay = end.addDays(1);
    if (end < start && start.secsTo(nextDay) <= maxOvernightSeconds)
        return nextDay;
    return FormConversions::defaultEndTime(start);
}

// Judges by clock minutes alone, without a date. For a start of 22:00 (1320) and an end of 10:00
// (600), 600 + 1440 - 1320 = 720 minutes, exactly the 12 hours allowed, so it fits; 10:01 does
// not, nor does an end equal to its start. An invalid time passes, so that nothing is corrected on
// the strength of a value that could not be read.
bool ScheduleFields::endFits(const QTime& start, const QTime& end)
{
    if (!start.isValid() || !end.isValid())
        return true;
    const int s = start.hour() * 60 + start.minute();
    const int e = end.hour() * 60 + end.minute();
    if (e > s)
        return true;
    return e < s && qint64(e + 24 * 60 - s) * 60 <= maxOvernightSeconds;
}

bool ScheduleFields::endFitsStart() const
{
    const auto clock = [](const MomentPicker* p) { return p->moment().toTimeZone(Clock::timeZone()).time(); };
    return endFits(clock(m_timePicker), clock(m_endPicker));
}

// Uses setMoment, so the proposal does not count as the user's pick. With m_endChosen cleared, the
// next time the end is turned on it is proposed afresh from the start of that moment.
void ScheduleFields::proposeEnd()
{
    m_endPicker->setMoment(FormConversions::defaultEndTime(m_timePicker->moment()));
    m_endChosen = false;
    refreshNextDay();
}

bool ScheduleFields::settle()
{
    MomentPicker* unseen = nullptr;
    for (MomentPicker* p : {m_datePicker, m_timePicker, m_endPicker}) {
        // p->settle() stands before !unseen so that each visible picker commits its text even
        // after an earlier one has answered false; the other way round, later typed values would
        // be skipped. The first to answer false is the one that gets the focus. isVisibleTo asks
        // about this widget only, so the result does not depend on the window being on screen.
        if (p->isVisibleTo(this) && !p->settle() && !unseen)
            unseen = p;
    }
    // A stored end the user left alone goes back as stored; one the user
    // had a hand in never goes at or before its start.
    if (endInUse() && m_touched && !m_unread.time && !m_unread.endTime && !endFitsStart()) {
        proposeEnd();
        if (!unseen)
            unseen = m_endPicker;
    }
    refreshNextDay();
    if (!unseen)
        return true;
    unseen->setFocus(Qt::OtherFocusReason);
    return false;
}

bool ScheduleFields::endIsNextDay() const
{
    if (!endInUse())
        return false;
    // Asks edited rather than the pickers, so the label speaks of the texts that would be saved,
    // including kept ones and times shifted by a clock change. A text that is no valid time gives
    // false.
    const Texts t = edited();
    if (!t.time || !t.endTime)
        return false;
    const QTime start = QTime::fromString(*t.time, QStringLiteral("HH:mm"));
    const QTime end = QTime::fromString(*t.endTime, QStringLiteral("HH:mm"));
    return start.isValid() && end.isValid() && end < start;
}

// Has to run after a change to a switch, the start or the end, since the label is not worked out
// anywhere else.
void ScheduleFields::refreshNextDay()
{
    m_nextDayLabel->setVisible(endIsNextDay());
}

} // namespace kestrin
