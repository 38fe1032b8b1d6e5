#pragma once

#include "foundation/KestrinError.h"

#include <QHashFunctions>
#include <QString>

namespace kestrin {

// Sync cannot find where to write: the user has no calendar or no reminders
// list. description() is the text shown after "Sync failed: ".
class CalendarSyncError : public KestrinError {
public:
    enum class Case { noCalendarAvailable, noReminderListAvailable };

    explicit CalendarSyncError(Case which);

    static CalendarSyncError noCalendarAvailable() { return CalendarSyncError(Case::noCalendarAvailable); }
    static CalendarSyncError noReminderListAvailable() { return CalendarSyncError(Case::noReminderListAvailable); }

    Case which() const { return m_case; }
    QString errorDescription() const { return description(); }
    static QString errorDescription(Case which);

    bool operator==(const CalendarSyncError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

size_t qHash(const CalendarSyncError& error, size_t seed = 0);

} // namespace kestrin
