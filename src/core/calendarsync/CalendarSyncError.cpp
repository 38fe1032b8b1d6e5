/*
 * Gives each error case its fixed text, which the constructor hands to KestrinError, and lets
 * errors be hashed.
 */
#include "core/calendarsync/CalendarSyncError.h"

namespace kestrin {

CalendarSyncError::CalendarSyncError(Case which)
    : KestrinError(errorDescription(which))
    , m_case(which)
{
}

QString CalendarSyncError::errorDescription(Case which)
{
    switch (which) {
    case Case::noCalendarAvailable:
        return QStringLiteral("No calendar available. Check Calendar app has at least one account.");
    case Case::noReminderListAvailable:
        return QStringLiteral("No reminder list available. Check Reminders app has at least one list.");
    }
    return {};
}

// Hashes the case alone, as operator== compares it. The global qHash is named explicitly because
// this overload hides it inside the namespace.
size_t qHash(const CalendarSyncError& error, size_t seed)
{
    return ::qHash(int(error.which()), seed);
}

} // namespace kestrin
