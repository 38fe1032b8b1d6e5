/*
 * Turns one stored key into press and release callbacks, and keeps the settings, the platform
 * layer's grab and what the windows show in step. A key travels from its stored code through the
 * position table to an X keycode and on to the platform layer, whose signals come back to the
 * handlers here. Answers to a grab may be immediate or pending, so a replaced key is remembered
 * until the platform grants or refuses its successor. setup() has to run before updateHotKey()
 * grabs anything; until then a new key is only tested and stored. The platform layer is created on
 * first need and can be swapped, which resets the state that belonged to the old one.
 */
#include "app/services/HotkeyManager.h"

#include "foundation/Settings.h"
#include "platform/hotkey/GlobalHotkey.h"
#include "platform/hotkey/KeyboardLayout.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>

#include <cstdio>
#include <limits>

namespace kestrin {
namespace {

const QString kKeyCodeKey = QStringLiteral("hotkeyKeyCode");
const QString kModifiersKey = QStringLiteral("hotkeyModifiers");

// Carbon virtual key codes and the Linux evdev code of the same position on
// an ANSI/ISO keyboard (the X keycode is the evdev code + 8). Modifier keys
// themselves (54..63) are left out: they cannot be the hotkey's key.
struct KeyPosition {
    quint32 carbon;
    quint32 evdev;
};
// Both lookups scan this table from the top and take the first match. No code appears twice in
// either column, so translating a key there and back gives the same key; a new row must keep that.
// Space, for example, is 0x31 (49) with evdev code 57, which makes X keycode 65.
constexpr KeyPosition kPositions[] = {
    {0x00, 30},  {0x01, 31},  {0x02, 32},  {0x03, 33},  {0x04, 35},  {0x05, 34},  {0x06, 44},  {0x07, 45},
    {0x08, 46},  {0x09, 47},  {0x0A, 86},  {0x0B, 48},  {0x0C, 16},  {0x0D, 17},  {0x0E, 18},  {0x0F, 19},
    {0x10, 21},  {0x11, 20},  {0x12, 2},   {0x13, 3},   {0x14, 4},   {0x15, 5},   {0x16, 7},   {0x17, 6},
    {0x18, 13},  {0x19, 10},  {0x1A, 8},   {0x1B, 12},  {0x1C, 9},   {0x1D, 11},  {0x1E, 27},  {0x1F, 24},
    {0x20, 22},  {0x21, 26},  {0x22, 23},  {0x23, 25},  {0x24, 28},  {0x25, 38},  {0x26, 36},  {0x27, 40},
    {0x28, 37},  {0x29, 39},  {0x2A, 43},  {0x2B, 51},  {0x2C, 53},  {0x2D, 49},  {0x2E, 50},  {0x2F, 52},
    {0x30, 15},  {0x31, 57},  {0x32, 41},  {0x33, 14},  {0x35, 1},
    {0x40, 187}, // F17
    {0x41, 83},  // keypad .
    {0x43, 55},  // keypad *
    {0x45, 78},  // keypad +
    {0x47, 69},  // keypad clear: Num Lock on PC keyboards
    {0x48, 115}, {0x49, 114}, {0x4A, 113}, // volume up, down, mute
    {0x4B, 98},  // keypad /
    {0x4C, 96},  // keypad enter
    {0x4E, 74},  // keypad -
    {0x4F, 188}, {0x50, 189}, // F18, F19
    {0x51, 117}, // keypad =
    {0x52, 82},  {0x53, 79},  {0x54, 80},  {0x55, 81},  {0x56, 75},  {0x57, 76},  {0x58, 77},  {0x59, 71},
    {0x5A, 190}, // F20
    {0x5B, 72},  {0x5C, 73},  // keypad 8, 9
    {0x5D, 124}, {0x5E, 89},  {0x5F, 95}, // JIS yen, underscore, keypad comma
    {0x60, 63},  {0x61, 64},  {0x62, 65},  {0x63, 61},  {0x64, 66},  {0x65, 67}, // F5 F6 F7 F3 F8 F9
    {0x67, 87},  {0x69, 183}, {0x6A, 186}, {0x6B, 184}, {0x6D, 68},  {0x6F, 88}, // F11 F13 F16 F14 F10 F12
    {0x71, 185}, // F15
    {0x72, 110}, // help: Insert on PC keyboards
    {0x73, 102}, {0x74, 104}, {0x75, 111}, {0x76, 62},  {0x77, 107}, {0x78, 60},  {0x79, 109}, {0x7A, 59},
    {0x7B, 105}, {0x7C, 106}, {0x7D, 108}, {0x7E, 103},
};
constexpr quint32 kEvdevToX = 8;

// Gives names that do not depend on the keyboard layout. The cases are the decimal form of the
// table's hexadecimal codes, so 49 here is 0x31 there. An empty result sends keyName() on to the
// layout.
QString fixedKeyName(quint32 keyCode)
{
    switch (keyCode) {
    case 49: return QStringLiteral("Space");
    case 36: return QStringLiteral("Return");
    case 48: return QStringLiteral("Tab");
    case 51: return QStringLiteral("Backspace");
    case 53: return QStringLiteral("Esc");
    case 122: return QStringLiteral("F1");
    case 120: return QStringLiteral("F2");
    case 99: return QStringLiteral("F3");
    case 118: return QStringLiteral("F4");
    case 96: return QStringLiteral("F5");
    case 97: return QStringLiteral("F6");
    case 98: return QStringLiteral("F7");
    case 100: return QStringLiteral("F8");
    case 101: return QStringLiteral("F9");
    case 109: return QStringLiteral("F10");
    case 103: return QStringLiteral("F11");
    case 111: return QStringLiteral("F12");
    case 105: return QStringLiteral("F13");
    case 107: return QStringLiteral("F14");
    case 113: return QStringLiteral("F15");
    case 106: return QStringLiteral("F16");
    case 64: return QStringLiteral("F17");
    case 79: return QStringLiteral("F18");
    case 80: return QStringLiteral("F19");
    case 90: return QStringLiteral("F20");
    // The keys PC keyboards have in these places, by the names they carry.
    case 114: return QStringLiteral("Insert");
    case 117: return QStringLiteral("Delete");
    case 115: return QStringLiteral("Home");
    case 119: return QStringLiteral("End");
    case 116: return QStringLiteral("Page Up");
    case 121: return QStringLiteral("Page Down");
    case 126: return QStringLiteral("Up");
    case 125: return QStringLiteral("Down");
    case 123: return QStringLiteral("Left");
    case 124: return QStringLiteral("Right");
    default: return {};
    }
}

// A stored integer as an unsigned 32-bit value; anything that does not fit
// (only possible by editing the settings file) counts as not stored.
quint32 storedValue(const QString& key)
{
    bool ok = false;
    const qlonglong value = Settings::instance().value(key).toLongLong(&ok);
    // The range is checked before the cast because the cast would wrap: 4294967345 would become 49
    // and pass for Space.
    if (!ok || value < 0 || value > std::numeric_limits<quint32>::max())
        return 0;
    return static_cast<quint32>(value);
}

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace

HotkeyManager& HotkeyManager::shared()
{
    // Lives until the process ends; nothing is unregistered at exit (the X
    // server and the portal drop a client's grabs when it goes).
    static HotkeyManager* manager = new HotkeyManager;
    return *manager;
}

HotkeyManager::HotkeyManager() = default;
HotkeyManager::~HotkeyManager() = default;

void HotkeyManager::setPlatformHotkey(std::unique_ptr<GlobalHotkey> hotkey)
{
    // What the windows show is read before the swap, since both calls look at the current platform
    // layer. Comparing afterwards lets the signals go out only for what really changed.
    const QString shownBefore = shownKey();
    const bool unassignedBefore = isUnassigned();
    if (m_platform) {
        // The old layer gives up its key and is disconnected before the assignment below destroys
        // it, so nothing it emits on the way out reaches the handlers.
        unregisterHotKey();
        m_platform->disconnect(this);
    }
    m_platform = std::move(hotkey);
    const bool wasUnavailable = std::exchange(m_platformUnavailable, false);
    // An answer the old layer still owed can no longer arrive, so there is no key left to fall
    // back to.
    m_keyBeforePendingUpdate.reset();
    const bool wasTaken = std::exchange(m_taken, false);
    if (wasUnavailable || wasTaken || unassignedBefore != isUnassigned())
        emit availabilityChanged();
    if (shownBefore != shownKey())
        emit hotkeyChanged();
    // A null layer is accepted and leaves nothing connected; the next call to platform() then
    // creates one for the session.
    if (!m_platform)
        return;
    connect(m_platform.get(), &GlobalHotkey::pressed, this, &HotkeyManager::handleHotKeyPressed);
    connect(m_platform.get(), &GlobalHotkey::released, this, &HotkeyManager::handleHotKeyReleased);
    connect(m_platform.get(), &GlobalHotkey::granted, this, &HotkeyManager::handleGranted);
    connect(m_platform.get(), &GlobalHotkey::refused, this, &HotkeyManager::handleRefused);
    connect(m_platform.get(), &GlobalHotkey::unavailable, this, &HotkeyManager::handleUnavailable);
    connect(m_platform.get(), &GlobalHotkey::bindingChanged, this, &HotkeyManager::handleBindingChanged);
}

// Creates the layer on first use and goes through setPlatformHotkey() so that its signals are
// connected. The result is dereferenced, so createForSession() must return an object. The const
// queries read m_platform directly and therefore never create a layer just by being asked.
GlobalHotkey& HotkeyManager::platform()
{
    if (!m_platform)
        setPlatformHotkey(GlobalHotkey::createForSession(QDBusConnection::sessionBus()));
    return *m_platform;
}

HotkeyManager::Backend HotkeyManager::backend() const
{
    if (!m_platform)
        return Backend::none;
    // A portal layer that has reported itself unavailable counts as no backend, while the X11
    // answer does not look at that flag. A layer with another name also counts as none.
    const QString name = m_platform->name();
    if (name == u"X11")
        return Backend::x11;
    if (name == u"portal" && !m_platformUnavailable)
        return Backend::portal;
    return Backend::none;
}

void HotkeyManager::setup(std::function<void()> onRecordStart, std::function<void()> onRecordStop)
{
    // The callbacks are in place before the key is grabbed below, so even the first press finds
    // something to run.
    m_onRecordStart = std::move(onRecordStart);
    m_onRecordStop = std::move(onRecordStop);

    const quint32 storedKeyCode = storedValue(kKeyCodeKey);
    const quint32 storedModifiers = storedValue(kModifiersKey);
    // The two values are judged together because code 0 is itself a key position in the table: 0
    // with modifiers 256 is a real stored key. Only when both are 0 does the key already in the
    // members stay, which at first is the default.
    if (storedKeyCode != 0 || storedModifiers != 0) {
        const bool changed = storedKeyCode != m_keyCode || storedModifiers != m_modifiers;
        m_keyCode = storedKeyCode;
        m_modifiers = storedModifiers;
        if (changed)
            emit hotkeyChanged();
    }
    // Set whatever the grab below comes to, so that after a refusal the next updateHotKey() makes
    // a real grab and not just a trial.
    m_isSetUp = true;
    // Installing the same key again keeps the one grab there is; a second
    // setup must not fail against our own registration.
    registerHotKey();
}

void HotkeyManager::teardown()
{
    // Only the grab goes; the current key and its settings stay, ready for the next setup().
    unregisterHotKey();
    setTaken(false);
    m_onRecordStart = {};
    m_onRecordStop = {};
    m_isSetUp = false;
    // A hold still under way ends without running the stop callback, which is already gone. The
    // flag must be cleared, or the first press after the next setup() would be dropped as a
    // repeat.
    if (m_isHotkeyHeld) {
        m_isHotkeyHeld = false;
        emit heldChanged();
    }
}

bool HotkeyManager::updateHotKey(quint32 keyCode, quint32 modifiers)
{
    const auto wanted = combination(keyCode, modifiers);
    if (!wanted) {
        say(QStringLiteral("Failed to register hotkey: no key at position %1").arg(keyCode));
        return false;
    }
    // Taken before store() overwrites the members, as this is the key to return to if a pending
    // answer turns out to be no.
    const std::pair<quint32, quint32> previous{m_keyCode, m_modifiers};
    GlobalHotkey::Grab result = GlobalHotkey::Grab::granted;
    if (m_isSetUp) {
        // The platform replaces the grab only when it takes the new one, so a
        // refused combination leaves the previous hotkey working.
        result = platform().grab(*wanted, shortcutDescription());
        // Leaving before store() keeps the members, the settings and any remembered key as they
        // were.
        if (result == GlobalHotkey::Grab::refused)
            return false;
    } else if (!platform().canGrab(*wanted)) {
        say(QStringLiteral("Failed to register hotkey: the combination %1 is taken")
                .arg(displayString(keyCode, modifiers)));
        return false;
    }
    // Only the first replaced key is remembered. If Alt+Space is followed by Ctrl+F1 and then
    // Ctrl+F2 while answers are pending, a refusal leads back to Alt+Space, not to Ctrl+F1, which
    // was never confirmed.
    if (result == GlobalHotkey::Grab::pending) {
        if (!m_keyBeforePendingUpdate)
            m_keyBeforePendingUpdate = previous;
    } else {
        m_keyBeforePendingUpdate.reset();
    }
    store(keyCode, modifiers);
    // Only a grab that was really made clears the taken state. A pending one waits for
    // handleGranted(), and a trial before setup() proves nothing about an installed key.
    if (result == GlobalHotkey::Grab::granted && m_isSetUp)
        setTaken(false);
    return true;
}

void HotkeyManager::store(quint32 keyCode, quint32 modifiers)
{
    // Both members and both settings are written before the signal, so a listener reads the new
    // key as a pair. The settings are written even when nothing changed, which puts a default key
    // on record once it is chosen.
    const bool changed = keyCode != m_keyCode || modifiers != m_modifiers;
    m_keyCode = keyCode;
    m_modifiers = modifiers;
    Settings::instance().setValue(kKeyCodeKey, static_cast<qlonglong>(keyCode));
    Settings::instance().setValue(kModifiersKey, static_cast<qlonglong>(modifiers));
    if (changed)
        emit hotkeyChanged();
}

HotkeyManager::KeyPressOutcome HotkeyManager::takeKeyPress(const QKeyEvent& event)
{
    if (event.isAutoRepeat())
        return {};
    const quint32 modifiers = carbonModifiers(event.modifiers());
    if (modifiers == 0)
        return {};
    const std::optional<quint32> code = carbonKeyCode(event.nativeScanCode());
    if (!code)
        return {};
    // Shift alone would take a typing key (a capital letter, a symbol) from
    // every window; a function key types nothing, so Shift+F5 may be the key.
    if ((modifiers & (controlKey | optionKey | commandKey)) == 0 && !isFunctionKey(*code))
        return {};
    // canInstall() runs first and changes nothing; updateHotKey() follows only if it agrees.
    // Ctrl+Shift+Space arrives as scan code 65 and becomes code 49 with mask 4096 + 512 = 4608.
    if (!canInstall(*code, modifiers) || !updateHotKey(*code, modifiers))
        return {KeyPressOutcome::refused, refusalText(*code, modifiers)};
    return {KeyPressOutcome::installed, {}};
}

QString HotkeyManager::refusalText(quint32 keyCode, quint32 modifiers)
{
    return QStringLiteral("%1 is not available. Press another combination.").arg(displayString(keyCode, modifiers));
}

// The codes follow no numeric order (F1 is 122, F2 is 120, F3 is 99), so a range test cannot
// replace the list. It has to match the F1 to F20 entries in fixedKeyName().
bool HotkeyManager::isFunctionKey(quint32 keyCode)
{
    switch (keyCode) {
    case 122: case 120: case 99: case 118: case 96: case 97: case 98: case 100: case 101: case 109: case 103:
    case 111: case 105: case 107: case 113: case 106: case 64: case 79: case 80: case 90:
        return true;
    default:
        return false;
    }
}

bool HotkeyManager::canInstall(quint32 keyCode, quint32 modifiers)
{
    if (modifiers == 0)
        return false;
    const auto wanted = combination(keyCode, modifiers);
    if (!wanted)
        return false;
    // The current key passes without a question to the platform, even while isTaken() is true;
    // updateHotKey() then makes the real attempt.
    if (keyCode == m_keyCode && modifiers == m_modifiers)
        return true;
    return platform().canGrab(*wanted);
}

// Translates the stored form into the platform's, so 49 with 2048 becomes keycode 65 with alt.
// Empty means the key has no known position. Mask bits other than the four tested are dropped, and
// a mask of 0 gives a combination without modifiers.
std::optional<KeyCombination> HotkeyManager::combination(quint32 keyCode, quint32 modifiers) const
{
    const auto keycode = xKeycode(keyCode);
    if (!keycode)
        return std::nullopt;
    KeyCombination result;
    result.keycode = *keycode;
    if (modifiers & controlKey)
        result.modifiers |= HotkeyModifier::control;
    if (modifiers & optionKey)
        result.modifiers |= HotkeyModifier::alt;
    if (modifiers & shiftKey)
        result.modifiers |= HotkeyModifier::shift;
    if (modifiers & commandKey)
        result.modifiers |= HotkeyModifier::super;
    return result;
}

bool HotkeyManager::registerHotKey()
{
    const auto wanted = combination(m_keyCode, m_modifiers);
    if (!wanted) {
        say(QStringLiteral("Failed to register hotkey: no key at position %1").arg(m_keyCode));
        // Without this an earlier grab would go on answering to a key that is no longer the
        // current one.
        unregisterHotKey();
        return false;
    }
    // A pending answer counts as not refused, so the taken state is cleared for now. If the
    // refusal comes later and no replaced key is remembered, handleRefused() sets it again.
    const bool refused = platform().grab(*wanted, shortcutDescription()) == GlobalHotkey::Grab::refused;
    setTaken(refused);
    return !refused;
}

void HotkeyManager::setTaken(bool taken)
{
    if (std::exchange(m_taken, taken) != taken)
        emit availabilityChanged();
}

bool HotkeyManager::isUnassigned() const
{
    // The null test must come first, as binding() is called on the layer. Once the layer is
    // unavailable its binding no longer matters.
    return m_platform && isAvailable() && m_platform->binding() == GlobalHotkey::Binding::unassigned;
}

QString HotkeyManager::unassignedNotice()
{
    return QStringLiteral("The desktop has not assigned a key to Kestrin's hotkey.\nAssign one in your desktop's "
                          "keyboard shortcut settings.");
}

QString HotkeyManager::notice() const
{
    // The order decides which message wins: a desktop without hotkeys comes before a missing
    // assignment, and that before a key held by another program, since choosing another key helps
    // only in the last case.
    if (!isAvailable())
        return unavailableNotice();
    if (isUnassigned())
        return unassignedNotice();
    if (m_taken)
        return QStringLiteral("%1 is taken by another program. Choose another hotkey in Settings > General.")
            .arg(displayString());
    return {};
}

void HotkeyManager::unregisterHotKey()
{
    if (m_platform)
        m_platform->ungrab();
}

void HotkeyManager::handleHotKeyPressed()
{
    // A second press without a release between is ignored, which keeps the start callback to one
    // run per hold.
    if (m_isHotkeyHeld)
        return;
    m_isHotkeyHeld = true;
    emit heldChanged();
    // Tested after the signal because a listener may have called teardown() meanwhile, and calling
    // an empty std::function throws.
    if (m_onRecordStart)
        m_onRecordStart();
}

void HotkeyManager::handleHotKeyReleased()
{
    // A release with no hold on record, such as one arriving after teardown(), must not run the
    // stop callback.
    if (!m_isHotkeyHeld)
        return;
    m_isHotkeyHeld = false;
    emit heldChanged();
    if (m_onRecordStop)
        m_onRecordStop();
}

void HotkeyManager::handleGranted()
{
    // updateHotKey() has already stored the new key, so granting it only means forgetting the old
    // one.
    m_keyBeforePendingUpdate.reset();
    setTaken(false);
}

void HotkeyManager::handleRefused(const QString& reason)
{
    say(QStringLiteral("Failed to register hotkey: ") + reason);
    // A new key the desktop declined later is not kept: the previous one is
    // still the one installed.
    if (const auto previous = std::exchange(m_keyBeforePendingUpdate, std::nullopt)) {
        // The key stored while the answer was awaited is the one turned down.
        const QString refusal = refusalText(m_keyCode, m_modifiers);
        // Has to come after the refusal text is built, because it overwrites the members. If
        // Ctrl+F1 replaced Alt+Space, the text names Ctrl+F1 and the members then return to 49 and
        // 2048. The signal follows, so its listeners already see the old key back.
        store(previous->first, previous->second);
        emit keyRefused(refusal);
    } else {
        setTaken(true);
    }
}

QString HotkeyManager::unavailableNotice()
{
    return QStringLiteral("The hotkey is not available on this desktop. To record from the keyboard, bind the "
                          "command kestrin --toggle-recording to a key in your desktop's keyboard settings.");
}

void HotkeyManager::handleUnavailable(const QString& message)
{
    // The two flags live differently: setPlatformHotkey() clears this one, but the one below stays
    // set. If a second layer fails too, the windows are told again while the long explanation is
    // not repeated.
    if (!std::exchange(m_platformUnavailable, true))
        emit availabilityChanged();
    if (m_saidUnavailable)
        return;
    m_saidUnavailable = true;
    const QString text = QStringLiteral(
                             "The hold-to-talk hotkey needs the desktop portal's global shortcuts or an X11 session "
                             "(%1). To record from the keyboard, bind the command `kestrin --toggle-recording` to a "
                             "key in your desktop's keyboard settings: the first press starts a recording, the second "
                             "stops it.")
                             .arg(message);
    say(text);
    emit unavailable(text);
}

QString HotkeyManager::displayString() const
{
    return displayString(m_keyCode, m_modifiers);
}

QString HotkeyManager::shownKey() const
{
    if (m_platform && isAvailable()) {
        // A binding made as requested leaves the switch and falls through to the stored key's own
        // name.
        switch (m_platform->binding()) {
        case GlobalHotkey::Binding::named:
            return m_platform->boundTrigger();
        case GlobalHotkey::Binding::unassigned:
            return QStringLiteral("Not assigned");
        case GlobalHotkey::Binding::asRequested:
            break;
        }
    }
    return displayString();
}

void HotkeyManager::handleBindingChanged()
{
    // Both signals are needed because the binding feeds shownKey() as well as isUnassigned(). The
    // stored key is left alone.
    emit hotkeyChanged();
    emit availabilityChanged();
}

QString HotkeyManager::displayString(quint32 keyCode, quint32 modifiers)
{
    // The key caps' own words, as Linux desktops write a shortcut.
    QStringList parts;
    if (modifiers & controlKey)
        parts << QStringLiteral("Ctrl");
    if (modifiers & optionKey)
        parts << QStringLiteral("Alt");
    if (modifiers & shiftKey)
        parts << QStringLiteral("Shift");
    if (modifiers & commandKey)
        parts << QStringLiteral("Super");
    parts << keyName(keyCode);
    return parts.join(u'+');
}

QString HotkeyManager::keyName(quint32 keyCode)
{
    QString name = fixedKeyName(keyCode);
    // Fixed names come first because Space and Tab would give only blank text from the layout. The
    // trim test below rejects such text for other keys, which then end up as "Key" and their
    // number.
    if (!name.isEmpty())
        return name;
    if (const auto keycode = xKeycode(keyCode)) {
        const QString text = KeyboardLayout::text(*keycode);
        if (!text.trimmed().isEmpty())
            return text.toUpper();
    }
    return QStringLiteral("Key") + QString::number(keyCode);
}

quint32 HotkeyManager::carbonModifiers(Qt::KeyboardModifiers flags)
{
    quint32 mask = 0;
    if (flags & Qt::MetaModifier)
        mask |= commandKey;
    if (flags & Qt::AltModifier)
        mask |= optionKey;
    if (flags & Qt::ControlModifier)
        mask |= controlKey;
    if (flags & Qt::ShiftModifier)
        mask |= shiftKey;
    return mask;
}

std::optional<quint32> HotkeyManager::carbonKeyCode(quint32 xKeycode)
{
    for (const KeyPosition& p : kPositions) {
        // The offset is added to the table's side, so a small scan code cannot wrap below zero.
        // The lowest sum is 9, so a scan code of 0 matches nothing.
        if (p.evdev + kEvdevToX == xKeycode)
            return p.carbon;
    }
    return std::nullopt;
}

std::optional<quint32> HotkeyManager::xKeycode(quint32 carbonKeyCode)
{
    for (const KeyPosition& p : kPositions) {
        if (p.carbon == carbonKeyCode)
            return p.evdev + kEvdevToX;
    }
    return std::nullopt;
}

} // namespace kestrin
