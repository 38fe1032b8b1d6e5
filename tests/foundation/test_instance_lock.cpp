// The data folder's lock: held while a live process holds it, whatever the
// file says, and free once that process is gone, whatever the file says.
#include "foundation/InstanceLock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

using kestrin::InstanceLock;
using kestrin::test::endedProcess;
using kestrin::test::ScopedTempDir;

namespace {

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(InstanceLock, AFileLeftBehindNeverKeepsAStartOut)
{
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"empty", QByteArray()},
        {"a process that is gone", QByteArray::number(endedProcess()) + "\nKestrin\nhost\n"},
        // The id of a live process (this one) that does not hold the lock.
        {"a live process that does not hold it",
         QByteArray::number(QCoreApplication::applicationPid()) + "\nKestrin\n" + QSysInfo::machineHostName().toUtf8()},
        {"garbage", QByteArray("\x00\xff not a lock", 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const QString path = dir.filePath(QStringLiteral("kestrin.lock"));
        writeAll(path, c.content);
        EXPECT_FALSE(InstanceLock::isHeld(path));
        InstanceLock lock(path);
        QString error;
        EXPECT_TRUE(lock.tryLock(&error)) << error.toStdString();
        EXPECT_TRUE(InstanceLock::isHeld(path));
        EXPECT_EQ(lock.holderPid(), std::optional<qint64>(QCoreApplication::applicationPid()));
        EXPECT_FALSE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
}

TEST(InstanceLock, ALiveHolderKeepsOthersOutUntilItEnds)
{
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.lock"));
    {
        InstanceLock first(path);
        ASSERT_TRUE(first.tryLock());
        InstanceLock second(path);
        QString error;
        EXPECT_FALSE(second.tryLock(&error));
        EXPECT_TRUE(error.isEmpty()) << "held is not an error: " << error.toStdString();
        EXPECT_EQ(second.holderPid(), std::optional<qint64>(QCoreApplication::applicationPid()));
    }
    // The holder is gone; the file stays and keeps no one out.
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(InstanceLock::isHeld(path));
    InstanceLock third(path);
    EXPECT_TRUE(third.tryLock());

    // A holder in another process that ends without a word (killed).
    ScopedTempDir other;
    const QString otherPath = other.filePath(QStringLiteral("kestrin.lock"));
    QProcess holder;
    // The shell takes the lock on a descriptor it keeps, then becomes the
    // sleep: one process holds it, and killing that one ends it.
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\" && flock -x 9 && exec sleep 600"), otherPath});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return InstanceLock::isHeld(otherPath); }));
    InstanceLock blocked(otherPath);
    EXPECT_FALSE(blocked.tryLock());
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_TRUE(kestrin::test::waitUntil([&] { return !InstanceLock::isHeld(otherPath); }, 3000));
    EXPECT_TRUE(blocked.tryLock());
}

TEST(InstanceLock, AnEarlierKestrinsLockFileHolderKeepsItOut)
{
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.lock"));
    QLockFile earlier(path);
    ASSERT_TRUE(earlier.tryLock(0));
    EXPECT_TRUE(InstanceLock::isHeld(path));
    InstanceLock lock(path);
    EXPECT_FALSE(lock.tryLock());
    earlier.unlock();
    EXPECT_TRUE(lock.tryLock());
}

} // namespace
