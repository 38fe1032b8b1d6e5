#pragma once

#include "foundation/SettingsFile.h"

#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

namespace kestrin {

// The user's preferences under plain lower-camel-case keys ("syncToCalendar",
// "sttEngine", ...). Values keep their types across restarts: the file is
// JSON, so a Bool reads back as a Bool and a Double as a Double, which an INI
// file would turn into text. Every assignment emits changed(key) and is
// written at once; one made to the file meanwhile (by hand) is kept, as the
// file is read again only when it changed.
class Settings : public QObject {
    Q_OBJECT
public:
    // The application-wide settings in $XDG_CONFIG_HOME/Kestrin/settings.json.
    static Settings& instance();

    explicit Settings(const QString& filePath, QObject* parent = nullptr);
    ~Settings() override;

    QString filePath() const;

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    bool boolValue(const QString& key, bool defaultValue = false) const;
    int intValue(const QString& key, int defaultValue = 0) const;
    double doubleValue(const QString& key, double defaultValue = 0.0) const;
    QString stringValue(const QString& key, const QString& defaultValue = {}) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Removes every key (tests start from a clean slate).
    void clear();
    // Writes pending changes to disk now.
    void sync();

signals:
    void changed(const QString& key);

private:
    // Takes in what was written to the file since it was read or written
    // here; the caller holds m_mutex.
    void refresh();
    // Writes the values; false (said on standard output) when it cannot.
    // The caller holds m_mutex.
    bool syncFile();

    const QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    SettingsFile::Stamp m_stamp;
};

} // namespace kestrin
