// What lies in a calendar folder is whatever other programs (or anyone who
// can write there) put there: entries that are no regular files, entries too
// large or with lines too long to parse in reasonable time, and values past
// what a calendar can hold. Each costs a bounded moment, is never changed,
// and a pass over the folders gives up between files once Kestrin quits.
#include "platform/calendar/CalendarFileReading.h"
#include "platform/calendar/CalendarStore.h"

#include "foundation/Clock.h"
#include "foundation/Quitting.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrin;

namespace {

const QString kUid = QStringLiteral("5F0C1E2D-0000-4000-8000-00000000000B");
const QString kOther = QStringLiteral("5F0C1E2D-0000-4000-8000-00000000000C");
const QString kTodo = QStringLiteral("5F0C1E2D-0000-4000-8000-00000000000D");

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// One of Kestrin's own events, with whatever else `extra` adds to it.
QByteArray eventText(const QString& uid, const QByteArray& extra = {})
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid.toUtf8()
        + "\r\nDTSTAMP:20250301T000000Z\r\nDTSTART:20250310T140000Z\r\nSUMMARY:Standup\r\nX-KESTRIN-ITEM-ID:item-"
        + uid.toUtf8() + "\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

QByteArray todoText(const QString& uid, const QByteArray& extra = {})
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VTODO\r\nUID:" + uid.toUtf8()
        + "\r\nDTSTAMP:20250301T000000Z\r\nSUMMARY:Taxes\r\nX-KESTRIN-ITEM-ID:item-" + uid.toUtf8() + "\r\n" + extra
        + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

class CalendarFileBoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.createDefaultEventCollection();
        store.createDefaultReminderCollection();
    }
    void TearDown() override { stopQuittingForTests(); }

    QString eventPath(const QString& uid) const { return store.root() + QStringLiteral("/calendar/") + uid + QStringLiteral(".ics"); }
    QString todoPath(const QString& uid) const { return store.root() + QStringLiteral("/reminders/") + uid + QStringLiteral(".ics"); }

    // Runs `work` on a thread of its own and says whether it ended within
    // the time. A run that blocks on a FIFO is let go by opening the FIFOs
    // for writing, so the test ends either way.
    bool endsWithin(std::chrono::milliseconds limit, const std::function<void()>& work)
    {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        const bool ended = done.wait_for(limit) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            for (const QString& fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        runner.join();
        done.get();
        return ended;
    }
    void makeFifo(const QString& path)
    {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        fifos << path;
    }

    test::ScopedTempDir dir;
    test::FixedClock clock{QStringLiteral("2025-03-05T10:15:00"), "America/New_York"};
    CalendarStore store{dir.path() + QStringLiteral("/Calendars")};
    QStringList fifos;
};

TEST_F(CalendarFileBoundsTest, EntriesThatAreNoRegularFilesAreNeitherWaitedOnNorRead)
{
    writeBytes(eventPath(kOther), eventText(kOther));
    const struct {
        const char* what;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"a FIFO", [this](const QString& path) { makeFifo(path); }},
        {"a link to /dev/zero", [](const QString& path) { QFile::link(QStringLiteral("/dev/zero"), path); }},
        {"a link to /dev/urandom", [](const QString& path) { QFile::link(QStringLiteral("/dev/urandom"), path); }},
        {"a link to a FIFO",
         [this](const QString& path) {
             const QString fifo = path + QStringLiteral(".elsewhere");
             makeFifo(fifo);
             QFile::link(fifo, path);
         }},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& path : {eventPath(kUid), todoPath(kUid)})
            c.make(path);
        // Each collection's name and colour file too.
        for (const char* name : {"/calendar/displayname", "/reminders/color"}) {
            QFile::remove(store.root() + QLatin1String(name));
            c.make(store.root() + QLatin1String(name));
        }
        std::optional<StoredEvent> event;
        std::optional<StoredReminder> reminder;
        CalendarInventory inventory;
        QList<CalendarCollection> collections;
        // Looked up by name (as a removal written down does at every start),
        // by a scan, and in the inventory: each at once.
        EXPECT_TRUE(endsWithin(std::chrono::seconds(10), [&] {
            event = store.event(kUid);
            reminder = store.reminder(kUid);
            inventory = store.inventory();
            collections = store.collections();
            store.removeStaleTemporaries(Clock::now());
        }));
        EXPECT_FALSE(event);
        EXPECT_FALSE(reminder);
        EXPECT_TRUE(inventory.identifiers.contains(kOther));
        EXPECT_EQ(inventory.ownEntries.size(), 1);
        ASSERT_EQ(collections.size(), 2);
        EXPECT_EQ(collections[0].displayName, QStringLiteral("calendar"));
        EXPECT_TRUE(collections[1].color.isEmpty());
        // The other entry in the folder reads as ever.
        EXPECT_TRUE(store.event(kOther));
        for (const QString& path : {eventPath(kUid), todoPath(kUid)}) {
            QDir(path).removeRecursively();
            QFile::remove(path);
        }
        for (const QString& fifo : std::as_const(fifos))
            QFile::remove(fifo);
        fifos.clear();
    }
}

TEST_F(CalendarFileBoundsTest, EntriesPastTheBoundsAreListedNeverChangedAndLoggedOnce)
{
    const QByteArray longLine = "DESCRIPTION:" + QByteArray(kMaxCalendarLineBytes, 'x') + "\r\n";
    // Short lines, but more of them than an entry may hold.
    QByteArray manyLines;
    const QByteArray folded = "DESCRIPTION:" + QByteArray(60, 'y') + "\r\n";
    manyLines.reserve(kMaxCalendarEntryBytes + 4096);
    manyLines += folded;
    while (manyLines.size() <= kMaxCalendarEntryBytes)
        manyLines += ' ' + QByteArray(72, 'y') + "\r\n";
    const struct {
        const char* what;
        QByteArray extra;
    } cases[] = {
        {"a line longer than the bound", longLine},
        {"more bytes than the bound", manyLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Named anew for each case: each file is logged once per run.
        const QString uid = c.extra == longLine ? kUid : kOther;
        const QString todo = c.extra == longLine ? kTodo : kTodo.chopped(1) + u'E';
        writeBytes(eventPath(uid), eventText(uid, c.extra));
        writeBytes(todoPath(todo), todoText(todo, c.extra));
        const QByteArray eventBytes = test::readFile(eventPath(uid));
        const QByteArray todoBytes = test::readFile(todoPath(todo));

        testing::internal::CaptureStdout();
        // Found by name, so that a removal is refused rather than the entry
        // taken for gone; listed by name in the inventory, as no own entry.
        const std::optional<StoredEvent> event = store.event(uid);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->filePath, eventPath(uid));
        const std::optional<StoredReminder> reminder = store.reminder(todo);
        ASSERT_TRUE(reminder);
        EXPECT_EQ(reminder->filePath, todoPath(todo));
        const CalendarInventory inventory = store.inventory();
        EXPECT_TRUE(inventory.identifiers.contains(uid));
        EXPECT_TRUE(inventory.identifiers.contains(todo));
        EXPECT_TRUE(inventory.ownEntries.isEmpty());
        EXPECT_TRUE(store.reminders().isEmpty());

        const struct {
            const char* what;
            std::function<void()> change;
            QString file;
        } changes[] = {
            {"one occurrence", [&] { store.removeEvent(*event, CalendarSpan::thisEvent); }, eventPath(uid)},
            {"the series", [&] { store.removeEvent(*event, CalendarSpan::futureEvents); }, eventPath(uid)},
            {"completion", [&] { store.completeReminder(*reminder, Clock::now()); }, todoPath(todo)},
            {"removal", [&] { store.removeReminder(*reminder); }, todoPath(todo)},
        };
        for (const auto& change : changes) {
            try {
                change.change();
                ADD_FAILURE() << change.what << " changed a file past the bounds";
            } catch (const CalendarStoreError& e) {
                EXPECT_EQ(e.description(), QStringLiteral("Could not change the item in \"")
                                               + QFileInfo(change.file).fileName()
                                               + QStringLiteral("\": the file is larger than Kestrin reads, so it "
                                                                "was left as it was."))
                    << change.what;
            }
        }
        const QString log = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(log.count(uid + QStringLiteral(".ics")), 1) << log.toStdString();
        EXPECT_EQ(log.count(todo + QStringLiteral(".ics")), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("is larger than 64 MB or has a line longer than 128 KB; Kestrin "
                                                "does not read it and never changes it.")))
            << log.toStdString();
        EXPECT_EQ(test::readFile(eventPath(uid)), eventBytes);
        EXPECT_EQ(test::readFile(todoPath(todo)), todoBytes);
        QFile::remove(eventPath(uid));
        QFile::remove(todoPath(todo));
    }
}

TEST_F(CalendarFileBoundsTest, EntriesUpToTheBoundsAreReadAndChangedWhole)
{
    // The longest line allowed, counted without its line break; a long text
    // folded into short lines is no long line at all.
    const QByteArray longest = "DESCRIPTION:" + QByteArray(kMaxCalendarLineBytes - 13, 'x') + "\r\n";
    QByteArray folded = "DESCRIPTION:" + QByteArray(60, 'y') + "\r\n";
    for (int i = 0; i < 40000; ++i)
        folded += ' ' + QByteArray(72, 'y') + "\r\n";
    for (const QByteArray& extra : {longest, folded}) {
        writeBytes(eventPath(kUid), eventText(kUid, extra));
        const std::optional<StoredEvent> event = store.event(kUid);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->title, QStringLiteral("Standup"));
        EXPECT_EQ(store.inventory().ownEntries.size(), 1);
        store.removeEvent(*event, CalendarSpan::futureEvents);
        EXPECT_FALSE(QFileInfo::exists(eventPath(kUid)));
    }
}

TEST_F(CalendarFileBoundsTest, RegularFilesAreReadUpToTheirBoundOnly)
{
    const QString path = dir.path() + QStringLiteral("/entry");
    writeBytes(path, QByteArray(100, 'a'));
    const struct {
        qint64 bound;
        RegularFileRead::Outcome outcome;
    } cases[] = {
        {100, RegularFileRead::Outcome::read},
        {1000, RegularFileRead::Outcome::read},
        {99, RegularFileRead::Outcome::tooLarge},
        {0, RegularFileRead::Outcome::tooLarge},
    };
    for (const auto& c : cases) {
        const RegularFileRead read = readRegularFile(path, c.bound);
        EXPECT_EQ(read.outcome, c.outcome) << c.bound;
        EXPECT_EQ(read.bytes, c.outcome == RegularFileRead::Outcome::read ? QByteArray(100, 'a') : QByteArray());
    }
    EXPECT_EQ(readRegularFile(dir.path() + QStringLiteral("/missing"), 100).outcome,
              RegularFileRead::Outcome::unreadable);
    EXPECT_EQ(longestLine("ab\r\nabcd\nx"), 4); // a CR is part of its line
    EXPECT_EQ(longestLine(""), 0);
}

TEST_F(CalendarFileBoundsTest, DurationsPastWhatACalendarHoldsGiveNoEnd)
{
    const QDateTime start = QDateTime::fromString(QStringLiteral("2025-03-10T14:00:00Z"), Qt::ISODate);
    const struct {
        const char* duration;
        std::optional<qint64> seconds; // none: no end
    } cases[] = {
        {"PT1H30M", 5400},
        {"P2W", 14 * 86400},
        {"-PT15M", -900},
        {"P1DT1S", 86401},
        // Once wrapped round by a sum in 32 bits, to 2071-11-26.
        {"-P100000000D", std::nullopt},
        {"P100000000D", std::nullopt},
        {"-P740000D", std::nullopt}, // before the year 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        writeBytes(eventPath(kUid), eventText(kUid, QByteArray("DURATION:") + c.duration + "\r\n"));
        const CalendarInventory inventory = store.inventory();
        ASSERT_EQ(inventory.ownEntries.size(), 1);
        const OwnCalendarEntry& entry = inventory.ownEntries[0];
        ASSERT_EQ(entry.start, start);
        if (c.seconds)
            EXPECT_EQ(entry.end, start.addSecs(*c.seconds));
        else
            EXPECT_FALSE(entry.end) << entry.end->toString(Qt::ISODate).toStdString();
    }
}

TEST_F(CalendarFileBoundsTest, PassesOverTheFoldersGiveUpOnceKestrinQuits)
{
    for (const QString& uid : {kUid, kOther}) {
        writeBytes(eventPath(uid), eventText(uid));
        writeBytes(todoPath(uid), todoText(uid));
    }
    beginQuitting();
    const struct {
        const char* what;
        std::function<void()> pass;
    } passes[] = {
        {"inventory", [&] { store.inventory(); }},
        {"todos", [&] { store.reminders(); }},
        {"an event by name", [&] { store.event(kUid); }},
        {"a todo", [&] { store.reminder(kUid); }},
        {"stale temporaries", [&] { store.removeStaleTemporaries(Clock::now()); }},
    };
    for (const auto& p : passes) {
        try {
            p.pass();
            ADD_FAILURE() << p.what << " went on after the quit";
        } catch (const CalendarStoreError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Kestrin is quitting: the calendars were not read to the end."))
                << p.what;
        }
    }
    // A write is one file and is finished.
    EXPECT_NO_THROW(store.saveEvent({.title = QStringLiteral("Lunch"), .start = Clock::now(), .end = Clock::now()},
                                    *store.defaultCalendarForNewEvents(), CalendarSpan::thisEvent));
    stopQuittingForTests();
    EXPECT_EQ(store.inventory().ownEntries.size(), 4);
}

} // namespace
