#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace kestrin {

// The desktop's light or dark preference as the freedesktop settings portal
// gives it (org.freedesktop.portal.Settings, namespace
// "org.freedesktop.appearance", key "color-scheme": 0 no preference, 1 prefer
// dark, 2 prefer light), read once without blocking and followed through the
// portal's SettingChanged. Without a portal, or with an answer of any other
// shape, there is no preference. Main thread only.
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { none, dark, light };
    Q_ENUM(Preference)

    static inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString kKey = QStringLiteral("color-scheme");

    // The one on the session bus, made on first use.
    static DesktopColorScheme& instance();

    explicit DesktopColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);

    Preference preference() const { return m_preference; }
    // The portal has answered the first read (or there is none to answer).
    bool hasAnswered() const { return m_answered; }

    // The preference a portal value stands for: a number (possibly wrapped
    // in variants, as the older Read method answers) of 1 or 2.
    static Preference fromValue(const QVariant& value);

signals:
    void preferenceChanged(kestrin::DesktopColorScheme::Preference preference);
    // The first read has been answered.
    void answered();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void read(const QString& method);
    void take(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::none;
    bool m_answered = false;
};

} // namespace kestrin
