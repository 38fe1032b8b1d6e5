#include "platform/hotkey/KeyboardLayout.h"

#include <QGuiApplication>
#include <QString>

#include <utility>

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

int KeyboardLayout::qtKey(quint32 keycode)
{
    const xkb_keysym_t sym = keysymAt(keycode);
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35)
        return Qt::Key_F1 + int(sym - XKB_KEY_F1);
    static constexpr std::pair<xkb_keysym_t, int> named[] = {
        {XKB_KEY_space, Qt::Key_Space},
        {XKB_KEY_Return, Qt::Key_Return},
        {XKB_KEY_KP_Enter, Qt::Key_Enter},
        {XKB_KEY_Tab, Qt::Key_Tab},
        {XKB_KEY_ISO_Left_Tab, Qt::Key_Backtab},
        {XKB_KEY_BackSpace, Qt::Key_Backspace},
        {XKB_KEY_Escape, Qt::Key_Escape},
        {XKB_KEY_Insert, Qt::Key_Insert},
        {XKB_KEY_Delete, Qt::Key_Delete},
        {XKB_KEY_Home, Qt::Key_Home},
        {XKB_KEY_End, Qt::Key_End},
        {XKB_KEY_Prior, Qt::Key_PageUp},
        {XKB_KEY_Next, Qt::Key_PageDown},
        {XKB_KEY_Left, Qt::Key_Left},
        {XKB_KEY_Up, Qt::Key_Up},
        {XKB_KEY_Right, Qt::Key_Right},
        {XKB_KEY_Down, Qt::Key_Down},
        {XKB_KEY_Num_Lock, Qt::Key_NumLock},
        {XKB_KEY_XF86AudioRaiseVolume, Qt::Key_VolumeUp},
        {XKB_KEY_XF86AudioLowerVolume, Qt::Key_VolumeDown},
        {XKB_KEY_XF86AudioMute, Qt::Key_VolumeMute},
    };
    for (const auto& [keysym, key] : named) {
        if (keysym == sym)
            return key;
    }
    // A key that types a character is named by that character, capital
    // where it has one: Qt's key codes are the code points of capitals.
    // Keypad keys type characters too but carry a modifier of their own in
    // Qt, which this name cannot say: they get none.
    if (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal)
        return 0;
    const char32_t c = xkb_keysym_to_utf32(sym);
    if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c > 0xffff)
        return 0;
    return int(QChar(char16_t(c)).toUpper().unicode());
}

} // namespace kestrin
