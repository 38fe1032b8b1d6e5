#pragma once

#include "app/model/OverlayWindowControl.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace kestrin {

class AppViewModel;
class OverlayPanelWindow;
class Settings;

// Owns the floating overlay panel: made once at start-up, placed 20 pixels
// inside its corner of the primary screen's available area (the setting
// "overlayPosition"), kept within fixed size limits, its size remembered at
// the end of each resize ("overlayWidth", "overlayHeight"), switched between
// full and compact height, pinned above other windows on every desktop or
// let fall back to a normal window ("overlayPinned"). Main thread only; every
// operation but setup() does nothing before setup().
class OverlayWindowManager : public QObject, public OverlayWindowControl {
    Q_OBJECT
public:
    // What the item forms need beside the list's margins: the add form's
    // type chips do not fit in less.
    static constexpr int minWidth = 240;
    static constexpr int maxWidth = 500;
    static constexpr int minFullHeight = 210;
    static constexpr int maxFullHeight = 800;
    static constexpr int compactHeight = 160;
    static constexpr int defaultWidth = 340;
    static constexpr int defaultHeight = 480;
    static constexpr int margin = 20;

    // The application's one panel manager, over Settings::instance().
    static OverlayWindowManager& shared();

    explicit OverlayWindowManager(Settings& settings, QObject* parent = nullptr);
    ~OverlayWindowManager() override;

    // Keeps the model (and hands itself to it as its panel), creates, places
    // and shows the panel, and starts following "overlayPosition". Once; later
    // calls do nothing.
    void setup(AppViewModel& viewModel);
    // Puts the panel's view in place (the panel owns it from then on). The
    // panel starts with a plain paper view of the pipeline's status.
    void setContentView(QWidget* view);

    // OverlayWindowControl
    bool isVisible() const override;
    void show() override;
    void hide() override;
    void toggle() override;
    void resetPosition() override;
    bool isSeeThrough() const override;

    // Compact mode: height 160, or what the view needs when that is more,
    // as far as the screen's available area allows; only the width can
    // change, and the top edge stays (unless growing would leave the screen).
    void setCompactMode(bool compact) override;
    void setCompactContentHeight(int height) override;
    // The compact panel's height now.
    int compactPanelHeight() const;
    void setPinned(bool pinned) override;
    QRect screenArea() const override;

    // A size proposed during a live resize, clamped to the limits of the mode
    // ("compactOverlay" read now).
    QSize windowWillResize(QSize proposed) const;
    // Saves the size the user chose: the width always, the height only
    // outside compact mode.
    void windowDidEndLiveResize();

    // The placement arithmetic, apart from windows: the top-left corner of a
    // panel of `size` in `corner` of `available` (any value other than the
    // four corners means "bottom-right").
    static QPoint cornerOrigin(const QString& corner, const QRect& available, QSize size);
    // A stored or proposed size within the limits of the mode.
    static QSize clampedSize(QSize size, bool compact);

    // The panel window (none before setup()), and the corner it was last
    // placed by.
    QWidget* panel() const;
    QString lastPosition() const { return m_lastPosition; }

    // Removes the panel and forgets the model (the application is quitting).
    void shutDown();

signals:
    // The panel's gear was clicked.
    void settingsRequested();
    // The panel's model setup card asked for the settings' Models tab.
    void modelSettingsRequested();

private:
    void createPanel();
    void applyResizeConstraints(bool compact);
    void positionPanel();
    void settingChanged(const QString& key);
    void orderFront();
    bool isCompact() const;
    bool isPinned() const;
    // A stored dimension; `fallback` when absent or not a number.
    int storedDimension(const QString& key, int fallback) const;

    Settings& m_settings;
    std::unique_ptr<OverlayPanelWindow> m_panel;
    QPointer<AppViewModel> m_viewModel;
    QString m_lastPosition;
    QMetaObject::Connection m_defaultsObserver;
    int m_compactContentHeight = 0;
};

} // namespace kestrin
