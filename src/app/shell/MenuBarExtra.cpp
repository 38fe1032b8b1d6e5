#include "app/shell/MenuBarExtra.h"

#include "app/model/AppViewModel.h"
#include "app/views/menu/MenuBarView.h"
#include "app/views/paper/SymbolIcon.h"
#include "core/foundation/Logging.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace kestrin {

MenuBarExtra::MenuBarExtra(AppViewModel& model, QObject* parent)
    : QObject(parent)
    , m_model(model)
{
    updateIcon();
    connect(&model, &AppViewModel::pipelineStateChanged, this, &MenuBarExtra::updateIcon);
    // The ink comes from the palette: a desktop switching between light and
    // dark must not leave a dark symbol on a now dark panel.
    qApp->installEventFilter(this);
    showInTrayIfAvailable();
    if (!m_tray) {
        // Trays that start after us (a desktop still logging in) register a
        // StatusNotifier watcher on the session bus.
        m_watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &MenuBarExtra::showInTrayIfAvailable);
    }
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateIcon();
    return QObject::eventFilter(watched, event);
}

QString MenuBarExtra::noTrayMessage()
{
    return QStringLiteral(
        "Kestrin: this desktop has no system tray, so there is no Kestrin icon; the hotkey and the floating "
        "panel work as usual (start kestrin again to bring the panel back).");
}

void MenuBarExtra::showInTrayIfAvailable()
{
    if (m_tray)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_saidNoTray) {
            m_saidNoTray = true;
            printLine(noTrayMessage());
        }
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>(m_icon);
    m_tray->setToolTip(QStringLiteral("Kestrin"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this] { showPopup(); });
    m_tray->show();
    if (m_watcher) {
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
}

bool MenuBarExtra::isShownInTray() const
{
    return m_tray && m_tray->isVisible();
}

QColor MenuBarExtra::trayInk()
{
    // GNOME's top bar (where its AppIndicator extension shows tray icons) is
    // dark whatever the applications' style; other desktops' panels follow
    // the palette.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)
        || desktop.contains(QStringLiteral("Unity"), Qt::CaseInsensitive))
        return QColor(0xf2, 0xf2, 0xf2);
    return QApplication::palette().color(QPalette::WindowText);
}

void MenuBarExtra::updateIcon()
{
    m_symbol = m_model.menuBarIcon();
    // One-colour symbol, drawn for the sizes trays ask for.
    const QColor ink = trayInk();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(SymbolIcon::pixmap(m_symbol, ink, size, 1.0));
    m_icon = icon;
    if (m_tray)
        m_tray->setIcon(m_icon);
}

MenuBarView* MenuBarExtra::popup() const
{
    return m_popup.get();
}

QPoint MenuBarExtra::popupOrigin(const QRect& iconRect, const QRect& available, QSize size)
{
    int x = iconRect.center().x() - size.width() / 2;
    int y = iconRect.center().y() < available.center().y() ? iconRect.bottom() + 1 + popupGap
                                                           : iconRect.top() - popupGap - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuBarExtra::showPopup()
{
    if (!m_popup) {
        m_popup = std::make_unique<MenuBarView>(m_model);
        // Frameless and closed by any click outside it, like a menu.
        m_popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        connect(m_popup.get(), &MenuBarView::settingsRequested, this, [this] {
            m_popup->hide();
            emit settingsRequested();
        });
        connect(m_popup.get(), &MenuBarView::dismissRequested, this, [this] { m_popup->hide(); });
        connect(m_popup.get(), &MenuBarView::quitRequested, this, [this] {
            m_popup->hide();
            emit quitRequested();
        });
    }
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    QRect iconRect = m_tray ? m_tray->geometry() : QRect();
    if (!iconRect.isValid())
        iconRect = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(iconRect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize size = m_popup->sizeHint();
    m_popup->resize(size);
    if (screen)
        m_popup->move(popupOrigin(iconRect, screen->availableGeometry(), size));
    m_popup->show();
    m_popup->raise();
    m_popup->activateWindow();
}

} // namespace kestrin
