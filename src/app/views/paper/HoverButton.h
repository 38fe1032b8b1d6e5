#pragma once

#include <QAbstractButton>

namespace kestrin {

class PaperTransition;

// A custom-painted button that eases (0.1 s) into a hovered look while the
// pointer is over it or it has focus; subclasses paint from hoverValue() and
// may narrow when focus or the button's state counts. With clicksOnReturn,
// Return and Enter press it like Space.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    // The state; the look follows within 0.1 s.
    bool isHovering() const { return m_hovering; }

protected:
    explicit HoverButton(QWidget* parent = nullptr, bool clicksOnReturn = false);

    // 0 at rest, 1 hovered, between while easing.
    qreal hoverValue() const;
    // Whether focus shows as hover now; any focus by default.
    virtual bool focusShowsHover() const { return hasFocus(); }
    // Whether the button may look hovered at all.
    virtual bool hoverAllowed() const { return true; }
    void refreshHover();

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_clicksOnReturn;
    bool m_pointerInside = false;
    bool m_hovering = false;
    PaperTransition* m_hover;
};

} // namespace kestrin
