#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrin {

// One command row of the menu window: a symbol, a caption, and at the
// trailing edge an optional key-combination text (a label only: the row
// binds no key). The whole row is clickable and is washed with the accent
// colour while the pointer is over it. It takes keyboard focus, and Space or
// Return runs it, so the window works without a pointer.
class MenuBarButton : public QWidget {
    Q_OBJECT
public:
    MenuBarButton(const QString& label, const QString& icon, std::optional<QString> shortcut,
                  std::function<void()> action, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    QString icon() const { return m_icon; }
    std::optional<QString> shortcut() const { return m_shortcut; }
    bool isHovering() const { return m_hovering; }

    // The overlay row changes with the panel's visibility.
    void setLabelAndIcon(const QString& label, const QString& icon);

    // Runs the row's action, as a click does.
    void trigger();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_label;
    QString m_icon;
    std::optional<QString> m_shortcut;
    std::function<void()> m_action;
    bool m_hovering = false;
    bool m_pressed = false;
};

} // namespace kestrin
