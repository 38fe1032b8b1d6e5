#pragma once

#include <QAbstractButton>

namespace kestrin {

// The faint gear in the panel's bottom-right corner: a click asks for the
// settings window (the owner opens it and brings the application forward).
// Hovering brightens it at once, without a transition.
class SettingsGearButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int symbolSize = 11;
    static constexpr int side = 14;

    explicit SettingsGearButton(QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    QColor currentSymbolColor() const;
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovering = false;
};

} // namespace kestrin
