#include "app/views/forms/MomentPicker.h"

#include "app/views/forms/DayCalendarPopup.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/PlainText.h"
#include "foundation/Clock.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <optional>

namespace kestrin {

namespace {

// The edit runs on a zone-free wall clock (UTC has no gaps or repeats), and
// the moment is rebuilt in Clock's zone from what it shows.
QDateTime wallClock(const QDateTime& moment)
{
    const QDateTime local = moment.toTimeZone(Clock::timeZone());
    return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::UTC);
}

// Longer than any way of writing a day the field reads.
constexpr qsizetype kMaxTypedDay = 64;

// A weekday (1 to 7) or month (1 to 12) named in full or short, in the
// field's own language or in English.
std::optional<int> nameNumber(QString word, const QLocale& locale, bool month)
{
    if (word.endsWith(u'.'))
        word.chop(1);
    for (const QLocale& l : {locale, QLocale::c()}) {
        for (int i = 1; i <= (month ? 12 : 7); ++i) {
            for (const auto format : {QLocale::LongFormat, QLocale::ShortFormat}) {
                const QString name = month ? l.monthName(i, format) : l.dayName(i, format);
                if (!name.isEmpty() && word.compare(name, Qt::CaseInsensitive) == 0)
                    return i;
            }
        }
    }
    return std::nullopt;
}

struct TypedDay {
    QDate day;
    std::optional<int> weekday; // as named, when it was
};

// Reads a whole typed day: the form the field shows ("Sun, Mar 14, 2027"),
// with or without the weekday and commas, the day before or after the month
// name, or the stored form ("2027-03-14"). Anything more or less is not a day.
std::optional<TypedDay> readTypedDay(const QString& typed, const QLocale& locale)
{
    const QString text = typed.trimmed();
    if (text.isEmpty() || text.size() > kMaxTypedDay)
        return std::nullopt;
    static const QRegularExpression stored(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    if (const QRegularExpressionMatch m = stored.match(text); m.hasMatch()) {
        const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        return day.isValid() ? std::optional<TypedDay>(TypedDay{day, std::nullopt}) : std::nullopt;
    }
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList words = text.split(separators, Qt::SkipEmptyParts);
    std::optional<int> weekday;
    if (words.size() == 4) {
        weekday = nameNumber(words.takeFirst(), locale, false);
        if (!weekday)
            return std::nullopt;
    }
    if (words.size() != 3)
        return std::nullopt;
    std::optional<int> month = nameNumber(words[0], locale, true);
    QString dayWord = words[1];
    if (!month) {
        month = nameNumber(words[1], locale, true);
        dayWord = words[0];
    }
    static const QRegularExpression dayNumber(QStringLiteral("^[0-9]{1,2}$"));
    static const QRegularExpression year(QStringLiteral("^[0-9]{4}$"));
    if (!month || !dayNumber.match(dayWord).hasMatch() || !year.match(words[2]).hasMatch())
        return std::nullopt;
    const QDate day(words[2].toInt(), *month, dayWord.toInt());
    return day.isValid() ? std::optional<TypedDay>(TypedDay{day, weekday}) : std::nullopt;
}

} // namespace

MomentPicker::MomentPicker(Mode mode, const QString& accessibleName, QWidget* parent)
    : QDateTimeEdit(parent)
    , m_mode(mode)
{
    setTimeSpec(Qt::UTC);
    // Times in the rows' 12-hour form; the minutes show while editing and
    // whenever they are not 0 ("3 PM", "3:30 PM").
    setDisplayFormat(mode == Mode::Day ? QStringLiteral("ddd, MMM d, yyyy") : QStringLiteral("h:mm AP"));
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setFont(PaperTheme::detail());
    setAccessibleName(accessibleName);
    setToolTip(mode == Mode::Day ? QStringLiteral("%1 (click or Alt+Down for a calendar)").arg(accessibleName) : accessibleName);
    // Typed days are read whole when the user moves on, never piece by piece.
    setKeyboardTracking(mode == Mode::Time);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Scrolling the panel past a form must not change its days and times.
    setFocusPolicy(Qt::StrongFocus);
    // The widest range the edit knows, so that no value is ever clamped.
    setDateTimeRange(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &MomentPicker::shownChanged);
    lineEdit()->installEventFilter(this);
    setMoment(Clock::now());
}

bool MomentPicker::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the day opens the calendar instead of picking a part of it.
    if (m_mode == Mode::Day && watched == lineEdit()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress)
            openCalendar();
        return true;
    }
    // A click picks the section under the pointer, as Up and Down would:
    // typed digits then replace it, where the edit would otherwise put them
    // beside the shown ones and refuse the result. A dragged selection is
    // left alone.
    if (m_mode == Mode::Time && watched == lineEdit() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (hasFocus() && !lineEdit()->hasSelectedText())
                    selectSectionAt(lineEdit()->cursorPosition());
            },
            Qt::QueuedConnection);
    }
    return QDateTimeEdit::eventFilter(watched, event);
}

void MomentPicker::display(const QDateTime& moment)
{
    m_showing = true;
    setDateTime(wallClock(moment));
    m_showing = false;
}

void MomentPicker::setMoment(const QDateTime& moment)
{
    m_moment = moment;
    m_userChanged = false;
    m_correctionUnseen = false;
    display(moment);
}

void MomentPicker::pick(const QDateTime& picked)
{
    display(picked);
    shownChanged(dateTime());
}

void MomentPicker::shownChanged(const QDateTime& wall)
{
    if (m_showing)
        return;
    const QDateTime local = m_moment.toTimeZone(Clock::timeZone());
    // The picker changes only the part it shows.
    QDateTime picked = m_mode == Mode::Day ? QDateTime(wall.date(), local.time(), Clock::timeZone())
                                           : QDateTime(local.date(), wall.time(), Clock::timeZone());
    if (!picked.isValid())
        return;
    const QDateTime asPicked = wallClock(picked);
    if (m_rule)
        picked = m_rule(picked);
    const QDateTime kept = wallClock(picked);
    const bool corrected = m_mode == Mode::Day ? kept.date() != asPicked.date() : kept.time() != asPicked.time();
    m_moment = picked;
    m_userChanged = true;
    // While typing, the shown value stays as typed; the kept moment is
    // shown once the edit loses focus.
    if (editing())
        m_correctionUnseen = corrected;
    else
        display(m_moment);
    emit userPicked(m_moment);
}

bool MomentPicker::settle()
{
    if (m_typing)
        commitTyped(false);
    const QString typed = lineEdit()->text();
    if (hasFocus())
        interpretText();
    bool seen = !m_correctionUnseen;
    m_correctionUnseen = false;
    display(m_moment);
    // A text the edit could not read falls back to the value before it.
    if (lineEdit()->text() != typed)
        seen = false;
    return seen;
}

void MomentPicker::selectSectionAt(int position)
{
    // The edit's own current section lags behind clicks: find the section
    // whose text holds the position.
    for (int i = 0; i < sectionCount(); ++i) {
        const Section section = sectionAt(i);
        setSelectedSection(section);
        const int start = lineEdit()->selectionStart();
        if (start >= 0 && position >= start && position <= start + int(lineEdit()->selectedText().size())) {
            setCurrentSection(section);
            setSelectedSection(section);
            return;
        }
    }
    lineEdit()->setCursorPosition(position);
}

void MomentPicker::focusInEvent(QFocusEvent* event)
{
    // Every section shows while editing, before the click or key that
    // brought the focus finds its place in the text.
    display(m_moment);
    // The edit places its text while painting; a click that brought the
    // focus is read against that placement, so it is made for the longer
    // text now.
    if (lineEdit()->isVisible())
        lineEdit()->repaint();
    QDateTimeEdit::focusInEvent(event);
}

void MomentPicker::focusOutEvent(QFocusEvent* event)
{
    // The calendar taking the keyboard is no leaving: the day stays typed
    // or shown as it is.
    if (event->reason() == Qt::PopupFocusReason && m_calendar && m_calendar->isVisible()) {
        QDateTimeEdit::focusOutEvent(event);
        return;
    }
    if (m_typing)
        commitTyped(event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason);
    m_leaving = true;
    QDateTimeEdit::focusOutEvent(event);
    m_leaving = false;
    display(m_moment);
    // Moving on with the keyboard, the user passes the kept value shown in
    // place; a click elsewhere (on Add, say) has not looked at it yet.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        m_correctionUnseen = false;
}

QString MomentPicker::textFromDateTime(const QDateTime& dateTime) const
{
    if (m_mode == Mode::Time && !hasFocus() && dateTime.time().minute() == 0) {
        const int hour = dateTime.time().hour();
        return QStringLiteral("%1 %2").arg(hour % 12 == 0 ? 12 : hour % 12).arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
    }
    return QDateTimeEdit::textFromDateTime(dateTime);
}

void MomentPicker::keyPressEvent(QKeyEvent* event)
{
    if (m_mode == Mode::Day) {
        const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if ((event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier) || event->key() == Qt::Key_F4) {
            event->accept();
            openCalendar();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // A refused text keeps the Return: the form must not go on with
            // a day the user did not mean.
            if (m_typing && !commitTyped(true)) {
                event->accept();
                return;
            }
            QDateTimeEdit::keyPressEvent(event);
            return;
        }
        const QString text = event->text();
        const bool typing = plain && !text.isEmpty() && text.at(0).isPrint();
        const bool erasing = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
        const bool pasting = event->matches(QKeySequence::Paste);
        if (typing || erasing || pasting) {
            // Typing starts a new day in place of the shown one; the spin
            // box's own typing would put each key into one part of the day
            // and garble the rest. A pasted day is read the same way.
            if (!m_typing && (typing || pasting))
                lineEdit()->selectAll();
            m_typing = true;
            QAbstractSpinBox::keyPressEvent(event);
            return;
        }
        if (m_typing && event->key() != Qt::Key_Up && event->key() != Qt::Key_Down && event->key() != Qt::Key_PageUp
            && event->key() != Qt::Key_PageDown && event->key() != Qt::Key_Escape) {
            // Moving the cursor within what is typed.
            QAbstractSpinBox::keyPressEvent(event);
            return;
        }
    }
    // "a" or "p" in the AM/PM part sets it at once: the edit itself would
    // wait for the "M" and drop the half-typed text when the field is left.
    const QString typed = event->text().toLower();
    if (m_mode == Mode::Time && currentSection() == AmPmSection && (typed == u"a" || typed == u"p")
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        const QDateTime shown = dateTime();
        const bool pm = typed == u"p";
        QTime time = shown.time();
        if ((time.hour() >= 12) != pm)
            time = time.addSecs(pm ? 12 * 3600 : -12 * 3600);
        setDateTime(QDateTime(shown.date(), time, Qt::UTC));
        setSelectedSection(AmPmSection);
        event->accept();
        return;
    }
    QDateTimeEdit::keyPressEvent(event);
}

void MomentPicker::mousePressEvent(QMouseEvent* event)
{
    if (m_mode == Mode::Day) {
        if (event->button() == Qt::LeftButton)
            openCalendar();
        event->accept();
        return;
    }
    QDateTimeEdit::mousePressEvent(event);
}

void MomentPicker::openCalendar()
{
    if (m_mode != Mode::Day || !isEnabled())
        return;
    if (m_typing)
        commitTyped(true);
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    if (!m_calendar) {
        m_calendar = new DayCalendarPopup(this);
        connect(m_calendar, &DayCalendarPopup::picked, this, [this](const QDate& day) {
            const QDateTime local = m_moment.toTimeZone(Clock::timeZone());
            pick(QDateTime(day, local.time(), Clock::timeZone()));
            // Seen in the field as picked.
            m_correctionUnseen = false;
        });
        connect(m_calendar, &DayCalendarPopup::closed, this, [this] {
            if (isVisible())
                setFocus(Qt::PopupFocusReason);
        });
    }
    // The rule's answer for the earliest day there is, is the earliest day
    // it keeps.
    QDate earliest;
    if (m_rule) {
        const QDateTime first(QDate(100, 1, 1), QTime(12, 0), Clock::timeZone());
        earliest = m_rule(first).toTimeZone(Clock::timeZone()).date();
    }
    m_calendar->open(dateTime().date(), earliest);
}

bool MomentPicker::commitTyped(bool inView)
{
    m_typing = false;
    const QString typed = lineEdit()->text();
    const std::optional<TypedDay> read = readTypedDay(typed, locale());
    if (!read) {
        refuse(QStringLiteral("“%1” is not a day. Type one like “%2”, or pick it from the calendar.")
                   .arg(typed.trimmed().left(kMaxTypedDay), textFromDateTime(wallClock(m_moment))),
               inView);
        return false;
    }
    const QLocale english = QLocale::c();
    if (read->weekday && *read->weekday != read->day.dayOfWeek()) {
        refuse(QStringLiteral("%1 is a %2, not a %3.")
                   .arg(english.toString(read->day, QStringLiteral("MMM d, yyyy")), english.dayName(read->day.dayOfWeek()),
                        english.dayName(*read->weekday)),
               inView);
        return false;
    }
    const QDateTime local = m_moment.toTimeZone(Clock::timeZone());
    QDateTime picked(read->day, local.time(), Clock::timeZone());
    if (!picked.isValid())
        picked = Clock::startOfDay(read->day);
    if (m_rule && m_rule(picked).toTimeZone(Clock::timeZone()).date() != read->day) {
        refuse(QStringLiteral("%1 has passed: pick today or a later day.")
                   .arg(english.toString(read->day, QStringLiteral("MMM d, yyyy"))),
               inView);
        return false;
    }
    m_refusal.clear();
    pick(picked);
    m_correctionUnseen = false;
    display(m_moment);
    return true;
}

void MomentPicker::refuse(const QString& message, bool inView)
{
    m_refusal = message;
    display(m_moment);
    // Left by a click elsewhere (on Save, say), the field was not looked at.
    if (!inView)
        m_correctionUnseen = true;
    // As plain text: what was typed is the user's, not markup.
    QToolTip::showText(mapToGlobal(QPoint(0, height())), wrappedPlainToolTip(message), this);
}

bool MomentPicker::focusNextPrevChild(bool next)
{
    // Tab after a typed day reads it and moves on to the next control; the
    // parts the spin box would step through are those of the day it showed.
    if (m_typing) {
        commitTyped(true);
        return QAbstractSpinBox::focusNextPrevChild(next);
    }
    return QDateTimeEdit::focusNextPrevChild(next);
}

QValidator::State MomentPicker::validate(QString& text, int& position) const
{
    if (m_mode == Mode::Day && m_typing)
        return text.size() > kMaxTypedDay ? QValidator::Invalid
               : readTypedDay(text, locale())  ? QValidator::Acceptable
                                                : QValidator::Intermediate;
    return QDateTimeEdit::validate(text, position);
}

void MomentPicker::fixup(QString& text) const
{
    if (m_mode == Mode::Day && m_typing)
        return;
    QDateTimeEdit::fixup(text);
}

QDateTime MomentPicker::dateTimeFromText(const QString& text) const
{
    if (m_mode == Mode::Day && m_typing) {
        if (const std::optional<TypedDay> read = readTypedDay(text, locale()))
            return QDateTime(read->day, dateTime().time(), Qt::UTC);
        return dateTime();
    }
    return QDateTimeEdit::dateTimeFromText(text);
}

void MomentPicker::stepBy(int steps)
{
    if (m_mode != Mode::Day) {
        QDateTimeEdit::stepBy(steps);
        return;
    }
    if (m_typing && !commitTyped(true))
        return;
    // Each part carries into the next: a day past the month's end is the
    // next month's first, a month past December the next year's January;
    // a month or year step keeps the day where the month has it (Jan 31 and
    // a month is Feb 28 or 29).
    const Section section = currentSection();
    const QDateTime shown = dateTime();
    QDate day = shown.date();
    switch (section) {
    case MonthSection:
        day = day.addMonths(steps);
        break;
    case YearSection:
        day = day.addYears(steps);
        break;
    default:
        day = day.addDays(steps);
        break;
    }
    if (!day.isValid())
        return;
    shownChanged(QDateTime(day, shown.time(), Qt::UTC));
    // Stepping shows the kept day at once, the bound's correction included.
    m_correctionUnseen = false;
    display(m_moment);
    setSelectedSection(section == NoSection ? DaySection : section);
}

QAbstractSpinBox::StepEnabled MomentPicker::stepEnabled() const
{
    if (m_mode != Mode::Day)
        return QDateTimeEdit::stepEnabled();
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

void MomentPicker::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QDateTimeEdit::wheelEvent(event);
}

void MomentPicker::setFocusColor(const QColor& color)
{
    m_focusColor = color;
    update();
}

QSize MomentPicker::sizeHint() const
{
    const QString sample = m_mode == Mode::Day ? QStringLiteral("Wed, Sep 30, 2026") : QStringLiteral("12:59 PM");
    const qreal width = QFontMetricsF(font()).horizontalAdvance(sample);
    return {int(std::ceil(width)) + 16, 20};
}

void MomentPicker::applyScheme()
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    if (m_appliedScheme == int(scheme))
        return;
    m_appliedScheme = int(scheme);
    QPalette pal = palette();
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(role, PaperTheme::ink(scheme));
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Highlight, PaperTheme::eventAccent(scheme));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
    if (QLineEdit* edit = lineEdit())
        edit->setPalette(pal);
}

void MomentPicker::paintEvent(QPaintEvent* event)
{
    applyScheme();
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF field = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setBrush(PaperTheme::background(scheme));
        const QColor ring = m_focusColor.isValid() ? m_focusColor : PaperTheme::eventAccent(scheme);
        p.setPen(QPen(hasFocus() ? ring : PaperTheme::border(scheme), hasFocus() ? 1.2 : 0.5));
        p.drawRoundedRect(field, 4, 4);
    }
    QDateTimeEdit::paintEvent(event);
}

} // namespace kestrin
