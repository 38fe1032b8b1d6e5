#include "platform/hotkey/KeyboardLayout.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace kestrin {
namespace {

// The keysym at the first level of `keycode`, from the X server when Qt runs
// on X11 (the layout the user has now), else from the default XKB layout.
xkb_keysym_t keysymAt(quint32 keycode)
{
    if (keycode < 8 || keycode > 255)
        return XKB_KEY_NoSymbol;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t* connection = x11->connection()) {
            std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
                xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
            if (!symbols)
                return XKB_KEY_NoSymbol;
            return xcb_key_symbols_get_keysym(symbols.get(), static_cast<xcb_keycode_t>(keycode), 0);
        }
    }
    static const std::shared_ptr<xkb_keymap> keymap = [] {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* map = context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        if (context)
            xkb_context_unref(context);
        return std::shared_ptr<xkb_keymap>(map, [](xkb_keymap* m) {
            if (m)
                xkb_keymap_unref(m);
        });
    }();
    if (!keymap)
        return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), keycode, 0, 0, &syms);
    return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

} // namespace

QString KeyboardLayout::text(quint32 keycode)
{
    const xkb_keysym_t sym = keysymAt(keycode);
    if (sym == XKB_KEY_NoSymbol)
        return {};
    char buffer[16] = {};
    const int size = xkb_keysym_to_utf8(sym, buffer, sizeof buffer);
    if (size <= 1)
        return {};
    const QString result = QString::fromUtf8(buffer);
    // Control characters (Return, Tab, Escape...) are not names.
    for (const QChar c : result) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    return result;
}

QString KeyboardLayout::keysymName(quint32 keycode)
{
    const xkb_keysym_t sym = keysymAt(keycode);
    if (sym == XKB_KEY_NoSymbol)
        return {};
    char buffer[64] = {};
    if (xkb_keysym_get_name(sym, buffer, sizeof buffer) <= 0)
        return {};
    return QString::fromLatin1(buffer);
}

} // namespace kestrin
