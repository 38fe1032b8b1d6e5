#pragma once

#include "app/views/rows/OpenItemRow.h"

#include <functional>

namespace kestrin {

// One open reminder: the accent bar in the caller's colour, a repeat mark
// when it recurs, a bell telling whether a notification is scheduled, then
// the layout of the event row.
class ItemRow : public OpenItemRow {
    Q_OBJECT
public:
    // The caller's accent, asked again for each scheme (callers pass
    // PaperTheme::reminderAccent).
    using AccentColor = std::function<QColor(ColorScheme)>;

    ItemRow(const HLVItemDisplay& item, const QDateTime& now, AccentColor accentColor, QWidget* parent = nullptr);
    QColor accentColor() const;

protected:
    QList<LeadingMark> leadingMarks(ColorScheme scheme) const override;
    void itemChanged() override;

private:
    AccentColor m_accentColor;
};

} // namespace kestrin
