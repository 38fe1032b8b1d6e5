#pragma once

#include <QDate>
#include <QWidget>

class QCalendarWidget;

namespace kestrin {

// The month calendar a day field opens, as day fields on this desktop do:
// a click on a day picks it; from the keyboard the arrows move by a day or
// a week, PageUp and PageDown by a month, Return picks and Escape closes
// without picking. Days before the earliest one the field keeps are shown
// but cannot be picked.
class DayCalendarPopup : public QWidget {
    Q_OBJECT
public:
    // `field` is the day field the calendar opens under; it also gives the
    // colour scheme.
    explicit DayCalendarPopup(QWidget* field);

    // Shows the calendar on `day` under the field (above it when the screen
    // ends first), with the keyboard in it. An invalid `earliest` sets no
    // lower end.
    void open(const QDate& day, const QDate& earliest);
    QCalendarWidget* calendar() const { return m_calendar; }

signals:
    void picked(const QDate& day);
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void pick(const QDate& day);
    void applyScheme();

    QWidget* m_field;
    QCalendarWidget* m_calendar;
    int m_appliedScheme = -1;
};

} // namespace kestrin
