#pragma once

#include "app/views/paper/HoverButton.h"

#include <QColor>
#include <QString>

namespace kestrin {

// The small square icon button of a row's hover actions (edit, delete): one
// symbol, tinted `color` at rest and `hoverColor` while the pointer is over
// it or it has keyboard focus, over a faint rounded tint. Return and Space
// press it like a click.
class RowActionButton : public HoverButton {
    Q_OBJECT
public:
    static constexpr int side = 20;
    static constexpr qreal cornerRadius = 4;

    RowActionButton(const QString& icon, const QColor& color, const QColor& hoverColor, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    void setColors(const QColor& color, const QColor& hoverColor);
    QColor color() const { return m_color; }
    QColor hoverColor() const { return m_hoverColor; }
    // The icon colour as it is drawn now.
    QColor currentIconColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A disabled button never looks hovered.
    bool hoverAllowed() const override { return isEnabled(); }

private:
    QString m_icon;
    QColor m_color;
    QColor m_hoverColor;
};

} // namespace kestrin
