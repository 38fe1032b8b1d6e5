#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/paper/PaperTheme.h"

#include <QDateTime>
#include <QWidget>

namespace kestrin {

// One line of the compact panel: the type's accent bar, the title on one
// line and, at the trailing end, the relative time and day. It only shows;
// it takes no clicks.
class CompactItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 4;
    static constexpr int spacing = 8;
    static constexpr int textSpacing = 4;

    CompactItemRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent = nullptr);

    const HLVItemDisplay& item() const { return m_item; }
    void setItem(const HLVItemDisplay& item);
    void setNow(const QDateTime& now);

    // The event accent for events, the todo accent for todos, the reminder
    // accent for any other type.
    static QColor accentColor(const QString& type, ColorScheme scheme);
    // The trailing texts as drawn: the relative time, then the relative day,
    // each when present.
    QStringList trailingTexts() const;
    QString visibleTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTexts();
    qreal trailingWidth() const;

    HLVItemDisplay m_item;
    QDateTime m_now;
    QStringList m_trailing;
};

} // namespace kestrin
