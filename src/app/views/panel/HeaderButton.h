#pragma once

#include "app/views/paper/HoverButton.h"

#include <QString>

namespace kestrin {

// A square icon button of the overlay header (compact, pin, hide): the
// symbol in secondary ink, turning to full ink over a faint rounded square
// while the pointer is over it or keyboard focus is on it. What it does is
// wholly its clicked signal.
class HeaderButton : public HoverButton {
    Q_OBJECT
public:
    static constexpr int side = 24;
    static constexpr int symbolSize = 12;
    static constexpr qreal cornerRadius = 5;

    HeaderButton(const QString& icon, const QString& help, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    // What the button does, as written: its tooltip (shown as plain text,
    // for it may carry the desktop's name for a key) and accessible name.
    QString help() const { return accessibleName(); }
    void setIconAndHelp(const QString& icon, const QString& help);
    QColor currentSymbolColor() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusShowsHover() const override;

private:
    QString m_icon;
    bool m_keyboardFocus = false;
};

} // namespace kestrin
