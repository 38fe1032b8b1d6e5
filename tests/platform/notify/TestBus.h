#pragma once

#include <QDBusConnection>
#include <QString>

namespace kestrin::test {

// The bus the notification tests talk over: a dbus-daemon of this test
// process alone (so that parallel test processes never compete for
// org.freedesktop.Notifications, and nothing is activated behind their
// back), or, when no daemon can be started, the session bus.
class TestBus {
public:
    // Empty when neither a private daemon nor a session bus is there.
    static QString address();
    // A connection of its own to that bus under the given name.
    static QDBusConnection connect(const QString& connectionName);
    // The connection the code under test uses.
    static QDBusConnection client();
    static bool available() { return !address().isEmpty(); }
    // The folder the private daemon reads D-Bus service files from (for
    // names it starts on demand); empty on the session bus.
    static QString serviceDirectory();
    // Makes the private daemon read its service files again.
    static bool reloadConfig();
};

} // namespace kestrin::test
