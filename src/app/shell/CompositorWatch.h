#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

namespace kestrin {

// Whether a compositing manager draws the desktop, so that windows may be
// see-through (a panel's soft shadow and smooth corners need one; without it
// transparent pixels come out black).
//
// On X11 a compositor owns the selection _NET_WM_CM_S<screen>. The X server
// tells us through XFixes whenever that selection changes hands or its owner
// goes away, so a compositor started or stopped while we run is followed
// without polling. A Wayland session always composites; anything else
// (offscreen, no display) does not.
class CompositorWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The watch of the application's display, made on first use.
    static CompositorWatch& instance();

    bool isActive() const { return m_active; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activeChanged(bool active);

private:
    CompositorWatch();
    ~CompositorWatch() override;
    void setActive(bool active);

    bool m_active = false;
    std::uint32_t m_selection = 0;
    std::uint8_t m_xfixesEvent = 0;
    bool m_watching = false;
};

} // namespace kestrin
