/*
 * Builds a heading and a list of item rows and keeps both in step with the model, the clock and
 * the colour scheme. refresh() syncs the rows with the model's today list and lays them out under
 * the heading; setNow() updates the heading and hands the time to the rows, without reading the
 * list again. m_order mirrors what the layout holds, heading first, so a change to the layout must
 * be recorded there too.
 */
#include "app/views/sections/TodaySection.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/sections/OverlayRowEntry.h"
#include "app/views/sections/SectionHeader.h"
#include "foundation/Clock.h"

#include <QVBoxLayout>

namespace kestrin {

TodaySection::TodaySection(AppViewModel& model, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_now(now)
    , m_layout(new QVBoxLayout(this))
    , m_rows([&model](const HLVItemDisplay& item, const QDateTime& at) { return SectionRowList::openItemRow(item, at, model); })
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    // The heading must exist before refresh(), which puts m_header first in the order.
    rebuildHeader();
    connect(&PaperAppearance::instance(), &PaperAppearance::colorSchemeChanged, this, [this] { rebuildHeader(); });
    refresh();
}

TodaySection::~TodaySection() = default;

QString TodaySection::iconForHour(int hour)
{
    return hour >= 18 || hour < 6 ? QStringLiteral("moon.stars") : QStringLiteral("sun.max");
}

void TodaySection::rebuildHeader()
{
    const QString icon = iconForHour(Clock::toLocal(m_now).time().hour());
    const QColor color = PaperTheme::ink(PaperTheme::colorScheme(this));
    if (m_header && m_header->icon() == icon && m_header->color() == color)
        return;
    // The heading takes its symbol and colour once: a new one replaces it.
    auto* header = new SectionHeader(QStringLiteral("Today"), icon, color, this);
    if (m_header) {
        // The layout hands back the old heading's item and no longer owns it.
        delete m_layout->replaceWidget(m_header, header);
        m_header->deleteLater();
        // Keeps m_order equal to the layout, so that the next refresh() with unchanged rows still
        // returns early.
        m_order.replace(0, header);
    } else {
        m_layout->insertWidget(0, header, 0, Qt::AlignLeft);
        m_order.prepend(header);
    }
    m_header = header;
}

void TodaySection::refresh()
{
    const QList<OverlayRowEntry*> entries = m_rows.sync(m_model.todayItems(), m_now, this);
    QList<QWidget*> order{m_header};
    for (int i = 0; i < entries.size(); ++i) {
        entries[i]->setRule(i > 0);
        order.append(entries[i]);
    }
    if (order == m_order)
        return;
    m_order = order;
    SectionRowList::place(m_layout, order);
    // place() is given bare widgets, so the heading's left alignment is set again after it.
    m_layout->setAlignment(m_header, Qt::AlignLeft);
}

void TodaySection::setNow(const QDateTime& now)
{
    if (now == m_now)
        return;
    m_now = now;
    rebuildHeader();
    m_rows.setNow(now);
}

} // namespace kestrin
