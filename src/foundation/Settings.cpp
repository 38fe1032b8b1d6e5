#include "foundation/Settings.h"

#include "foundation/AppPaths.h"
#include "foundation/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>

#include <unistd.h>

#include <optional>

namespace kestrin {
namespace {

// Doubles are tagged so that 340.0 does not come back as the Int 340.
constexpr auto kDoubleTag = "double";

QJsonValue toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonObject{{kDoubleTag, v.toDouble()}};
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const auto& s : v.toStringList())
            a.append(s);
        return a;
    }
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const auto& e : v.toList())
            a.append(toJson(e));
        return a;
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return QJsonObject{{"map", o}};
    }
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    default:
        return v.toString();
    }
}

QVariant fromJson(const QJsonValue& j)
{
    switch (j.type()) {
    case QJsonValue::Bool:
        return j.toBool();
    case QJsonValue::Double: {
        const double d = j.toDouble();
        const qint64 i = j.toInteger();
        if (double(i) == d) {
            if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max())
                return int(i);
            return i;
        }
        return d;
    }
    case QJsonValue::String:
        return j.toString();
    case QJsonValue::Array: {
        QVariantList list;
        bool allStrings = true;
        for (const auto& e : j.toArray()) {
            allStrings = allStrings && e.isString();
            list.append(fromJson(e));
        }
        if (allStrings && !list.isEmpty()) {
            QStringList sl;
            for (const auto& e : list)
                sl.append(e.toString());
            return sl;
        }
        return list;
    }
    case QJsonValue::Object: {
        const auto o = j.toObject();
        if (o.size() == 1 && o.contains(kDoubleTag))
            return o.value(kDoubleTag).toDouble();
        if (o.size() == 1 && o.contains("map")) {
            QVariantMap map;
            const auto inner = o.value("map").toObject();
            for (auto it = inner.begin(); it != inner.end(); ++it)
                map.insert(it.key(), fromJson(it.value()));
            return map;
        }
        return {};
    }
    default:
        return {};
    }
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError err;
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false; // QSettings then reports FormatError and starts empty
    const auto o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), toJson(it.value()));
    return device.write(QJsonDocument(o).toJson(QJsonDocument::Indented)) >= 0;
}

// A settings file that is not a JSON object would be read as empty and
// replaced by the next write, losing every setting without a word: it is
// moved aside (never over an earlier copy), and one line says so.
// Why the file cannot be read; nothing when it can (or is missing or blank).
std::optional<QString> unreadableReason(const QString& filePath)
{
    QFile file(filePath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.trimmed().isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return std::nullopt;
    return error.error != QJsonParseError::NoError
        ? QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset)
        : QStringLiteral("not a JSON object");
}

void moveAside(const QString& filePath, const QString& reason, const QString& outcome)
{
    const QString base = filePath + QStringLiteral(".unreadable");
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = base + u'-' + QString::number(n);
    if (QFile::rename(filePath, aside))
        printLine(QStringLiteral("Settings file %1 could not be read (%2); moved to %3, %4")
                      .arg(filePath, reason, aside, outcome));
    else
        printLine(QStringLiteral("Settings file %1 could not be read (%2) nor moved aside; %3")
                      .arg(filePath, reason, outcome));
}

// A write is a temporary file beside the settings ("settings.json.A1b2C3",
// six letters or digits) renamed over them; one that a kill cut short stays
// behind. Those of this file alone, and only ones no write can still be
// busy with (a write takes milliseconds), are removed.
void removeStaleWrites(const QString& filePath)
{
    constexpr qint64 staleAfterSeconds = 5 * 60;
    const QFileInfo settingsFile(filePath);
    const QDir folder = settingsFile.absoluteDir();
    const QRegularExpression name(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$")
                                      .arg(QRegularExpression::escape(settingsFile.fileName())));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries =
        folder.entryInfoList({settingsFile.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (!name.match(entry.fileName()).hasMatch() || entry.isSymLink() || entry.ownerId() != ::geteuid())
            continue;
        if (entry.lastModified().toUTC().secsTo(now) < staleAfterSeconds)
            continue;
        QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

QSettings::Format Settings::jsonFormat()
{
    static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
    return format;
}

Settings& Settings::instance()
{
    static Settings* settings = new Settings(AppPaths::configDir() + QStringLiteral("/settings.json"));
    return *settings;
}

Settings::Settings(const QString& filePath, QObject* parent)
    : QObject(parent)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    removeStaleWrites(filePath);
    if (const std::optional<QString> reason = unreadableReason(filePath))
        moveAside(filePath, *reason, QStringLiteral("starting from defaults"));
    m_settings = std::make_unique<QSettings>(filePath, jsonFormat());
}

Settings::~Settings()
{
    QMutexLocker lock(&m_mutex);
    syncFile();
}

void Settings::syncFile()
{
    // The file may have been edited by hand since it was read: a sync would
    // find it unreadable and keep only the changes not yet written. The
    // settings in use are written anew beside the moved file.
    const QString path = m_settings->fileName();
    if (const std::optional<QString> reason = unreadableReason(path)) {
        QVariantMap inUse;
        for (const QString& key : m_settings->allKeys())
            inUse.insert(key, m_settings->value(key));
        moveAside(path, *reason, QStringLiteral("keeping the settings in use"));
        m_settings->sync();
        for (auto it = inUse.cbegin(); it != inUse.cend(); ++it)
            m_settings->setValue(it.key(), it.value());
    }
    m_settings->sync();
}

QString Settings::filePath() const
{
    return m_settings->fileName();
}

bool Settings::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(key, defaultValue);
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
        m_settings->setValue(key, value);
        syncFile();
    }
    emit changed(key);
}

void Settings::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->remove(key);
        syncFile();
    }
    emit changed(key);
}

void Settings::clear()
{
    QStringList keys;
    {
        QMutexLocker lock(&m_mutex);
        keys = m_settings->allKeys();
        m_settings->clear();
        syncFile();
    }
    for (const auto& k : keys)
        emit changed(k);
}

void Settings::sync()
{
    QMutexLocker lock(&m_mutex);
    syncFile();
}

} // namespace kestrin
