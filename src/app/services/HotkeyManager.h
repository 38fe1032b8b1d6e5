#pragma once

#include <QKeyEvent>
#include <QObject>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrin {

class GlobalHotkey;
struct KeyCombination;

// The push-to-talk key: held, it records; let go, it stops. One instance for
// the whole process (HotkeyManager::shared()), handed two callbacks that it
// runs once per hold: the first on the press, the second on the matching
// release (or when the hold is lost without a release).
//
// The key is stored in the settings "hotkeyKeyCode" and "hotkeyModifiers" in
// the form the rest of the application and older settings files use: a Carbon
// virtual key code (49 = Space) and a Carbon modifier mask (command 256,
// shift 512, option 2048, control 4096). Both 0 means the default
// Option+Space. The key code names a key by its position on the keyboard and
// is translated to the X keycode of the same position; option is Alt,
// command is Super, control is Ctrl.
//
// Behind it: a passive X11 key grab when Kestrin runs on X11, the desktop
// portal's GlobalShortcuts interface when the session offers it, or nothing
// (then one line says so, and `kestrin --toggle-recording` can be bound in the
// desktop's own keyboard settings). Main thread only.
class HotkeyManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayString READ displayString NOTIFY hotkeyChanged)
    Q_PROPERTY(bool isHotkeyHeld READ isHotkeyHeld NOTIFY heldChanged)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY availabilityChanged)
    Q_PROPERTY(QString shownKey READ shownKey NOTIFY hotkeyChanged)
    Q_PROPERTY(bool isUnassigned READ isUnassigned NOTIFY availabilityChanged)

public:
    // Carbon modifier bits.
    static constexpr quint32 commandKey = 256;
    static constexpr quint32 shiftKey = 512;
    static constexpr quint32 optionKey = 2048;
    static constexpr quint32 controlKey = 4096;
    // The default hotkey: Option+Space.
    static constexpr quint32 defaultKeyCode = 49;
    static constexpr quint32 defaultModifiers = optionKey;

    enum class Backend {
        none,   // neither an X11 session nor the portal: the hotkey does nothing
        x11,    // passive key grabs on the X server
        portal, // org.freedesktop.portal.GlobalShortcuts
    };
    Q_ENUM(Backend)

    static HotkeyManager& shared();
    ~HotkeyManager() override;

    // Keeps the callbacks (replacing earlier ones), loads the stored key and
    // installs it. Calling it again (the walkthrough's demo, then start-up)
    // only replaces the callbacks and installs the stored key once more.
    void setup(std::function<void()> onRecordStart, std::function<void()> onRecordStop);

    // Removes the grab and forgets both callbacks: nothing answers to the key
    // until setup() runs again (a walkthrough closed before its end).
    void teardown();

    // Replaces the hotkey and stores it. A combination the system refuses is
    // reported ("Failed to register hotkey: ...") and neither stored nor
    // made current: the previous key stays installed. Returns whether the new
    // key is now the hotkey (on the portal the desktop may still ask the user
    // to confirm it; if they decline, the previous key comes back). Before
    // the first setup() the key is only checked and stored: nothing is
    // grabbed while no callbacks could answer it.
    bool updateHotKey(quint32 keyCode, quint32 modifiers);

    // What a key press offered to a hotkey recorder came to.
    struct KeyPressOutcome {
        enum Kind { ignored, installed, refused };
        Kind kind = ignored;
        // For a refusal, the line the recorders show.
        QString refusal;
    };
    // Takes a hotkey recorder's key press as the new hotkey. Repeats, presses
    // without a modifier, Shift alone with anything but a function key (it
    // would take a typing key from every window) and keys with no known
    // position (a modifier pressed on its own) are passed over; a
    // combination the system refuses is never kept.
    KeyPressOutcome takeKeyPress(const QKeyEvent& event);
    // F1 to F20.
    static bool isFunctionKey(quint32 keyCode);

    // Whether updateHotKey() would take this combination: the key has a known
    // position, the mask holds at least one modifier, and the system does not
    // refuse it (on X11 a trial grab; the current key always can). For the
    // hotkey recorders.
    bool canInstall(quint32 keyCode, quint32 modifiers);
    // The line the recorders show for a combination that cannot be the key.
    static QString refusalText(quint32 keyCode, quint32 modifiers);

    quint32 keyCode() const { return m_keyCode; }
    quint32 modifiers() const { return m_modifiers; }
    bool isHotkeyHeld() const { return m_isHotkeyHeld; }
    Backend backend() const;
    // False once the platform has said it cannot give a hold-to-talk key on
    // this desktop: the windows then stop offering the key and say how to
    // record from the keyboard instead (unavailableNotice()).
    bool isAvailable() const { return !m_platformUnavailable; }
    static QString unavailableNotice();
    // True while the desktop refuses the installed key because another
    // program holds it (a window manager's own Alt+Space, say): pressing it
    // does nothing for Kestrin until another key is chosen.
    bool isTaken() const { return m_taken; }
    // True while the desktop says it bound no key to the hotkey (its portal
    // answered without a trigger: another shortcut may hold the key asked
    // for). The windows then say where to assign one (unassignedNotice()).
    bool isUnassigned() const;
    static QString unassignedNotice();
    // What the windows say in place of the key when it does not work: empty
    // while it does.
    QString notice() const;
    // What the desktop does with the hotkey, as its shortcut settings list it.
    static QString shortcutDescription() { return QStringLiteral("Hold to record a command"); }

    // The current key as stored: "Alt+Space", "Ctrl+F1", "Shift+Super+K".
    QString displayString() const;
    // The key as the windows show it: the desktop's own name for the key it
    // bound where it names one (it may differ from the key asked for), "Not
    // assigned" where it bound none, else displayString().
    QString shownKey() const;
    // The modifiers in the order Ctrl, Alt, Shift, Super, then the key's
    // name, joined by "+"; the name alone without modifiers.
    static QString displayString(quint32 keyCode, quint32 modifiers);
    // "Space", "Return", "F1", "Up"...; other keys the upper-cased character
    // the current keyboard layout gives, else "Key" and the code ("Key200").
    static QString keyName(quint32 keyCode);

    // Qt's modifier flags as a Carbon mask (Meta, which Qt reports for the
    // Super key on Linux, is command); other flags count for nothing.
    static quint32 carbonModifiers(Qt::KeyboardModifiers flags);
    // The key at a position: X keycode (evdev code + 8, QKeyEvent's
    // nativeScanCode on X11 and Wayland) to Carbon key code and back. Empty
    // for keys Kestrin does not place (modifier keys among them).
    static std::optional<quint32> carbonKeyCode(quint32 xKeycode);
    static std::optional<quint32> xKeycode(quint32 carbonKeyCode);

    // Replaces the platform layer (tests, and the start-up when it must pick
    // one itself). Any installed key moves to the new layer on the next
    // setup() or updateHotKey(). Takes ownership.
    void setPlatformHotkey(std::unique_ptr<GlobalHotkey> hotkey);

signals:
    void hotkeyChanged();
    void heldChanged();
    // The platform cannot give a hold-to-talk key (said once on standard
    // output too); `message` is the explanation.
    void unavailable(const QString& message);
    // isAvailable(), isTaken() or isUnassigned() changed.
    void availabilityChanged();
    // The desktop turned down a new key after updateHotKey() had taken it
    // as pending (the previous key is back); `refusal` is the line the
    // recorders show, as for a key refused at once.
    void keyRefused(const QString& refusal);

private:
    HotkeyManager();

    GlobalHotkey& platform();
    std::optional<KeyCombination> combination(quint32 keyCode, quint32 modifiers) const;
    bool registerHotKey();
    void setTaken(bool taken);
    void unregisterHotKey();
    void handleHotKeyPressed();
    void handleHotKeyReleased();
    void handleGranted();
    void handleRefused(const QString& reason);
    void store(quint32 keyCode, quint32 modifiers);
    void handleUnavailable(const QString& message);
    void handleBindingChanged();

    std::function<void()> m_onRecordStart;
    std::function<void()> m_onRecordStop;
    bool m_isHotkeyHeld = false;
    bool m_isSetUp = false;
    bool m_saidUnavailable = false;     // once per process
    bool m_platformUnavailable = false; // the current layer cannot give a key
    bool m_taken = false;               // the desktop refused the installed key
    quint32 m_keyCode = defaultKeyCode;
    quint32 m_modifiers = defaultModifiers;
    std::unique_ptr<GlobalHotkey> m_platform;
    // While the platform has not yet answered a new key (the portal may ask
    // the user), the key it replaced, to return to if the answer is no.
    std::optional<std::pair<quint32, quint32>> m_keyBeforePendingUpdate;
};

} // namespace kestrin
