#pragma once

#include "platform/notify/NotificationRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrin {

// A pending request with the moment it comes due next (UTC).
struct QueuedRequest {
    NotificationRequest request;
    QDateTime next;
    // What it takes in the file, at most; 0 until measured.
    qint64 storedBytes = 0;
};

// The pending-requests file: one JSON object with the requests, their
// categories and the zone their moments were computed in. What is written is
// never larger than what is read back: both hold to kMaxQueueFileBytes, and a
// request that would not fit is refused when it is added.
namespace QueueFile {

// Forty thousand reminders take about 10 MB.
inline constexpr qint64 kMaxQueueFileBytes = 16 * 1024 * 1024;

// The room one request takes in the file, whatever its next moment.
qint64 storedBytes(const NotificationRequest& request);
// The same for a queued one, measured when it was queued or now.
qint64 storedBytes(const QueuedRequest& queued);
// The room the requests and categories take together.
qint64 storedBytes(const QMap<QString, QueuedRequest>& pending, const QList<NotificationCategory>& categories);

// When a request first comes due after `now`; none when it never does.
std::optional<QDateTime> firstTriggerDate(const NotificationRequest& request, const QDateTime& now);
// Moves every calendar match still to come to where it falls from `now` on
// (after a change of zone or clock); true when one moved.
bool rescheduleFuture(QMap<QString, QueuedRequest>& pending, const QDateTime& now);

struct Contents {
    QMap<QString, QueuedRequest> pending;
    QList<NotificationCategory> categories;
    // What to tell the user's log, once, from the thread that applies it.
    QStringList warnings;
    // The file could not be read whole and no copy of it could be kept: it
    // must not be replaced.
    bool keepFile = false;
    // What was read differs from the file (a zone change moved the moments).
    bool rewrite = false;
};

// Reads the file in time linear in its size. A file that cannot be read at
// all is moved aside; one read in part is copied aside, so that nothing the
// user had is lost. Safe on any thread.
Contents read(const QString& path, const QByteArray& zoneId, const QDateTime& now);
// Writes the file atomically, readable by the user alone; false (and a
// warning) when it cannot, or when it would be larger than can be read back.
bool write(const QString& path, const QByteArray& zoneId, const QMap<QString, QueuedRequest>& pending,
           const QList<NotificationCategory>& categories);

} // namespace QueueFile
} // namespace kestrin
