/*
 * Builds the window with its three tabs and keeps the tab icons in step with the model. Signals
 * from the view model and its model manager, and palette changes, all end in updateTabSymbols(),
 * which asks the two attention checks and redraws the icons only if a symbol or the text colour
 * differs from the last drawing. tabSymbol() answers from the list stored by that drawing.
 */
#include "app/views/settings/SettingsView.h"

#include "app/model/AppViewModel.h"
#include "app/services/UpdateChecker.h"
#include "app/views/paper/SymbolIcon.h"
#include "app/views/settings/GeneralSettingsView.h"
#include "app/views/settings/ModelSettingsView.h"

#include <QEvent>
#include <QIcon>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrin {

SettingsView::SettingsView(AppViewModel& model, std::unique_ptr<UpdateChecker> updateChecker, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_symbols{QString(), QString(), QString()}
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Kestrin Settings"));
    setFixedSize(windowWidth, windowHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(tabIconSize, tabIconSize));
    // The pages are created without a parent; addTab() below hands them to the tab widget, which
    // then owns them.
    m_general = new GeneralSettingsView(model, std::move(updateChecker));
    m_models = new ModelSettingsView(model);
    m_calendar = new CalendarSettingsView(model);
    // The order fixes the indices: updateTabSymbols() sets its i-th symbol on tab i, so a tab
    // moved or inserted here needs the same change in its list.
    m_tabs->addTab(m_general, QStringLiteral("General"));
    m_tabs->addTab(m_models, QStringLiteral("Models"));
    m_tabs->addTab(m_calendar, QStringLiteral("Calendar"));
    layout->addWidget(m_tabs);

    // The markers follow the model live while the window is open.
    connect(&m_model, &AppViewModel::objectWillChange, this, &SettingsView::updateTabSymbols, Qt::QueuedConnection);
    // Queued, like the connection above: the slot runs from the event loop, so a change made just
    // after the signal is already in place when the checks read the model.
    connect(&m_model.modelManager(), &ModelManager::objectWillChange, this, &SettingsView::updateTabSymbols,
            Qt::QueuedConnection);
    connect(&m_model, &AppViewModel::syncWarningChanged, this, &SettingsView::updateTabSymbols);
    // Draws the first icons without waiting for a signal.
    updateTabSymbols();
}

SettingsView::~SettingsView() = default;

bool SettingsView::modelsNeedAttention() const
{
    return !m_model.modelsReady();
}

bool SettingsView::calendarNeedsAttention() const
{
    return m_model.syncWarning().has_value();
}

QString SettingsView::tabText(int index) const
{
    return m_tabs->tabText(index);
}

QString SettingsView::tabSymbol(int index) const
{
    // value() returns an empty string for an index outside the list, where operator[] would
    // require a valid one.
    return m_symbols.value(index);
}

void SettingsView::updateTabSymbols()
{
    const QStringList wanted{
        QStringLiteral("gear"),
        modelsNeedAttention() ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("cpu"),
        calendarNeedsAttention() ? QStringLiteral("calendar.badge.exclamationmark") : QStringLiteral("calendar"),
    };
    // The colour is drawn into the pixmaps, so a switch between light and dark needs new icons
    // even when the symbols stay the same.
    const QColor color = palette().color(QPalette::WindowText);
    // Every download report comes here: draw only what changed.
    if (wanted == m_symbols && color == m_symbolColor)
        return;
    m_symbolColor = color;
    for (int i = 0; i < wanted.size(); ++i) {
        QIcon icon;
        // Drawn for both pixel ratios, so the tab bar picks a sharp one.
        for (const qreal ratio : {1.0, 2.0})
            icon.addPixmap(SymbolIcon::pixmap(wanted[i], color, tabIconSize, ratio));
        m_tabs->setTabIcon(i, icon);
    }
    m_symbols = wanted;
}

void SettingsView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        updateTabSymbols();
    QWidget::changeEvent(event);
}

} // namespace kestrin
