#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/system/DesktopColorScheme.h"

#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace kestrin {

class AppViewModel;
class StatusNotifierItem;
class TrayHostWatch;
class MenuBarView;

// The application's place in the desktop's tray: an icon drawn from the
// model's `menuBarIcon` symbol (it follows the pipeline state) whose
// activation drops the menu window (MenuBarView) down beside it. A desktop
// without a tray leaves Kestrin running on its panel; that is said once, and
// the icon appears should a tray start later.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    static constexpr int popupGap = 4;

    // `scheme` gives the desktop's light or dark preference (the session
    // bus's portal when none is given).
    explicit MenuBarExtra(AppViewModel& model, DesktopColorScheme* scheme = nullptr, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Whether the icon is in a tray now.
    bool isShownInTray() const;
    // The symbol the icon shows, and the icon drawn from it.
    QString symbolName() const { return m_symbol; }
    QIcon icon() const { return m_icon; }

    // Shows the menu window beside the icon (or the pointer, when the tray
    // does not say where its icon is), or hides it when it is open.
    void showPopup();
    MenuBarView* popup() const;
    // Where a popup of `size` goes for an icon at `iconRect` on a screen
    // whose available area is `available`: below the icon in the upper half
    // of the screen, above it in the lower half, kept on screen.
    static QPoint popupOrigin(const QRect& iconRect, const QRect& available, QSize size);

    // The message said once when there is no tray.
    static QString noTrayMessage();
    // The colour the symbol is drawn in, from what the tray shows rather
    // than Kestrin's own colours: the colour an X11 tray asks of its icons
    // (`trayForeground`), else light where the desktop prefers dark and dark
    // where it prefers light, else light on GNOME's always-dark top bar, else
    // dark. Whichever it is, the symbol has a rim of the opposite tone, so
    // that it stays readable on a tray of either kind.
    static QColor trayInk(const std::optional<QColor>& trayForeground, DesktopColorScheme::Preference preference,
                          const QString& desktop);
    QColor trayInk() const;
    // The rim's colour for an ink.
    static QColor rimFor(const QColor& ink);

signals:
    void settingsRequested();
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateIcon();
    void showInTrayIfAvailable();
    void trayHostChanged();
    void showAsStatusNotifier();

    AppViewModel& m_model;
    DesktopColorScheme* m_scheme;
    std::optional<QColor> m_trayForeground;
    QString m_symbol;
    QIcon m_icon;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<MenuBarView> m_popup;
    TrayHostWatch* m_trayHost = nullptr;
    // The icon on a StatusNotifier tray that came after the start (Qt's own
    // icon serves only the trays there at the start, and X11 trays).
    std::unique_ptr<StatusNotifierItem> m_item;
    QPoint m_itemClick;
    bool m_saidNoTray = false;
};

} // namespace kestrin
