#pragma once

#include <QByteArray>
#include <QString>

// Reading the files of calendar folders, which other programs (and whoever
// can write there) put in place: bounded in what it costs, whatever lies
// under a file's name.
namespace kestrin {

// Entries larger than this are never read. A 50 MB description folded into
// short lines reads in well under a second.
inline constexpr qint64 kMaxCalendarEntryBytes = 64ll * 1024 * 1024;
// libical reads one physical line in time growing with the square of its
// length (1 MB in a tenth of a second, 10 MB in a quarter of a minute): an
// entry with a longer line is never parsed. Lines this long cost about a
// millisecond each, so a whole entry within the size above stays near a
// second.
inline constexpr qsizetype kMaxCalendarLineBytes = 128 * 1024;

struct RegularFileRead {
    enum class Outcome {
        read,
        // Missing, not readable, or not a regular file (a FIFO, a device,
        // a folder, or a link to one of these).
        unreadable,
        // A regular file of more than the bytes asked for.
        tooLarge,
    };
    Outcome outcome = Outcome::unreadable;
    QByteArray bytes; // when read
};

// The bytes of the file at `path`, when it is a regular file (after links)
// of at most `maxBytes`. Never blocks on a FIFO or a device and never reads
// past `maxBytes + 1`, however the file grows meanwhile.
RegularFileRead readRegularFile(const QString& path, qint64 maxBytes);

// The length of the longest physical line (up to an LF) of the text.
qsizetype longestLine(const QByteArray& text);

// Says the message in the log, once per process for each file and reason
// (a folder is read again and again, and its files seldom change).
void reportCalendarFileOnce(const QString& path, const char* reason, const QString& message);

} // namespace kestrin
