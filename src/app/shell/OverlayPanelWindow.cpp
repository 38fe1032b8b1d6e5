#include "app/shell/OverlayPanelWindow.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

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
    if (event->size() == m_expectedSize) {
        m_resizeSettled.stop();
        return;
    }
    // Someone else changed the size (the user through the window manager):
    // it is saved once the size has settled.
    m_resizeSettled.start();
}

} // namespace kestrin
