#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace kestrin::SettingsFile {

// Far beyond any settings Kestrin writes (earlier versions kept release
// notes of a megabyte); one larger is not Kestrin's, and reading and
// rewriting it would hold every change for a good part of a second. Writes
// hold to it as well, so that what is written is read back.
inline constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

// What identifies one state of the file, to tell whether someone else wrote
// it since it was last read or written here.
struct Stamp {
    qint64 size = -1;
    qint64 modifiedNs = -1;
    quint64 inode = 0;
    bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const QString& path);

struct Contents {
    QVariantMap values;
    // Why nothing could be read; the file is then to be moved aside.
    std::optional<QString> unreadable;
    // How many values could not be read and were left out; the file is then
    // to be copied aside, and the rest is used.
    int badValues = 0;
    QString badValuesReason;
};

// Reads at most kMaxBytes (+1 to tell a larger file); a missing or blank
// file holds no values.
Contents read(const QString& path);
// Writes atomically through a temporary file named for this process
// (<file>.<pid>-XXXXXX.tmp) beside the file a symlink leads to, so that the
// user's link stays a link; the file is the user's alone. An error text when
// it cannot, or when the values would not be read back.
std::optional<QString> write(const QString& path, const QVariantMap& values);
// Removes what writes cut short left beside the settings: a temporary file of
// a process that no longer runs, or that is no Kestrin, whatever its age;
// one of the former unnumbered form (<file>.XXXXXX) once no write can still
// be busy with it.
void removeStaleWrites(const QString& path);

} // namespace kestrin::SettingsFile
