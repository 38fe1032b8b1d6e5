// A crash between any two writes of a save, completion, edit or delete: the
// files it leaves are copied at each step the change marks, and a fresh
// start on each copy must bring the item store, the calendars and the
// notification queue back into agreement, each entry saying what its item
// says. The desktop's calendar service keeps its own files, so the cases
// against it (named ...Desktop...; run on a private session bus with the
// service, see tests/support/with-private-eds) kill a child process at each
// step instead and start again on what it left.
#include "AppModelFixture.h"

#include "foundation/Clock.h"
#include "foundation/StepMarks.h"
#include "core/storage/sqlite/DatabaseWriter.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/calendar/EdsCalendarStore.h"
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
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <atomic>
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
        makeRunModel();
    }

    // The model over the folders, and with `desktop` the desktop's calendar
    // service beside them (new entries go there); `folderStore` and
    // `desktopStore` make the stores instead when set.
    void makeRunModel()
    {
        if (!desktop && !desktopStore && !folderStore) {
            makeModel();
            return;
        }
        if (!database)
            makeModel();
        model.reset();
        AppViewModelServices s = services();
        s.makeCalendarSync = [this, root = calendarRoot] {
            CalendarSyncManager::StoreFactory folders = folderStore;
            if (!folders)
                folders = [root] { return std::make_shared<CalendarStore>(root); };
            CalendarSyncManager::StoreFactory service = desktopStore;
            if (!service && desktop)
                service = [] { return std::make_shared<EdsCalendarStore>(); };
            return std::make_unique<CalendarSyncManager>(*permissions, folders, service);
        };
        model = std::make_unique<AppViewModel>(s);
    }

    // Every own entry of both stores, the service's identifiers as items
    // store them.
    QList<OwnCalendarEntry> ownEntries() const
    {
        QList<OwnCalendarEntry> all = CalendarStore(calendarRoot).inventory().ownEntries;
        if (desktop) {
            for (OwnCalendarEntry e : EdsCalendarStore().inventory().ownEntries) {
                e.identifier = CalendarSyncManager::desktopIdentifierPrefix + e.identifier;
                all << e;
            }
        }
        return all;
    }
    bool entryExists(const QString& identifier) const
    {
        const QString prefix = CalendarSyncManager::desktopIdentifierPrefix;
        if (identifier.startsWith(prefix))
            return EdsCalendarStore().inventory().identifiers.contains(identifier.mid(prefix.size()));
        return CalendarStore(calendarRoot).inventory().identifiers.contains(identifier);
    }
    // Empties the service of Kestrin's entries, left by earlier cases.
    static void clearService()
    {
        EdsCalendarStore service;
        for (const OwnCalendarEntry& e : service.inventory().ownEntries) {
            if (e.kind == CalendarEntryKind::event)
                service.removeEvent(e.storedEvent(), CalendarSpan::futureEvents);
            else
                service.removeReminder(e.storedReminder());
        }
    }

    bool desktop = false;
    CalendarSyncManager::StoreFactory desktopStore;
    CalendarSyncManager::StoreFactory folderStore;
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
        makeRunModel();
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
        QHash<QString, QList<OwnCalendarEntry>> entries;
        for (const OwnCalendarEntry& e : ownEntries())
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
            // The entry says what the item says.
            EXPECT_EQ(own[0].title, item.title) << "an entry on an old title";
            const QStringList hm = item.time.value_or(QString()).split(u':');
            if (item.date && hm.size() == 2) {
                const QDateTime start(QDate::fromString(*item.date, QStringLiteral("yyyy-MM-dd")),
                                      QTime(hm[0].toInt(), hm[1].toInt()), Clock::timeZone());
                if (item.type == Type::event)
                    EXPECT_EQ(own[0].start, start) << "an entry on an old day or time";
                else
                    EXPECT_TRUE(own[0].dueDate == start.date() && own[0].dueTime == start.time())
                        << "a todo on an old day or time";
            }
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

class CrashAtEachStep;

struct Change {
    const char* name;
    // Makes what the change works on.
    std::function<void(CrashAtEachStep&)> prepare;
    // Runs the change to its end.
    std::function<void(CrashAtEachStep&)> act;
    // The steps between its writes, in order: one kill each.
    QStringList steps;
    // A delete: once it is written down, every next start finishes it.
    bool deletes = false;
    // A cancel: once the item is cancelled, every next start leaves it no
    // entry.
    bool cancels = false;
};

class CrashAtEachStep : public CrashRecoveryTest, public ::testing::WithParamInterface<int> {
public:
    static const std::vector<Change>& changes();

    HLVItem addedEvent() { return added(QStringLiteral("event"), QStringLiteral("Dentist"), QStringLiteral("2025-07-07"), QStringLiteral("09:00")); }
    HLVItem addedReminder(const std::optional<QString>& recurrence = std::nullopt)
    {
        return added(QStringLiteral("reminder"), QStringLiteral("Call mum"), QStringLiteral("2025-07-07"),
                     QStringLiteral("18:00"), recurrence);
    }
    // Waits for an edit's re-sync: the new entry linked, the old one gone.
    // The edit moves the item to another day and time.
    void edit(const HLVItem& item, const QString& title, const std::optional<QString>& recurrence = std::nullopt)
    {
        model->updateItem(item.id, title, QStringLiteral("2025-07-08"), QStringLiteral("10:30"), std::nullopt, recurrence);
        const QString old = item.type == Type::event ? *item.ekEventIdentifier : *item.ekReminderIdentifier;
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<HLVItem> now = fetch(item.id);
            const std::optional<QString> id = now->type == Type::event ? now->ekEventIdentifier : now->ekReminderIdentifier;
            return id && *id != old && !entryExists(old) && (!recurrence || pendingNotifications().size() == 5);
        }, 15000));
    }

    // The item the change works on, once prepared.
    HLVItem target;
    // The step at which a delete is written down; from it on, the next
    // start must finish the delete.
    static inline const QString kDeleteRecorded = QStringLiteral("delete: removal recorded");
    static inline const QString kCancelled = QStringLiteral("cancel: item cancelled");

    // After a kill at `step` and a fresh start on what it left.
    void expectFinished(const Change& change, const QString& step, const QString& folder)
    {
        const QString context = QStringLiteral("%1, killed after \"%2\"").arg(QLatin1String(change.name), step);
        expectAgreement(folder, context);
        if (change.deletes && change.steps.indexOf(step) >= change.steps.indexOf(kDeleteRecorded)) {
            EXPECT_FALSE(fetch(target.id)) << context.toStdString() << ": a deleted item came back";
        }
        if (change.cancels && change.steps.indexOf(step) >= change.steps.indexOf(kCancelled)) {
            EXPECT_EQ(fetch(target.id)->status, HLVItem::ItemStatus::cancelled) << context.toStdString();
            for (const OwnCalendarEntry& e : ownEntries())
                EXPECT_NE(e.itemId, target.id) << context.toStdString() << ": a cancelled item kept its entry";
        }
    }
};

const std::vector<Change>& CrashAtEachStep::changes()
{
    using S = CrashAtEachStep;
    static const std::vector<Change> all = {
        {"SaveEvent", [](S&) {}, [](S& s) { s.target = s.addedEvent(); },
         {"save: item stored", "sync: calendar entry written", "sync: calendar identifier stored"}},
        {"SaveReminder", [](S&) {}, [](S& s) { s.target = s.addedReminder(); },
         {"save: item stored", "sync: calendar entry written", "sync: calendar identifier stored",
          "sync: notification queued", "sync: notification identifier stored"}},
        {"CompleteReminder", [](S& s) { s.target = s.addedReminder(); },
         [](S& s) {
             s.model->completeItem(s.target.id);
             waitUntil([&] { return s.fetch(s.target.id)->status == HLVItem::ItemStatus::completed && !s.model->isReconciling(); });
             waitUntil([&] { return s.pendingNotifications().isEmpty(); });
         },
         {"complete: item completed", "complete: reminder completed", "complete: notification cancelled"}},
        {"EditEvent", [](S& s) { s.target = s.addedEvent(); },
         [](S& s) { s.edit(s.target, QStringLiteral("Dentist, later")); },
         {"edit: item stored", "sync: calendar entry written", "sync: calendar identifier stored",
          "edit: old calendar entry removed"}},
        {"EditReminderToWeekdays", [](S& s) { s.target = s.addedReminder(QStringLiteral("daily")); },
         [](S& s) { s.edit(s.target, QStringLiteral("Call mum, weekdays"), QStringLiteral("weekdays")); },
         {"edit: item stored", "sync: calendar entry written", "sync: calendar identifier stored",
          "edit: old calendar entry removed", "sync: notification queued", "sync: notification identifier stored",
          "edit: old notifications removed"}},
        {"DeleteEvent", [](S& s) { s.target = s.addedEvent(); },
         [](S& s) {
             s.model->deleteItem(s.target.id);
             waitUntil([&] { return !s.fetch(s.target.id); }, 15000);
         },
         {"delete: removal recorded", "delete: calendar entry removed", "delete: item deleted"}, true},
        {"DeleteReminder", [](S& s) { s.target = s.addedReminder(); },
         [](S& s) {
             s.model->deleteItem(s.target.id);
             waitUntil([&] { return !s.fetch(s.target.id) && s.pendingNotifications().isEmpty(); }, 15000);
         },
         {"delete: removal recorded", "delete: calendar entry removed", "delete: item deleted",
          "delete: notification cancelled"},
         true},
        {"CancelEvent",
         [](S& s) {
             s.target = s.addedEvent();
             s.loadLLM();
         },
         [](S& s) {
             s.reply(QStringLiteral(R"({"type":"cancel","title":"dentist","target":"dentist"})"));
             s.type(QStringLiteral("cancel the dentist"));
             waitUntil([&] { return s.fetch(s.target.id)->status == HLVItem::ItemStatus::cancelled; }, 15000);
         },
         {"cancel: removal recorded", "cancel: item cancelled", "cancel: calendar entry removed"}, false, true},
    };
    return all;
}

TEST_P(CrashAtEachStep, TheNextStartBringsStoreCalendarAndQueueBackIntoAgreement)
{
    const Change& change = changes()[size_t(GetParam())];
    change.prepare(*this);
    expectedSteps = size_t(change.steps.size());
    std::vector<Image> images = crashImages([&] { change.act(*this); });
    QStringList passed;
    for (const Image& image : images)
        passed << image.step;
    ASSERT_EQ(passed, change.steps);
    for (const Image& image : images) {
        startOn(image.folder);
        expectFinished(change, image.step, image.folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, CrashAtEachStep, ::testing::Range(0, 8), [](const auto& info) {
    return std::string(CrashAtEachStep::changes()[size_t(info.param)].name);
});

// The same kills with the desktop's calendar service holding the entries.
// Its files cannot be copied at a step, so a child process makes the change
// and is killed at the step; the service lives on, as it does when Kestrin
// alone is killed.
class DesktopCrashAtEachStep : public CrashAtEachStep {
protected:
    void SetUp() override
    {
        desktop = true;
        CrashAtEachStep::SetUp();
        if (IsSkipped())
            return;
        if (!EdsCalendarStore::isOffered())
            GTEST_SKIP() << "the session bus offers no calendar service";
    }
};

TEST_P(DesktopCrashAtEachStep, TheNextStartBringsStoreServiceAndQueueBackIntoAgreement)
{
    const Change& change = changes()[size_t(GetParam())];
    for (int n = 0; n < change.steps.size(); ++n) {
        const QString step = change.steps[n];
        SCOPED_TRACE(step.toStdString());
        stop();
        clearService();
        const QString folder = dir.filePath(QStringLiteral("desktop-%1").arg(n));
        QDir().mkpath(folder);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRIN_CRASH_FOLDER"), folder);
        env.insert(QStringLiteral("KESTRIN_CRASH_CHANGE"), QString::number(GetParam()));
        env.insert(QStringLiteral("KESTRIN_CRASH_STEP"), step);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=DesktopCrashChild.DISABLED_MakesTheChangeUntilKilledAtItsStep")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the change never passed the step:\n" << output.toStdString();
        ASSERT_TRUE(output.contains("target ")) << output.toStdString();
        const QString id = QString::fromLatin1(output.mid(output.indexOf("target ") + 7, 36));
        childLog = QString::fromLocal8Bit(output);

        startOn(folder, false);
        target.id = id;
        expectFinished(change, step, folder);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, DesktopCrashAtEachStep, ::testing::Range(0, 8), [](const auto& info) {
    return std::string(CrashAtEachStep::changes()[size_t(info.param)].name);
});

// The child of the test above: prepares the change, then makes it and is
// killed as it passes the step it is given. Run only by that test.
class DesktopCrashChild : public CrashAtEachStep {
protected:
    void SetUp() override
    {
        desktop = true;
        CrashAtEachStep::SetUp();
    }
};

TEST_F(DesktopCrashChild, DISABLED_MakesTheChangeUntilKilledAtItsStep)
{
    const QString folder = qEnvironmentVariable("KESTRIN_CRASH_FOLDER");
    if (folder.isEmpty())
        return;
    const Change& change = changes()[size_t(qEnvironmentVariableIntValue("KESTRIN_CRASH_CHANGE"))];
    const QByteArray step = qgetenv("KESTRIN_CRASH_STEP");
    startOn(folder, false);
    change.prepare(*this);
    // Told before the change: a save names its item only once it is stored.
    if (!target.id.isEmpty()) {
        std::printf("target %s\n", qPrintable(target.id));
        std::fflush(stdout);
    }
    setStepObserver([this, step](const char* passed) {
        if (step != passed)
            return;
        if (target.id.isEmpty()) {
            for (const HLVItem& item : allItems())
                std::printf("target %s\n", qPrintable(item.id));
        }
        std::fflush(stdout);
        ::raise(SIGKILL);
    });
    change.act(*this);
    waitUntil([] { return false; }, 2000);
}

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

// The folders, refusing what the test says to refuse.
class RefusingStore : public CalendarStore {
public:
    struct Refusals {
        std::atomic<bool> reminders{false};
        std::atomic<bool> removals{false};
    };
    RefusingStore(QString root, std::shared_ptr<Refusals> refusals)
        : CalendarStore(std::move(root)), m_refusals(std::move(refusals)) {}
    QString saveReminder(const CalendarReminder& reminder, const CalendarCollection& collection) const override
    {
        if (m_refusals->reminders)
            throw CalendarStoreError(QStringLiteral("the task list is gone"));
        return CalendarStore::saveReminder(reminder, collection);
    }
    void removeEvent(const StoredEvent& event, CalendarSpan span) const override
    {
        if (m_refusals->removals)
            throw CalendarStoreError(QStringLiteral("the calendar went away"));
        CalendarStore::removeEvent(event, span);
    }

private:
    std::shared_ptr<Refusals> m_refusals;
};

class RefusedWriteTest : public CrashAtEachStep {
protected:
    void SetUp() override
    {
        folderStore = [this] { return std::make_shared<RefusingStore>(calendarRoot, refusals); };
        CrashAtEachStep::SetUp();
    }
    std::shared_ptr<RefusingStore::Refusals> refusals = std::make_shared<RefusingStore::Refusals>();
};

TEST_F(RefusedWriteTest, AReminderRingsWhateverTheCalendarAnswers)
{
    refusals->reminders = true;
    model->addItemManually(QStringLiteral("reminder"), QStringLiteral("Take pills"), QStringLiteral("2025-07-07"),
                           QStringLiteral("18:00"), std::nullopt, std::nullopt);
    HLVItem item;
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<HLVItem> items = allItems();
        if (items.empty() || !items[0].notificationIdentifier)
            return false;
        item = items[0];
        return model->syncWarning().has_value();
    }));
    EXPECT_EQ(*model->syncWarning(), QStringLiteral("Sync failed: the task list is gone"));
    EXPECT_FALSE(item.ekReminderIdentifier);
    center->flush();
    EXPECT_EQ(queuedFor(item.id, dir.path()), QStringList{QStringLiteral("hlv-") + item.id});

    // Written at the next start, with the request it already has.
    refusals->reminders = false;
    startOn(dir.path(), false);
    expectAgreement(dir.path(), QStringLiteral("restarted"));
}

TEST_F(RefusedWriteTest, AnEditKeepsItsNewEntryWhenTheOldOneCannotBeRemoved)
{
    const HLVItem dentist = addedEvent();
    refusals->removals = true;
    model->updateItem(dentist.id, QStringLiteral("Dentist, later"), QStringLiteral("2025-07-08"), QStringLiteral("10:30"),
                      std::nullopt, std::nullopt);
    QString fresh;
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QString> now = fetch(dentist.id)->ekEventIdentifier;
        if (!now || *now == *dentist.ekEventIdentifier)
            return false;
        fresh = *now;
        return true;
    }));
    // Whatever the removal's failure did, it settles with the item on the
    // entry that says what it says.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(fetch(dentist.id)->ekEventIdentifier, fresh);
    EXPECT_TRUE(entryExists(fresh));
    EXPECT_TRUE(entryExists(*dentist.ekEventIdentifier));

    // The old one goes at the next start that can remove it.
    refusals->removals = false;
    startOn(dir.path(), false);
    expectAgreement(dir.path(), QStringLiteral("restarted"));
    EXPECT_FALSE(entryExists(*dentist.ekEventIdentifier));
}

TEST_F(RefusedWriteTest, ADeleteTheCalendarRefusedIsFinishedAtTheNextStart)
{
    const HLVItem dentist = addedEvent();
    refusals->removals = true;
    model->deleteItem(dentist.id);
    ASSERT_TRUE(waitUntil([&] { return !fetch(dentist.id) && model->syncWarning().has_value(); }));
    EXPECT_TRUE(entryExists(*dentist.ekEventIdentifier));

    refusals->removals = false;
    startOn(dir.path(), false);
    expectAgreement(dir.path(), QStringLiteral("restarted"));
    EXPECT_FALSE(entryExists(*dentist.ekEventIdentifier));
}

// The desktop's calendar service restarted under a running Kestrin: its
// calendar factory killed by its process id, as a crash or an update does.
class DesktopServiceRestartTest : public CrashAtEachStep {
protected:
    void SetUp() override
    {
        desktop = true;
        CrashAtEachStep::SetUp();
        if (IsSkipped())
            return;
        if (!EdsCalendarStore::isOffered())
            GTEST_SKIP() << "the session bus offers no calendar service";
        clearService();
    }
    // Kills the factory and waits until its name is free.
    void killFactory()
    {
        const QString name = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const QDBusReply<uint> pid = bus->servicePid(name);
        ASSERT_TRUE(pid.isValid()) << pid.error().message().toStdString();
        ASSERT_EQ(::kill(pid_t(pid.value()), SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return !bus->isServiceRegistered(name).value(); }, 10000));
    }
};

TEST_F(DesktopServiceRestartTest, AfterTheServiceRestartsKestrinActsAsBefore)
{
    const HLVItem dentist = addedEvent();
    ASSERT_TRUE(dentist.ekEventIdentifier->startsWith(CalendarSyncManager::desktopIdentifierPrefix));
    const HLVItem lunch = added(QStringLiteral("event"), QStringLiteral("Lunch"), QStringLiteral("2025-07-09"), QStringLiteral("12:00"));
    killFactory();

    // A new reminder, an edit and a delete, each straight after.
    const HLVItem pills = added(QStringLiteral("reminder"), QStringLiteral("Take pills"), QStringLiteral("2025-07-07"),
                                QStringLiteral("18:00"));
    EXPECT_TRUE(pills.ekReminderIdentifier.has_value());
    EXPECT_TRUE(pills.notificationIdentifier.has_value());
    edit(lunch, QStringLiteral("Lunch, later"));
    model->deleteItem(dentist.id);
    ASSERT_TRUE(waitUntil([&] { return !fetch(dentist.id); }, 15000));
    EXPECT_FALSE(entryExists(*dentist.ekEventIdentifier));
    EXPECT_FALSE(model->syncWarning()) << model->syncWarning()->toStdString();
    center->flush();
    expectAgreement(dir.path(), QStringLiteral("after the restart"));

    // And again, this time while nothing is under way.
    killFactory();
    model->deleteItem(pills.id);
    ASSERT_TRUE(waitUntil([&] { return !fetch(pills.id); }, 15000));
    EXPECT_FALSE(entryExists(*pills.ekReminderIdentifier));
    EXPECT_FALSE(model->syncWarning()) << model->syncWarning()->toStdString();
}

TEST_F(DesktopServiceRestartTest, ACompletedReminderIsLinkedToTheEntryWhoseReplyWasLost)
{
    // Written to the service, its answer lost with the run; completed in
    // the next run, which had no identifier to complete it by.
    HLVItem pills{.id = HLVItem::newIdentifier(), .type = Type::reminder, .title = QStringLiteral("Take pills"),
                  .date = QStringLiteral("2025-07-07"), .time = QStringLiteral("18:00")};
    pills.createdAt = Clock::now();
    pills.updatedAt = pills.createdAt;
    pills.status = HLVItem::ItemStatus::completed;
    pills.completedAt = Clock::now().addSecs(60);
    EdsCalendarStore service;
    const QString entry = service.saveReminder({.title = pills.title, .itemId = pills.id, .dueDate = QDate(2025, 7, 7),
                                                .dueTime = QTime(18, 0)},
                                               *service.defaultCalendarForNewReminders());
    store(pills);

    startOn(dir.path(), false);
    EXPECT_EQ(fetch(pills.id)->ekReminderIdentifier, CalendarSyncManager::desktopIdentifierPrefix + entry);
    EXPECT_TRUE(service.reminder(entry)->completed);
    expectAgreement(dir.path(), QStringLiteral("restarted"));

    // Deleting the item now takes its entry with it.
    model->deleteItem(pills.id);
    ASSERT_TRUE(waitUntil([&] { return !fetch(pills.id); }, 15000));
    EXPECT_FALSE(service.reminder(entry));
}

} // namespace
