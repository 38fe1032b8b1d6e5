#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/sections/SectionRowList.h"

#include <QDateTime>
#include <QWidget>

class QVBoxLayout;

namespace kestrin {

class AppViewModel;
class SectionHeader;

// The overlay's "Today" list: a heading whose symbol follows the time of
// day (a sun from 06:00, a moon from 18:00), then one row per item of the
// model's today list in its order, ruled apart. Completing, editing and
// deleting in a row go to the model.
class TodaySection : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 12;

    TodaySection(AppViewModel& model, const QDateTime& now, QWidget* parent = nullptr);
    ~TodaySection() override;

    // "sun.max" from 06:00 to 17:59, "moon.stars" otherwise.
    static QString iconForHour(int hour);

    // Brings the rows in step with the model's list.
    void refresh();
    void setNow(const QDateTime& now);

    SectionHeader* header() const { return m_header; }
    const SectionRowList& rows() const { return m_rows; }

private:
    void rebuildHeader();

    AppViewModel& m_model;
    QDateTime m_now;
    QVBoxLayout* m_layout;
    SectionHeader* m_header = nullptr;
    SectionRowList m_rows;
    QList<QWidget*> m_order;
};

} // namespace kestrin
