#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <functional>

namespace kestrin {

// One Kestrin per session: the first start owns the well-known name
// app.kestrin.Kestrin on the session bus and answers there; a later start
// finds the name taken, asks the owner to show its panel and leaves. The same
// object takes `kestrin --toggle-recording`. Calls from another user's
// processes (a bus shared across users) are refused.
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.kestrin.Kestrin")
public:
    static inline const QString serviceName = QStringLiteral("app.kestrin.Kestrin");
    static inline const QString objectPath = QStringLiteral("/app/kestrin/Kestrin");
    static inline const QString interfaceName = QStringLiteral("app.kestrin.Kestrin");

    explicit SingleInstance(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the name. False when another process holds it (or the bus is not
    // there: then `error` says why and nothing is held).
    bool claim(QString* error = nullptr);
    bool isPrimary() const { return m_primary; }

    // What the owner does when asked; unset, the request is accepted and
    // nothing happens.
    std::function<void()> onShowPanel;
    std::function<void()> onToggleRecording;

    // Calls on the instance that owns the name. False with `error` set when
    // there is none or it did not answer.
    static bool askToShowPanel(const QDBusConnection& bus, QString* error = nullptr);
    static bool askToToggleRecording(const QDBusConnection& bus, QString* error = nullptr);

public slots:
    Q_SCRIPTABLE void ShowPanel();
    Q_SCRIPTABLE void ToggleRecording();

private:
    bool callerAllowed();

    QDBusConnection m_bus;
    bool m_primary = false;
    bool m_registeredObject = false;
};

} // namespace kestrin
