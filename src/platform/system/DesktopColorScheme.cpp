/*
 * Follows the desktop's light or dark preference over D-Bus. The constructor subscribes to changes
 * before it sends the first read, so a change between the two is not missed. Values from both ways
 * pass through fromValue() and then take(), which emits only when the preference differs.
 * m_answered turns true once, at a matching change or at the end of the read, even a failed one; a
 * read that finishes later is ignored.
 */
#include "platform/system/DesktopColorScheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <utility>

namespace kestrin {

namespace {
// A portal that does not answer is not waited for longer than this.
constexpr int kReadTimeoutMs = 5000;
// Variants inside variants are unwrapped this deep and no deeper.
constexpr int kMaxWrapping = 3;
} // namespace

DesktopColorScheme& DesktopColorScheme::instance()
{
    // Never deleted, so its destructor does not run while the process exits, when the application
    // object may already be gone.
    static DesktopColorScheme* scheme = new DesktopColorScheme(QDBusConnection::sessionBus());
    return *scheme;
}

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        // answered() is not emitted on this path, since nobody can be connected during
        // construction. Callers have to ask hasAnswered() before they wait for the signal.
        m_answered = true;
        return;
    }
    // The whole message: a slot taking the variant itself is not matched.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    read(QStringLiteral("ReadOne"));
}

// A number 1 inside two variants takes two turns to unwrap, and the third turn leaves the loop
// with the bare number, which gives dark.
DesktopColorScheme::Preference DesktopColorScheme::fromValue(const QVariant& value)
{
    QVariant v = value;
    for (int depth = 0; depth < kMaxWrapping; ++depth) {
        if (v.userType() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument argument = qvariant_cast<QDBusArgument>(v);
            // The type is checked before extracting, so an array or a structure gives no
            // preference.
            if (argument.currentType() != QDBusArgument::VariantType)
                return Preference::none;
            QDBusVariant inner;
            argument >> inner;
            v = inner.variant();
        } else
            break;
    }
    // Only integer types pass. Without this test toLongLong() would also accept the string "1" or
    // a boolean.
    switch (v.userType()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return Preference::none;
    }
    const qlonglong number = v.toLongLong();
    return number == 1 ? Preference::dark : number == 2 ? Preference::light : Preference::none;
}

void DesktopColorScheme::read(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // Portals before ReadOne have only Read, which wraps the value once
        // more.
        if (reply.type() == QDBusMessage::ErrorMessage && method == QLatin1String("ReadOne")
            && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            // m_answered stays as it is, so the second read decides when answered() comes. It
            // cannot loop, because the method is then no longer ReadOne.
            read(QStringLiteral("Read"));
            return;
        }
        // A change announced while the read was on its way is newer.
        if (!m_answered && reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(fromValue(reply.arguments().constFirst()));
        // Comes after take(), so a slot on answered() already finds the preference that was read.
        if (!std::exchange(m_answered, true))
            emit answered();
    });
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || arguments[0].toString() != kNamespace || arguments[1].toString() != kKey)
        return;
    take(fromValue(arguments[2]));
    if (!std::exchange(m_answered, true))
        emit answered();
}

void DesktopColorScheme::take(Preference preference)
{
    if (preference == m_preference)
        return;
    m_preference = preference;
    emit preferenceChanged(preference);
}

} // namespace kestrin
