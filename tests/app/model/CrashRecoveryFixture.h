#pragma once

// The files a crash between two writes of a change leaves, and a fresh start
// on them that must bring the item store, the calendars and the notification
// queue back into agreement: the fixtures of test_crash_recovery.cpp.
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

namespace kestrin::test {

using Type = HLVItem::ItemType;

inline void copyFolder(const QString& from, const QString& to)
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

} // namespace kestrin::test
