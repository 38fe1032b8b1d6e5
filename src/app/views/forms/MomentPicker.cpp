#include "app/views/forms/MomentPicker.h"

#include "app/views/paper/PaperTheme.h"
#include "foundation/Clock.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace kestrin {

namespace {

// The edit runs on a zone-free wall clock (UTC has no gaps or repeats), and
// the moment is rebuilt in Clock's zone from what it shows.
QDateTime wallClock(const QDateTime& moment)
{
    const QDateTime local = moment.toTimeZone(Clock::timeZone());
    return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::UTC);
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
    setToolTip(accessibleName);
    setKeyboardTracking(true);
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
    // A click picks the section under the pointer, as Up and Down would:
    // typed digits then replace it, where the edit would otherwise put them
    // beside the shown ones and refuse the result. A dragged selection is
    // left alone.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease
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
