#pragma once

namespace kestrin {

// The floating overlay panel as the application model works it. The shell
// implements it with the real panel; without one the model acts as if the
// panel were hidden and every call does nothing.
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
};

} // namespace kestrin
