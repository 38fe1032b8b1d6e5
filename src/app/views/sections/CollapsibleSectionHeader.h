#pragma once

#include "app/views/paper/HoverButton.h"

#include <QColor>
#include <QString>

namespace kestrin {

// The clickable heading of a foldable section: a chevron, the section's
// symbol, the upper-case title and "(count)", across the whole width. The
// pointer's highlight and the click area are the same: the whole header. The
// expanded flag belongs to the caller; a click (or Return/Space) flips it and
// reports the new value through expandedChanged.
class CollapsibleSectionHeader : public HoverButton {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
public:
    static constexpr int topPadding = 10;
    static constexpr int bottomPadding = 6;
    static constexpr int spacing = 4;
    static constexpr int chevronWidth = 10;
    static constexpr int chevronSize = 9;
    static constexpr int iconSize = 11;
    static constexpr qreal cornerRadius = 4;

    CollapsibleSectionHeader(const QString& title, const QString& icon, const QColor& color, int count, bool expanded,
                             QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    int count() const { return m_count; }
    void setCount(int count);
    QString title() const { return m_title; }
    QString displayedTitle() const { return m_title.toUpper(); }
    QString countText() const { return QStringLiteral("(%1)").arg(m_count); }
    // The title as drawn at the current width: elided at its end so that the
    // count always shows in full.
    QString shownTitle() const;
    QString chevronSymbol() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole highlighted area counts for a click, padding included: a
    // press there must not fall through to the panel (which would drag it).
    bool hitButton(const QPoint& pos) const override;

private:
    void refreshAccessibleName();

    QString m_title;
    QString m_icon;
    QColor m_color;
    int m_count;
    bool m_expanded;
};

} // namespace kestrin
