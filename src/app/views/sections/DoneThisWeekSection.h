#pragma once

#include "app/views/sections/SectionRowList.h"

#include <QDateTime>
#include <QWidget>

class QVBoxLayout;

namespace kestrin {

class AppViewModel;
class CollapsibleSectionHeader;

// The last list of the panel: "Done this week" with its count, folded at
// first; unfolded, one quiet read-only row per item of the model's list.
class DoneThisWeekSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 12;
    // Folding or unfolding from the header.
    static constexpr int foldMs = 200;

    DoneThisWeekSection(AppViewModel& model, const QDateTime& now, QWidget* parent = nullptr);
    ~DoneThisWeekSection() override;

    void refresh();
    void setNow(const QDateTime& now);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    CollapsibleSectionHeader* header() const { return m_header; }
    const SectionRowList& rows() const { return m_rows; }

private:
    void rebuildHeader();

    AppViewModel& m_model;
    QDateTime m_now;
    QVBoxLayout* m_layout;
    CollapsibleSectionHeader* m_header = nullptr;
    bool m_expanded = false;
    SectionRowList m_rows;
    QList<QWidget*> m_order;
};

} // namespace kestrin
