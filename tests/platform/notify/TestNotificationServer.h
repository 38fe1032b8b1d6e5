#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kestrin::test {

// A desktop notification server for tests: owns org.freedesktop.Notifications
// on the test bus (TestBus) over a connection of its own (so that calls from the
// code under test really cross the bus), records every Notify call and lets
// the test press a notification's buttons.
class TestNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = -1;
    };

    explicit TestNotificationServer(QObject* parent = nullptr);
    ~TestNotificationServer() override;

    bool start();
    void stop();
    bool isRunning() const { return m_running; }

    QList<Call> calls;
    QList<uint> closedByClient;
    // Closed by the server itself because their time ran out.
    QList<uint> expired;
    // How long a notification stays when its sender leaves the choice to
    // the server (expire timeout -1), as dunst's ten seconds; 0: for ever.
    int defaultExpireMs = 0;
    // What GetCapabilities answers ("body-markup": the body is read as markup).
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};

    // Started on demand, as dunst or mako are: the name becomes activatable
    // on the private test bus, and a call for it makes the bus start a
    // helper that holds the call until serveActivation() starts this server.
    bool makeActivatable();
    void removeActivatable();
    // Every start of the server by the bus fails from now on: the helper
    // ends without anyone taking the name.
    void failActivation();
    // The bus has started the helper.
    bool activationRequested() const;
    // Waits until the bus has started the helper, then starts this server,
    // which receives the waiting call, and lets the helper end.
    bool serveActivation(int timeoutMs = 5000);
    // Action keys of the call, without their labels.
    static QStringList actionKeys(const Call& call);

    // What a user's click does: ActionInvoked, then the notification closes
    // unless it asked to be resident.
    void invokeAction(uint id, const QString& actionKey);

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

signals:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    QString activationPath(const char* name) const;
    bool releaseHelper(int timeoutMs);
    const Call* callFor(uint id) const;

    QString m_connectionName;
    QString m_activationDir;
    bool m_running = false;
    uint m_nextId = 1;
};

} // namespace kestrin::test
