/*
 * Builds a frameless scroll area around one content widget, whose vertical layout takes the
 * sections in the order they are added; finish() belongs after the last addSection().
 */
#include "app/views/settings/SettingsPage.h"

#include "app/views/settings/SettingsSection.h"

#include <QVBoxLayout>

namespace kestrin {

SettingsPage::SettingsPage(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Keeps the content as wide as the viewport, since there is no horizontal scroll bar to reach
    // beyond it.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page shows the window's own background, not a field's.
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);
    m_content = new QWidget;
    m_content->setBackgroundRole(QPalette::Window);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(sectionSpacing);
    setWidget(m_content);
}

void SettingsPage::addSection(SettingsSection* section)
{
    m_layout->addWidget(section);
}

void SettingsPage::finish()
{
    // The stretch takes the spare height, which would otherwise be shared out among the sections.
    m_layout->addStretch(1);
}

} // namespace kestrin
