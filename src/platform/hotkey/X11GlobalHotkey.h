#pragma once

#include "platform/hotkey/GlobalHotkey.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace kestrin {

// The hold key on X11: passive grabs of the combination on the root window
// (once per Num Lock / Caps Lock state, since the X server matches modifier
// masks exactly), read in Qt's native event filter.
//
// A hold begins with the key's press and ends with the key's release or the
// release of one of the combination's modifiers, whichever comes first.
// Auto-repeat never starts a second hold: the server is asked for detectable
// auto-repeat (repeats come as presses only), repeats of a key already down
// are ignored, and where the server still sends release/press pairs a
// release answered by a press in the same batch counts for nothing. When the
// grab ends without a release (the grab taken away, focus handed elsewhere)
// the hold ends too.
class X11GlobalHotkey final : public GlobalHotkey, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The layer on Qt's X connection, or null when Qt does not run on X11.
    // `detectableAutoRepeat` false leaves repeats as release/press pairs
    // (tests of the fallback; some servers lack the XKB setting).
    static std::unique_ptr<X11GlobalHotkey> create(bool detectableAutoRepeat = true);
    ~X11GlobalHotkey() override;

    // Whether Qt's X server is Xwayland (a Wayland session): grabs there see
    // keys only while an X11 window has the focus, so they cannot serve as a
    // system-wide key.
    static bool isXwayland();

    QString name() const override { return QStringLiteral("X11"); }
    Grab grab(const KeyCombination& combination, const QString& description) override;
    void ungrab() override;
    bool canGrab(const KeyCombination& combination) override;
    bool isHeld() const override { return m_held; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether the server sends auto-repeat as presses only, and how many
    // repeats of the held key were swallowed (for tests).
    bool hasDetectableAutoRepeat() const { return m_detectableAutoRepeat; }
    int repeatsSeen() const { return m_repeatsSeen; }

private:
    X11GlobalHotkey(xcb_connection_t* connection, std::uint32_t root, bool detectableAutoRepeat);

    struct Masks {
        std::uint16_t alt = 0;
        std::uint16_t super = 0;
        std::uint16_t numLock = 0;
        std::uint16_t keycodeMask[256] = {}; // the modifier bit each modifier key sets
    };
    void loadModifierMapping();
    std::optional<std::uint16_t> modifierMask(HotkeyModifiers modifiers) const;
    // Grabs every lock variant; on an error undoes its own grabs and gives the
    // X error code.
    std::optional<int> grabVariants(std::uint8_t keycode, std::uint16_t mask);
    void ungrabVariants(std::uint8_t keycode, std::uint16_t mask);
    void selectFocusEvents();
    void endHold();
    void endHoldSoon();
    std::uint16_t lockMasks() const;

    xcb_connection_t* m_connection;
    std::uint32_t m_root;
    bool m_detectableAutoRepeat;
    Masks m_masks;
    std::optional<KeyCombination> m_current;
    std::uint16_t m_currentMask = 0;
    bool m_held = false;
    bool m_keyDown = false;
    // How long a release without detectable auto-repeat waits for the press
    // that would make it a repeat.
    static constexpr int repeatPairGraceMs = 60;
    quint64 m_pendingRelease = 0; // generation of a queued end of the hold, 0 when none
    quint64 m_generation = 0;
    int m_repeatsSeen = 0;
};

} // namespace kestrin
