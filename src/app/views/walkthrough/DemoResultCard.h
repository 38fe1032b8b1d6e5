#pragma once

#include "core/postprocessor/ProcessedResult.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace kestrin {

// The small card under the walkthrough's demo button: the item a demo
// command was understood as (type icon, title, and a line with type, time,
// day and attendee) and, at its trailing end, what became of it. The mark
// says what really happened: a check only once the item was stored (or, for
// a cancel, once the cancelled item was found), a red mark when it was not,
// nothing while the command is still being saved. Desktop palette colours.
class DemoResultCard : public QWidget {
    Q_OBJECT
public:
    enum class Outcome { pending, added, cancelled, failed };

    static constexpr int maximumWidth = 360;
    static constexpr int padding = 10;
    static constexpr int spacing = 8;
    static constexpr int radius = 8;

    explicit DemoResultCard(const ProcessedResult& item, QWidget* parent = nullptr);

    const ProcessedResult& item() const { return m_item; }
    void setItem(const ProcessedResult& item);
    Outcome outcome() const { return m_outcome; }
    void setOutcome(Outcome outcome);

    // What the card shows.
    QString typeIcon() const { return typeIconFor(m_item.type); }
    QString typeLabel() const { return typeLabelFor(m_item.type); }
    QString titleText() const;
    // The detail line's parts, in order: type, time, day, "with <attendee>".
    QStringList detailParts() const;
    // The trailing mark's symbol; empty while the outcome is pending.
    QString outcomeSymbol() const;

    static QString typeIconFor(const std::optional<QString>& type);
    static QString typeLabelFor(const std::optional<QString>& type);
    // "yyyy-MM-dd" as "ddd, MMM d" in the user's locale; text that names no
    // real day is shown as it is.
    static std::optional<QString> displayDateFor(const std::optional<QString>& date);
    // "HH:mm" as a 12-hour time ("7 AM", "3:05 PM"); anything else as it is.
    static std::optional<QString> displayTimeFor(const std::optional<QString>& time);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont titleFont() const;
    QFont detailFont() const;
    QFont markFont() const;

    ProcessedResult m_item;
    Outcome m_outcome = Outcome::pending;
};

} // namespace kestrin
