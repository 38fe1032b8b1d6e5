/*
 * Shows three foldable lists and groups the events among them under day labels. The model's lists,
 * the fold state kept in each PartState and m_now go into refresh(), which works out the wanted
 * widget order from scratch, creating, reusing or retiring headers, rows and labels on the way,
 * and touches the layout only when that order differs from m_order. A fold change in a header
 * comes back through setExpanded(), a change of colour scheme through rebuildHeaders(), and both
 * end in refresh(). setNow() goes there only when the local day changes.
 */
#include "app/views/sections/UpcomingSection.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/sections/CollapsibleSectionHeader.h"
#include "app/views/sections/DayGroupLabel.h"
#include "app/views/sections/OverlayRowEntry.h"
#include "foundation/Clock.h"

#include <QLocale>
#include <QVBoxLayout>

namespace kestrin {

QList<DayGroup> groupUpcomingEventsByDay(const HLVItemDisplayList& events, const QDateTime& now)
{
    // Days are counted between local dates, not in 24-hour spans: at 23:50 an event dated the next
    // day is already one day away.
    const QDate today = Clock::toLocal(now).date();
    const QLocale locale;
    auto label = [&](const HLVItemDisplay& item) -> QString {
        const QDate date = item.rawDate ? QDate::fromString(*item.rawDate, QStringLiteral("yyyy-MM-dd")) : QDate();
        if (!date.isValid())
            return QStringLiteral("No Date");
        const qint64 d = today.daysTo(date);
        if (d <= 0)
            return QStringLiteral("Today");
        if (d == 1)
            return QStringLiteral("Tomorrow");
        // Stops at 6 because the 7th day would repeat today's weekday name.
        if (d <= 6)
            return locale.toString(date, QStringLiteral("dddd"));
        if (d <= 13)
            return QStringLiteral("Next Week");
        if (d <= 28) {
            // Days back to the start of the week; the + 7 keeps the remainder from going negative.
            // For a Wednesday (3) with weeks starting on Sunday (7): (3 - 7 + 7) % 7 = 3, which
            // lands on Sunday.
            const int back = (date.dayOfWeek() - int(locale.firstDayOfWeek()) + 7) % 7;
            return QStringLiteral("Week of ") + locale.toString(date.addDays(-back), QStringLiteral("MMM d"));
        }
        return date.year() == today.year() ? locale.toString(date, QStringLiteral("MMMM"))
                                           : locale.toString(date, QStringLiteral("MMMM yyyy"));
    };
    QList<DayGroup> groups;
    for (const HLVItemDisplay& item : events) {
        QString text = label(item);
        // Only the last group is compared, so input out of day order could give the same label
        // twice.
        if (!groups.isEmpty() && groups.last().label == text)
            groups.last().items.append(item);
        else
            groups.append(DayGroup{std::move(text), {item}});
    }
    return groups;
}

// What one list keeps between refreshes. The fold state lives here as well as in the header,
// because the header is deleted while the list is empty; the colour is a function so that a new
// header takes the current scheme's.
struct UpcomingSection::PartState {
    QString title;
    QString icon;
    QColor (*color)(ColorScheme);
    CollapsibleSectionHeader* header = nullptr;
    bool expanded = false;
    SectionRowList rows;

    PartState(QString t, QString i, QColor (*c)(ColorScheme), SectionRowList::Factory factory)
        : title(std::move(t))
        , icon(std::move(i))
        , color(c)
        , rows(std::move(factory))
    {
    }
};

UpcomingSection::UpcomingSection(AppViewModel& model, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_now(now)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    auto factory = [&model](const HLVItemDisplay& item, const QDateTime& at) {
        return SectionRowList::openItemRow(item, at, model);
    };
    m_parts[0] = std::make_unique<PartState>(QStringLiteral("Upcoming Events"), QStringLiteral("calendar"),
                                             &PaperTheme::eventAccent, factory);
    m_parts[1] = std::make_unique<PartState>(QStringLiteral("Upcoming Todos"), QStringLiteral("checklist"),
                                             &PaperTheme::todoAccent, factory);
    m_parts[2] = std::make_unique<PartState>(QStringLiteral("Upcoming Reminders"), QStringLiteral("bell"),
                                             &PaperTheme::reminderAccent, factory);
    connect(&PaperAppearance::instance(), &PaperAppearance::colorSchemeChanged, this, [this] { rebuildHeaders(); });
    refresh();
}

// Defined here, where PartState is complete, as the unique_ptr members need it to delete.
UpcomingSection::~UpcomingSection() = default;

UpcomingSection::PartState& UpcomingSection::state(Part part) const
{
    return *m_parts[int(part)];
}

HLVItemDisplayList UpcomingSection::listOf(Part part) const
{
    switch (part) {
    case Part::events:
        return m_model.upcomingEvents();
    case Part::todos:
        return m_model.upcomingTodos();
    case Part::reminders:
        return m_model.upcomingReminders();
    }
    return {};
}

bool UpcomingSection::isExpanded(Part part) const
{
    return state(part).expanded;
}

void UpcomingSection::setExpanded(Part part, bool expanded)
{
    PartState& s = state(part);
    if (s.expanded == expanded)
        return;
    // Stored before the header is told: should the header report the change back, the nested call
    // stops at the check above.
    s.expanded = expanded;
    if (s.header)
        s.header->setExpanded(expanded);
    // Read before refresh() adds or drops rows, so the animation is given the old height.
    const int before = height();
    refresh();
    PaperTheme::animateHeightChange(this, before, foldMs);
}

CollapsibleSectionHeader* UpcomingSection::header(Part part) const
{
    return state(part).header;
}

const SectionRowList& UpcomingSection::rows(Part part) const
{
    return state(part).rows;
}

QStringList UpcomingSection::groupLabels() const
{
    QStringList labels;
    for (QWidget* w : m_order)
        if (auto* label = qobject_cast<DayGroupLabel*>(w))
            labels << label->text();
    return labels;
}

bool UpcomingSection::hasContent() const
{
    return !m_order.isEmpty();
}

void UpcomingSection::rebuildHeaders()
{
    // A header takes its colour once: the scheme's change replaces it.
    for (auto& part : m_parts) {
        if (!part->header)
            continue;
        part->header->hide();
        part->header->deleteLater();
        part->header = nullptr;
    }
    // Drops the pointers to the retired headers, so refresh() can't take the old order for the
    // current one.
    m_order.clear();
    refresh();
}

void UpcomingSection::refresh()
{
    QList<QWidget*> order;
    int labelsUsed = 0;
    for (Part part : {Part::events, Part::todos, Part::reminders}) {
        PartState& s = state(part);
        const HLVItemDisplayList list = listOf(part);
        if (list.isEmpty()) {
            if (s.header) {
                // deleteLater() leaves the widget alive until control returns to the event loop,
                // so it is hidden at once.
                s.header->hide();
                s.header->deleteLater();
                s.header = nullptr;
            }
            s.rows.clear();
            continue;
        }
        if (!s.header) {
            s.header = new CollapsibleSectionHeader(s.title, s.icon, s.color(PaperTheme::colorScheme(this)),
                                                    int(list.size()), s.expanded, this);
            connect(s.header, &CollapsibleSectionHeader::expandedChanged, this,
                    [this, part](bool expanded) { setExpanded(part, expanded); });
        } else {
            s.header->setCount(int(list.size()));
        }
        order.append(s.header);
        if (!s.expanded) {
            s.rows.clear();
            continue;
        }
        const QList<OverlayRowEntry*> entries = s.rows.sync(list, m_now, this);
        if (part != Part::events) {
            for (int i = 0; i < entries.size(); ++i) {
                entries[i]->setRule(i > 0);
                order.append(entries[i]);
            }
            continue;
        }
        const QList<DayGroup> groups = groupUpcomingEventsByDay(list, m_now);
        int next = 0;
        for (int g = 0; g < groups.size(); ++g) {
            // Labels are reused across refreshes; a new one is made only when the pool runs out.
            if (labelsUsed == m_labels.size())
                m_labels.append(new DayGroupLabel(this));
            DayGroupLabel* label = m_labels[labelsUsed++];
            label->set(groups[g].label, g == 0);
            order.append(label);
            // The rows came out of sync in list order, which the groups keep.
            for (int i = 0; i < groups[g].items.size(); ++i) {
                // next runs on across the groups: groups of 2 and 3 items take entries 0 to 1 and
                // 2 to 4.
                OverlayRowEntry* entry = entries.value(next++);
                if (!entry)
                    break;
                // The rule starts over in each group, so the row right below a label has none.
                entry->setRule(i > 0);
                order.append(entry);
            }
        }
    }
    // With the events folded or empty, labelsUsed is 0 and the whole pool is retired.
    while (m_labels.size() > labelsUsed) {
        DayGroupLabel* spare = m_labels.takeLast();
        spare->hide();
        spare->deleteLater();
    }
    if (order == m_order)
        return;
    m_order = order;
    SectionRowList::place(m_layout, order);
}

void UpcomingSection::setNow(const QDateTime& now)
{
    if (now == m_now)
        return;
    // Worked out before m_now is overwritten below.
    const bool dayChanged = Clock::toLocal(now).date() != Clock::toLocal(m_now).date();
    m_now = now;
    for (auto& part : m_parts)
        part->rows.setNow(now);
    // The day labels count from now's day.
    if (dayChanged)
        refresh();
}

} // namespace kestrin
