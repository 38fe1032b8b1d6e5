/*
 * Edits an optional date, start time and end time, each as a switch with a picker beside it.
 * `load` turns stored texts into switch and picker states, and `edited` turns those back into
 * texts. A stored text that cannot be parsed is kept aside in `m_unread` and handed back
 * unchanged, so opening and saving does not lose it. Switch changes also decide which pickers are
 * visible, and the end row appears only when an end is allowed and a start time is on.
 */
#include "app/views/ScheduleFields.h"

#include "app/views/FormConversions.h"
#include "app/views/FormSwitch.h"
#include "app/views/MomentPicker.h"
#include "app/views/PaperTheme.h"
#include "app/views/SymbolIcon.h"
#include "core/foundation/Clock.h"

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
        // Clicks on the symbol go to the widget beneath instead of stopping here.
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
    // Painted by hand so that the ink follows the current scheme and the opacity of the
    // surroundings, which QLabel's own painting would not apply.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const ColorScheme scheme = PaperTheme::colorScheme(this);
        p.setFont(font());
        p.setPen(PaperTheme::faded(PaperTheme::inkSecondary(scheme), PaperTheme::inheritedOpacity(this)));
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

} // namespace

// Members are initialised in the order the class declares them, so `m_endRow` must be declared
// before `m_endLabel`, which takes it as its parent.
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
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* dayRow = new QHBoxLayout;
    dayRow->setSpacing(4);
    dayRow->addWidget(new SymbolMark(QStringLiteral("calendar"), this));
    dayRow->addWidget(m_dateSwitch);
    dayRow->addSpacing(2);
    dayRow->addWidget(m_datePicker);
    dayRow->addStretch(1);
    dayRow->addSpacing(6);
    dayRow->addWidget(new SymbolMark(QStringLiteral("clock"), this));
    dayRow->addWidget(m_timeSwitch);
    dayRow->addSpacing(2);
    dayRow->addWidget(m_timePicker);
    column->addLayout(dayRow);

    // As children of the row, the switch and picker disappear with it when `refreshVisibility`
    // hides `m_endRow`.
    m_endSwitch->setParent(m_endRow);
    m_endPicker->setParent(m_endRow);
    auto* endRow = new QHBoxLayout(m_endRow);
    endRow->setContentsMargins(0, 0, 0, 0);
    endRow->setSpacing(4);
    endRow->addWidget(m_endSwitch);
    endRow->addWidget(m_endLabel);
    endRow->addSpacing(2);
    endRow->addWidget(m_endPicker);
    endRow->addStretch(1);
    column->addWidget(m_endRow);

    // The pickers' lower bounds, taken anew at each pick: no day before
    // today, and an end before the start means the next day.
    m_datePicker->setUserRule([](const QDateTime& picked) {
        // A day before today is moved to today with its time of day kept: yesterday 09:30 becomes
        // today 09:30. If that makes no valid local time, the start of today is used.
        const QDateTime startOfToday = Clock::startOfDay(Clock::today());
        if (picked >= startOfToday)
            return picked;
        const QDateTime today(Clock::today(), picked.toTimeZone(Clock::timeZone()).time(), Clock::timeZone());
        return today.isValid() && today >= startOfToday ? today : startOfToday;
    });
    m_endPicker->setUserRule([this](const QDateTime& picked) {
        // Only the time of day is taken from the pick; the date comes from the start. With a start
        // at 22:00, a pick of 01:30 lands on the next day, while a pick of 22:00 stays on the same
        // day because the comparison is strict.
        const QDateTime start = m_timePicker->moment().toTimeZone(Clock::timeZone());
        QDateTime end(start.date(), picked.toTimeZone(Clock::timeZone()).time(), Clock::timeZone());
        if (!end.isValid())
            return picked;
        if (end < start)
            end = end.addDays(1);
        return end;
    });

    // `toggled` reports each change of the checked state, including those made by code, so
    // visibility keeps up. `userEdited` hangs on the switches' and pickers' user signals instead.
    for (FormSwitch* s : {m_dateSwitch, m_timeSwitch, m_endSwitch}) {
        connect(s, &QAbstractButton::toggled, this, &ScheduleFields::refreshVisibility);
        connect(s, &FormSwitch::userToggled, this, &ScheduleFields::userEdited);
    }
    for (MomentPicker* p : {m_datePicker, m_timePicker, m_endPicker})
        connect(p, &MomentPicker::userPicked, this, &ScheduleFields::userEdited);
    // A pick replaces a stored text the picker could not read; a switch alone does not.
    connect(m_datePicker, &MomentPicker::userPicked, this, [this] { m_unread.date.reset(); });
    connect(m_timePicker, &MomentPicker::userPicked, this, [this] { m_unread.time.reset(); });
    connect(m_endPicker, &MomentPicker::userPicked, this, [this] { m_unread.endTime.reset(); });

    // Each call places the second widget right after the first, so the chain must be built in this
    // order, front to back.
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
    // Hiding the row does not turn off the end switch, so its setting returns when the row does.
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
    // The original texts stay in `m_stored` because `edited` needs them to decide on the end time.
    // `m_unread` is cleared first so that nothing from an earlier load survives.
    m_stored = stored;
    m_unread = {};
    m_dateSwitch->setOn(stored.date.has_value());
    m_timeSwitch->setOn(stored.time.has_value());
    m_endSwitch->setOn(stored.endTime.has_value());

    const QDateTime now = Clock::now();
    if (stored.date) {
        const auto day = FormConversions::parseDate(*stored.date);
        // With an unreadable date the picker shows the present moment, but the text itself goes to
        // `m_unread` and is what `edited` returns.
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
    // The end picker takes the stored end if it parses, else a default worked out from the start,
    // else now. This must come after the start is loaded, since the default reads `m_timePicker`.
    const auto end = stored.endTime ? FormConversions::parseTime(*stored.endTime) : std::nullopt;
    if (end)
        m_endPicker->setMoment(*end);
    else if (stored.time)
        m_endPicker->setMoment(FormConversions::defaultEndTime(m_timePicker->moment()));
    else
        m_endPicker->setMoment(now);
    if (stored.endTime && !end)
        m_unread.endTime = stored.endTime;
}

// A switch that is off leaves its text unset. For one that is on, an unread stored text wins over
// the picker's moment, which is then only a substitute.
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
    // Where no end may be edited, the stored one passes through untouched, whatever the hidden
    // switch says.
    if (!m_endAllowed) {
        t.endTime = m_stored.endTime;
    } else if (hasTime()) {
        if (hasEndTime())
            t.endTime = endValue();
    } else if (!m_stored.time && hasEndTime()) {
        t.endTime = endValue();
    }
    return t;
}

void ScheduleFields::refreshVisibility()
{
    m_datePicker->setVisible(hasDate());
    m_timePicker->setVisible(hasTime());
    m_endRow->setVisible(endRowShown());
    // This is visibility within the row: while `m_endRow` is hidden the picker stays off screen
    // even when set visible here.
    m_endPicker->setVisible(hasEndTime());
}

} // namespace kestrin
