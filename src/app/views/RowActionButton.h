#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace kestrin {

class PaperTransition;

// The small square icon button of a row's hover actions (edit, delete): one
// symbol, tinted `color` at rest and `hoverColor` while the pointer is over
// it or it has keyboard focus, over a faint rounded tint. Return and Space
// press it like a click.
class RowActionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 20;
    static constexpr qreal cornerRadius = 4;

    RowActionButton(const QString& icon, const QColor& color, const QColor& hoverColor, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    void setColors(const QColor& color, const QColor& hoverColor);
    QColor color() const { return m_color; }
    QColor hoverColor() const { return m_hoverColor; }
    // Pointer over it or focused (the state; the look follows within 0.1 s).
    bool isHovering() const { return m_hovering; }
    // The icon colour as it is drawn now.
    QColor currentIconColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshHover();

    QString m_icon;
    QColor m_color;
    QColor m_hoverColor;
    bool m_pointerInside = false;
    bool m_hovering = false;
    PaperTransition* m_hover;
};

} // namespace kestrin
