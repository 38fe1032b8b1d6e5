/*
 * Talks to the X server over Qt's own xcb connection to write a window's pin hints and input shape
 * and to read the hints back. The public functions fetch that connection first and do nothing, or
 * return an empty result, when there is none. Pinning takes one of two paths: a visible window
 * sends requests to the root window, a hidden one has its properties rewritten directly. Both
 * writers end with a flush, because xcb buffers requests and they might otherwise sit unsent.
 */
#include "app/shell/PanelWindowHints.h"

#include <QGuiApplication>
#include <QRect>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kestrin::PanelWindowHints {
namespace {

// Null without an application object or when Qt runs on another platform. Qt owns the connection,
// so callers must not close it.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits for a server round trip on each call. The 0 lets the server create an unknown name, so
// NONE means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

// Falls back to the first screen's root when the window's geometry cannot be read.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    free(reply);
    return root;
}

// Reads at most 64 values. An absent property, another type or a failed request gives an empty
// list, so callers cannot tell these apart.
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes make three values.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2,
                uint32_t d3)
{
    xcb_client_message_event_t event;
    // Clears the fifth data word too, which no argument fills.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = d3;
    // The window manager listens on the root with these masks; sent to the window itself, the
    // request would not reach it.
    xcb_send_event(c, 0, rootOf(c, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

bool available()
{
    return connection() != nullptr;
}

void setInputRegion(QWidget* window, const QRect& region)
{
    xcb_connection_t* c = connection();
    // internalWinId() does not create a native window, whereas the winId() used below would.
    if (!c || !window || !window->internalWinId())
        return;
    // xcb caches this answer and keeps ownership, so unlike the replies it must not be freed.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    // The server wants the version asked once per connection before use.
    static const bool versionAsked = [c] {
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        return true;
    }();
    Q_UNUSED(versionAsked);
    const auto id = xcb_window_t(window->winId());
    if (region.isEmpty()) {
        xcb_xfixes_set_window_shape_region(c, id, XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE);
    } else {
        const qreal ratio = window->devicePixelRatioF();
        // X counts device pixels. At ratio 1.5, x 8 becomes 12 and width 341 becomes 511.5,
        // rounded up to 512.
        const QRect pixels(QPoint(int(region.x() * ratio), int(region.y() * ratio)),
                           QSize(int(std::ceil(region.width() * ratio)), int(std::ceil(region.height() * ratio))));
        const xcb_rectangle_t rect{int16_t(pixels.x()), int16_t(pixels.y()), uint16_t(pixels.width()),
                                   uint16_t(pixels.height())};
        const xcb_xfixes_region_t shape = xcb_generate_id(c);
        xcb_xfixes_create_region(c, shape, 1, &rect);
        xcb_xfixes_set_window_shape_region(c, id, XCB_SHAPE_SK_INPUT, 0, 0, shape);
        // The server has copied the region into the window's shape by then, so the id can go at
        // once.
        xcb_xfixes_destroy_region(c, shape);
    }
    xcb_flush(c);
}

void setPinned(QWidget* window, bool pinned)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // Creates the native window if there is none yet, so hints can be written before the first
    // show.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    constexpr uint32_t allDesktops = 0xFFFFFFFF;

    if (window->isVisible()) {
        // A managed window's state belongs to the window manager: ask it.
        constexpr uint32_t remove = 0, add = 1, normalApplication = 1;
        sendToRoot(c, id, state, pinned ? add : remove, above, sticky, normalApplication);
        uint32_t target = allDesktops;
        if (!pinned) {
            const auto current = cardinals(c, rootOf(c, id), atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
            // Unpinning needs a real desktop number; 0 stands in when the manager publishes no
            // current one.
            target = current.empty() ? 0 : current.front();
        }
        sendToRoot(c, id, desktop, target, normalApplication, 0, 0);
    } else {
        // Before mapping the hints are ours to write; Qt adds its own to
        // these when it maps the window.
        std::vector<uint32_t> atoms = cardinals(c, id, state, XCB_ATOM_ATOM);
        // Removing both first keeps repeated pinning from adding duplicates, and states set by
        // others survive.
        std::erase_if(atoms, [&](uint32_t a) { return a == above || a == sticky; });
        if (pinned) {
            atoms.push_back(above);
            atoms.push_back(sticky);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.data());
        // Without the property, the choice of desktop is left to the window manager at mapping.
        if (pinned)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        else
            xcb_delete_property(c, id, desktop);
    }
    xcb_flush(c);
}

QStringList netWmState(QWidget* window)
{
    QStringList names;
    xcb_connection_t* c = connection();
    if (!c || !window)
        return names;
    for (uint32_t a : cardinals(c, xcb_window_t(window->winId()), atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM)) {
        xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
        // The name is not null-terminated, so its length must be passed.
        if (reply)
            names << QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        free(reply);
    }
    return names;
}

qint64 netWmDesktop(QWidget* window, bool* allDesktops)
{
    // Cleared before any return, so the caller's flag is set on every path.
    if (allDesktops)
        *allDesktops = false;
    xcb_connection_t* c = connection();
    if (!c || !window)
        return -1;
    const auto values = cardinals(c, xcb_window_t(window->winId()), atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    if (values.empty())
        return -1;
    if (values.front() == 0xFFFFFFFF) {
        if (allDesktops)
            *allDesktops = true;
        return -1;
    }
    // Widening to 64 bits keeps large desktop numbers from turning negative and being mistaken for
    // -1.
    return values.front();
}

} // namespace kestrin::PanelWindowHints
