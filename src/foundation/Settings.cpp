#include "foundation/Settings.h"

#include "foundation/AppPaths.h"
#include "foundation/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <optional>

namespace kestrin {
namespace {

// A settings file that is not a JSON object would be read as empty and
// replaced by the next write, losing every setting without a word: it is
// moved aside (never over an earlier copy), and one line says so.
void moveAside(const QString& filePath, const QString& reason, const QString& outcome)
{
    if (const std::optional<QString> aside = AppPaths::keepAside(filePath, AppPaths::Aside::move)) {
        printLine(QStringLiteral("Settings file %1 could not be read (%2); moved to %3, %4")
                      .arg(filePath, reason, *aside, outcome));
    } else {
        printLine(QStringLiteral("Settings file %1 could not be read (%2) nor moved aside; %3")
                      .arg(filePath, reason, outcome));
    }
}

// The values that could be read are used; the file as it was is kept for the
// user, as the next write leaves the bad ones out.
void copyAside(const QString& filePath, const SettingsFile::Contents& contents)
{
    const QString what = contents.badValues == 1 ? QStringLiteral("1 value")
                                                 : QStringLiteral("%1 values").arg(contents.badValues);
    if (const std::optional<QString> aside = AppPaths::keepAside(filePath, AppPaths::Aside::copy)) {
        printLine(QStringLiteral("Settings file %1: %2 could not be read (%3) and %4 left out; the file as it was "
                                 "is kept in %5")
                      .arg(filePath, what, contents.badValuesReason,
                           contents.badValues == 1 ? QStringLiteral("is") : QStringLiteral("are"), *aside));
    } else {
        printLine(QStringLiteral("Settings file %1: %2 could not be read (%3) and no copy could be kept")
                      .arg(filePath, what, contents.badValuesReason));
    }
}

} // namespace

Settings& Settings::instance()
{
    static Settings* settings = [] {
        // The grants and the hub's address are the user's alone: the folder
        // is made, or narrowed when found wider, as the data folder is.
        AppPaths::makePrivateFolder(AppPaths::configDir());
        return new Settings(AppPaths::configDir() + QStringLiteral("/settings.json"));
    }();
    return *settings;
}

Settings::Settings(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_path(filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    SettingsFile::removeStaleWrites(filePath);
    const SettingsFile::Contents contents = SettingsFile::read(filePath);
    if (contents.unreadable) {
        moveAside(filePath, *contents.unreadable, QStringLiteral("starting from defaults"));
    } else {
        m_values = contents.values;
        if (contents.badValues > 0)
            copyAside(filePath, contents);
    }
    // The grants and the hub's address are the user's alone.
    AppPaths::restrictToOwner(filePath);
    m_stamp = SettingsFile::stampOf(filePath);
}

Settings::~Settings() = default;

void Settings::refresh()
{
    const SettingsFile::Stamp now = SettingsFile::stampOf(m_path);
    if (now == m_stamp)
        return;
    m_stamp = now;
    // The file may have been edited by hand since it was read: what was
    // written there is taken in, and the change at hand goes over it. A file
    // that cannot be read is moved aside and the settings in use are kept.
    const SettingsFile::Contents contents = SettingsFile::read(m_path);
    if (contents.unreadable) {
        moveAside(m_path, *contents.unreadable, QStringLiteral("keeping the settings in use"));
        return;
    }
    if (contents.badValues > 0) {
        copyAside(m_path, contents);
        // Those left out keep the value in use.
        QVariantMap merged = m_values;
        merged.insert(contents.values);
        m_values = merged;
        return;
    }
    m_values = contents.values;
}

bool Settings::syncFile()
{
    const std::optional<QString> error = SettingsFile::write(m_path, m_values);
    if (error)
        printLine(QStringLiteral("Failed to save settings: ") + *error);
    m_stamp = SettingsFile::stampOf(m_path);
    return !error;
}

QString Settings::filePath() const
{
    return m_path;
}

bool Settings::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key, defaultValue);
}

bool Settings::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : defaultValue;
}

int Settings::intValue(const QString& key, int defaultValue) const
{
    const QVariant v = value(key);
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok ? i : defaultValue;
}

double Settings::doubleValue(const QString& key, double defaultValue) const
{
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : defaultValue;
}

QString Settings::stringValue(const QString& key, const QString& defaultValue) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    {
        QMutexLocker lock(&m_mutex);
        refresh();
        const QVariantMap before = m_values;
        m_values.insert(key, value);
        // A value that cannot be written is not kept either: what is in use
        // is what the next start reads.
        if (!syncFile())
            m_values = before;
    }
    emit changed(key);
}

void Settings::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        refresh();
        m_values.remove(key);
        syncFile();
    }
    emit changed(key);
}

void Settings::clear()
{
    QStringList keys;
    {
        QMutexLocker lock(&m_mutex);
        refresh();
        keys = m_values.keys();
        m_values.clear();
        syncFile();
    }
    for (const auto& k : keys)
        emit changed(k);
}

void Settings::sync()
{
    QMutexLocker lock(&m_mutex);
    refresh();
    syncFile();
}

} // namespace kestrin
