#pragma once

#include <QRect>

namespace kestrin {

// The floating overlay panel as the application model and the panel's own
// view work it. The shell implements it with the real panel; without one the
// model acts as if the panel were hidden and every call does nothing.
class OverlayWindowControl {
public:
    virtual ~OverlayWindowControl() = default;

    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void toggle() = 0;
    virtual void resetPosition() = 0;
    // Whether the panel is drawn see-through (a compositor runs): its view
    // then leaves the space outside its rounded corners transparent.
    virtual bool isSeeThrough() const { return false; }

    // What the panel's view changes of its window.
    // Compact mode: a short panel whose top edge stays.
    virtual void setCompactMode(bool compact) { (void)compact; }
    // The height the compact view needs to show whole what it must (the
    // setup card, an open form, the first item): the compact panel is at
    // least that tall where the screen allows it.
    virtual void setCompactContentHeight(int height) { (void)height; }
    // Pinned: above other windows on every desktop; otherwise a normal window.
    virtual void setPinned(bool pinned) { (void)pinned; }
    // Where the panel is on screen, its frame included; empty while hidden.
    // Other windows open beside it rather than under it.
    virtual QRect screenArea() const { return {}; }
};

} // namespace kestrin
