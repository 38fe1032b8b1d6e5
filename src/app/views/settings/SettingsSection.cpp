/*
 * Stacks rows in a column without spacing and paints what surrounds them: the title, the filled
 * group and the lines between rows. headerHeight() ties layout and painting together: the column's
 * top margin and groupRect() both use it, so the rows begin where the group does, and with an
 * empty title both begin at 0. A font change therefore sets the margin anew as well as repainting.
 */
#include "app/views/settings/SettingsSection.h"

#include "app/views/settings/SettingsStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrin {

namespace {
constexpr int headerGap = 6;
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("settingsSection"));
    m_rows = new QVBoxLayout(this);
    m_rows->setSpacing(0);
    m_rows->setContentsMargins(0, headerHeight(), 0, 0);
}

int SettingsSection::headerHeight() const
{
    if (m_title.isEmpty())
        return 0;
    return QFontMetrics(settingsstyle::sectionHeaderFont(font())).height() + headerGap;
}

QRect SettingsSection::groupRect() const
{
    return rect().adjusted(0, headerHeight(), 0, 0);
}

void SettingsSection::addRow(QWidget* row)
{
    row->setParent(this);
    // The padding goes into the row's own margins, not the layout's, so a row spans the full width
    // and its top edge is the border where paintEvent() draws the line.
    row->setContentsMargins(rowPaddingH, rowPaddingV, rowPaddingH, rowPaddingV);
    m_rows->addWidget(row);
}

void SettingsSection::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_rows->setContentsMargins(0, headerHeight(), 0, 0);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void SettingsSection::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    if (!m_title.isEmpty()) {
        p.setFont(settingsstyle::sectionHeaderFont(font()));
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QRect(2, 0, width() - 4, headerHeight() - headerGap), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
    // Half a pixel inwards on each side puts the 1-pixel outline on whole pixels: a line centred
    // on x = 0.5 covers 0 to 1 and is not cut off at the widget's edge.
    const QRectF group = QRectF(groupRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(group, cornerRadius, cornerRadius);
    p.fillPath(path, settingsstyle::groupFill(pal));
    p.setPen(QPen(settingsstyle::groupOutline(pal), 1));
    p.drawPath(path);

    // A line between each two visible rows.
    QWidget* previous = nullptr;
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget* row = m_rows->itemAt(i)->widget();
        if (!row || row->isHidden())
            continue;
        // The first row shown gets no line above it. With rows A, B and C and B hidden, one line
        // is drawn, at the top of C.
        if (previous) {
            const int y = row->geometry().top();
            p.fillRect(QRect(rowPaddingH, y, width() - 2 * rowPaddingH, 1), settingsstyle::separator(pal));
        }
        previous = row;
    }
}

} // namespace kestrin
