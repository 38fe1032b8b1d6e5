#pragma once

#include <QList>
#include <QWidget>

namespace kestrin {

class AppViewModel;
class MenuBarButton;
class MenuBarTodayRow;

// The window that drops down from the tray icon: the application's name, the
// first eight of today's items (a todo's circle completes it) and the command
// rows for the overlay panel, the settings and quitting. It keeps no state of
// its own: everything it shows is read from the model, and opening the
// settings or quitting is left to whoever shows the window (the signals).
// Drawn in the desktop's own colours (the palette), not the panel's paper.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 280;
    static constexpr int maxTodayRows = 8;

    explicit MenuBarView(AppViewModel& model, QWidget* parent = nullptr);
    ~MenuBarView() override;

    QSize sizeHint() const override;

    // The rows as they stand, top to bottom, for the shell's keyboard focus
    // and for tests: the visible today rows and the four command rows.
    QList<MenuBarTodayRow*> visibleTodayRows() const;
    QList<MenuBarButton*> commandRows() const;

signals:
    void settingsRequested();
    void quitRequested();
    // A command row did its work: the window goes, as a menu does.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildTodayRows();
    void refreshOverlayRow();

    AppViewModel& m_model;
    struct Parts;
    Parts* m_parts;
};

} // namespace kestrin
