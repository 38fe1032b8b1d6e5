/*
 * Opens an X connection of its own, asks for passive grabs on the first screen's root window, and
 * counts the key presses later delivered to that connection, whose closing also releases the
 * grabs.
 */
#include "support/KeyHolder.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kestrin::test {

KeyHolder::KeyHolder(const std::string& display, std::uint8_t keycode, std::uint16_t modifiers)
    : m_connection(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr))
{
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // X matches a grab's modifiers exactly, so each lock state needs its own grab: Mod1 (8)
    // becomes 8, 10, 24 and 26.
    const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    for (const std::uint16_t lock : locks) {
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(m_connection,
                              xcb_grab_key_checked(m_connection, 0, root, std::uint16_t(modifiers | lock), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            &std::free);
        // One refused grab, such as a combination another client already holds, makes the result
        // false for good.
        m_holds = m_holds && !error;
    }
}

KeyHolder::~KeyHolder()
{
    xcb_disconnect(m_connection);
}

bool KeyHolder::holds() const
{
    return !xcb_connection_has_error(m_connection) && m_holds;
}

int KeyHolder::pressesSeen()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client; masking it counts those presses too.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
            ++m_presses;
        std::free(event);
    }
    return m_presses;
}

} // namespace kestrin::test
