#pragma once

#include <QPalette>

namespace kestrin::test {

// A light and a dark desktop palette, as GNOME's Adwaita gives them, so the
// windows that follow the desktop (menu, settings, walkthrough) are drawn in
// both schemes whatever the machine's own palette is.
QPalette lightDesktopPalette();
QPalette darkDesktopPalette();

} // namespace kestrin::test
