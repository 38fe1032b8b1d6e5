#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace kestrin {

class PaperTransition;

// The clickable heading of a foldable section: a chevron, the section's
// symbol, the upper-case title and "(count)", across the whole width. The
// expanded flag belongs to the caller; a click (or Return/Space) flips it and
// reports the new value through expandedChanged.
class CollapsibleSectionHeader : public QAbstractButton {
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
    QString chevronSymbol() const;
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Only the label row counts for a click; the padding around it does not.
    bool hitButton(const QPoint& pos) const override;

private:
    void refreshHover();
    void refreshAccessibleName();

    QString m_title;
    QString m_icon;
    QColor m_color;
    int m_count;
    bool m_expanded;
    bool m_pointerInside = false;
    bool m_hovering = false;
    PaperTransition* m_hover;
};

} // namespace kestrin
