#include "app/shell/OverlayWindowManager.h"

#include "app/model/AppViewModel.h"
#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/PanelWindowHints.h"
#include "app/views/panel/CommandCardFactories.h"
#include "app/views/panel/OverlayView.h"
#include "foundation/Settings.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace kestrin {

namespace {
const QString positionKey = QStringLiteral("overlayPosition");
const QString widthKey = QStringLiteral("overlayWidth");
const QString heightKey = QStringLiteral("overlayHeight");
const QString compactKey = QStringLiteral("compactOverlay");
const QString pinnedKey = QStringLiteral("overlayPinned");
const QString defaultCorner = QStringLiteral("top-right");
} // namespace

OverlayWindowManager& OverlayWindowManager::shared()
{
    // Never destroyed: the panel is a window and must not outlive the
    // application object in a static destructor (shutDown() removes it).
    static auto* manager = new OverlayWindowManager(Settings::instance());
    return *manager;
}

OverlayWindowManager::OverlayWindowManager(Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
}

OverlayWindowManager::~OverlayWindowManager()
{
    shutDown();
}

void OverlayWindowManager::setup(AppViewModel& viewModel)
{
    if (m_panel)
        return;
    m_viewModel = &viewModel;
    createPanel();
    // Queued, like every settings observer: a write never moves the panel
    // from inside the writer's call.
    m_defaultsObserver = connect(&m_settings, &Settings::changed, this, &OverlayWindowManager::settingChanged,
                                 Qt::QueuedConnection);
    viewModel.setOverlay(this);
}

void OverlayWindowManager::shutDown()
{
    disconnect(m_defaultsObserver);
    if (m_viewModel)
        m_viewModel->setOverlay(nullptr);
    m_viewModel = nullptr;
    m_panel.reset();
}

QWidget* OverlayWindowManager::panel() const
{
    return m_panel.get();
}

void OverlayWindowManager::setContentView(QWidget* view)
{
    if (m_panel)
        m_panel->setContentView(view);
}

void OverlayWindowManager::settingChanged(const QString&)
{
    if (!m_panel)
        return;
    // Only a new corner moves the panel: the panel's own size saves and any
    // other setting leave a panel the user dragged elsewhere where it is.
    if (m_settings.stringValue(positionKey, defaultCorner) != m_lastPosition)
        positionPanel();
}

bool OverlayWindowManager::isCompact() const
{
    return m_settings.value(compactKey).toBool();
}

bool OverlayWindowManager::isPinned() const
{
    const QVariant pinned = m_settings.value(pinnedKey);
    return pinned.typeId() == QMetaType::Bool ? pinned.toBool() : true;
}

int OverlayWindowManager::storedDimension(const QString& key, int fallback) const
{
    const QVariant value = m_settings.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return int(std::clamp(value.toDouble(), -1.0e6, 1.0e6));
    default:
        return fallback;
    }
}

QSize OverlayWindowManager::clampedSize(QSize size, bool compact)
{
    const int width = std::clamp(size.width(), minWidth, maxWidth);
    const int height = compact ? compactHeight : std::clamp(size.height(), minFullHeight, maxFullHeight);
    return {width, height};
}

QSize OverlayWindowManager::windowWillResize(QSize proposed) const
{
    const QSize size = clampedSize(proposed, isCompact());
    return isCompact() ? QSize(size.width(), compactPanelHeight()) : size;
}

void OverlayWindowManager::createPanel()
{
    if (!m_viewModel)
        return;
    const bool compact = isCompact();
    // A stored size outside the limits (0, negative, huge: a hand-edited or
    // damaged settings file) would give a panel nobody can use: clamp it.
    QSize size = clampedSize(
        {storedDimension(widthKey, defaultWidth), storedDimension(heightKey, defaultHeight)}, compact);

    m_panel = std::make_unique<OverlayPanelWindow>();
    connect(m_panel.get(), &OverlayPanelWindow::liveResizeEnded, this, &OverlayWindowManager::windowDidEndLiveResize);
    m_panel->expectSize(size);
    applyResizeConstraints(compact);
    auto* view = new OverlayView(*m_viewModel, *this, m_settings);
    view->setCardFactories(commandCardFactories());
    connect(view, &OverlayView::settingsRequested, this, &OverlayWindowManager::settingsRequested);
    connect(view, &OverlayView::modelSettingsRequested, this, &OverlayWindowManager::modelSettingsRequested);
    m_panel->setContentView(view);
    if (compact) {
        // The view has said what compact mode needs by now.
        view->resize(size.width(), view->height());
        size.setHeight(compactPanelHeight());
        m_panel->expectSize(size);
        applyResizeConstraints(true);
    }
    m_panel->setFrameProgrammatically(QRect(QPoint(0, 0), size));
    positionPanel();
    // The native window exists from here on, so that its hints can be set
    // before it is first mapped.
    m_panel->winId();
    PanelWindowHints::setPinned(m_panel.get(), isPinned());
    orderFront();
}

void OverlayWindowManager::applyResizeConstraints(bool compact)
{
    if (!m_panel)
        return;
    if (compact) {
        const int height = compactPanelHeight();
        m_panel->setPanelSizeLimits({minWidth, height}, {maxWidth, height});
    } else {
        m_panel->setPanelSizeLimits({minWidth, minFullHeight}, {maxWidth, maxFullHeight});
    }
}

QPoint OverlayWindowManager::cornerOrigin(const QString& corner, const QRect& available, QSize size)
{
    const int left = available.x() + margin;
    const int right = available.x() + available.width() - size.width() - margin;
    const int top = available.y() + margin;
    const int bottom = available.y() + available.height() - size.height() - margin;
    if (corner == QStringLiteral("bottom-left"))
        return {left, bottom};
    if (corner == QStringLiteral("top-right"))
        return {right, top};
    if (corner == QStringLiteral("top-left"))
        return {left, top};
    return {right, bottom};
}

void OverlayWindowManager::positionPanel()
{
    if (!m_panel)
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QString corner = m_settings.stringValue(positionKey, defaultCorner);
    m_lastPosition = corner;
    m_panel->movePanel(cornerOrigin(corner, screen->availableGeometry(), m_panel->panelSize()));
}

void OverlayWindowManager::orderFront()
{
    if (!m_panel)
        return;
    if (!m_panel->isVisible()) {
        // The window manager forgets a withdrawn window's state: the pin
        // hints go along with every mapping, written before it for the
        // manager that reads them when it takes the window on, and asked for
        // after it, since a manager still busy with an earlier hide() may
        // erase what was written.
        PanelWindowHints::setPinned(m_panel.get(), isPinned());
        m_panel->show();
        PanelWindowHints::setPinned(m_panel.get(), isPinned());
    }
    m_panel->raise();
}

bool OverlayWindowManager::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

QRect OverlayWindowManager::screenArea() const
{
    return isVisible() ? m_panel->frameGeometry() : QRect();
}

void OverlayWindowManager::show()
{
    orderFront();
}

void OverlayWindowManager::hide()
{
    if (m_panel)
        m_panel->hide();
}

void OverlayWindowManager::toggle()
{
    if (!m_panel)
        return;
    if (m_panel->isVisible())
        m_panel->hide();
    else
        orderFront();
}

void OverlayWindowManager::resetPosition()
{
    if (!m_panel)
        return;
    positionPanel();
    orderFront();
}

void OverlayWindowManager::setCompactMode(bool compact)
{
    if (!m_panel)
        return;
    const QRect frame = m_panel->panelGeometry();
    // Leaving compact mode restores the stored full height, within the limits.
    const int height = compact ? compactPanelHeight()
                               : clampedSize({frame.width(), storedDimension(heightKey, defaultHeight)}, false).height();
    const QRect target(frame.topLeft(), QSize(frame.width(), height));
    // The limits resize the window on their own; neither that nor the new
    // frame is a size the user chose.
    m_panel->expectSize(target.size());
    applyResizeConstraints(compact);
    // Qt's frame grows downwards from its top edge, which therefore stays.
    m_panel->setFrameProgrammatically(target);
    // Grown near the bottom of the screen, it moves up to stay whole.
    m_panel->keepInsideAvailableArea();
}

bool OverlayWindowManager::isSeeThrough() const
{
    return m_panel && m_panel->isComposited();
}

int OverlayWindowManager::compactPanelHeight() const
{
    int height = std::max(compactHeight, m_compactContentHeight);
    QScreen* screen = m_panel && m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The margin the panel keeps from the screen's edges, above and below.
        const int room = screen->availableGeometry().height() - 2 * margin;
        height = std::min(height, std::max(compactHeight, room));
    }
    return height;
}

void OverlayWindowManager::setCompactContentHeight(int height)
{
    height = std::clamp(height, 0, 100000);
    if (height == m_compactContentHeight)
        return;
    const int before = compactPanelHeight();
    m_compactContentHeight = height;
    if (m_panel && isCompact() && compactPanelHeight() != before)
        setCompactMode(true);
}

void OverlayWindowManager::setPinned(bool pinned)
{
    if (m_panel)
        PanelWindowHints::setPinned(m_panel.get(), pinned);
}

void OverlayWindowManager::windowDidEndLiveResize()
{
    if (!m_panel)
        return;
    const QSize size = m_panel->panelSize();
    m_settings.setValue(widthKey, double(size.width()));
    if (!isCompact())
        m_settings.setValue(heightKey, double(size.height()));
}

} // namespace kestrin
