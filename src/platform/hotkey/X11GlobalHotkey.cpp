#include "platform/hotkey/X11GlobalHotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include <X11/XKBlib.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <memory>

namespace kestrin {
namespace {

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// X error codes that a refused grab reports.
QString errorText(int code)
{
    switch (code) {
    case XCB_ACCESS: return QStringLiteral("%1 (another program holds this key combination)").arg(code);
    case XCB_VALUE: return QStringLiteral("%1 (the X server has no such key)").arg(code);
    default: return QStringLiteral("%1 (X error)").arg(code);
    }
}

} // namespace

std::unique_ptr<X11GlobalHotkey> X11GlobalHotkey::create(bool detectableAutoRepeat)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    // Detectable auto-repeat is a setting of our X client (Qt's connection):
    // held keys then repeat as presses without the releases between them.
    bool detectable = false;
    if (Display* display = x11->display()) {
        Bool supported = False;
        const bool set = XkbSetDetectableAutoRepeat(display, detectableAutoRepeat ? True : False, &supported);
        detectable = detectableAutoRepeat && set && supported;
        XFlush(display);
    }
    return std::unique_ptr<X11GlobalHotkey>(new X11GlobalHotkey(connection, screen->root, detectable));
}

bool X11GlobalHotkey::isXwayland()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    static const char name[] = "XWAYLAND";
    XcbReply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr));
    if (reply && reply->present)
        return true;
    // Older Xwayland servers lack the extension; the session says it instead.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

X11GlobalHotkey::X11GlobalHotkey(xcb_connection_t* connection, std::uint32_t root, bool detectableAutoRepeat)
    : m_connection(connection)
    , m_root(root)
    , m_detectableAutoRepeat(detectableAutoRepeat)
{
    loadModifierMapping();
    selectFocusEvents();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11GlobalHotkey::~X11GlobalHotkey()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (m_current) {
        ungrabVariants(static_cast<std::uint8_t>(m_current->keycode), m_currentMask);
        xcb_flush(m_connection);
    }
}

void X11GlobalHotkey::selectFocusEvents()
{
    // The root window's event mask is per client and Qt has its own selection
    // there: add to it rather than replace it. Focus events on the root tell
    // when our grab ends (mode Ungrab), with or without a release.
    const auto cookie = xcb_get_window_attributes(m_connection, m_root);
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, cookie, nullptr));
    const std::uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

void X11GlobalHotkey::loadModifierMapping()
{
    m_masks = Masks{};
    const auto cookie = xcb_get_modifier_mapping(m_connection);
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(xcb_get_modifier_mapping_reply(m_connection, cookie, nullptr));
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(m_connection),
                                                                                  &xcb_key_symbols_free);
    if (reply && symbols) {
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            const auto bit = static_cast<std::uint16_t>(1u << modifier);
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                if (keycode == 0)
                    continue;
                m_masks.keycodeMask[keycode] |= bit;
                if (modifier < 3) // Shift, Lock, Control are fixed bits
                    continue;
                for (int column = 0; column < 4; ++column) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols.get(), keycode, column);
                    if (sym == XKB_KEY_Alt_L || sym == XKB_KEY_Alt_R || sym == XKB_KEY_Meta_L || sym == XKB_KEY_Meta_R)
                        m_masks.alt = m_masks.alt ? m_masks.alt : bit;
                    else if (sym == XKB_KEY_Super_L || sym == XKB_KEY_Super_R)
                        m_masks.super = m_masks.super ? m_masks.super : bit;
                    else if (sym == XKB_KEY_Num_Lock)
                        m_masks.numLock = m_masks.numLock ? m_masks.numLock : bit;
                }
            }
        }
    }
    // The usual assignment when the map does not say.
    if (!m_masks.alt)
        m_masks.alt = XCB_MOD_MASK_1;
    if (!m_masks.super)
        m_masks.super = XCB_MOD_MASK_4;
    if (!m_masks.numLock)
        m_masks.numLock = XCB_MOD_MASK_2;
}

std::optional<std::uint16_t> X11GlobalHotkey::modifierMask(HotkeyModifiers modifiers) const
{
    std::uint16_t mask = 0;
    if (modifiers & HotkeyModifier::shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & HotkeyModifier::control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & HotkeyModifier::alt)
        mask |= m_masks.alt;
    if (modifiers & HotkeyModifier::super)
        mask |= m_masks.super;
    return mask;
}

std::uint16_t X11GlobalHotkey::lockMasks() const
{
    return XCB_MOD_MASK_LOCK | m_masks.numLock;
}

std::optional<int> X11GlobalHotkey::grabVariants(std::uint8_t keycode, std::uint16_t mask)
{
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, m_masks.numLock,
                                      static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | m_masks.numLock)};
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i) {
        cookies[i] = xcb_grab_key_checked(m_connection, 0, m_root, static_cast<std::uint16_t>(mask | variants[i]),
                                          keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    std::optional<int> failure;
    bool taken[4] = {};
    for (int i = 0; i < 4; ++i) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookies[i]));
        if (error) {
            if (!failure)
                failure = error->error_code;
        } else {
            taken[i] = true;
        }
    }
    if (failure) {
        for (int i = 0; i < 4; ++i) {
            if (taken[i])
                xcb_ungrab_key(m_connection, keycode, m_root, static_cast<std::uint16_t>(mask | variants[i]));
        }
        xcb_flush(m_connection);
    }
    return failure;
}

void X11GlobalHotkey::ungrabVariants(std::uint8_t keycode, std::uint16_t mask)
{
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, m_masks.numLock,
                                      static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | m_masks.numLock)};
    for (const std::uint16_t variant : variants)
        xcb_ungrab_key(m_connection, keycode, m_root, static_cast<std::uint16_t>(mask | variant));
}

GlobalHotkey::Grab X11GlobalHotkey::grab(const KeyCombination& combination, const QString&)
{
    if (m_current && *m_current == combination)
        return Grab::granted;
    if (combination.keycode < 8 || combination.keycode > 255) {
        emit refused(errorText(XCB_VALUE));
        return Grab::refused;
    }
    const auto keycode = static_cast<std::uint8_t>(combination.keycode);
    const std::uint16_t mask = *modifierMask(combination.modifiers);
    if (const auto failure = grabVariants(keycode, mask)) {
        emit refused(errorText(*failure));
        return Grab::refused;
    }
    if (m_current) {
        endHold();
        ungrabVariants(static_cast<std::uint8_t>(m_current->keycode), m_currentMask);
    }
    xcb_flush(m_connection);
    m_current = combination;
    m_currentMask = mask;
    m_keyDown = false;
    return Grab::granted;
}

void X11GlobalHotkey::ungrab()
{
    if (!m_current)
        return;
    ungrabVariants(static_cast<std::uint8_t>(m_current->keycode), m_currentMask);
    xcb_flush(m_connection);
    m_current.reset();
    m_keyDown = false;
    endHold();
}

bool X11GlobalHotkey::canGrab(const KeyCombination& combination)
{
    if (m_current && *m_current == combination)
        return true;
    if (combination.keycode < 8 || combination.keycode > 255)
        return false;
    const auto keycode = static_cast<std::uint8_t>(combination.keycode);
    const std::uint16_t mask = *modifierMask(combination.modifiers);
    if (grabVariants(keycode, mask))
        return false;
    ungrabVariants(keycode, mask);
    xcb_flush(m_connection);
    return true;
}

void X11GlobalHotkey::endHold()
{
    m_pendingRelease = 0;
    if (!m_held)
        return;
    m_held = false;
    emit released();
}

void X11GlobalHotkey::endHoldSoon()
{
    if (m_detectableAutoRepeat) {
        endHold();
        return;
    }
    // Without detectable auto-repeat a held key sends release/press pairs
    // with one timestamp. Qt reads X events on a thread of its own, so the
    // press need not arrive in the same batch as its release, least of all
    // on a busy machine: the hold ends only if no press of the key follows
    // within a short grace, far below any repeat interval a person sets.
    const quint64 generation = ++m_generation;
    m_pendingRelease = generation;
    QTimer::singleShot(repeatPairGraceMs, this, [this, generation] {
        if (m_pendingRelease == generation)
            endHold();
    });
}

bool X11GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Events another client sent (XSendEvent) carry bit 0x80; a grab never
    // produces those, so a forged press or release cannot drive the key.
    if (event->response_type & 0x80)
        return false;
    switch (event->response_type) {
    case XCB_KEY_PRESS: {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (!m_current || key->event != m_root || key->detail != m_current->keycode)
            return false;
        if (m_keyDown || m_pendingRelease) {
            // Auto-repeat of the key already down (or, without detectable
            // repeat, the press that answers its fake release).
            m_keyDown = true;
            m_pendingRelease = 0;
            ++m_repeatsSeen;
            return true;
        }
        m_keyDown = true;
        const std::uint16_t relevant = key->state & ~lockMasks() & 0xff;
        if (relevant == m_currentMask && !m_held) {
            m_held = true;
            emit pressed();
        }
        return true;
    }
    case XCB_KEY_RELEASE: {
        const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event);
        if (!m_current || key->event != m_root)
            return false;
        if (key->detail == m_current->keycode) {
            m_keyDown = false;
            if (m_held)
                endHoldSoon();
            return true;
        }
        // Another key let go while our grab holds the keyboard: a modifier of
        // the combination ends the hold; extra modifiers and keys do not.
        const std::uint16_t after = key->state & ~m_masks.keycodeMask[key->detail];
        if (m_held && (after & m_currentMask) != m_currentMask)
            endHold();
        return false;
    }
    case XCB_FOCUS_OUT: {
        const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
        // Our keyboard grab ended. After a normal release the hold is already
        // over; otherwise the release went elsewhere or never came.
        if (focus->event == m_root && focus->mode == XCB_NOTIFY_MODE_UNGRAB) {
            m_keyDown = false;
            if (m_held)
                endHoldSoon();
        }
        return false;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_MODIFIER || mapping->request == XCB_MAPPING_KEYBOARD) {
            // Alt, Super or Num Lock may now sit on another modifier bit:
            // grab the combination again under the new masks.
            const auto current = m_current;
            if (current) {
                ungrabVariants(static_cast<std::uint8_t>(current->keycode), m_currentMask);
                m_current.reset();
            }
            loadModifierMapping();
            if (current)
                grab(*current, {});
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace kestrin
