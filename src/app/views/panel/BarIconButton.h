#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace kestrin {

// A bare 16 px symbol that acts as a button (the command bar's send and
// plus): no bezel, the symbol in the colour its owner gives.
class BarIconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int symbolSize = 16;

    BarIconButton(const QString& icon, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QColor color() const { return m_color; }
    void setLook(const QString& icon, const QColor& color);

    QSize sizeHint() const override { return {symbolSize, symbolSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
};

} // namespace kestrin
