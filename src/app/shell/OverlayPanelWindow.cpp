#include "app/shell/OverlayPanelWindow.h"

#include "app/shell/CompositorWatch.h"
#include "app/shell/PanelWindowHints.h"
#include "app/shell/WindowPlacement.h"
#include "app/views/paper/PaperTheme.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

// One pass of a running-sum box blur of `radius` along rows (or columns),
// edges padded with zero.
void boxBlur(std::vector<int>& values, int width, int height, int radius, bool alongRows)
{
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    const int step = alongRows ? 1 : width;
    const int window = 2 * radius + 1;
    std::vector<int> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        const int start = alongRows ? l * width : l;
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = values[std::size_t(start + i * step)];
        int sum = 0;
        for (int i = 0; i < std::min(radius, length); ++i)
            sum += line[std::size_t(i)];
        for (int i = 0; i < length; ++i) {
            if (i + radius < length)
                sum += line[std::size_t(i + radius)];
            if (i - radius - 1 >= 0)
                sum -= line[std::size_t(i - radius - 1)];
            values[std::size_t(start + i * step)] = sum / window;
        }
    }
}

} // namespace

OverlayPanelWindow::OverlayPanelWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("overlayPanel"));
    setWindowTitle(QStringLiteral("Kestrin"));
    // On screen without stealing the focus from what the user is typing in;
    // a click into the panel's text field still gives it the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::ClickFocus);
    // See-through from the start: the visual is chosen when the native window
    // is made, and a compositor may come up later. Without one the mask cuts
    // the corners and nothing transparent is left to show.
    setAttribute(Qt::WA_TranslucentBackground);
    m_composited = CompositorWatch::instance().isActive();
    connect(&CompositorWatch::instance(), &CompositorWatch::activeChanged, this, &OverlayPanelWindow::setComposited);
    repaintOnSchemeChange(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // The view fills the panel and never sizes it: the panel's limits and the
    // user's choice do.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // Around the panel: the shadow's room, or nothing.
    layout->setContentsMargins(shadowMargins());
    m_resizeSettled.setSingleShot(true);
    m_resizeSettled.setInterval(resizeSettleMs);
    connect(&m_resizeSettled, &QTimer::timeout, this, [this] {
        m_expectedSize = size();
        emit liveResizeEnded();
    });
    // A move by the window manager (its own key or menu) may leave the panel
    // partly off screen: once it has settled, the panel is brought back in.
    m_moveSettled.setSingleShot(true);
    m_moveSettled.setInterval(resizeSettleMs);
    connect(&m_moveSettled, &QTimer::timeout, this, &OverlayPanelWindow::keepInsideAvailableArea);
}

OverlayPanelWindow::~OverlayPanelWindow() = default;

void OverlayPanelWindow::setContentView(QWidget* view)
{
    if (m_content == view)
        return;
    delete m_content;
    m_content = view;
    if (view) {
        view->setParent(this);
        layout()->addWidget(view);
        view->show();
    }
}

QMargins OverlayPanelWindow::shadowMargins() const
{
    return m_composited ? compositedShadowMargins : QMargins();
}

QRect OverlayPanelWindow::panelGeometry() const
{
    return geometry().marginsRemoved(shadowMargins());
}

void OverlayPanelWindow::movePanel(QPoint topLeft)
{
    const QMargins margins = shadowMargins();
    move(topLeft - QPoint(margins.left(), margins.top()));
}

void OverlayPanelWindow::setPanelSizeLimits(QSize minimum, QSize maximum)
{
    m_minimumPanel = minimum;
    m_maximumPanel = maximum;
    const QMargins margins = shadowMargins();
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    setMinimumSize(minimum + extra);
    setMaximumSize(maximum.boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) - extra) + extra);
}

void OverlayPanelWindow::setComposited(bool composited)
{
    if (composited == m_composited)
        return;
    const QRect panel = panelGeometry();
    m_composited = composited;
    layout()->setContentsMargins(shadowMargins());
    // The window grows or shrinks around the panel, which stays put.
    const QRect frame = panel.marginsAdded(shadowMargins());
    m_expectedSize = frame.size();
    m_resizeSettled.stop();
    setPanelSizeLimits(m_minimumPanel, m_maximumPanel);
    setGeometry(frame);
    applyShape();
    if (m_content)
        m_content->update();
    update();
}

void OverlayPanelWindow::expectSize(QSize size)
{
    const QMargins margins = shadowMargins();
    m_expectedSize = size.grownBy(margins);
    m_resizeSettled.stop();
}

void OverlayPanelWindow::setFrameProgrammatically(const QRect& frame)
{
    expectSize(frame.size());
    setGeometry(frame.marginsAdded(shadowMargins()));
}

void OverlayPanelWindow::applyShape()
{
    const QRect panel = rect().marginsRemoved(shadowMargins());
    if (m_composited) {
        // Soft corners and shadow come from the alpha channel; only the
        // panel takes the pointer.
        clearMask();
        PanelWindowHints::setInputRegion(this, panel);
        return;
    }
    PanelWindowHints::setInputRegion(this, QRect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(panel), PaperTheme::overlayCornerRadius, PaperTheme::overlayCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

const QImage& OverlayPanelWindow::shadowImage()
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal ratio = devicePixelRatioF();
    const QSize panel = size().shrunkBy(shadowMargins());
    if (panel == m_shadowPanelSize && int(scheme) == m_shadowScheme && qFuzzyCompare(m_shadow.devicePixelRatio(), ratio))
        return m_shadow;
    m_shadowPanelSize = panel;
    m_shadowScheme = int(scheme);
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        const QMargins margins = shadowMargins();
        // The panel's outline, moved down by the shadow's offset.
        const QRectF outline(margins.left(), margins.top() + 4, panel.width(), panel.height());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(outline, PaperTheme::overlayCornerRadius, PaperTheme::overlayCornerRadius);
    }
    const int w = pixels.width();
    const int h = pixels.height();
    std::vector<int> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y * w + x)] = qAlpha(line[x]);
    }
    // Three box passes each way come close to a Gaussian; a blur radius of 8
    // is a spread (sigma) of about 4.
    const int radius = std::max(1, int(std::lround(3.5 * ratio)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, w, h, radius, true);
        boxBlur(alpha, w, h, radius, false);
    }
    const qreal opacity = PaperTheme::panelShadow(scheme).alphaF();
    m_shadow = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_shadow.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, int(std::lround(alpha[std::size_t(y * w + x)] * opacity)));
    }
    m_shadow.setDevicePixelRatio(ratio);
    return m_shadow;
}

void OverlayPanelWindow::paintEvent(QPaintEvent*)
{
    if (!m_composited)
        return;
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), shadowImage());
}

bool OverlayPanelWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)
        watchWindowHandle();
    return QWidget::event(event);
}

void OverlayPanelWindow::watchWindowHandle()
{
    if (m_watchingHandle || !windowHandle())
        return;
    // The window sees every pointer event before the view under the pointer
    // does, so the edges resize even where the view covers them.
    windowHandle()->installEventFilter(this);
    m_watchingHandle = true;
}

Qt::Edges OverlayPanelWindow::edgesAt(const QPointF& windowPosition) const
{
    // The panel's edges, not the shadow's.
    const QRect panel = rect().marginsRemoved(shadowMargins());
    const QPointF position = windowPosition - panel.topLeft();
    Qt::Edges edges;
    if (position.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    if (position.x() >= panel.width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (position.y() < resizeMargin)
        edges |= Qt::TopEdge;
    if (position.y() >= panel.height() - resizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

bool OverlayPanelWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != windowHandle())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_dragging) {
            // Only a held button drags: a release nobody saw ends the drag at
            // the next move instead of leaving the panel on the pointer.
            if (!(mouse->buttons() & Qt::LeftButton)) {
                endDrag();
                break;
            }
            // The panel, not its shadow, is what must stay on screen.
            const QRect wanted(mouse->globalPosition().toPoint() - m_dragOffset, panelSize());
            QScreen* screen = QGuiApplication::screenAt(mouse->globalPosition().toPoint());
            if (!screen)
                screen = this->screen();
            movePanel(screen ? keptInside(wanted, screen->availableGeometry()) : wanted.topLeft());
            return true;
        }
        if (mouse->buttons() == Qt::NoButton)
            showEdgeCursor(edgesAt(mouse->position()), mouse->position());
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::Edges edges = edgesAt(mouse->position());
        if (mouse->button() == Qt::LeftButton && edges && windowHandle()->startSystemResize(edges))
            return true;
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_dragging && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            endDrag();
            return true;
        }
        break;
    case QEvent::Leave:
        showEdgeCursor({}, QPointF(-1, -1));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayPanelWindow::showEdgeCursor(Qt::Edges edges, const QPointF& position)
{
    if (!edges) {
        // Away from the edges the views' own cursors show (the text field's
        // I-beam, a button's hand): only the move off an edge puts back the
        // one of the view under the pointer, as Qt set it on entering.
        if (!std::exchange(m_cursorEdges, Qt::Edges()))
            return;
        QWidget* under = childAt(position.toPoint());
        while (under && under != this && !under->testAttribute(Qt::WA_SetCursor))
            under = under->parentWidget();
        if (under && under != this)
            windowHandle()->setCursor(under->cursor());
        else if (testAttribute(Qt::WA_SetCursor))
            windowHandle()->setCursor(cursor());
        else
            windowHandle()->unsetCursor();
        return;
    }
    m_cursorEdges = edges;
    Qt::CursorShape shape = Qt::SizeVerCursor;
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    if (windowHandle()->cursor().shape() != shape)
        windowHandle()->setCursor(shape);
    // Entering a view at the edge gives the window that view's cursor after
    // this filter has run: the edge's comes back once that is done.
    QTimer::singleShot(0, this, [this, shape] {
        if (m_cursorEdges && windowHandle() && windowHandle()->cursor().shape() != shape)
            windowHandle()->setCursor(shape);
    });
}

void OverlayPanelWindow::mousePressEvent(QMouseEvent* event)
{
    // A press that no view took lands on the background: the panel follows
    // the pointer until the button is let go. Moved here rather than by the
    // window manager, which can miss a quick click's release and then keep
    // the panel on the pointer.
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - panelGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OverlayPanelWindow::endDrag()
{
    m_dragging = false;
    keepInsideAvailableArea();
}

void OverlayPanelWindow::keepInsideAvailableArea()
{
    m_moveSettled.stop();
    if (!isVisible())
        return;
    const QRect frame = panelGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QPoint inside = keptInside(frame, screen->availableGeometry());
    if (inside != frame.topLeft())
        movePanel(inside);
}

void OverlayPanelWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (!m_dragging && isVisible())
        m_moveSettled.start();
}

void OverlayPanelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyShape();
    if (event->size() == m_expectedSize) {
        m_resizeSettled.stop();
        return;
    }
    // Someone else changed the size (the user through the window manager):
    // it is saved once the size has settled.
    m_resizeSettled.start();
}

} // namespace kestrin
