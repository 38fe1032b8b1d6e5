// The model syncing to the desktop's calendar service beside the calendar
// folders: which store new entries go to, and that every item stays with the
// store holding its entry across restarts with and without the service.
// Runs on a private session bus with a throwaway HOME
// (tests/support/with-private-eds); the cases named ...WithoutTheService run
// on a bus that offers no services.
#include "AppModelFixture.h"

#include "app/views/settings/CalendarSettingsView.h"
#include "app/views/settings/SettingsLabel.h"
#include "platform/calendar/EdsCalendarStore.h"
#include "support/Screenshots.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <mutex>

namespace kestrin::test {
namespace {

using Type = HLVItem::ItemType;
const QString kPrefix = CalendarSyncManager::desktopIdentifierPrefix;

// The service's calls made on the interface thread, where none belongs.
struct InterfaceThreadCalls {
    std::mutex mutex;
    QStringList calls;

    void note(const char* call)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        std::lock_guard lock(mutex);
        calls << QString::fromLatin1(call);
    }
    std::string made()
    {
        std::lock_guard lock(mutex);
        return calls.join(u' ').toStdString();
    }
};

// The service's store, noting every call made on the interface thread.
class WatchedServiceStore : public EdsCalendarStore {
public:
    explicit WatchedServiceStore(std::shared_ptr<InterfaceThreadCalls> calls) : m_calls(std::move(calls)) {}
    QList<CalendarCollection> collections() const override
    {
        m_calls->note("collections");
        return EdsCalendarStore::collections();
    }
    std::optional<CalendarCollection> defaultCalendarForNewEvents() const override
    {
        m_calls->note("defaultCalendarForNewEvents");
        return EdsCalendarStore::defaultCalendarForNewEvents();
    }
    std::optional<CalendarCollection> defaultCalendarForNewReminders() const override
    {
        m_calls->note("defaultCalendarForNewReminders");
        return EdsCalendarStore::defaultCalendarForNewReminders();
    }
    QString saveEvent(const CalendarEvent& event, const CalendarCollection& collection, CalendarSpan span) const override
    {
        m_calls->note("saveEvent");
        return EdsCalendarStore::saveEvent(event, collection, span);
    }
    std::optional<StoredEvent> event(const QString& identifier) const override
    {
        m_calls->note("event");
        return EdsCalendarStore::event(identifier);
    }
    void removeEvent(const StoredEvent& event, CalendarSpan span) const override
    {
        m_calls->note("removeEvent");
        EdsCalendarStore::removeEvent(event, span);
    }
    QString saveReminder(const CalendarReminder& reminder, const CalendarCollection& collection) const override
    {
        m_calls->note("saveReminder");
        return EdsCalendarStore::saveReminder(reminder, collection);
    }
    std::optional<StoredReminder> reminder(const QString& identifier) const override
    {
        m_calls->note("reminder");
        return EdsCalendarStore::reminder(identifier);
    }
    void completeReminder(const StoredReminder& reminder, const QDateTime& completedAt) const override
    {
        m_calls->note("completeReminder");
        EdsCalendarStore::completeReminder(reminder, completedAt);
    }
    void removeReminder(const StoredReminder& reminder) const override
    {
        m_calls->note("removeReminder");
        EdsCalendarStore::removeReminder(reminder);
    }

private:
    std::shared_ptr<InterfaceThreadCalls> m_calls;
};

class DesktopCalendarTest : public AppModelTest {
protected:
    // Kestrin started (again) over the same item store; the session bus
    // offers the calendar service or not.
    AppViewModel& start(bool serviceOffered, std::shared_ptr<InterfaceThreadCalls> watched = nullptr)
    {
        if (!database)
            makeModel(); // opens the item store
        model.reset();
        waitUntil([] { return false; }, 20);
        AppViewModelServices s = services();
        const QString root = calendarRoot;
        s.makeCalendarSync = [this, root, serviceOffered, watched] {
            return std::make_unique<CalendarSyncManager>(
                *permissions, [root] { return std::make_shared<CalendarStore>(root); },
                [serviceOffered, watched]() -> std::shared_ptr<CalendarStore> {
                    if (!serviceOffered)
                        return nullptr;
                    if (watched)
                        return std::make_shared<WatchedServiceStore>(watched);
                    return std::make_shared<EdsCalendarStore>();
                });
        };
        model = std::make_unique<AppViewModel>(s);
        return *model;
    }

    HLVItem add(Type type, const QString& title, const QString& date, const QString& time)
    {
        return store(HLVItem{.type = type, .title = title, .date = date, .time = time});
    }

    HLVItem fetch(const QString& id) const { return *repository().fetchItem(id); }

    // Bulk sync until the item has its entry.
    bool syncUntilStored(AppViewModel& m, const QString& id)
    {
        m.bulkSyncUnsyncedItems();
        return waitUntil([&] {
            const HLVItem item = fetch(id);
            return item.ekEventIdentifier.has_value() || item.ekReminderIdentifier.has_value();
        }, 15000);
    }

    static QString inService(const QString& identifier) { return identifier.mid(kPrefix.size()); }

    // The service's entries of an item.
    QList<OwnCalendarEntry> entriesOf(const QString& itemId) const
    {
        QList<OwnCalendarEntry> found;
        for (const OwnCalendarEntry& entry : service.inventory().ownEntries)
            if (entry.itemId == itemId)
                found << entry;
        return found;
    }

    EdsCalendarStore service;
};

TEST_F(DesktopCalendarTest, EachItemStaysWithItsStoreAcrossRestarts)
{
    // With the service: new entries go there and the folders stay as they are.
    AppViewModel* m = &start(true);
    const HLVItem lunch = add(Type::event, QStringLiteral("Lunch with Sam"), QStringLiteral("2025-07-05"), QStringLiteral("12:00"));
    const HLVItem taxes = add(Type::todo, QStringLiteral("Taxes"), QStringLiteral("2025-07-06"), QStringLiteral("09:00"));
    ASSERT_TRUE(syncUntilStored(*m, lunch.id));
    ASSERT_TRUE(syncUntilStored(*m, taxes.id));
    const QString lunchEntry = *fetch(lunch.id).ekEventIdentifier;
    const QString taxesEntry = *fetch(taxes.id).ekReminderIdentifier;
    ASSERT_TRUE(lunchEntry.startsWith(kPrefix));
    ASSERT_TRUE(taxesEntry.startsWith(kPrefix));
    EXPECT_EQ(service.event(inService(lunchEntry))->title, QStringLiteral("Lunch with Sam"));
    EXPECT_EQ(service.reminder(inService(taxesEntry))->title, QStringLiteral("Taxes"));
    EXPECT_TRUE(eventFiles().isEmpty());
    EXPECT_TRUE(reminderFiles().isEmpty());

    // Restarted where the session offers no service: new entries go to the
    // folders, and completing an item in the service completes it in
    // Kestrin without touching the folders.
    m = &start(false);
    const HLVItem dentist = add(Type::event, QStringLiteral("Dentist"), QStringLiteral("2025-07-07"), QStringLiteral("10:00"));
    ASSERT_TRUE(syncUntilStored(*m, dentist.id));
    const QString dentistEntry = *fetch(dentist.id).ekEventIdentifier;
    EXPECT_FALSE(dentistEntry.startsWith(kPrefix));
    EXPECT_EQ(eventFiles(), QStringList{dentistEntry + QStringLiteral(".ics")});
    m->completeItem(taxes.id);
    EXPECT_EQ(fetch(taxes.id).status, HLVItem::ItemStatus::completed);
    EXPECT_EQ(fetch(taxes.id).ekReminderIdentifier, taxesEntry);
    EXPECT_FALSE(service.reminder(inService(taxesEntry))->completed);
    EXPECT_TRUE(reminderFiles().isEmpty());

    // Back with the service: the start-up check completes the todo the
    // service could not be told about, and each entry is removed where it is.
    m = &start(true);
    m->reconcileStores();
    ASSERT_TRUE(waitUntil([&] { return !m->isReconciling() && !m->isBulkSyncRunning(); }, 15000));
    EXPECT_TRUE(service.reminder(inService(taxesEntry))->completed);
    // Each entry is removed on a worker, the folders' as the service's.
    m->deleteItem(dentist.id);
    EXPECT_TRUE(waitUntil([&] { return eventFiles().isEmpty() && !repository().fetchItem(dentist.id); }));
    m->deleteItem(lunch.id);
    EXPECT_TRUE(waitUntil([&] { return !service.event(inService(lunchEntry)) && !repository().fetchItem(lunch.id); }));
}

TEST_F(DesktopCalendarTest, AnEntryDeletedInTheDesktopCalendarIsNotWrittenAgain)
{
    AppViewModel& m = start(true);
    const HLVItem party = add(Type::event, QStringLiteral("Party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    ASSERT_TRUE(syncUntilStored(m, party.id));
    const QString entry = *fetch(party.id).ekEventIdentifier;
    service.removeEvent(*service.event(inService(entry)), CalendarSpan::futureEvents);

    // A later bulk sync writes the new item only.
    const HLVItem games = add(Type::event, QStringLiteral("Games night"), QStringLiteral("2025-07-13"), QStringLiteral("19:00"));
    ASSERT_TRUE(syncUntilStored(m, games.id));
    EXPECT_EQ(fetch(party.id).ekEventIdentifier, entry);
    EXPECT_FALSE(service.event(inService(entry)));

    // Deleting it in Kestrin too finds nothing left to remove.
    m.deleteItem(party.id);
    EXPECT_TRUE(waitUntil([&] { return !repository().fetchItem(party.id); }));
}

TEST_F(DesktopCalendarTest, TheStartUpCheckLinksCutShortWritesAndLeavesDeletionsAlone)
{
    AppViewModel* m = &start(true);
    const HLVItem party = add(Type::event, QStringLiteral("Party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    ASSERT_TRUE(syncUntilStored(*m, party.id));
    const QString partyEntry = *fetch(party.id).ekEventIdentifier;
    // Deleted in the desktop's calendar.
    service.removeEvent(*service.event(inService(partyEntry)), CalendarSpan::futureEvents);
    // Written to the service by a run that ended before it stored the
    // identifier.
    const HLVItem milk = add(Type::todo, QStringLiteral("Buy milk"), QStringLiteral("2025-07-05"), QStringLiteral("09:00"));
    const QString milkEntry = service.saveReminder({.title = QStringLiteral("Buy milk"), .itemId = milk.id,
                                                    .dueDate = QDate(2025, 7, 5), .dueTime = QTime(9, 0)},
                                                   *service.defaultCalendarForNewReminders());

    m = &start(true);
    m->reconcileStores();
    ASSERT_TRUE(waitUntil([&] { return !m->isReconciling() && !m->isBulkSyncRunning(); }, 15000));
    EXPECT_EQ(fetch(milk.id).ekReminderIdentifier, kPrefix + milkEntry);
    EXPECT_EQ(fetch(party.id).ekEventIdentifier, partyEntry);
    int partyEntries = 0;
    int milkEntries = 0;
    for (const OwnCalendarEntry& entry : service.inventory().ownEntries) {
        partyEntries += entry.itemId == party.id;
        milkEntries += entry.itemId == milk.id;
    }
    EXPECT_EQ(partyEntries, 0);
    EXPECT_EQ(milkEntries, 1);
    EXPECT_TRUE(eventFiles().isEmpty());
    EXPECT_TRUE(reminderFiles().isEmpty());
}

TEST_F(DesktopCalendarTest, AReminderRingsOnlyThroughKestrin)
{
    AppViewModel& m = start(true);
    const HLVItem pills = add(Type::reminder, QStringLiteral("Take pills"), QStringLiteral("2025-07-04"), QStringLiteral("18:00"));
    ASSERT_TRUE(syncUntilStored(m, pills.id));
    ASSERT_TRUE(waitUntil([&] { return fetch(pills.id).notificationIdentifier.has_value(); }));

    // Kestrin's own notification, with Snooze and Mark Done...
    QStringList ours;
    for (const NotificationRequest& r : pendingNotifications())
        ours << r.identifier;
    EXPECT_EQ(ours, QStringList{QStringLiteral("hlv-") + pills.id});
    // ...and an alarm in the desktop's task list that its notifier does not
    // present (see the store's tests for the notifier's side).
    const QString entry = *fetch(pills.id).ekReminderIdentifier;
    ASSERT_TRUE(entry.startsWith(kPrefix));
    EXPECT_TRUE(service.reminder(inService(entry)));
}

TEST_F(DesktopCalendarTest, DeleteAndCompleteLeaveTheInterfaceThreadToTheService)
{
    const auto watched = std::make_shared<InterfaceThreadCalls>();
    AppViewModel& m = start(true, watched);
    const HLVItem lunch = add(Type::event, QStringLiteral("Lunch with Sam"), QStringLiteral("2025-07-05"), QStringLiteral("12:00"));
    const HLVItem taxes = add(Type::todo, QStringLiteral("Taxes"), QStringLiteral("2025-07-06"), QStringLiteral("09:00"));
    ASSERT_TRUE(syncUntilStored(m, lunch.id));
    ASSERT_TRUE(syncUntilStored(m, taxes.id));
    const QString lunchEntry = inService(*fetch(lunch.id).ekEventIdentifier);
    const QString taxesEntry = inService(*fetch(taxes.id).ekReminderIdentifier);
    m.loadItems();
    ASSERT_TRUE(ids(m.upcomingEvents()).contains(lunch.id));

    m.completeItem(taxes.id);
    m.deleteItem(lunch.id);
    // Done here at once...
    EXPECT_EQ(fetch(taxes.id).status, HLVItem::ItemStatus::completed);
    EXPECT_TRUE(ids(m.doneThisWeek()).contains(taxes.id));
    EXPECT_FALSE(ids(m.upcomingEvents()).contains(lunch.id));
    // ...and in the service once it has answered.
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<StoredReminder> todo = service.reminder(taxesEntry);
        return !repository().fetchItem(lunch.id) && !service.event(lunchEntry) && todo && todo->completed;
    }, 15000));
    EXPECT_EQ(watched->made(), "");
}

TEST_F(DesktopCalendarTest, ActionsRightAfterASaveReachTheServiceInTurn)
{
    struct Case {
        const char* name;
        const char* type;
        QString actions; // c: complete, d: delete
    };
    const Case cases[] = {
        {"delete right after save", "event", QStringLiteral("d")},
        {"complete right after save", "todo", QStringLiteral("c")},
        {"delete right after complete", "todo", QStringLiteral("cd")},
    };
    const auto watched = std::make_shared<InterfaceThreadCalls>();
    AppViewModel& m = start(true, watched);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QString::fromLatin1(c.name);
        m.addItemManually(QString::fromLatin1(c.type), title, QStringLiteral("2025-07-08"), QStringLiteral("10:00"),
                          std::nullopt, std::nullopt);
        // The actions follow as soon as the item is stored, while its entry
        // is being written.
        QString id;
        ASSERT_TRUE(waitUntil([&] {
            for (const HLVItem& item : allItems())
                if (item.title == title)
                    id = item.id;
            return !id.isEmpty();
        }, 15000));
        for (const QChar action : c.actions) {
            if (action == u'c')
                m.completeItem(id);
            else
                m.deleteItem(id);
        }
        const bool deleted = c.actions.contains(u'd');
        EXPECT_TRUE(waitUntil([&] {
            const std::optional<HLVItem> stored = repository().fetchItem(id);
            const QList<OwnCalendarEntry> entries = entriesOf(id);
            if (deleted)
                return !stored && entries.isEmpty();
            return stored && stored->status == HLVItem::ItemStatus::completed && stored->ekReminderIdentifier
                && entries.size() == 1 && entries[0].completed
                && kPrefix + entries[0].identifier == *stored->ekReminderIdentifier;
        }, 15000));
    }
    EXPECT_EQ(watched->made(), "");
}

TEST_F(DesktopCalendarTest, TheCalendarTabNamesTheStoreInUse)
{
    for (const bool serviceOffered : {true, false}) {
        SCOPED_TRACE(serviceOffered ? "with the service" : "without");
        AppViewModel& m = start(serviceOffered);
        CalendarSettingsView view(m);
        view.resize(480, 370);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QString expected = serviceOffered ? QStringLiteral("Evolution Data Server: Personal") : calendarRoot;
        EXPECT_TRUE(waitUntil([&] { return view.syncNote()->text().endsWith(u'\n' + expected); }))
            << view.syncNote()->text().toStdString();
        EXPECT_TRUE(view.syncNote()->text().startsWith(QStringLiteral("When enabled, events are added")));
        if (serviceOffered)
            saveScreenshots(view, QStringLiteral("settings-calendar-desktop-store"));
    }
}

TEST_F(DesktopCalendarTest, WithoutTheServiceEntriesGoToTheFolders)
{
    ASSERT_FALSE(EdsCalendarStore::isOffered());
    // The application's own choice, as it makes it.
    CalendarSyncManager manager(*permissions, [root = calendarRoot] { return std::make_shared<CalendarStore>(root); },
                                &CalendarSyncManager::desktopStoreIfOffered);
    EXPECT_FALSE(manager.usesDesktopStore());
    EXPECT_EQ(manager.currentStore()->description(), calendarRoot);
}

TEST_F(DesktopCalendarTest, WithoutTheServiceAFailedWriteLosesNothing)
{
    // The service chosen, but not there to answer.
    AppViewModel& m = start(true);
    const HLVItem lunch = add(Type::event, QStringLiteral("Lunch"), QStringLiteral("2025-07-05"), QStringLiteral("12:00"));
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] { return m.syncWarning().has_value(); }, 15000));
    EXPECT_TRUE(m.syncWarning()->startsWith(QStringLiteral("Sync failed: Evolution Data Server: "))) << m.syncWarning()->toStdString();
    const HLVItem kept = fetch(lunch.id);
    EXPECT_EQ(kept.title, QStringLiteral("Lunch"));
    EXPECT_FALSE(kept.ekEventIdentifier);
    EXPECT_TRUE(eventFiles().isEmpty());
}

} // namespace
} // namespace kestrin::test
