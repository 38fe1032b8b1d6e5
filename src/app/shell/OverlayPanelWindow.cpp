#include "app/shell/OverlayPanelWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace kestrin {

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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The view fills the panel and never sizes it: the panel's limits and the
    // user's choice do.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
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

void OverlayPanelWindow::expectSize(QSize size)
{
    m_expectedSize = size;
    m_resizeSettled.stop();
}

void OverlayPanelWindow::setFrameProgrammatically(const QRect& frame)
{
    expectSize(frame.size());
    setGeometry(frame);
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

Qt::Edges OverlayPanelWindow::edgesAt(const QPointF& position) const
{
    Qt::Edges edges;
    if (position.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    if (position.x() >= width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (position.y() < resizeMargin)
        edges |= Qt::TopEdge;
    if (position.y() >= height() - resizeMargin)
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
            const QPoint wanted = mouse->globalPosition().toPoint() - m_dragOffset;
            QScreen* screen = QGuiApplication::screenAt(mouse->globalPosition().toPoint());
            if (!screen)
                screen = this->screen();
            move(screen ? keptInside(QRect(wanted, size()), screen->availableGeometry()) : wanted);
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
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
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

QPoint OverlayPanelWindow::keptInside(const QRect& frame, const QRect& available)
{
    const int x = std::max(available.left(), std::min(frame.x(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.y(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

void OverlayPanelWindow::keepInsideAvailableArea()
{
    m_moveSettled.stop();
    if (!isVisible())
        return;
    const QRect frame = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QPoint inside = keptInside(frame, screen->availableGeometry());
    if (inside != frame.topLeft())
        move(inside);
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
    if (event->size() == m_expectedSize) {
        m_resizeSettled.stop();
        return;
    }
    // Someone else changed the size (the user through the window manager):
    // it is saved once the size has settled.
    m_resizeSettled.start();
}

} // namespace kestrin
