/*
 * Reads and sets the keys of one action in Plasma's global shortcut service over D-Bus, without
 * blocking. Requests go through call(), which turns a failure of any kind into an empty optional,
 * and multi-step operations chain the next request inside the previous reply's callback. Both
 * public operations first ask whether the component exists, and assign() finishes by reading the
 * keys back, so its caller learns what the service holds rather than what was asked for.
 */
#include "platform/hotkey/PlasmaShortcutService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace kestrin {
namespace {

const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");

// The service's answers are read only this far: one action has a handful of
// keys, and a longer list is not the service speaking.
constexpr int kMostKeys = 16;

} // namespace

PlasmaShortcutService::PlasmaShortcutService(const QDBusConnection& bus, const QString& component,
                                             const QString& action, const QString& componentName,
                                             const QString& actionName, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_component(component)
    , m_action(action)
    , m_componentName(componentName)
    , m_actionName(actionName)
{
}

// The service identifies an action by these four strings in this order: the two identifiers, then
// the two display names.
QStringList PlasmaShortcutService::actionId() const
{
    return {m_component, m_action, m_componentName, m_actionName};
}

void PlasmaShortcutService::call(const QString& path, const QString& interface, const QString& method,
                                 const QList<QVariant>& arguments,
                                 std::function<void(std::optional<QList<QVariant>>)> done)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // On another desktop the service may be installed and activatable: a
    // question from us must not start Plasma's shortcut daemon there.
    message.setAutoStartService(false);
    // Each request waits at most five seconds. assign() makes up to four in a row, so its answer
    // can take about twenty. The watcher is a child of this object, and `this` is also the
    // connection's context, so `done` is not called once the object is gone; the callbacks that
    // capture `this` depend on that.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            done(std::nullopt);
        else
            done(reply.arguments());
    });
}

// Any error counts as absence, so a timeout or a service that is not running also leads to
// `otherwise`.
void PlasmaShortcutService::whenComponentExists(std::function<void()> then, std::function<void()> otherwise)
{
    call(kPath, kInterface, QStringLiteral("getComponent"), {m_component},
         [then = std::move(then), otherwise = std::move(otherwise)](std::optional<QList<QVariant>> reply) {
             if (reply)
                 then();
             else
                 otherwise();
         });
}

void PlasmaShortcutService::keys(std::function<void(std::optional<QList<int>>)> done)
{
    whenComponentExists([this, done] { readKeys(done); }, [done] { done(std::nullopt); });
}

void PlasmaShortcutService::readKeys(std::function<void(std::optional<QList<int>>)> done)
{
    call(kPath, kInterface, QStringLiteral("shortcut"), {actionId()}, [done](std::optional<QList<QVariant>> reply) {
        // QtDBus hands over an integer array as a QDBusArgument still to be unpacked, hence the
        // check for that type and then for the signature before reading it.
        if (!reply || reply->size() != 1 || reply->at(0).metaType() != QMetaType::fromType<QDBusArgument>()) {
            done(std::nullopt);
            return;
        }
        const auto argument = reply->at(0).value<QDBusArgument>();
        if (argument.currentSignature() != u"ai") {
            done(std::nullopt);
            return;
        }
        QList<int> keys;
        argument.beginArray();
        while (!argument.atEnd() && keys.size() < kMostKeys) {
            int key = 0;
            argument >> key;
            keys.append(key);
        }
        done(keys);
    });
}

// An empty result means the outcome is unknown, not that nothing changed: the key may have been
// set and only the reading back have failed.
void PlasmaShortcutService::assign(int key, std::function<void(std::optional<Assignment>)> done)
{
    const auto readBack = [this, done](bool assigned) {
        readKeys([done, assigned](std::optional<QList<int>> keys) {
            if (keys)
                done(Assignment{assigned, *keys});
            else
                done(std::nullopt);
        });
    };
    whenComponentExists(
        [this, key, done, readBack] {
            // The service would take a held key silently and leave the action
            // without any: ask first, and leave the action as it is.
            call(kPath, kInterface, QStringLiteral("isGlobalShortcutAvailable"), {key, m_component},
                 [this, key, done, readBack](std::optional<QList<QVariant>> reply) {
                     if (!reply || reply->size() != 1 || reply->at(0).metaType() != QMetaType::fromType<bool>()) {
                         done(std::nullopt);
                         return;
                     }
                     if (!reply->at(0).toBool()) {
                         // The key is taken. The action is left alone and its present keys are
                         // reported with `assigned` false.
                         readBack(false);
                         return;
                     }
                     // `assigned` records only that the service answered without an error. The
                     // list read afterwards shows whether the key is really there, and it is read
                     // even when this request fails.
                     call(kPath, kInterface, QStringLiteral("setForeignShortcut"),
                          {actionId(), QVariant::fromValue(QList<int>{key})},
                          [readBack](std::optional<QList<QVariant>> set) { readBack(set.has_value()); });
                 });
        },
        [done] { done(std::nullopt); });
}

} // namespace kestrin
