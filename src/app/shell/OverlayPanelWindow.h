#pragma once

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

namespace kestrin {

// The overlay panel's window: frameless, a tool window that floats, comes on
// screen without taking the keyboard focus but takes it when its text field
// is clicked. Without a title bar it offers the frame's two jobs itself:
// dragging its background moves it (for as long as the button is held, and
// never out of the screen's available area), dragging within a few pixels of
// an edge resizes it (handed to the window manager). It hosts one content
// view that fills the panel.
//
// Where a compositor runs, the window is larger than the panel by the
// panel's shadow, which it paints see-through around the view, and clicks
// on the shadow go to the windows beneath; elsewhere the window is the panel
// and its corners are cut by a mask. Callers place and size the panel itself
// (panelGeometry() and the calls beside it), whichever way it is drawn.
class OverlayPanelWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int resizeMargin = 6;
    // How long the size must stay put before a resize counts as ended: the
    // window manager does the dragging and does not say when it is done.
    static constexpr int resizeSettleMs = 400;

    OverlayPanelWindow();
    ~OverlayPanelWindow() override;

    // Room around the panel for its shadow: blur 8, moved 4 down.
    static constexpr QMargins compositedShadowMargins{8, 4, 8, 12};

    // Whether the window is drawn see-through with a shadow (a compositor
    // runs), and the room it keeps around the panel for it.
    bool isComposited() const { return m_composited; }
    QMargins shadowMargins() const;
    // Follows a compositor starting or stopping (CompositorWatch does this
    // for the application's windows); the panel keeps its place and size.
    void setComposited(bool composited);

    // The panel's frame on screen, without its shadow.
    QRect panelGeometry() const;
    QSize panelSize() const { return panelGeometry().size(); }
    void movePanel(QPoint topLeft);
    void setPanelSizeLimits(QSize minimum, QSize maximum);

    // Replaces the content view (the window takes ownership; the former view is
    // deleted).
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_content; }

    // Panel geometry set by the application itself: the resize events it causes are
    // not the user's and do not count as a live resize.
    void setFrameProgrammatically(const QRect& frame);
    // Announces a size the application is about to give the window (also
    // through its size limits), so that the resizes on the way there do not
    // count as the user's either.
    void expectSize(QSize size);

    // Moves the window into its screen's available area if it is not.
    void keepInsideAvailableArea();
    bool isDragging() const { return m_dragging; }

signals:
    // The user has changed the size and stopped.
    void liveResizeEnded();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void applyShape();
    const QImage& shadowImage();
    Qt::Edges edgesAt(const QPointF& position) const;
    void watchWindowHandle();
    void showEdgeCursor(Qt::Edges edges, const QPointF& position);
    void endDrag();

    QPointer<QWidget> m_content;
    QSize m_expectedSize;
    QTimer m_resizeSettled;
    QTimer m_moveSettled;
    bool m_watchingHandle = false;
    bool m_composited = false;
    QSize m_minimumPanel;
    QSize m_maximumPanel{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    QImage m_shadow;
    QSize m_shadowPanelSize;
    int m_shadowScheme = -1;
    // The edge whose resize cursor is shown (none: the views' own cursors).
    Qt::Edges m_cursorEdges;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

} // namespace kestrin
