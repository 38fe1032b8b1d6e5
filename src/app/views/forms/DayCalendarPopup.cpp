#include "app/views/forms/DayCalendarPopup.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrin {

namespace {

constexpr int kMargin = 6;
constexpr int kGap = 2;

// A chevron in `color`, pointing right or (mirrored) left, sharp at both
// pixel ratios.
QIcon chevron(const QColor& color, bool left)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap = SymbolIcon::pixmap(QStringLiteral("chevron.right"), color, 12, ratio);
        if (left)
            pixmap = pixmap.transformed(QTransform::fromScale(-1, 1));
        pixmap.setDevicePixelRatio(ratio);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

DayCalendarPopup::DayCalendarPopup(QWidget* field)
    : QWidget(field, Qt::Popup)
    , m_field(field)
    , m_calendar(new QCalendarWidget(this))
{
    setAccessibleName(QStringLiteral("Calendar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(m_calendar);
    m_calendar->setFont(PaperTheme::detail());
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    // Typing belongs to the field, which reads what is typed whole.
    m_calendar->setDateEditEnabled(false);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DayCalendarPopup::pick);
    connect(m_calendar, &QCalendarWidget::activated, this, &DayCalendarPopup::pick);
}

void DayCalendarPopup::open(const QDate& day, const QDate& earliest)
{
    applyScheme();
    m_calendar->setMinimumDate(earliest.isValid() ? earliest : QDate(100, 1, 1));
    m_calendar->setSelectedDate(day);
    m_calendar->setCurrentPage(day.year(), day.month());
    // Days before the earliest are out of reach; they say so in the faint ink.
    QTextCharFormat faint;
    faint.setForeground(PaperTheme::inkTertiary(PaperTheme::colorScheme(m_field)));
    m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
    if (earliest.isValid()) {
        const QDate first = day < earliest ? day : earliest;
        for (QDate d = first.addDays(-42); d < earliest; d = d.addDays(1))
            m_calendar->setDateTextFormat(d, faint);
    }
    adjustSize();

    const QRect screen = m_field->screen() ? m_field->screen()->availableGeometry() : QRect();
    QPoint at = m_field->mapToGlobal(QPoint(0, m_field->height() + kGap));
    if (screen.isValid()) {
        if (at.y() + height() > screen.bottom())
            at.setY(m_field->mapToGlobal(QPoint(0, 0)).y() - kGap - height());
        at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - width())));
        at.setY(std::max(at.y(), screen.top()));
    }
    move(at);
    show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void DayCalendarPopup::pick(const QDate& day)
{
    if (!isVisible() || !day.isValid())
        return;
    hide();
    emit picked(day);
}

void DayCalendarPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DayCalendarPopup::mousePressEvent(QMouseEvent* event)
{
    // A click on the field closes the calendar and stays there: replayed to
    // the field it would open the calendar again at once.
    if (!rect().contains(event->position().toPoint())
        && QRect(m_field->mapToGlobal(QPoint(0, 0)), m_field->size()).contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    QWidget::mousePressEvent(event);
}

void DayCalendarPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit closed();
}

void DayCalendarPopup::applyScheme()
{
    const ColorScheme scheme = PaperTheme::colorScheme(m_field);
    if (m_appliedScheme == int(scheme))
        return;
    m_appliedScheme = int(scheme);
    const QColor card = PaperTheme::cardBackground(scheme);
    const QColor ink = PaperTheme::ink(scheme);
    QPalette pal = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto role : {QPalette::Base, QPalette::AlternateBase, QPalette::Window, QPalette::Button})
            pal.setColor(group, role, card);
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            pal.setColor(group, role, ink);
        pal.setColor(group, QPalette::Highlight, PaperTheme::eventAccent(scheme));
        pal.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    // Days of the months before and after are drawn in the disabled ink.
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, PaperTheme::inkTertiary(scheme));
    for (const auto role : {QPalette::Base, QPalette::AlternateBase, QPalette::Window, QPalette::Button})
        pal.setColor(QPalette::Disabled, role, card);
    setPalette(pal);
    m_calendar->setPalette(pal);

    // The month bar is drawn in the highlight colours by default: plain
    // paper here, with the accent kept for the picked day.
    if (auto* bar = m_calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        QPalette barPal = pal;
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            barPal.setColor(group, QPalette::Highlight, card);
            barPal.setColor(group, QPalette::HighlightedText, ink);
        }
        bar->setPalette(barPal);
        for (QToolButton* button : bar->findChildren<QToolButton*>()) {
            button->setPalette(barPal);
            button->setFont(PaperTheme::detail());
        }
    }
    // The month's name is the whole label: the menu arrow drawn beside it
    // by default runs into its last letter.
    if (auto* month = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")))
        month->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    if (auto* previous = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
        previous->setIcon(chevron(PaperTheme::inkSecondary(scheme), true));
    if (auto* next = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(chevron(PaperTheme::inkSecondary(scheme), false));

    QTextCharFormat header;
    header.setForeground(PaperTheme::inkSecondary(scheme));
    header.setBackground(card);
    header.setFont(PaperTheme::caption2());
    m_calendar->setHeaderTextFormat(header);
    // Weekends in the ink of every other day, not the default red.
    QTextCharFormat weekday;
    weekday.setForeground(ink);
    for (const Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday})
        m_calendar->setWeekdayTextFormat(day, weekday);
}

void DayCalendarPopup::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(m_field);
    QPainter p(this);
    p.fillRect(rect(), PaperTheme::cardBackground(scheme));
    p.setPen(QPen(PaperTheme::border(scheme), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace kestrin
