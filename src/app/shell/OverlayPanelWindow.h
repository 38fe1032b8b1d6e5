#pragma once

#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

namespace kestrin {

// The overlay panel's window: frameless, a tool window that floats, comes on
// screen without taking the keyboard focus but takes it when its text field
// is clicked. Without a title bar it offers the frame's two jobs itself:
// dragging its background moves it, dragging within a few pixels of an edge
// resizes it (both handed to the window manager). It hosts one content view
// that fills it.
class OverlayPanelWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int resizeMargin = 6;
    // How long the size must stay put before a resize counts as ended: the
    // window manager does the dragging and does not say when it is done.
    static constexpr int resizeSettleMs = 400;

    OverlayPanelWindow();
    ~OverlayPanelWindow() override;

    // Replaces the content view (the window takes ownership; the former view is
    // deleted).
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_content; }

    // Geometry set by the application itself: the resize events it causes are
    // not the user's and do not count as a live resize.
    void setFrameProgrammatically(const QRect& frame);
    // Announces a size the application is about to give the window (also
    // through its size limits), so that the resizes on the way there do not
    // count as the user's either.
    void expectSize(QSize size);

signals:
    // The user has changed the size and stopped.
    void liveResizeEnded();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Qt::Edges edgesAt(const QPointF& position) const;
    void watchWindowHandle();

    QPointer<QWidget> m_content;
    QSize m_expectedSize;
    QTimer m_resizeSettled;
    bool m_watchingHandle = false;
};

} // namespace kestrin
