#pragma once

#include <QAbstractButton>
#include <QString>

namespace kestrin {

class PaperTransition;

// A square icon button of the overlay header (compact, pin, hide): the
// symbol in secondary ink, turning to full ink over a faint rounded square
// while the pointer is over it. What it does is wholly its clicked signal.
class HeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 24;
    static constexpr int symbolSize = 12;
    static constexpr qreal cornerRadius = 5;

    HeaderButton(const QString& icon, const QString& help, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    // The tooltip.
    QString help() const { return toolTip(); }
    void setIconAndHelp(const QString& icon, const QString& help);
    bool isHovering() const { return m_hovering; }
    QColor currentSymbolColor() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refreshHover();

    QString m_icon;
    bool m_pointerInside = false;
    bool m_keyboardFocus = false;
    bool m_hovering = false;
    PaperTransition* m_hover;
};

} // namespace kestrin
