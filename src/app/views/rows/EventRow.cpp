/*
 * Gives the shared row its event accent bar and optional repeat mark; the constructor must call
 * refreshState, because that first call builds the action buttons.
 */
#include "app/views/rows/EventRow.h"

namespace kestrin {

EventRow::EventRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent)
    : OpenItemRow(item, now, parent)
{
    refreshState();
}

QList<OpenItemRow::LeadingMark> EventRow::leadingMarks(ColorScheme scheme) const
{
    QList<LeadingMark> marks{{QString(), PaperTheme::eventAccent(scheme)}};
    if (item().recurrence)
        marks.append({QStringLiteral("repeat"), PaperTheme::inkTertiary(scheme), 8});
    return marks;
}

} // namespace kestrin
