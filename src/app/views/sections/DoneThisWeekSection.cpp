/*
 * Keeps a foldable list of done items in step with the model. refresh is the centre: it reads the
 * model's list, updates the header's count, lets m_rows reuse or build the rows, and touches the
 * layout only when the sequence of widgets changed. Folding and a new colour scheme both end in
 * refresh.
 */
#include "app/views/sections/DoneThisWeekSection.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/rows/DoneItemRow.h"
#include "app/views/sections/CollapsibleSectionHeader.h"
#include "app/views/sections/OverlayRowEntry.h"

#include <QVBoxLayout>

namespace kestrin {

DoneThisWeekSection::DoneThisWeekSection(AppViewModel& model, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_now(now)
    , m_layout(new QVBoxLayout(this))
    , m_rows([](const HLVItemDisplay& item, const QDateTime& at) { return new DoneItemRow(item, at); })
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    connect(&PaperAppearance::instance(), &PaperAppearance::colorSchemeChanged, this, [this] { rebuildHeader(); });
    rebuildHeader();
}

DoneThisWeekSection::~DoneThisWeekSection() = default;

void DoneThisWeekSection::rebuildHeader()
{
    // The header takes its colour once: the scheme's change replaces it.
    if (m_header) {
        // Deletion waits for the event loop, so the old header is hidden now to keep it from
        // showing beside the new one.
        m_header->hide();
        m_header->deleteLater();
    }
    m_header = new CollapsibleSectionHeader(QStringLiteral("Done this week"), QStringLiteral("checkmark.circle"),
                                            PaperTheme::inkSecondary(PaperTheme::colorScheme(this)),
                                            int(m_model.doneThisWeek().size()), m_expanded, this);
    connect(m_header, &CollapsibleSectionHeader::expandedChanged, this, &DoneThisWeekSection::setExpanded);
    // An empty order never equals the new one, which holds at least the header, so refresh is sure
    // to place it.
    m_order.clear();
    refresh();
}

void DoneThisWeekSection::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // The flag is set before the header is told: the header's signal comes straight back here and
    // stops at the check above.
    m_expanded = expanded;
    m_header->setExpanded(expanded);
    // The height is read before refresh changes the rows, as the animation starts from it.
    const int before = height();
    refresh();
    PaperTheme::animateHeightChange(this, before, foldMs);
}

void DoneThisWeekSection::refresh()
{
    const HLVItemDisplayList list = m_model.doneThisWeek();
    m_header->setCount(int(list.size()));
    QList<QWidget*> order{m_header};
    if (m_expanded) {
        const QList<OverlayRowEntry*> entries = m_rows.sync(list, m_now, this);
        for (int i = 0; i < entries.size(); ++i) {
            entries[i]->setRule(i > 0);
            order.append(entries[i]);
        }
    } else {
        // Folded rows are removed, not hidden; unfolding builds them anew from the model's current
        // list.
        m_rows.clear();
    }
    if (order == m_order)
        return;
    m_order = order;
    SectionRowList::place(m_layout, order);
}

void DoneThisWeekSection::setNow(const QDateTime& now)
{
    if (now == m_now)
        return;
    // The time is kept as well, for rows that a later refresh builds.
    m_now = now;
    m_rows.setNow(now);
}

} // namespace kestrin
