#pragma once

#include <QStringList>

class QRect;
class QWidget;

namespace kestrin::PanelWindowHints {

// Whether windows here are X11 windows, whose window-manager hints we set
// ourselves (Qt has no way to ask for "on every desktop").
bool available();

// A pinned panel floats above other windows on every desktop
// (_NET_WM_STATE_ABOVE and _NET_WM_STATE_STICKY, _NET_WM_DESKTOP 0xFFFFFFFF);
// an unpinned one is a normal window on the current desktop. A mapped window
// asks the window manager; an unmapped one carries the hints into its next
// mapping. Nothing happens off X11.
void setPinned(QWidget* window, bool pinned);

// Limits where the window takes pointer input to `region` (in the window's
// own coordinates), so that clicks elsewhere on it reach the windows
// beneath; an empty rectangle gives the whole window back. Nothing happens
// off X11.
void setInputRegion(QWidget* window, const QRect& region);

// The _NET_WM_STATE atoms of the window as the X server holds them now
// ("_NET_WM_STATE_ABOVE", ...), for tests and diagnostics.
QStringList netWmState(QWidget* window);
// _NET_WM_DESKTOP of the window; -1 when unset (0xFFFFFFFF reads as -1 too,
// so "all desktops" is -1 with `allDesktops` set).
qint64 netWmDesktop(QWidget* window, bool* allDesktops = nullptr);

} // namespace kestrin::PanelWindowHints
