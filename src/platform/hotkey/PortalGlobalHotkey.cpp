/*
 * Binds one global shortcut through the desktop portal over D-Bus and reports its presses, its
 * releases and the key the desktop gave it. A grab runs as a cycle of asynchronous steps:
 * bindWanted() closes the old session, createSession() opens a new one, bindShortcut() binds it,
 * settle() asks Plasma what really holds, and adoptSession() makes the session current. m_busy
 * lets one cycle run at a time. Each grab() and ungrab() raises m_attempt, and a callback holding
 * an older number stops in overtaken(), which closes the leftover session and starts again with
 * the newest wish. When a change is refused, m_restoreTo says which combination to go back to.
 */
#include "platform/hotkey/PortalGlobalHotkey.h"

#include "platform/hotkey/KeyboardLayout.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>

#include <functional>

namespace kestrin {

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}). The field order is the wire format, so it must stay the
// same here and in the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace kestrin

// The macro specialises a Qt template, so it stands outside the namespace and names the type in
// full.
Q_DECLARE_METATYPE(kestrin::PortalShortcut)

namespace kestrin {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

void registerTypes()
{
    // The initialiser of a static local runs once per process, so each new PortalGlobalHotkey can
    // call this freely.
    static const bool registered = [] {
        // Signal connections name their argument types as text; Qt finds
        // them only once they are registered, which nothing else may have
        // done yet when the first connection is made.
        qRegisterMetaType<QDBusObjectPath>();
        qRegisterMetaType<QVariantMap>();
        qDBusRegisterMetaType<PortalShortcut>();
        // The list needs its own registration besides the element's: the list is what travels as
        // a(sa{sv}), and it is written with the element's operators.
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

// The session handle of CreateSession's results: the interface documents it
// as a string, some portals send an object path.
QString sessionHandle(const QVariantMap& results)
{
    const QVariant value = results.value(QStringLiteral("session_handle"));
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    // A missing entry is an invalid variant and gives an empty string here, which createSession()
    // treats as a failed call.
    return value.toString();
}

// The combination as Plasma's shortcut service names keys (Qt's key code
// with Qt's modifier bits); 0 when the key has no such name.
int qtKeyOf(const KeyCombination& combination)
{
    // The early return for 0 matters: with modifiers added, an unknown key would become a non-zero
    // number and settle() would try to assign it.
    const int key = KeyboardLayout::qtKey(combination.keycode);
    if (key == 0)
        return 0;
    int modifiers = 0;
    if (combination.modifiers & HotkeyModifier::control)
        modifiers |= Qt::CTRL;
    if (combination.modifiers & HotkeyModifier::alt)
        modifiers |= Qt::ALT;
    if (combination.modifiers & HotkeyModifier::shift)
        modifiers |= Qt::SHIFT;
    if (combination.modifiers & HotkeyModifier::super)
        modifiers |= Qt::META;
    // Qt's modifier bits lie above its key codes, so the two never overlap: Alt (0x08000000) with
    // Space (0x20) gives 0x08000020.
    return key | modifiers;
}

} // namespace

// Waits for the Response signal of one portal Request object.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // `done` runs at most once, with code 0 for success, and the object then deletes itself. Until
    // then the parent owns it.
    PortalRequest(QDBusConnection bus, std::function<void(uint, const QVariantMap&)> done, QObject* parent)
        : QObject(parent)
        , m_bus(std::move(bus))
        , m_done(std::move(done))
    {
    }

    // Called with the predicted path and again with the one the portal returns. Usually they are
    // equal, and the check keeps the signal from being connected twice.
    bool listen(const QString& path)
    {
        if (m_paths.contains(path))
            return true;
        m_paths.append(path);
        return m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
    }

    // Reports a failed call in the shape of a portal response: a non-zero code, with the text
    // under "error". The callbacks can then handle refusals and call errors in one way.
    void fail(const QString& message) { finish(2, {{QStringLiteral("error"), message}}); }

public slots:
    void onResponse(uint code, const QVariantMap& results) { finish(code, results); }

private:
    void finish(uint code, const QVariantMap& results)
    {
        // More than one path may be listened to, and a call error may follow a response: the first
        // outcome counts and later ones are ignored.
        if (m_finished)
            return;
        m_finished = true;
        for (const QString& path : std::as_const(m_paths)) {
            m_bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
        }
        if (m_done)
            m_done(code, results);
        // Deletion is deferred because this usually runs inside the delivery of a signal to this
        // very object.
        deleteLater();
    }

    QDBusConnection m_bus;
    std::function<void(uint, const QVariantMap&)> m_done;
    QStringList m_paths;
    bool m_finished = false;
};

// Plasma's service is asked about the same names the portal is given: the session token is the
// component and the shortcut id is the action. The signals are connected once for the object's
// life, not per session, so the slots must sort out which session a signal belongs to. The portal
// itself is first called by grab().
PortalGlobalHotkey::PortalGlobalHotkey(const QDBusConnection& bus, QObject* parent)
    : GlobalHotkey(parent)
    , m_bus(bus)
    , m_plasma(new PlasmaShortcutService(bus, QString::fromLatin1(sessionToken), QString::fromLatin1(shortcutId),
                                         QString::fromLatin1(sessionToken), QString::fromLatin1(defaultDescription),
                                         this))
{
    registerTypes();
    // Bound to the portal's name: Qt delivers only signals whose sender owns
    // org.freedesktop.portal.Desktop, so no other client can press the key.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                  SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // This slot takes the whole message, because the shortcut list inside is a nested D-Bus type
    // that heardOf() checks and unpacks by hand.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
}

PortalGlobalHotkey::~PortalGlobalHotkey()
{
    closeSession(m_sessionPath);
    // A cycle may have opened a session that is not adopted yet. Neither close gets a
    // continuation, so nothing calls back into the dying object.
    closeSession(m_cycleSession);
}

QString PortalGlobalHotkey::preferredTrigger(const KeyCombination& combination)
{
    // Builds the portal's text form, modifiers first and the key last: Ctrl and Alt with a key
    // named "space" give "CTRL+ALT+space". A key without a name gives an empty text, and
    // shortcutList() then leaves the trigger out.
    const QString key = KeyboardLayout::keysymName(combination.keycode);
    if (key.isEmpty())
        return {};
    QStringList parts;
    if (combination.modifiers & HotkeyModifier::control)
        parts << QStringLiteral("CTRL");
    if (combination.modifiers & HotkeyModifier::alt)
        parts << QStringLiteral("ALT");
    if (combination.modifiers & HotkeyModifier::shift)
        parts << QStringLiteral("SHIFT");
    if (combination.modifiers & HotkeyModifier::super)
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(u'+');
}

GlobalHotkey::Grab PortalGlobalHotkey::grab(const KeyCombination& combination, const QString& description)
{
    m_wantedDescription = description;
    // The combination is already bound to a live session, so the answer is immediate and no
    // granted() follows. While a cycle runs this cannot be relied on, since the session is being
    // replaced.
    if (!m_busy && m_current && *m_current == combination && !m_sessionPath.isEmpty()) {
        m_wanted = combination;
        return Grab::granted;
    }
    m_wanted = combination;
    m_restoring = false;
    // Makes the callbacks of a running cycle outdated. bindWanted() returns at once while that
    // cycle is busy, and overtaken() later starts the new one.
    ++m_attempt;
    switch (m_support) {
    case Support::unknown:
        checkSupport();
        break;
    // The answer to the running check calls bindWanted(), which reads m_wanted at that moment, so
    // the latest grab is the one that gets bound.
    case Support::checking:
        break;
    case Support::present:
        bindWanted();
        break;
    case Support::absent:
        break;
    }
    return Grab::pending;
}

void PortalGlobalHotkey::ungrab()
{
    // A cycle still under way finds its number outdated, closes the session it opened and stops,
    // because nothing is wanted any more.
    ++m_attempt;
    m_wanted.reset();
    m_restoring = false;
    // Without this, a later refusal could bring back a combination the caller has given up.
    m_restoreTo.reset();
    m_current.reset();
    if (!m_sessionPath.isEmpty()) {
        closeSession(m_sessionPath);
        m_sessionPath.clear();
    }
    // The key may still be down, and no Deactivated will be accepted once the session path is
    // cleared.
    endHold();
}

bool PortalGlobalHotkey::canGrab(const KeyCombination&)
{
    // The desktop decides, and may ask the user: nothing to try beforehand.
    return m_support != Support::absent;
}

void PortalGlobalHotkey::checkSupport()
{
    m_support = Support::checking;
    // Portals that know host applications by id (xdg-desktop-portal 1.19 and
    // later) file the shortcut under ours; it must come before any other
    // call. Older portals answer with an error, which changes nothing.
    const QString appId = QGuiApplication::desktopFileName();
    if (!appId.isEmpty()) {
        QDBusMessage reg = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
        reg << appId << QVariantMap();
        // The reply is not waited for. D-Bus keeps the order of messages from one connection to
        // one receiver, so this arrives before the property call below.
        m_bus.asyncCall(reg);
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // The version number itself is not used: being able to read it shows that the interface
    // exists.
    get << kInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            // This answer is final for the object: checkSupport() runs only from the unknown
            // state, and canGrab() says no from here on.
            m_support = Support::absent;
            const QDBusError error = reply.error();
            QString reason;
            if (error.type() == QDBusError::ServiceUnknown || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                reason = QStringLiteral("no desktop portal on the session bus");
            else if (!m_bus.isConnected())
                reason = QStringLiteral("no session bus");
            else
                reason = QStringLiteral("the desktop portal has no GlobalShortcuts interface");
            emit unavailable(reason);
            return;
        }
        m_support = Support::present;
        bindWanted();
    });
}

void PortalGlobalHotkey::bindWanted()
{
    // A busy cycle is left alone. m_wanted keeps the new wish until that cycle ends or notices it
    // was overtaken.
    if (m_busy || !m_wanted)
        return;
    m_busy = true;
    const KeyCombination combination = *m_wanted;
    const quint64 attempt = m_attempt;
    // (A cycle overtaken and run again finds no current combination: the
    // first run's is still the one to go back to.)
    if (!m_restoring && m_current)
        m_restoreTo = m_current;
    // The new session takes the old one's token: it must be gone first.
    endHold();
    // The path is emptied before the close is sent, so isOurs() stops matching the old session and
    // its late signals are ignored.
    const QString old = std::exchange(m_sessionPath, QString());
    m_current.reset();
    // With no old session the continuation runs at once, inside this call; otherwise it runs when
    // the close is answered. No new session exists yet, so overtaken() gets an empty path.
    closeSession(old, [this, combination, attempt] {
        if (!overtaken(attempt, {}))
            createSession(combination, attempt);
    });
}

QString PortalGlobalHotkey::nextToken()
{
    // The counter keeps tokens distinct within this object ("kestrin1", "kestrin2"), so two
    // requests never share an object path.
    return QStringLiteral("kestrin%1").arg(++m_tokenCounter);
}

QString PortalGlobalHotkey::requestPath(const QString& token) const
{
    // Predicts where the portal will put the request object: sender ":1.42" with token "kestrin3"
    // gives /org/freedesktop/portal/desktop/request/1_42/kestrin3.
    QString sender = m_bus.baseService();
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalGlobalHotkey::callWithRequest(const QString& method, QList<QVariant> arguments, int optionsIndex,
                                         std::function<void(uint, const QVariantMap&)> done)
{
    // `optionsIndex` tells which argument is the options map, as the token has to go inside it: 0
    // for CreateSession, 3 for BindShortcuts. Options already in the map are kept.
    const QString token = nextToken();
    auto* request = new PortalRequest(m_bus, std::move(done), this);
    // Listen before calling: the Response may come before the call's reply.
    request->listen(requestPath(token));
    QVariantMap options = arguments[optionsIndex].toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments[optionsIndex] = options;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The request deletes itself after its Response, which may happen before this reply arrives,
    // so the pointer has to be checked.
    QPointer<PortalRequest> guard(request);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [guard](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (!guard)
            return;
        // A failed call creates no request object and so no Response: without this the cycle would
        // wait forever with m_busy set.
        if (reply.isError()) {
            guard->fail(reply.error().message());
            return;
        }
        // Older portals pick their own handle; follow it too.
        guard->listen(reply.value().path());
    });
}

QVariant PortalGlobalHotkey::shortcutList(const KeyCombination& combination) const
{
    QVariantMap properties{{QStringLiteral("description"), m_wantedDescription.isEmpty()
                                                               ? QString::fromLatin1(defaultDescription)
                                                               : m_wantedDescription}};
    const QString trigger = preferredTrigger(combination);
    if (!trigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), trigger);
    // One entry, with the same id for every combination. A rebind therefore changes the key of one
    // shortcut instead of adding another, which keepPrevious() relies on.
    return QVariant::fromValue(QList<PortalShortcut>{{QString::fromLatin1(shortcutId), properties}});
}

void PortalGlobalHotkey::createSession(const KeyCombination& combination, quint64 attempt)
{
    m_cycleSession.clear();
    // bindShortcut() falls back on this value, so what an earlier cycle heard must not remain.
    m_cycleHeard.reset();
    // Plasma's portal (5.27) takes a session's shortcuts only from here, and
    // its BindShortcuts binds nothing; portals that follow the interface
    // ignore the entry and take them from BindShortcuts.
    QVariantMap options{{QStringLiteral("session_handle_token"), QString::fromLatin1(sessionToken)},
                        {QStringLiteral("shortcuts"), shortcutList(combination)}};
    callWithRequest(QStringLiteral("CreateSession"), {options}, 0,
                    [this, attempt, combination](uint code, const QVariantMap& results) {
                        const QString session = sessionHandle(results);
                        if (code != 0 || session.isEmpty()) {
                            // No session was opened, so there is none for overtaken() to close.
                            // The failure of an outdated attempt is not reported.
                            if (overtaken(attempt, {}))
                                return;
                            // The text is the call's error when there is one, else the bare
                            // response code.
                            declined(QStringLiteral("the desktop portal did not open a session (%1)")
                                         .arg(results.value(QStringLiteral("error"), code).toString()));
                            return;
                        }
                        if (overtaken(attempt, session))
                            return;
                        // Set before BindShortcuts is sent, so a ShortcutsChanged arriving during
                        // the binding is recorded in m_cycleHeard.
                        m_cycleSession = session;
                        if (const auto heard = heardOf(results.value(QStringLiteral("shortcuts"))))
                            m_cycleHeard = heard;
                        bindShortcut(session, combination, attempt);
                    });
}

void PortalGlobalHotkey::bindShortcut(const QString& sessionPath, const KeyCombination& combination, quint64 attempt)
{
    const QVariant shortcuts = shortcutList(combination);
    QList<QVariant> arguments{QVariant::fromValue(QDBusObjectPath(sessionPath)), shortcuts, QString(), QVariantMap()};
    callWithRequest(QStringLiteral("BindShortcuts"), arguments, 3,
                    [this, attempt, sessionPath, combination](uint code, const QVariantMap& results) {
                        if (overtaken(attempt, sessionPath))
                            return;
                        if (code != 0) {
                            // The session is closed before the refusal is handled, because
                            // declined() may bind the previous combination at once, under the same
                            // session token.
                            closeSession(sessionPath, [this, code, results] {
                                const QString why =
                                    code == 1 ? QStringLiteral("declined in the desktop's dialog")
                                              : results.value(QStringLiteral("error"),
                                                              QStringLiteral("the desktop portal refused it"))
                                                    .toString();
                                declined(QStringLiteral("%1 (%2)").arg(code).arg(why));
                            });
                            return;
                        }
                        // Plasma answers an empty list here: what its session
                        // answer said still holds.
                        Heard heard;
                        // The bind answer comes first, then whatever the session answer or a
                        // ShortcutsChanged said. With neither, the default Heard stands for no
                        // known trigger.
                        if (const auto named = heardOf(results.value(QStringLiteral("shortcuts"))))
                            heard = *named;
                        else if (m_cycleHeard)
                            heard = *m_cycleHeard;
                        settle(sessionPath, combination, heard, attempt);
                    });
}

bool PortalGlobalHotkey::overtaken(quint64 attempt, const QString& sessionPath)
{
    // True means the caller must stop: the cleanup is done here and a new cycle follows if
    // something is still wanted.
    if (attempt == m_attempt)
        return false;
    m_cycleSession.clear();
    m_settlingClosed = false;
    // Presses are already accepted from a settling session, so a hold begun on it has to be ended
    // before it goes away.
    if (!m_settlingSession.isEmpty()) {
        m_settlingSession.clear();
        endHold();
    }
    // m_busy stays set until the close is answered, which keeps another cycle from opening a
    // session with the same token too early. After ungrab(), bindWanted() finds nothing wanted and
    // returns.
    closeSession(sessionPath, [this] {
        m_busy = false;
        bindWanted();
    });
    return true;
}

void PortalGlobalHotkey::settle(const QString& sessionPath, const KeyCombination& combination,
                                const Heard& portalHeard, quint64 attempt)
{
    // From here isOurs() accepts this session's presses, although m_sessionPath is set only on
    // adoption.
    m_settlingSession = sessionPath;
    m_settlingClosed = false;
    // Bound, the session may be ended by the desktop at any time from now.
    m_bus.connect(kService, sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(onSessionClosed(QVariantMap,QDBusMessage)));
    // True only when one combination replaces a different one. With Ctrl+A bound and Ctrl+B asked
    // for, the key must be assigned through Plasma; a first grab or a restore only reads what the
    // action holds.
    const bool rebind = !m_restoring && m_restoreTo && !(*m_restoreTo == combination);
    const int key = rebind ? qtKeyOf(combination) : 0;
    // Also taken when the combination has no Qt key code, as there is then nothing to assign.
    if (key == 0) {
        m_plasma->keys([this, sessionPath, combination, portalHeard, attempt](std::optional<QList<int>> keys) {
            if (!overtaken(attempt, sessionPath))
                adoptSession(sessionPath, combination, keys ? heardOfKeys(*keys) : portalHeard);
        });
        return;
    }
    m_plasma->assign(key, [this, sessionPath, combination, portalHeard, attempt,
                           key](std::optional<PlasmaShortcutService::Assignment> assignment) {
        if (overtaken(attempt, sessionPath))
            return;
        // Three outcomes: no answer from the service leaves the portal's word, an assigned key is
        // adopted with the keys now held, and a taken key sends the shortcut back to its previous
        // combination.
        if (!assignment)
            adoptSession(sessionPath, combination, portalHeard);
        else if (assignment->assigned)
            adoptSession(sessionPath, combination, heardOfKeys(assignment->keys));
        else
            keepPrevious(sessionPath, heardOfKeys(assignment->keys),
                         QStringLiteral("the desktop gives %1 to another shortcut")
                             .arg(QKeySequence(key).toString(QKeySequence::NativeText)));
    });
}

void PortalGlobalHotkey::keepPrevious(const QString& sessionPath, const Heard& heard, const QString& reason)
{
    // m_restoreTo must hold a value. settle() checked it before asking Plasma, and an ungrab()
    // since then would have been caught by overtaken().
    const KeyCombination previous = *std::exchange(m_restoreTo, std::nullopt);
    m_wanted = previous;
    // The session is the same shortcut as before, still on its old key.
    m_restoring = true;
    // Adoption comes before refused(), so a listener finds the previous combination in place. With
    // m_restoring set, adoptSession() does not emit granted().
    adoptSession(sessionPath, previous, heard);
    emit refused(reason);
}

PortalGlobalHotkey::Heard PortalGlobalHotkey::heardOfKeys(const QList<int>& keys)
{
    // The first key that yields a text wins and lost keys (0) are skipped: [0, Alt+Space] is named
    // after Alt+Space, while [0] or an empty list gives the default Heard.
    for (const int key : keys) {
        if (key == 0)
            continue;
        const QString text = boundedTrigger(QKeySequence(key).toString(QKeySequence::NativeText));
        if (!text.isEmpty())
            return {Binding::named, text};
    }
    return {};
}

QString PortalGlobalHotkey::boundedTrigger(const QString& trigger)
{
    // The desktop's text goes on labels: one line of printable characters,
    // of a length a label can hold.
    QString text;
    // The first cut bounds the work on a very long text. It leaves four times the final length,
    // because collapsing spaces below can shorten the text a lot.
    for (const QChar c : trigger.left(4 * maxTriggerLength))
        text += c.isPrint() ? c : u' ';
    // Line breaks and tabs have become spaces by now; runs of them shrink to one and the ends are
    // trimmed.
    text = text.simplified();
    // The ellipsis counts towards the limit: with a limit of 10, a text of 15 characters keeps 9
    // and gains the ellipsis.
    if (text.size() > maxTriggerLength)
        text = text.left(maxTriggerLength - 1) + QChar(0x2026);
    return text;
}

void PortalGlobalHotkey::declined(const QString& reason)
{
    m_busy = false;
    m_cycleSession.clear();
    // Remembered so that a failed restore is not followed by another: going back is tried once.
    const bool wasRestoring = std::exchange(m_restoring, false);
    emit refused(reason);
    // The old session is gone already: the previous combination is bound
    // anew, and its own answer says what the desktop made of it.
    if (!wasRestoring && m_restoreTo) {
        m_wanted = std::exchange(m_restoreTo, std::nullopt);
        // In this cycle bindWanted() records no new combination to go back to, settle() only reads
        // the keys, and success is not announced as granted().
        m_restoring = true;
        ++m_attempt;
        bindWanted();
    }
}

void PortalGlobalHotkey::adoptSession(const QString& sessionPath, const KeyCombination& combination,
                                      const Heard& heard)
{
    m_busy = false;
    m_cycleSession.clear();
    m_settlingSession.clear();
    m_sessionPath = sessionPath;
    m_current = combination;
    m_restoreTo.reset();
    // Set before granted() is emitted, so its listeners already see the key the desktop named.
    setBinding(heard);
    if (!std::exchange(m_restoring, false))
        emit granted();
    // The desktop closed the session while Plasma was being asked. The session is adopted first
    // and dropped here, so the usual cleanup applies.
    if (std::exchange(m_settlingClosed, false))
        dropClosedSession();
}

void PortalGlobalHotkey::closeSession(const QString& sessionPath, std::function<void()> next)
{
    if (sessionPath.isEmpty()) {
        if (next)
            next();
        return;
    }
    // Disconnected first, so that a close asked for here is not taken for the desktop ending the
    // session.
    m_bus.disconnect(kService, sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QVariantMap,QDBusMessage)));
    QDBusPendingCall call =
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, sessionPath, kSessionInterface, QStringLiteral("Close")));
    // The message is already sent; without a continuation nobody needs its answer.
    if (!next)
        return;
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    // Runs on an error reply too, so a session that is already gone does not hold up the cycle.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [next = std::move(next)](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        next();
    });
}

std::optional<PortalGlobalHotkey::Heard> PortalGlobalHotkey::heardOf(const QVariant& shortcuts)
{
    // Qt hands over a nested D-Bus type inside a variant as an unread QDBusArgument. Any other
    // type is not a shortcut list.
    if (shortcuts.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = shortcuts.value<QDBusArgument>();
    // The signature is checked before reading, since the extraction below expects exactly this
    // layout.
    if (argument.currentSignature() != u"a(sa{sv})")
        return std::nullopt;
    // Empty means our shortcut is not in the list, while a default Heard means it is listed
    // without a usable trigger. Callers treat the two differently.
    std::optional<Heard> result;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalShortcut shortcut;
        // Each entry is read before its id is checked, because reading is what moves the argument
        // forward. Should our id appear twice, the last entry counts.
        argument >> shortcut;
        if (shortcut.id != QLatin1String(shortcutId))
            continue;
        Heard heard;
        const QVariant trigger = shortcut.properties.value(QStringLiteral("trigger_description"));
        if (trigger.metaType() == QMetaType::fromType<QString>()) {
            const QString text = boundedTrigger(trigger.toString());
            if (!text.isEmpty())
                heard = {Binding::named, text};
        }
        result = heard;
    }
    argument.endArray();
    return result;
}

void PortalGlobalHotkey::setBinding(const Heard& heard)
{
    // bindingChanged() is emitted for real changes only; desktops may repeat the same list.
    if (heard.binding == m_binding && heard.trigger == m_boundTrigger)
        return;
    m_binding = heard.binding;
    m_boundTrigger = heard.trigger;
    emit bindingChanged();
}

void PortalGlobalHotkey::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || arguments[0].metaType() != QMetaType::fromType<QDBusObjectPath>())
        return;
    const QString session = arguments[0].value<QDBusObjectPath>().path();
    // The list is the session's whole set: ours missing from it is unbound.
    const Heard heard = heardOf(arguments[1]).value_or(Heard{});
    // News about the adopted session takes effect at once. For a session still being bound it is
    // kept for bindShortcut().
    if (!m_sessionPath.isEmpty() && session == m_sessionPath)
        setBinding(heard);
    else if (!m_cycleSession.isEmpty() && session == m_cycleSession)
        m_cycleHeard = heard;
}

bool PortalGlobalHotkey::isOurs(const QString& sessionPath, const QString& id) const
{
    // The portal object's signals can name other sessions too. The empty check is needed because
    // both members are empty at times and would match an empty path.
    return !sessionPath.isEmpty() && (sessionPath == m_sessionPath || sessionPath == m_settlingSession) &&
           id == QLatin1String(shortcutId);
}

void PortalGlobalHotkey::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    // A repeated Activated during a hold is ignored, so one hold gives one pressed().
    if (!isOurs(session.path(), id) || m_held)
        return;
    m_held = true;
    emit pressed();
}

void PortalGlobalHotkey::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                       const QVariantMap&)
{
    if (isOurs(session.path(), id))
        endHold();
}

void PortalGlobalHotkey::onSessionClosed(const QVariantMap&, const QDBusMessage& message)
{
    // Closed does not name its session in its arguments; the object path that sent it does.
    const QString path = message.path();
    if (path.isEmpty())
        return;
    // The desktop ended the session (the user revoked the shortcut...): a
    // hold in progress will never see its Deactivated.
    if (path == m_settlingSession) {
        // The cycle goes on: the flag tells adoptSession() to drop the session afterwards, and the
        // cleared path makes isOurs() reject it meanwhile.
        m_settlingSession.clear();
        m_settlingClosed = true;
        endHold();
        return;
    }
    if (path == m_sessionPath)
        dropClosedSession();
}

void PortalGlobalHotkey::dropClosedSession()
{
    m_bus.disconnect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QVariantMap,QDBusMessage)));
    m_sessionPath.clear();
    // m_wanted is left as it is. With no current combination, the next grab() of the same keys
    // misses the shortcut for a held combination and binds anew.
    m_current.reset();
    endHold();
}

void PortalGlobalHotkey::endHold()
{
    if (!m_held)
        return;
    // Cleared before the signal, so a listener that leads back here does not cause a second
    // released().
    m_held = false;
    emit released();
}

} // namespace kestrin

#include "PortalGlobalHotkey.moc"
