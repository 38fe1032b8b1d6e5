#include "platform/notify/NotificationQueueFile.h"

#include "foundation/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

Q_DECLARE_LOGGING_CATEGORY(lcNotify)

namespace kestrin::QueueFile {
namespace {

constexpr int kFileVersion = 1;
// ',"nextTriggerDate":"' and a moment with milliseconds, years past 9999
// included, with room to spare.
constexpr qint64 kNextDateBytes = 64;
// The object around the requests: its keys, the version and the zone's name.
constexpr qint64 kFrameBytes = 512;

QString plural(qsizetype n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

qint64 categoriesBytes(const QList<NotificationCategory>& categories)
{
    qint64 bytes = 0;
    for (const NotificationCategory& category : categories)
        bytes += QJsonDocument(toJson(category)).toJson(QJsonDocument::Compact).size() + 1;
    return bytes;
}

} // namespace

qint64 storedBytes(const NotificationRequest& request)
{
    return QJsonDocument(toJson(request)).toJson(QJsonDocument::Compact).size() + kNextDateBytes + 1;
}

qint64 storedBytes(const QueuedRequest& queued)
{
    return queued.storedBytes > 0 ? queued.storedBytes : storedBytes(queued.request);
}

qint64 storedBytes(const QMap<QString, QueuedRequest>& pending, const QList<NotificationCategory>& categories)
{
    qint64 bytes = kFrameBytes + categoriesBytes(categories);
    for (const QueuedRequest& queued : pending)
        bytes += storedBytes(queued);
    return bytes;
}

std::optional<QDateTime> firstTriggerDate(const NotificationRequest& request, const QDateTime& now)
{
    if (const auto* calendar = std::get_if<CalendarNotificationTrigger>(&request.trigger))
        return calendar->firstTriggerDate(now);
    const auto& interval = std::get<TimeIntervalNotificationTrigger>(request.trigger);
    if (interval.timeInterval < 1 || interval.timeInterval > kLongestTimeInterval)
        return std::nullopt;
    return now.addSecs(interval.timeInterval);
}

bool rescheduleFuture(QMap<QString, QueuedRequest>& pending, const QDateTime& now)
{
    bool changed = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const auto* calendar = std::get_if<CalendarNotificationTrigger>(&it->request.trigger);
        if (!calendar || it->next <= now)
            continue;
        const std::optional<QDateTime> next = calendar->nextTriggerDate(now);
        // A one-shot whose day vanished stays due at its old moment: a request
        // the user was promised is shown late rather than never.
        if (next && next->toUTC() != it->next) {
            it->next = next->toUTC();
            changed = true;
        }
    }
    return changed;
}

Contents read(const QString& path, const QByteArray& zoneId, const QDateTime& now)
{
    Contents contents;
    QFile file(path);
    if (!file.exists())
        return contents;
    QJsonParseError error{};
    QJsonDocument document;
    QString reason;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(kMaxQueueFileBytes + 1);
        if (bytes.size() > kMaxQueueFileBytes)
            reason = QStringLiteral("larger than %1 MB").arg(kMaxQueueFileBytes / (1024 * 1024));
        else
            document = QJsonDocument::fromJson(bytes, &error);
    }
    file.close();
    if (reason.isEmpty())
        reason = error.errorString();
    if (!document.isObject() || document.object().value(QStringLiteral("version")).toInt() != kFileVersion) {
        // Keep the unreadable file for the user rather than overwrite it.
        if (const std::optional<QString> aside = AppPaths::keepAside(path, AppPaths::Aside::move)) {
            contents.warnings << QStringLiteral("Pending notifications file is unreadable (%1); moved to %2")
                                     .arg(reason, *aside);
        } else {
            contents.keepFile = true;
            contents.warnings << QStringLiteral("Pending notifications file is unreadable (%1) and could not be "
                                                "moved aside; it is left as it is")
                                     .arg(reason);
        }
        return contents;
    }
    const QJsonObject root = document.object();
    // What could not be read is counted; the file as it was is then kept
    // beside the one the next write makes from what could.
    QStringList unreadable;
    const QJsonValue categories = root.value(QStringLiteral("categories"));
    if (!categories.isUndefined() && !categories.isArray())
        unreadable << QStringLiteral("the categories");
    int badCategories = 0;
    for (const QJsonValue& v : categories.toArray()) {
        if (auto category = v.isObject() ? categoryFromJson(v.toObject()) : std::nullopt)
            contents.categories.append(*category);
        else
            ++badCategories;
    }
    if (badCategories > 0)
        unreadable << plural(badCategories, "category", "categories");

    const bool zoneChanged = root.value(QStringLiteral("timeZone")).toString().toUtf8() != zoneId;
    const QJsonValue requests = root.value(QStringLiteral("requests"));
    if (!requests.isArray())
        unreadable << QStringLiteral("the list of requests");
    // A file written by someone else may take more room once written here
    // (moments added): what would not fit stays in the copy kept below.
    qint64 room = kMaxQueueFileBytes - kFrameBytes - categoriesBytes(contents.categories);
    int skipped = 0;
    int duplicates = 0;
    int beyondRoom = 0;
    for (const QJsonValue& v : requests.toArray()) {
        const QJsonObject object = v.toObject();
        const std::optional<NotificationRequest> request = v.isObject() ? requestFromJson(object) : std::nullopt;
        if (!request) {
            ++skipped;
            continue;
        }
        QDateTime next = QDateTime::fromString(object.value(QStringLiteral("nextTriggerDate")).toString(),
                                               Qt::ISODateWithMs);
        if (!next.isValid()) {
            const std::optional<QDateTime> first = firstTriggerDate(*request, now);
            if (!first) {
                ++skipped;
                continue;
            }
            next = *first;
        }
        const qint64 bytes = storedBytes(*request);
        // The later of two requests under one identifier wins, as when it
        // was added; the one it replaces stays in the copy kept below.
        const auto earlier = contents.pending.constFind(request->identifier);
        if (earlier != contents.pending.cend()) {
            ++duplicates;
            room += earlier->storedBytes;
        }
        if (bytes > room) {
            ++beyondRoom;
            if (earlier != contents.pending.cend())
                room -= earlier->storedBytes;
            continue;
        }
        room -= bytes;
        contents.pending.insert(request->identifier, QueuedRequest{*request, next.toUTC(), bytes});
    }
    if (skipped > 0)
        unreadable << plural(skipped, "request", "requests");
    if (duplicates > 0)
        unreadable << plural(duplicates, "request", "requests") + QStringLiteral(" sharing an identifier with a later one");
    if (beyondRoom > 0)
        unreadable << plural(beyondRoom, "request", "requests")
                + QStringLiteral(" beyond the %1 MB the file may hold").arg(kMaxQueueFileBytes / (1024 * 1024));
    if (!unreadable.isEmpty()) {
        if (const std::optional<QString> copy = AppPaths::keepAside(path, AppPaths::Aside::copy)) {
            contents.warnings << QStringLiteral("Pending notifications file %1 : %2 could not be read; the file as "
                                                "it was is kept in %3")
                                     .arg(path, unreadable.join(QStringLiteral(", ")), *copy);
        } else {
            // Without a copy the file is not rewritten: what could not be
            // read stays in it.
            contents.keepFile = true;
            contents.warnings << QStringLiteral("Pending notifications file %1 : %2 could not be read, and no copy "
                                                "could be made; the file is left as it is")
                                     .arg(path, unreadable.join(QStringLiteral(", ")));
        }
    }
    if (zoneChanged) {
        rescheduleFuture(contents.pending, now);
        contents.rewrite = true;
    }
    return contents;
}

bool write(const QString& path, const QByteArray& zoneId, const QMap<QString, QueuedRequest>& pending,
           const QList<NotificationCategory>& categories)
{
    QJsonArray requests;
    for (const QueuedRequest& queued : pending) {
        QJsonObject object = toJson(queued.request);
        object.insert(QStringLiteral("nextTriggerDate"), queued.next.toString(Qt::ISODateWithMs));
        requests.append(object);
    }
    QJsonArray categoryArray;
    for (const NotificationCategory& category : categories)
        categoryArray.append(toJson(category));
    const QJsonObject root{
        {QStringLiteral("version"), kFileVersion},
        {QStringLiteral("timeZone"), QString::fromUtf8(zoneId)},
        {QStringLiteral("categories"), categoryArray},
        {QStringLiteral("requests"), requests},
    };
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // A file the next start would set aside loses every reminder in it; the
    // one there now is kept instead.
    if (bytes.size() > kMaxQueueFileBytes) {
        qCWarning(lcNotify) << "Pending notifications would take" << bytes.size() << "bytes, more than can be read"
                            << "back; the file" << path << "is left as it was";
        return false;
    }
    // The reminders' titles are the user's alone: a folder made here and the
    // file are not readable by others, whatever the umask.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        AppPaths::makePrivateFolder(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) < 0 || !file.commit()) {
        qCWarning(lcNotify) << "Could not write pending notifications to" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

} // namespace kestrin::QueueFile
