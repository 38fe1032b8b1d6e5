#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/sections/SectionRowList.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace kestrin {

class AppViewModel;
class CollapsibleSectionHeader;
class DayGroupLabel;

// A run of neighbouring upcoming events under one label.
struct DayGroup {
    QString label;
    HLVItemDisplayList items;
    bool operator==(const DayGroup&) const = default;
};

// Groups the events (already in day order) under labels by how far their
// day lies from now's: "Today" (0 or less), "Tomorrow", the weekday name (2
// to 6 days), "Next Week" (7 to 13), "Week of " and the week's first day
// (14 to 28), the month name from 29 days (with the year when it is not
// now's year, so that the same month of two years never merges), "No Date"
// without a readable day. Neighbours with equal labels share a group.
QList<DayGroup> groupUpcomingEventsByDay(const HLVItemDisplayList& events, const QDateTime& now);

// The three foldable lists of items after today: "Upcoming Events" (grouped
// by day), "Upcoming Todos" and "Upcoming Reminders", each shown only while
// its list holds items and folded until its header is clicked. Rows are
// made only for an unfolded list.
class UpcomingSection : public QWidget {
    Q_OBJECT
public:
    enum class Part { events, todos, reminders };

    static constexpr int spacing = 12;
    // Folding or unfolding from the header.
    static constexpr int foldMs = 200;

    UpcomingSection(AppViewModel& model, const QDateTime& now, QWidget* parent = nullptr);
    ~UpcomingSection() override;

    void refresh();
    void setNow(const QDateTime& now);

    bool isExpanded(Part part) const;
    void setExpanded(Part part, bool expanded);
    // None while the part's list is empty.
    CollapsibleSectionHeader* header(Part part) const;
    const SectionRowList& rows(Part part) const;
    // The day labels shown, in order (none while events are folded).
    QStringList groupLabels() const;
    // Whether anything is shown at all.
    bool hasContent() const;

private:
    struct PartState;
    PartState& state(Part part) const;
    HLVItemDisplayList listOf(Part part) const;
    void rebuildHeaders();

    AppViewModel& m_model;
    QDateTime m_now;
    QVBoxLayout* m_layout;
    std::unique_ptr<PartState> m_parts[3];
    QList<DayGroupLabel*> m_labels;
    QList<QWidget*> m_order;
};

} // namespace kestrin
