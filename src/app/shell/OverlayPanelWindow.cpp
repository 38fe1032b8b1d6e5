#include "app/shell/OverlayPanelWindow.h"

#include "app/shell/CompositorWatch.h"
#include "app/shell/PanelWindowHints.h"
#include "app/views/PaperTheme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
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
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::Edges edges = edgesAt(mouse->position());
        if (event->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
            Qt::CursorShape shape = Qt::ArrowCursor;
            if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                shape = Qt::SizeFDiagCursor;
            else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
                shape = Qt::SizeBDiagCursor;
            else if (edges & (Qt::LeftEdge | Qt::RightEdge))
                shape = Qt::SizeHorCursor;
            else if (edges & (Qt::TopEdge | Qt::BottomEdge))
                shape = Qt::SizeVerCursor;
            if (edges)
                windowHandle()->setCursor(shape);
            else
                windowHandle()->unsetCursor();
        } else if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
            if (windowHandle()->startSystemResize(edges))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayPanelWindow::mousePressEvent(QMouseEvent* event)
{
    // A press that no view took lands on the background: move the panel.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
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
