#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

namespace kestrin {

// A tray icon on the StatusNotifier protocol (org.kde.StatusNotifierItem),
// the tray of KDE Plasma, of GNOME's AppIndicator extension and of most
// Wayland panels. Qt's own tray icon decides once per process whether that
// protocol is there, so a tray that starts after the application never gets
// Qt's icon; this item serves such a tray. Shows the icon as pixmaps (no
// theme names), has no menu of its own: a click asks for one (activated()).
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    StatusNotifierItem(const QString& id, const QString& title, const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Puts the item on the bus and registers it with the tray's watcher,
    // without waiting: shown() follows when the watcher takes it.
    void show();
    bool isShown() const { return m_shown; }
    void setIcon(const QIcon& icon);
    QIcon icon() const { return m_icon; }
    QString title() const { return m_title; }
    QString id() const { return m_id; }

signals:
    void shown();
    // A click on the icon (primary, secondary or asking for a menu); `at` is
    // where on the screen the tray says it was, null when it does not say.
    void activated(QPoint at);

private:
    void withdraw();

    QDBusConnection m_bus;
    QString m_id;
    QString m_title;
    QString m_service;
    QIcon m_icon;
    bool m_shown = false;
};

} // namespace kestrin
