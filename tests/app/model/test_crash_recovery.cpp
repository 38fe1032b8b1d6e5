// A crash between any two writes of a save, completion, edit, delete or
// cancel: the files it leaves are copied at each step the change marks, and
// a fresh start on each copy must bring the item store, the calendars and
// the notification queue back into agreement, each entry saying what its
// item says. The desktop's calendar service keeps its own files, so the cases
// against it (named ...Desktop...; run on a private session bus with the
// service, see tests/support/with-private-eds) kill a child process at each
// step instead and start again on what it left.
#include "CrashRecoveryFixture.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>

#include <signal.h>

using namespace kestrin;
using namespace kestrin::test;

namespace kestrin::test {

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

} // namespace kestrin::test

namespace {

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
