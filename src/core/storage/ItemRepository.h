#pragma once

#include "core/models/HLVItem.h"
#include "core/storage/AppDatabase.h"

#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// A calendar entry whose removal was begun: written down before the entry is
// touched and dropped once it is gone, so that the next start can finish what
// a run cut short (and tell it from an entry the user deleted elsewhere).
struct PendingRemoval {
    QString identifier; // as the item stores it
    QString itemId;
    bool event = true; // else a reminder
    bool recurring = false;
    // Part of deleting the item: the item goes after its entries.
    bool deletesItem = false;

    bool operator==(const PendingRemoval&) const = default;
};

// Every way to the stored items. Each operation is one read access or one
// write transaction of its own and throws the database's error unchanged.
// Copies share one database; the repository keeps nothing between calls.
class ItemRepository {
public:
    explicit ItemRepository(std::shared_ptr<AppDatabase> database);

    const std::shared_ptr<AppDatabase>& database() const { return m_database; }

    // Changes. An id that is not stored changes nothing, except for update(),
    // which fails with sqlite::RecordNotFoundError.
    void insert(const HLVItem& item) const;
    // Gives the item as now stored, with its new updatedAt.
    HLVItem update(const HLVItem& item) const;
    void complete(const QString& id) const;
    void cancel(const QString& id) const;
    void deleteItem(const QString& id) const;
    void updateSyncIdentifiers(const QString& id, const std::optional<QString>& ekEventIdentifier,
                               const std::optional<QString>& ekReminderIdentifier,
                               const std::optional<QString>& notificationIdentifier) const;
    void clearSyncIdentifiers(const QString& id) const;

    // The removals begun and not seen through. Recording one again replaces it.
    void recordPendingRemovals(const std::vector<PendingRemoval>& removals) const;
    std::vector<PendingRemoval> fetchPendingRemovals() const;
    void dropPendingRemovals(const QStringList& identifiers) const;
    // Deletes the item and, in the same transaction, drops the removals of
    // its entries named in `removed`; the others stay for the next start.
    void finishDelete(const QString& id, const QStringList& removed) const;

    // Look-ups and lists ("active" means status "active"; days are
    // "yyyy-MM-dd" strings compared as text). A row that cannot be read (a
    // value this version does not know) fails its look-up by id, and lists
    // leave it out, saying so once per process.
    std::optional<HLVItem> fetchItem(const QString& id) const;
    std::vector<HLVItem> fetchAll() const;
    std::vector<HLVItem> fetchByDate(const QString& date) const;
    std::vector<HLVItem> fetchByType(HLVItem::ItemType type) const;
    std::vector<HLVItem> fetchTodayEvents(const QString& today) const;
    std::vector<HLVItem> fetchUpcomingEvents(const QString& from) const;
    std::vector<HLVItem> fetchActiveTodos() const;
    std::vector<HLVItem> fetchActiveReminders() const;
    std::vector<HLVItem> fetchActiveRecurring() const;
    std::vector<HLVItem> fetchRecentlyCompleted(const QDateTime& since) const;
    std::vector<HLVItem> fetchPastEvents(const QString& before, const QString& since) const;
    // Without a day: today in the local zone.
    std::vector<HLVItem> fetchUnsyncedEvents(const std::optional<QString>& from = std::nullopt) const;
    std::vector<HLVItem> fetchUnsyncedReminders(const std::optional<QString>& from = std::nullopt) const;
    // Active reminders without a notification identifier whose notification
    // can still come: undated, dated the day (today) or later, or repeating.
    std::vector<HLVItem> fetchRemindersWithoutNotification(const std::optional<QString>& from = std::nullopt) const;
    // The items a spoken "cancel" names: active items whose title contains the
    // spoken text; failing that, the one active item whose title lies inside
    // the spoken text (nothing when several do).
    std::vector<HLVItem> fuzzySearch(const QString& title) const;
    // What the purge removes: items completed or cancelled before the moment,
    // and one-off events dated before its day.
    std::vector<HLVItem> fetchExpiredItems(const QDateTime& olderThan) const;

private:
    template <typename Change> void readModifyWrite(const QString& id, Change change) const;

    std::shared_ptr<AppDatabase> m_database;
};

} // namespace kestrin
