#pragma once

#include <QDBusConnection>
#include <QFlags>
#include <QObject>
#include <QString>

#include <memory>

namespace kestrin {

// Modifiers of a key combination, by role rather than by X modifier bit (the
// X layer looks up which ModN holds Alt and Super on this keyboard).
enum class HotkeyModifier : quint8 {
    none = 0,
    shift = 1,
    control = 2,
    alt = 4,
    super = 8,
};
Q_DECLARE_FLAGS(HotkeyModifiers, HotkeyModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(HotkeyModifiers)

// One key combination: a key by its position (X keycode, that is the Linux
// evdev code + 8, the same on every layout) and its modifiers.
struct KeyCombination {
    quint32 keycode = 0;
    HotkeyModifiers modifiers;

    bool operator==(const KeyCombination& other) const = default;
};

// A system-wide key combination whose press and release reach this process
// whichever window has the focus. One combination at a time.
//
// pressed() comes once per hold (auto-repeat does not repeat it); released()
// comes once when the key or one of the combination's modifiers is let go,
// or when the hold is lost without a release (grab taken away, ungrab while
// held), so that a hold never stays open for good.
class GlobalHotkey : public QObject {
    Q_OBJECT
public:
    enum class Grab {
        granted, // the combination is installed
        pending, // asked for; granted() or refused() follows
        refused, // the system refused it (another client holds it...)
    };

    // What the desktop says it made of the combination asked for. A layer
    // that installs the combination itself says `asRequested`; a desktop
    // that picks the key (the portal) may name another trigger, or none.
    enum class Binding {
        asRequested, // the combination grabbed is the key
        named,       // the desktop bound the key boundTrigger() names
        unassigned,  // the desktop bound no key: pressing nothing records
    };

    using QObject::QObject;
    ~GlobalHotkey() override = default;

    // A short name for messages ("X11", "portal", "none").
    virtual QString name() const = 0;
    // Installs `combination` in place of the current one. On `refused` the
    // previous combination stays installed.
    virtual Grab grab(const KeyCombination& combination, const QString& description) = 0;
    // Removes the combination; a hold in progress ends with released().
    virtual void ungrab() = 0;
    // Whether grab() would not be refused, without changing anything
    // (true when the layer cannot tell beforehand).
    virtual bool canGrab(const KeyCombination& combination) = 0;
    // Whether a hold is in progress.
    virtual bool isHeld() const = 0;
    virtual Binding binding() const { return Binding::asRequested; }
    // With Binding::named, the desktop's own words for the key ("Alt+Space"),
    // plain text of bounded length.
    virtual QString boundTrigger() const { return {}; }

    // The layer for this session: X11 grabs when the Qt platform is xcb, else
    // the GlobalShortcuts portal on `sessionBus` (which reports unavailable()
    // when the desktop does not offer it).
    static std::unique_ptr<GlobalHotkey> createForSession(const QDBusConnection& sessionBus);

signals:
    void pressed();
    void released();
    // A pending grab was installed.
    void granted();
    // A grab was refused; `reason` says why ("BadAccess", the portal's answer).
    void refused(const QString& reason);
    // This layer cannot give a system-wide hold key at all.
    void unavailable(const QString& reason);
    // binding() or boundTrigger() changed.
    void bindingChanged();
};

} // namespace kestrin
