// A crash between any two writes of a save, completion, edit or delete: the
// files it leaves are copied at each step the change marks, and a fresh
// start on each copy must bring the item store, the calendars and the
// notification queue back into agreement.
#include "AppModelFixture.h"

#include "core/foundation/StepMarks.h"
#include "core/storage/sqlite/DatabaseWriter.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/notify/TestBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>

#include <signal.h>

using namespace kestrin;
using namespace kestrin::test;
using Type = HLVItem::ItemType;

namespace {

void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString target = to + u'/' + entry.fileName();
        if (entry.isDir())
            copyFolder(entry.filePath(), target);
        else
            QFile::copy(entry.filePath(), target);
    }
}

struct Image {
    QString step;
    QString folder;
};

class CrashRecoveryTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        if (!TestBus::available())
            GTEST_SKIP() << "no session bus for the notification server";
        makeModel();
    }
    void TearDown() override
    {
        setStepObserver({});
        AppModelTest::TearDown();
    }

    // What a kill at each step passed while `change` runs leaves on disk:
    // the database with its log, the calendars and the queue file.
    // Steps are marked on workers too: the change is over once
    // `expectedSteps` have passed.
    std::vector<Image> crashImages(const std::function<void()>& change)
    {
        std::vector<Image> images;
        std::mutex imaging;
        setStepObserver([&](const char* step) {
            std::lock_guard lock(imaging);
            const QString folder = dir.filePath(QStringLiteral("image-%1").arg(images.size()));
            QDir().mkpath(folder);
            for (const char* name : {"hlv.sqlite", "hlv.sqlite-wal", "notifications.json"})
                QFile::copy(dir.filePath(QLatin1String(name)), folder + u'/' + QLatin1String(name));
            copyFolder(calendarRoot, folder + QStringLiteral("/Calendars"));
            images.push_back({QString::fromLatin1(step), folder});
        });
        change();
        waitUntil([&] {
            std::lock_guard lock(imaging);
            return images.size() >= expectedSteps;
        });
        setStepObserver({});
        return images;
    }
    size_t expectedSteps = 0;

    // A new run on the image, with its start-up checks run to their end. A
    // write cut short inside a file leaves hidden temporaries: one of each
    // kind is added, as old as the kill.
    void startOn(const QString& folder, bool addTemporaries = true)
    {
        stop();
        calendarRoot = folder + QStringLiteral("/Calendars");
        CalendarStore(calendarRoot).createDefaultEventCollection();
        CalendarStore(calendarRoot).createDefaultReminderCollection();
        for (const char* collection : {"/calendar/", "/reminders/"})
            for (const char* temp : {".1F0C1E2D-0000-4000-8000-00000000000A.ics.Q1w2E3", ".color.Zx81aa", ".displayname.k2L9pp"}) {
                if (!addTemporaries)
                    break;
                QFile f(calendarRoot + QLatin1String(collection) + QLatin1String(temp));
                if (f.open(QIODevice::WriteOnly))
                    f.write("BEGIN:VCALENDAR\r\n");
            }
        database = std::make_shared<AppDatabase>(
            std::make_shared<sqlite::DatabasePool>(folder + QStringLiteral("/hlv.sqlite")));
        center = std::make_unique<DesktopNotificationCenter>(folder + QStringLiteral("/notifications.json"),
                                                             TestBus::client());
        makeModel();
        model->notificationScheduler().setupCategories();
        model->auditPermissions();
        model->reconcileStores();
        ASSERT_TRUE(waitUntil([this] { return !model->isReconciling() && !model->isBulkSyncRunning(); }, 10000));
        // What the start-up checks set going has settled once every active
        // item has its identifiers.
        waitUntil([this] {
            for (const HLVItem& item : allItems())
                if (!(item.type == Type::event ? item.ekEventIdentifier : item.ekReminderIdentifier)
                    || (item.type == Type::reminder && !item.notificationIdentifier))
                    return false;
            return true;
        });
        center->flush();
    }

    // Ends the run: the model, the queue (written out) and the database.
    void stop()
    {
        model.reset();
        waitUntil([] { return false; }, 20);
        center.reset();
        database.reset();
    }

    // Pending requests of the item, from the queue file as the next start
    // would read it.
    QStringList queuedFor(const QString& itemId, const QString& folder) const
    {
        QFile file(folder + QStringLiteral("/notifications.json"));
        QStringList out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QJsonArray requests = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("requests")).toArray();
        for (const QJsonValue& v : requests) {
            const QString identifier = v.toObject().value(QStringLiteral("identifier")).toString();
            if (NotificationScheduler::itemIdOfRequest(identifier) == itemId)
                out << identifier;
        }
        out.sort();
        return out;
    }

    // Every active item synced once, every active reminder with its
    // requests, nothing left of what is done or gone, no temporary files.
    void expectAgreement(const QString& folder, const QString& context)
    {
        SCOPED_TRACE(context.toStdString());
        const CalendarInventory calendars = CalendarStore(calendarRoot).inventory();
        QHash<QString, QList<OwnCalendarEntry>> entries;
        for (const OwnCalendarEntry& e : calendars.ownEntries)
            entries[e.itemId].append(e);
        QSet<QString> stored;
        std::vector<HLVItem> items = allItems();
        const std::vector<HLVItem> completed =
            repository().fetchRecentlyCompleted(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
        items.insert(items.end(), completed.begin(), completed.end());
        for (const HLVItem& item : items) {
            stored.insert(item.id);
            SCOPED_TRACE(item.title.toStdString());
            const QList<OwnCalendarEntry> own = entries.value(item.id);
            if (item.status != HLVItem::ItemStatus::active) {
                // A completed event keeps its entry as it is.
                for (const OwnCalendarEntry& e : own)
                    EXPECT_TRUE(e.kind == CalendarEntryKind::event || e.completed) << "an open todo of a completed item";
                EXPECT_TRUE(queuedFor(item.id, folder).isEmpty());
                continue;
            }
            const std::optional<QString> identifier =
                item.type == Type::event ? item.ekEventIdentifier : item.ekReminderIdentifier;
            ASSERT_TRUE(identifier.has_value()) << "an active item without its calendar entry";
            ASSERT_EQ(own.size(), 1) << "one calendar entry per item";
            EXPECT_EQ(own[0].identifier, *identifier);
            if (item.type == Type::reminder) {
                EXPECT_EQ(item.notificationIdentifier, QStringLiteral("hlv-") + item.id);
                const QStringList wanted = item.recurrence == HLVItem::Recurrence::weekdays
                    ? QStringList{QStringLiteral("-wd2"), QStringLiteral("-wd3"), QStringLiteral("-wd4"),
                                  QStringLiteral("-wd5"), QStringLiteral("-wd6")}
                    : QStringList{QString()};
                QStringList expected;
                for (const QString& suffix : wanted)
                    expected << QStringLiteral("hlv-") + item.id + suffix;
                EXPECT_EQ(queuedFor(item.id, folder), expected);
            }
        }
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            EXPECT_TRUE(stored.contains(it.key()))
                << "an entry of a deleted item: " << it->constFirst().filePath.toStdString() << "\n"
                << [&] {
                       QStringList lines;
                       for (const QString& line : childLog.split(u'\n'))
                           if (line.contains(it.key()) || line.contains(QLatin1String("Start-up")) || line.contains(QLatin1String("error")))
                               lines << line;
                       return lines.join(u'\n').toStdString();
                   }();
        }
        QDirIterator files(calendarRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString name = QFileInfo(files.next()).fileName();
            EXPECT_FALSE(name.startsWith(u'.')) << "temporary file left: " << name.toStdString();
        }
    }

    // An item added through the model, once its sync has finished.
    HLVItem added(const QString& type, const QString& title, const QString& date, const QString& time,
                  const std::optional<QString>& recurrence = std::nullopt)
    {
        const qsizetype before = allItems().size();
        model->addItemManually(type, title, date, time, std::nullopt, recurrence);
        HLVItem found;
        EXPECT_TRUE(waitUntil([&] {
            for (const HLVItem& item : allItems())
                if (item.title == title && (item.ekEventIdentifier || item.ekReminderIdentifier)
                    && (item.type != Type::reminder || item.notificationIdentifier)) {
                    found = item;
                    return true;
                }
            return false;
        }));
        EXPECT_EQ(allItems().size(), size_t(before + 1));
        return found;
    }
    std::optional<HLVItem> fetch(const QString& id) const { return repository().fetchItem(id); }
    QString childLog;
};

struct Change {
    const char* name;
    // Makes what the change works on, then runs it to its end.
    std::function<void(CrashRecoveryTest&)> run;
    // The steps between its writes, in order: one kill image each.
    QStringList steps;
};

class CrashAtEachStep : public CrashRecoveryTest, public ::testing::WithParamInterface<int> {
public:
    static const std::vector<Change>& changes();
    void run(const Change& change)
    {
        expectedSteps = size_t(change.steps.size());
        change.run(*this);
    }

    HLVItem addedEvent() { return added(QStringLiteral("event"), QStringLiteral("Dentist"), QStringLiteral("2025-07-07"), QStringLiteral("09:00")); }
    HLVItem addedReminder(const std::optional<QString>& recurrence = std::nullopt)
    {
        return added(QStringLiteral("reminder"), QStringLiteral("Call mum"), QStringLiteral("2025-07-07"),
                     QStringLiteral("18:00"), recurrence);
    }
    // Waits for an edit's re-sync: the new entry linked, the old one gone.
    void edit(const HLVItem& item, const QString& title, const std::optional<QString>& recurrence = std::nullopt)
    {
        model->updateItem(item.id, title, item.date, QStringLiteral("10:30"), std::nullopt, recurrence);
        const QString old = item.type == Type::event ? *item.ekEventIdentifier : *item.ekReminderIdentifier;
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<HLVItem> now = fetch(item.id);
            const std::optional<QString> id = now->type == Type::event ? now->ekEventIdentifier : now->ekReminderIdentifier;
            return id && *id != old && !CalendarStore(calendarRoot).inventory().identifiers.contains(old)
                && (!recurrence || pendingNotifications().size() == 5);
        }));
    }
    std::vector<Image> images;
};

const std::vector<Change>& CrashAtEachStep::changes()
{
    static const std::vector<Change> all = {
        {"SaveEvent",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             s.images = s.crashImages([&] { s.addedEvent(); });
         },
         {"save: item stored", "sync: calendar entry written", "sync: calendar identifier stored"}},
        {"SaveReminder",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             s.images = s.crashImages([&] { s.addedReminder(); });
         },
         {"save: item stored", "sync: calendar entry written", "sync: calendar identifier stored",
          "sync: notification queued", "sync: notification identifier stored"}},
        {"CompleteReminder",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             const HLVItem item = s.addedReminder();
             s.images = s.crashImages([&] { s.model->completeItem(item.id); });
         },
         {"complete: item completed", "complete: reminder completed", "complete: notification cancelled"}},
        {"EditEvent",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             const HLVItem item = s.addedEvent();
             s.images = s.crashImages([&] { s.edit(item, QStringLiteral("Dentist, later")); });
         },
         {"edit: item stored", "sync: calendar entry written", "sync: calendar identifier stored",
          "edit: old calendar entry removed"}},
        {"EditReminderToWeekdays",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             const HLVItem item = s.addedReminder(QStringLiteral("daily"));
             s.images = s.crashImages([&] { s.edit(item, QStringLiteral("Call mum, weekdays"), QStringLiteral("weekdays")); });
         },
         {"edit: item stored", "sync: calendar entry written", "sync: calendar identifier stored",
          "edit: old calendar entry removed", "sync: notification queued", "sync: notification identifier stored",
          "edit: old notifications removed"}},
        {"DeleteEvent",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             const HLVItem item = s.addedEvent();
             s.images = s.crashImages([&] { s.model->deleteItem(item.id); });
         },
         {"delete: calendar entry removed", "delete: item deleted"}},
        {"DeleteReminder",
         [](CrashRecoveryTest& t) {
             auto& s = static_cast<CrashAtEachStep&>(t);
             const HLVItem item = s.addedReminder();
             s.images = s.crashImages([&] { s.model->deleteItem(item.id); });
         },
         {"delete: calendar entry removed", "delete: item deleted", "delete: notification cancelled"}},
    };
    return all;
}

TEST_P(CrashAtEachStep, TheNextStartBringsStoreCalendarAndQueueBackIntoAgreement)
{
    const Change& change = changes()[size_t(GetParam())];
    run(change);
    QStringList passed;
    for (const Image& image : images)
        passed << image.step;
    ASSERT_EQ(passed, change.steps);
    for (const Image& image : images) {
        startOn(image.folder);
        expectAgreement(image.folder, QStringLiteral("%1, killed after \"%2\"").arg(QLatin1String(change.name), image.step));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, CrashAtEachStep, ::testing::Range(0, 7), [](const auto& info) {
    return std::string(CrashAtEachStep::changes()[size_t(info.param)].name);
});

// The child of the test below: Kestrin's model on the folder it is given,
// changing items without pause until it is killed. Run only by that test.
TEST_F(CrashRecoveryTest, DISABLED_KeepsChangingItemsUntilKilled)
{
    const QString folder = qEnvironmentVariable("KESTRIN_CRASH_FOLDER");
    if (folder.isEmpty())
        return;
    startOn(folder, false);
    std::mt19937 random(qEnvironmentVariableIntValue("KESTRIN_CRASH_SEED"));
    auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    std::printf("child ready\n");
    std::fflush(stdout);
    const QStringList types{QStringLiteral("event"), QStringLiteral("reminder"), QStringLiteral("todo")};
    const QList<std::optional<QString>> repeats{std::nullopt, std::nullopt, QStringLiteral("daily"),
                                                QStringLiteral("weekdays")};
    QElapsedTimer running;
    running.start();
    // Bounded, in case the parent is gone.
    for (int n = 0; running.elapsed() < 60000; ++n) {
        const std::vector<HLVItem> active = allItems();
        const int choice = active.size() > 25 ? 5 + pick(5) : pick(10);
        const QString day = QStringLiteral("2025-07-0%1").arg(5 + pick(5));
        const QString time = QStringLiteral("%1:%2").arg(9 + pick(12)).arg(pick(4) * 15, 2, 10, QChar(u'0'));
        if (choice < 4 || active.empty()) {
            const QString type = types[pick(3)];
            model->addItemManually(type, QStringLiteral("item %1").arg(n), day, time, std::nullopt,
                                   type == QLatin1String("reminder") ? repeats[pick(4)] : std::nullopt);
        } else {
            const HLVItem& item = active[size_t(pick(int(active.size())))];
            const char* what = choice < 6 ? "complete" : choice < 8 ? "edit" : "delete";
            std::printf("%s %s\n", what, qPrintable(item.id));
            std::fflush(stdout);
            if (choice < 6)
                model->completeItem(item.id);
            else if (choice < 8)
                model->updateItem(item.id, item.title + QStringLiteral("*"), day, time, std::nullopt,
                                  item.type == Type::reminder ? repeats[pick(4)] : std::nullopt);
            else
                model->deleteItem(item.id);
        }
        waitUntil([] { return false; }, pick(4));
    }
}

TEST_F(CrashRecoveryTest, KilledAtRandomMomentsItAgreesAfterEveryRestart)
{
    const QString folder = dir.filePath(QStringLiteral("killed"));
    QDir().mkpath(folder);
    std::mt19937 random(20261217);
    QElapsedTimer spent;
    spent.start();
    int rounds = 0;
    // Bounded in count and in time.
    for (; rounds < 12 && spent.elapsed() < 60000; ++rounds) {
        stop();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRIN_CRASH_FOLDER"), folder);
        env.insert(QStringLiteral("KESTRIN_CRASH_SEED"), QString::number(rounds + 1));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=CrashRecoveryTest.DISABLED_KeepsChangingItemsUntilKilled")});
        QByteArray output;
        ASSERT_TRUE(waitUntil([&] {
            output += child.readAll();
            return output.contains("child ready") || child.state() == QProcess::NotRunning;
        }, 20000)) << output.toStdString();
        ASSERT_TRUE(output.contains("child ready")) << output.toStdString();
        // The kill comes at a moment of chance while items change.
        const int after = std::uniform_int_distribution<int>(20, 600)(random);
        waitUntil([&] { return child.state() == QProcess::NotRunning; }, after);
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAll().toStdString();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        output += child.readAll();
        childLog = QString::fromLocal8Bit(output);
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        startOn(folder, false);
        expectAgreement(folder, QStringLiteral("round %1, killed after %2 ms").arg(rounds).arg(after));
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
    EXPECT_GE(rounds, 3);
}

} // namespace
