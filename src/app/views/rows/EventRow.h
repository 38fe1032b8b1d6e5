#pragma once

#include "app/views/rows/OpenItemRow.h"

namespace kestrin {

// One open event: the event accent bar, a repeat mark when it recurs, the
// title, its time and day relative to now, the attendee; dimmed once it is
// over today.
class EventRow : public OpenItemRow {
    Q_OBJECT
public:
    EventRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent = nullptr);

protected:
    QList<LeadingMark> leadingMarks(ColorScheme scheme) const override;
};

} // namespace kestrin
