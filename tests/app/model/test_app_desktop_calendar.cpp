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

#include <QTest>

namespace kestrin::test {
namespace {

using Type = HLVItem::ItemType;
const QString kPrefix = CalendarSyncManager::desktopIdentifierPrefix;

class DesktopCalendarTest : public AppModelTest {
protected:
    // Kestrin started (again) over the same item store; the session bus
    // offers the calendar service or not.
    AppViewModel& start(bool serviceOffered)
    {
        if (!database)
            makeModel(); // opens the item store
        model.reset();
        waitUntil([] { return false; }, 20);
        AppViewModelServices s = services();
        const QString root = calendarRoot;
        s.makeCalendarSync = [this, root, serviceOffered] {
            return std::make_unique<CalendarSyncManager>(
                *permissions, [root] { return std::make_shared<CalendarStore>(root); },
                [serviceOffered]() -> std::shared_ptr<CalendarStore> {
                    return serviceOffered ? std::make_shared<EdsCalendarStore>() : nullptr;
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
    m->deleteItem(dentist.id);
    EXPECT_TRUE(eventFiles().isEmpty());
    m->deleteItem(lunch.id);
    EXPECT_FALSE(service.event(inService(lunchEntry)));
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
    EXPECT_FALSE(repository().fetchItem(party.id));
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
    const QString milkEntry = service.saveReminder({.title = QStringLiteral("Buy milk"), .itemId = milk.id},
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

TEST_F(DesktopCalendarTest, TheCalendarTabNamesTheStoreInUse)
{
    AppViewModel& m = start(true);
    for (const bool serviceOffered : {true, false}) {
        SCOPED_TRACE(serviceOffered ? "with the service" : "without");
        CalendarSettingsView::Services s;
        s.permissions = permissions.get();
        const QString root = calendarRoot;
        PermissionStore* store = permissions.get();
        s.makeSyncManager = [store, root, serviceOffered] {
            return std::make_unique<CalendarSyncManager>(
                *store, [root] { return std::make_shared<CalendarStore>(root); },
                [serviceOffered]() -> std::shared_ptr<CalendarStore> {
                    return serviceOffered ? std::make_shared<EdsCalendarStore>() : nullptr;
                });
        };
        DesktopNotificationCenter* c = center.get();
        s.makeNotificationScheduler = [c, store] { return std::make_unique<NotificationScheduler>(c, store); };
        CalendarSettingsView view(m, std::move(s));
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
