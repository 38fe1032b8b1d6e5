/*
 * Turns a map of settings into JSON and back, and tells by size, time and inode whether the file
 * changed. Reading parses the bytes, cuts out a value the parser stops at, parses again, and then
 * drops the settings that hold a cut. Writing fills a temporary file, syncs it and renames it over
 * the target. toJson and fromJson must change together, as their wrapper objects carry types JSON
 * lacks; so must the temporary name in write and the pattern that finds leftovers.
 */
#include "foundation/SettingsFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::SettingsFile {
namespace {

// Doubles are tagged so that 340.0 does not come back as the Int 340.
constexpr auto kDoubleTag = "double";
// A bad value is cut out and the rest read again; a file with more than
// this many is not worth the passes.
constexpr int kMostRepairs = 32;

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
        // Wrapped so that a map is not taken for a tagged double: a map holding just "double": 1
        // is stored as {"map": {"double": 1}}, and fromJson looks inside "map" for plain entries.
        return QJsonObject{{"map", o}};
    }
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    default:
        // Other types are stored as their text, so they come back as a QString.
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
        // toInteger gives 0 for a number that is not whole, so 1.5 fails this test and stays a
        // double. A plain 5 comes back as an int, and 3000000000, beyond the int range, as a
        // qint64.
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
        // An empty array does not tell which list type it was, so an empty QStringList comes back
        // as an empty QVariantList.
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

// Quotes, commas, colons, brackets and blanks are not token bytes, which keeps a cut within one
// value.
bool isTokenByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-'
        || c == '.';
}

// What a value the parser cannot take is replaced with: a text no setting
// holds, which marks the setting it is part of.
constexpr char kCutOut[] = R"("\u0000")";

// Searches nested arrays and objects too, as a cut deep inside a setting spoils the whole of it.
bool holdsCutOut(const QJsonValue& value)
{
    if (value.isString())
        return value.toString() == QString(QChar(0));
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue& v) { return holdsCutOut(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue& v) { return holdsCutOut(v); });
    }
    return false;
}

// Replaces the number or bare word the parser stopped at ("1e999", "NaN")
// with kCutOut; false when there is none there.
bool cutOutValueAt(QByteArray& bytes, qsizetype offset)
{
    qsizetype start = std::clamp<qsizetype>(offset, 0, bytes.size());
    qsizetype end = start;
    while (start > 0 && isTokenByte(bytes[start - 1]))
        --start;
    while (end < bytes.size() && isTokenByte(bytes[end]))
        ++end;
    // Without a token nothing is replaced, and false ends the repairs in read, which would
    // otherwise parse the same bytes again.
    if (start == end)
        return false;
    bytes.replace(start, end - start, kCutOut);
    return true;
}

QString reasonOf(const QJsonParseError& error)
{
    return QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
}

bool processRuns(qint64 pid)
{
    // Signal 0 is not delivered and only asks whether the process exists; EPERM means that it does
    // but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QByteArray commandOf(const QString& pid)
{
    // Empty when the process has gone or its name cannot be read.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

} // namespace

Stamp stampOf(const QString& path)
{
    // stat follows a link, so the stamp is that of the file it leads to. A missing file gets the
    // default stamp, whose size of -1 no real file has.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return Stamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                 quint64(st.st_ino)};
}

Contents read(const QString& path)
{
    Contents contents;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return contents;
    // The extra byte tells a file of exactly 8388608 bytes, which is accepted, from a larger one,
    // without reading the rest.
    QByteArray bytes = file.read(kMaxBytes + 1);
    file.close();
    if (bytes.size() > kMaxBytes) {
        contents.unreadable = QStringLiteral("larger than %1 MB").arg(kMaxBytes / (1024 * 1024));
        return contents;
    }
    if (bytes.trimmed().isEmpty())
        return contents;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // One value the parser cannot take (a number beyond a double) would
    // otherwise cost every other setting: it alone is left out.
    while (error.error == QJsonParseError::IllegalNumber || error.error == QJsonParseError::IllegalValue) {
        const QJsonParseError first = error;
        if (contents.badValues == kMostRepairs || !cutOutValueAt(bytes, error.offset))
            break;
        // Only the first reason is kept, as its offset fits the file on disk. Each cut puts 8
        // bytes in place of the token, so cutting "1e999" moves everything behind it by 3.
        if (contents.badValues == 0)
            contents.badValuesReason = reasonOf(first);
        ++contents.badValues;
        document = QJsonDocument::fromJson(bytes, &error);
    }
    // Also reached when the repairs gave up with the error still set, for instance at a 33rd bad
    // value.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The count goes back to zero so that the caller sees one outcome: a file to move aside,
        // not one with values left out.
        contents.badValues = 0;
        contents.unreadable =
            error.error != QJsonParseError::NoError ? reasonOf(error) : QStringLiteral("not a JSON object");
        return contents;
    }
    // With no cuts made the search is skipped, so a file's own text of a single U+0000 is kept.
    const QJsonObject object = document.object();
    // A setting part of which could not be read is left out whole.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (contents.badValues == 0 || !holdsCutOut(it.value()))
            contents.values.insert(it.key(), fromJson(it.value()));
    return contents;
}

std::optional<QString> write(const QString& path, const QVariantMap& values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Checked before anything is created, so the file on disk stays as it was.
    if (bytes.size() > kMaxBytes)
        return QStringLiteral("the settings would take %1 bytes, more than can be read back").arg(bytes.size());

    // The user's own link (a dotfile manager's) is written through.
    const QFileInfo info(path);
    // canonicalFilePath is empty for a link that leads nowhere, so the link's stated target is
    // used and the rename creates the file there.
    const QString target =
        !info.isSymLink() ? path : (info.exists() ? info.canonicalFilePath() : info.symLinkTarget());
    // Beside the target, because rename replaces a file atomically only within one file system.
    // Process 4242 might write settings.json.4242-000317.tmp, the form removeStaleWritesBeside
    // looks for.
    const QString temp = QStringLiteral("%1.%2-%3.tmp")
                             .arg(target)
                             .arg(::getpid())
                             .arg(QRandomGenerator::global()->generate() % 1'000'000, 6, 10, QLatin1Char('0'));
    const QByteArray nativeTemp = QFile::encodeName(temp);
    // Made the user's alone before a byte is in it.
    const int fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A name already taken ends here too: O_EXCL refuses it rather than writing into a file that
    // is there.
    if (fd < 0)
        return QStringLiteral("cannot create %1: %2").arg(temp, QString::fromLocal8Bit(::strerror(errno)));
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so done moves on by what was taken; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The bytes must be on disk before the rename, or a power loss could leave the settings' name
    // on an incomplete file.
    const bool synced = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(nativeTemp.constData(), QFile::encodeName(target).constData()) != 0) {
        // Taken before unlink, which may set errno itself.
        const QString reason = QString::fromLocal8Bit(::strerror(errno));
        ::unlink(nativeTemp.constData());
        return QStringLiteral("cannot write %1: %2").arg(target, reason);
    }
    return std::nullopt;
}

namespace {

void removeStaleWritesBeside(const QFileInfo& settingsFile)
{
    constexpr qint64 staleAfterSeconds = 5 * 60;
    const QString escaped = QRegularExpression::escape(settingsFile.fileName());
    // Earlier versions' writes carry no process: only their age tells.
    const QRegularExpression unnumbered(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(escaped));
    const QRegularExpression numbered(QStringLiteral("^%1\\.(\\d{1,10})-\\d{6}\\.tmp$").arg(escaped));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray ownCommand = commandOf(QStringLiteral("self"));
    // The wildcard finds more than temporary files, such as other copies beside the settings; the
    // two patterns below decide what may go.
    const QFileInfoList entries = settingsFile.absoluteDir().entryInfoList(
        {settingsFile.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || entry.ownerId() != ::geteuid())
            continue;
        // A time in the future gives a negative age, which counts as recent.
        const bool old = entry.lastModified().toUTC().secsTo(now) >= staleAfterSeconds;
        if (const QRegularExpressionMatch match = numbered.match(entry.fileName()); match.hasMatch()) {
            const QString pid = match.captured(1);
            // A process that runs and is a Kestrin may be writing it now; a
            // number reused by another program is not.
            const bool writing = pid.toLongLong() == ::getpid()
                || (processRuns(pid.toLongLong()) && commandOf(pid) == ownCommand);
            // Both must hold for a numbered file to stay. One from a running Kestrin stays at 40
            // seconds and goes at 300; one whose process has ended goes at once.
            if (writing && !old)
                continue;
        } else if (!unnumbered.match(entry.fileName()).hasMatch() || !old) {
            continue;
        }
        QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

// A link that leads nowhere has only its own folder searched, as there is no canonical path to
// follow.
void removeStaleWrites(const QString& path)
{
    const QFileInfo settingsFile(path);
    removeStaleWritesBeside(settingsFile);
    // Writes through the user's link are made beside the file it leads to.
    if (settingsFile.isSymLink() && settingsFile.exists())
        removeStaleWritesBeside(QFileInfo(settingsFile.canonicalFilePath()));
}

} // namespace kestrin::SettingsFile
