#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace kestrin {

// Today's date in the overlay header: the longest of "Monday, Jan 5",
// "Mon, Jan 5" and "Mon" that fits the width it is given on one line, the
// shortest when none does; nothing while its owner hides it to give a
// status the room. Read from the clock on refresh().
class HeaderDateLabel : public QWidget {
    Q_OBJECT
public:
    explicit HeaderDateLabel(QWidget* parent = nullptr);

    // Full, short and minimal texts for the clock's current day.
    static QStringList candidates();
    // The text drawn at the current width.
    QString shownText() const;
    // Re-reads the clock (the owner calls it on every minute tick); repaints
    // only when the day changed.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_texts;
};

} // namespace kestrin
