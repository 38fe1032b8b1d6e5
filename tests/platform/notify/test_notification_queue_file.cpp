// The pending-requests file at the size of a heavy user's queue: what is
// written is read back, what does not fit is refused when it is added, and
// reading it leaves the caller's thread free.
#include "foundation/Clock.h"
#include "platform/notify/DesktopNotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::readFile;
using kestrin::test::waitUntil;
using kestrin::test::writeFile;

namespace {



NotificationRequest withBody(const QString& identifier, const QString& body)
{
    return NotificationRequest{identifier,
                               NotificationContent{QStringLiteral("Reminder"), body, kDefaultNotificationSound,
                                                   QStringLiteral("hlv-reminder"), {}},
                               CalendarNotificationTrigger{DateComponents{{}, {}, {}, {}, 9, 0}, true}};
}

// A queue as another program (or an earlier version) writes it: requests
// without their next moment, which the center adds when it writes the file.
QByteArray queueWithoutMoments(int requests)
{
    QByteArray file = R"({"version":1,"timeZone":"America/New_York","categories":[],"requests":[)";
    for (int i = 0; i < requests; ++i) {
        if (i > 0)
            file += ',';
        file += QStringLiteral(R"({"identifier":"hlv-%1","content":{"title":"Reminder","body":"Water the plants %1",)"
                               R"("sound":"message-new-instant","categoryIdentifier":"hlv-reminder",)"
                               R"("userInfo":{"itemId":"%1"}},"trigger":{"dateComponents":{"hour":%2,)"
                               R"("minute":%3},"repeats":true}})")
                    .arg(i)
                    .arg(i % 24)
                    .arg(i % 60)
                    .toUtf8();
    }
    return file + "]}";
}

class QueueFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_unique<FixedClock>("2025-07-04T08:00:00");
        path = dir.filePath(QStringLiteral("notifications.json"));
    }

    // No bus: nothing is shown, which is not what these tests are about.
    std::unique_ptr<DesktopNotificationCenter> makeCenter()
    {
        auto center = std::make_unique<DesktopNotificationCenter>(path, QDBusConnection(QString()));
        EXPECT_TRUE(waitUntil([&] { return center->isLoaded(); }, 60'000));
        return center;
    }

    kestrin::test::ScopedTempDir dir;
    QString path;
    std::unique_ptr<FixedClock> clock;
};

// Read, rescheduled and written back, a queue grows by the moments added to
// it: what is written must still be read at the next start.
TEST_F(QueueFileTest, AQueueOfThirtySevenThousandRemindersOutlivesTwoStarts)
{
    constexpr int kRequests = 37'000;
    const QByteArray original = queueWithoutMoments(kRequests);
    ASSERT_GT(original.size(), 7 * 1024 * 1024);
    ASSERT_TRUE(writeFile(path, original));
    {
        auto center = makeCenter();
        ASSERT_EQ(center->pendingNotificationRequests().size(), kRequests);
        center->add(withBody(QStringLiteral("hlv-new"), QStringLiteral("Call the plumber")));
        center->flush();
    }
    EXPECT_GT(readFile(path).size(), original.size() + 1024 * 1024) << "the moments are added";
    auto again = makeCenter();
    EXPECT_EQ(again->pendingNotificationRequests().size(), kRequests + 1);
    EXPECT_EQ(again->nextTriggerDate(QStringLiteral("hlv-36999")), FixedClock::local("2025-07-04T15:39:00"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".unreadable")));
}

TEST_F(QueueFileTest, AddingPastWhatTheFileHoldsIsRefusedAndLosesNothing)
{
    const QString megabyte(1024 * 1024, u'x');
    int accepted = 0;
    QString refusal;
    {
        auto center = makeCenter();
        for (int i = 0; i < 2 * QueueFile::kMaxQueueFileBytes / (1024 * 1024) && refusal.isEmpty(); ++i) {
            try {
                center->add(withBody(QStringLiteral("hlv-%1").arg(i), megabyte));
                ++accepted;
            } catch (const NotificationError& error) {
                refusal = error.description();
            }
        }
        // Replacing a request with one of the same size still fits.
        EXPECT_NO_THROW(center->add(withBody(QStringLiteral("hlv-0"), megabyte)));
        center->flush();
    }
    EXPECT_TRUE(refusal.contains(QStringLiteral("no room for another reminder"))) << refusal.toStdString();
    EXPECT_GT(accepted, 10);
    EXPECT_LE(readFile(path).size(), QueueFile::kMaxQueueFileBytes);
    auto again = makeCenter();
    EXPECT_EQ(again->pendingNotificationRequests().size(), accepted);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".unreadable")));
}

// The file stands in for one on a slow disk: it gives its bytes only when the
// test says so. Reading it must not hold the thread that made the center.
TEST_F(QueueFileTest, TheFileIsReadOffTheCallersThread)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QByteArray contents = queueWithoutMoments(3);
    std::mutex mutex;
    std::condition_variable constructed;
    bool centerMade = false;
    std::atomic<bool> gaveUp = false;
    std::thread disk([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC); // waits for the reader
        {
            std::unique_lock lock(mutex);
            if (!constructed.wait_for(lock, std::chrono::seconds(10), [&] { return centerMade; }))
                gaveUp = true;
        }
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, contents.constData(), size_t(contents.size()));
            ::close(fd);
        }
    });
    auto center = std::make_unique<DesktopNotificationCenter>(path, QDBusConnection(QString()));
    {
        std::lock_guard lock(mutex);
        centerMade = true;
    }
    constructed.notify_all();
    EXPECT_TRUE(waitUntil([&] { return center->isLoaded(); }, 20'000));
    disk.join();
    EXPECT_FALSE(gaveUp) << "the center was made only once the file was read";
    EXPECT_EQ(center->pendingNotificationRequests().size(), 3);
    EXPECT_TRUE(center->loaded().isFinished());
}

} // namespace

namespace {

// A file kept aside holds the reminders' titles: it is the user's alone,
// however readable the file was.
struct AsideCase {
    const char* name;
    const char* contents;
};

class FileKeptAside : public QueueFileTest, public ::testing::WithParamInterface<AsideCase> {};

TEST_P(FileKeptAside, IsTheUsersAlone)
{
    ASSERT_TRUE(writeFile(path, GetParam().contents));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    makeCenter()->flush();
    const QString aside = path + QStringLiteral(".unreadable");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(aside).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileKeptAside,
    ::testing::Values(AsideCase{"moved_unread", "{ damaged"},
                      AsideCase{"copied_when_read_in_part",
                                R"({"version":1,"timeZone":"America/New_York","requests":[7]})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
