/*
 * Edits either the day or the time of a moment and keeps the other part. m_moment holds the real
 * value, while the Qt edit shows a wall-clock copy. Values set by code go through display(), which
 * raises m_showing so that the change signal is ignored. User edits and pick() go through
 * shownChanged(), which merges the shown part into m_moment, applies the optional rule and emits
 * userPicked.
 */
#include "app/views/MomentPicker.h"

#include "app/views/PaperTheme.h"
#include "core/foundation/Clock.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace kestrin {

namespace {

// The edit runs on a zone-free wall clock (UTC has no gaps or repeats), and
// the moment is rebuilt in Clock's zone from what it shows.
QDateTime wallClock(const QDateTime& moment)
{
    // Seconds are dropped from the copy: 14:20:45 is shown as 14:20:00, while m_moment keeps its
    // 45 seconds until a time is picked.
    const QDateTime local = moment.toTimeZone(Clock::timeZone());
    return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::UTC);
}

} // namespace

MomentPicker::MomentPicker(Mode mode, const QString& accessibleName, QWidget* parent)
    : QDateTimeEdit(parent)
    , m_mode(mode)
{
    setTimeSpec(Qt::UTC);
    setDisplayFormat(mode == Mode::Day ? QStringLiteral("ddd, MMM d, yyyy") : QStringLiteral("HH:mm"));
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
    setMoment(Clock::now());
}

// Changes only what is shown, not m_moment. The flag works because dateTimeChanged arrives during
// setDateTime(), before it is lowered again.
void MomentPicker::display(const QDateTime& moment)
{
    m_showing = true;
    setDateTime(wallClock(moment));
    m_showing = false;
}

// Replaces the whole moment without applying the rule or emitting userPicked.
void MomentPicker::setMoment(const QDateTime& moment)
{
    m_moment = moment;
    m_userChanged = false;
    display(moment);
}

// Acts like a user edit, even when the value equals the one shown. shownChanged() is called
// directly because display() has suppressed the signal.
void MomentPicker::pick(const QDateTime& picked)
{
    display(picked);
    shownChanged(dateTime());
}

void MomentPicker::shownChanged(const QDateTime& wall)
{
    if (m_showing)
        return;
    // With 3 May 14:20 kept, choosing 5 May in Day mode gives 5 May 14:20; entering 09:00 in the
    // other mode gives 3 May 09:00.
    const QDateTime local = m_moment.toTimeZone(Clock::timeZone());
    // The picker changes only the part it shows.
    QDateTime picked = m_mode == Mode::Day ? QDateTime(wall.date(), local.time(), Clock::timeZone())
                                           : QDateTime(local.date(), wall.time(), Clock::timeZone());
    // An invalid combination is dropped: the kept moment stays and nothing is emitted.
    if (!picked.isValid())
        return;
    if (m_rule)
        picked = m_rule(picked);
    m_moment = picked;
    m_userChanged = true;
    // While typing, the shown value stays as typed; the kept moment is
    // shown once the edit loses focus.
    if (!hasFocus())
        display(m_moment);
    emit userPicked(m_moment);
}

// Replaces the typed text with the kept moment, which the rule may have adjusted. m_userChanged
// stays set until the next setMoment().
void MomentPicker::focusOutEvent(QFocusEvent* event)
{
    QDateTimeEdit::focusOutEvent(event);
    if (m_userChanged)
        display(m_moment);
}

void MomentPicker::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        // An ignored wheel event travels on to the parent, which can scroll with it.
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
    // Measures a fixed sample instead of the current value, so the width does not shift as the
    // value changes.
    const QString sample = m_mode == Mode::Day ? QStringLiteral("Wed, Sep 30, 2026") : QStringLiteral("00:00");
    const qreal width = QFontMetricsF(font()).horizontalAdvance(sample);
    return {int(std::ceil(width)) + 16, 20};
}

void MomentPicker::applyScheme()
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // Needed because this runs from paintEvent() and setPalette() can trigger another paint.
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
        // The inner scope ends this painter before the base class opens its own on the same
        // widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF field = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setBrush(PaperTheme::background(scheme));
        const QColor ring = m_focusColor.isValid() ? m_focusColor : PaperTheme::eventAccent(scheme);
        p.setPen(QPen(hasFocus() ? ring : PaperTheme::border(scheme), hasFocus() ? 1.2 : 0.5));
        p.drawRoundedRect(field, 4, 4);
    }
    // Draws the text over the field; the transparent Base and Window colours let the field show
    // through.
    QDateTimeEdit::paintEvent(event);
}

} // namespace kestrin
