#include "app/views/rows/ItemRow.h"

namespace kestrin {

ItemRow::ItemRow(const HLVItemDisplay& item, const QDateTime& now, AccentColor accentColor, QWidget* parent)
    : OpenItemRow(item, now, parent)
    , m_accentColor(accentColor ? std::move(accentColor) : AccentColor(&PaperTheme::reminderAccent))
{
    refreshState();
    itemChanged();
}

void ItemRow::itemChanged()
{
    // A reminder that will not ring says why when the pointer rests on it.
    setToolTip(item().notificationScheduled ? QString() : item().notificationNote.value_or(QString()));
}

QColor ItemRow::accentColor() const
{
    return m_accentColor(scheme());
}

QList<OpenItemRow::LeadingMark> ItemRow::leadingMarks(ColorScheme scheme) const
{
    QList<LeadingMark> marks{{QString(), m_accentColor(scheme)}};
    if (item().recurrence)
        marks.append({QStringLiteral("repeat"), PaperTheme::inkTertiary(scheme), 8});
    // The bell keeps the reminder accent whatever the caller's colour.
    if (item().type == QLatin1String("reminder")) {
        if (item().notificationScheduled)
            marks.append({QStringLiteral("bell.fill"), PaperTheme::reminderAccent(scheme), 10});
        else
            marks.append({QStringLiteral("bell.slash"), PaperTheme::inkTertiary(scheme), 10});
    }
    return marks;
}

} // namespace kestrin
