#pragma once

// A small stand-in for the desktop portal's Settings interface on a test
// bus: owns org.freedesktop.portal.Desktop, answers ReadOne (or, playing an
// older portal, only Read, whose answer is wrapped once more) for the
// appearance's colour scheme, and announces changes with SettingChanged.
// Header-only so that tests of several folders can use it.

#include "support/FakeBusObject.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace kestrin::test {

class FakeSettingsPortal : public FakeBusObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

    explicit FakeSettingsPortal(QDBusConnection bus, bool offerReadOne = true)
        : FakeBusObject(std::move(bus), service, path)
        , m_offerReadOne(offerReadOne)
    {
    }
    ~FakeSettingsPortal() override { stop(); }

    // What the portal holds for org.freedesktop.appearance color-scheme
    // (any value: tests hand it odd ones too).
    QVariant colorScheme = QVariant::fromValue(uint(0));
    int reads = 0;

    // The desktop changed its preference.
    void change(const QVariant& value, const QString& nameSpace = QStringLiteral("org.freedesktop.appearance"),
                const QString& key = QStringLiteral("color-scheme"))
    {
        if (nameSpace == u"org.freedesktop.appearance" && key == u"color-scheme")
            colorScheme = value;
        m_bus.send(QDBusMessage::createSignal(path, interface, QStringLiteral("SettingChanged"))
                   << nameSpace << key << QVariant::fromValue(QDBusVariant(value)));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const bool readOne = member == u"ReadOne" && m_offerReadOne;
        if (message.interface() != interface || (!readOne && member != u"Read")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such method")));
            return true;
        }
        ++reads;
        const QList<QVariant> args = message.arguments();
        if (args.value(0).toString() != u"org.freedesktop.appearance" || args.value(1).toString() != u"color-scheme") {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        const QVariant value = QVariant::fromValue(QDBusVariant(colorScheme));
        connection.send(message.createReply(readOne ? value : QVariant::fromValue(QDBusVariant(value))));
        return true;
    }

private:
    bool m_offerReadOne;
};

} // namespace kestrin::test
