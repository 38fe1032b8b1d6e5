#pragma once

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace kestrin::test {

// Another program on an X server that keeps one key combination for itself
// with a passive grab on the root window, in every Caps Lock and Num Lock
// state, as a window manager does with its own keys (openbox's Alt+Space).
class KeyHolder {
public:
    // `display` ":N", or empty for $DISPLAY; `keycode` an X keycode and
    // `modifiers` an X modifier mask (Mod1 is Alt on the usual keymap).
    KeyHolder(const std::string& display, std::uint8_t keycode, std::uint16_t modifiers);
    ~KeyHolder();
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;

    // Whether the grab is in place.
    bool holds() const;
    // Presses of the combination that reached this program so far.
    int pressesSeen();

private:
    xcb_connection_t* m_connection;
    bool m_holds = true;
    int m_presses = 0;
};

} // namespace kestrin::test
