#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrin {

// Plasma's own shortcut service (org.kde.kglobalaccel), which holds the keys
// of the shortcuts Plasma's portal makes, asked directly about one action.
// Plasma's portal (5.27) takes a preferred trigger only for a shortcut it
// has not stored yet, and names the trigger it was asked for even when
// another shortcut (KRunner's Alt+Space) holds the key and the action got
// none; the service knows what really holds.
//
// Nothing here starts the service: without it, or without the component on
// it (another desktop's portal), every question answers "cannot tell" and
// the portal's word stands. Keys are Qt key codes with Qt's modifier bits
// (Qt::ALT | Qt::Key_Space), as the service stores them.
class PlasmaShortcutService : public QObject {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.kde.kglobalaccel");

    PlasmaShortcutService(const QDBusConnection& bus, const QString& component, const QString& action,
                          const QString& componentName, const QString& actionName, QObject* parent = nullptr);

    // The keys the action holds (a 0 for a key it was given and lost to
    // another shortcut); none when the service or the component is not
    // there. Runs `done` once, never from within the call.
    void keys(std::function<void(std::optional<QList<int>>)> done);
    // What an assignment came to: whether the key was free and given, and
    // the keys the action holds afterwards (as keys() reads them).
    struct Assignment {
        bool assigned = false;
        QList<int> keys;
    };
    // Gives the action `key` as the user does in the desktop's shortcut
    // settings, unless another shortcut holds it. `done` gets none when the
    // service or the component is not there, or the keys cannot be read.
    void assign(int key, std::function<void(std::optional<Assignment>)> done);

private:
    // Calls `method` on the service without starting it; `done` gets the
    // reply, or none on any error.
    void call(const QString& path, const QString& interface, const QString& method, const QList<QVariant>& arguments,
              std::function<void(std::optional<QList<QVariant>>)> done);
    // The action's keys, asked without checking for the component first.
    void readKeys(std::function<void(std::optional<QList<int>>)> done);
    // Runs `then` when the component is on the service, else `otherwise`.
    void whenComponentExists(std::function<void()> then, std::function<void()> otherwise);
    QStringList actionId() const;

    QDBusConnection m_bus;
    QString m_component;
    QString m_action;
    QString m_componentName;
    QString m_actionName;
};

} // namespace kestrin
