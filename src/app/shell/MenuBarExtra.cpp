#include "app/shell/MenuBarExtra.h"

#include "app/model/AppViewModel.h"
#include "app/shell/WindowPlacement.h"
#include "app/views/menu/MenuBarView.h"
#include "app/views/paper/SymbolIcon.h"
#include "foundation/Logging.h"
#include "platform/system/StatusNotifierItem.h"
#include "platform/system/TrayHostColors.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>


namespace kestrin {

MenuBarExtra::MenuBarExtra(AppViewModel& model, DesktopColorScheme* scheme, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_scheme(scheme ? scheme : &DesktopColorScheme::instance())
{
    connect(&model, &AppViewModel::pipelineStateChanged, this, &MenuBarExtra::updateIcon);
    // A desktop switching between light and dark must not leave a dark
    // symbol on a now dark tray.
    connect(m_scheme, &DesktopColorScheme::preferenceChanged, this, &MenuBarExtra::updateIcon);
    // A desktop theme change reaches the application as a palette change;
    // the tray may have taken other colours with it.
    qApp->installEventFilter(this);
    // A tray reads its colour and draws the icon as it is shown; without
    // one, the icon is drawn here for the popup and for a tray that comes.
    // A tray that starts after us (a desktop still logging in, a panel
    // restarted) gets the icon; one that changes its colour gets it redrawn.
    // Watched before the first look, so that a tray starting meanwhile is
    // not missed.
    m_trayHost = new TrayHostWatch(QDBusConnection::sessionBus(), this);
    connect(m_trayHost, &TrayHostWatch::changed, this, &MenuBarExtra::trayHostChanged);
    showInTrayIfAvailable();
    if (!m_tray)
        updateIcon();
}

void MenuBarExtra::trayHostChanged()
{
    if (m_tray) {
        m_trayForeground = trayHostForeground();
        updateIcon();
        return;
    }
    if (m_item)
        m_item->show();
    else
        showInTrayIfAvailable();
    if (!m_tray && !m_item)
        showAsStatusNotifier();
}

void MenuBarExtra::showAsStatusNotifier()
{
    m_item = std::make_unique<StatusNotifierItem>(QStringLiteral("kestrin"), QStringLiteral("Kestrin"),
                                                  QDBusConnection::sessionBus());
    m_item->setIcon(m_icon);
    connect(m_item.get(), &StatusNotifierItem::activated, this, [this](QPoint at) {
        m_itemClick = at;
        showPopup();
    });
    // Tried whatever the change was: a watcher that is not there refuses,
    // and the next change tries again.
    m_item->show();
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        m_trayForeground = trayHostForeground();
        updateIcon();
    }
    return QObject::eventFilter(watched, event);
}

QString MenuBarExtra::noTrayMessage()
{
    // Only what holds whatever else the desktop lacks: the hotkey says for
    // itself whether it works here.
    return QStringLiteral(
        "Kestrin: this desktop has no system tray, so there is no Kestrin icon until one starts; the floating "
        "panel works as usual (start kestrin again to bring the panel back).");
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
    // The tray that has just appeared may ask for its own colour.
    m_trayForeground = trayHostForeground();
    updateIcon();
    m_tray = std::make_unique<QSystemTrayIcon>(m_icon);
    m_tray->setToolTip(QStringLiteral("Kestrin"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this] { showPopup(); });
    m_tray->show();
}

bool MenuBarExtra::isShownInTray() const
{
    return (m_tray && m_tray->isVisible()) || (m_item && m_item->isShown());
}

namespace {
const QColor kLightInk(0xf2, 0xf2, 0xf2);
const QColor kDarkInk(0x1e, 0x1e, 0x1e);
} // namespace

QColor MenuBarExtra::trayInk(const std::optional<QColor>& trayForeground, DesktopColorScheme::Preference preference,
                             const QString& desktop)
{
    if (trayForeground && trayForeground->isValid())
        return *trayForeground;
    // Trays follow the desktop's light or dark choice, not the colours of
    // one application (Kestrin's palette may be dark on a light tray).
    if (preference == DesktopColorScheme::Preference::dark)
        return kLightInk;
    if (preference == DesktopColorScheme::Preference::light)
        return kDarkInk;
    // GNOME's top bar (where its AppIndicator extension shows tray icons) is
    // dark whatever the applications' style.
    if (desktop.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)
        || desktop.contains(QStringLiteral("Unity"), Qt::CaseInsensitive))
        return kLightInk;
    return kDarkInk;
}

QColor MenuBarExtra::trayInk() const
{
    return trayInk(m_trayForeground, m_scheme->preference(), qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

QColor MenuBarExtra::rimFor(const QColor& ink)
{
    QColor rim = ink.lightness() < 128 ? kLightInk : kDarkInk;
    rim.setAlphaF(0.75f);
    return rim;
}

void MenuBarExtra::updateIcon()
{
    m_symbol = m_model.menuBarIcon();
    // One-colour symbol with a one-pixel rim of the opposite tone, drawn for
    // the sizes trays ask for.
    const QColor ink = trayInk();
    const QColor rim = rimFor(ink);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        const int inset = 1;
        const int glyph = size - 2 * inset;
        const QPixmap rimGlyph = SymbolIcon::pixmap(m_symbol, rim, glyph, 1.0);
        const QPixmap inkGlyph = SymbolIcon::pixmap(m_symbol, ink, glyph, 1.0);
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        {
            QPainter p(&pixmap);
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (dx != 0 || dy != 0)
                        p.drawPixmap(inset + dx, inset + dy, rimGlyph);
            p.drawPixmap(inset, inset, inkGlyph);
        }
        icon.addPixmap(pixmap);
    }
    m_icon = icon;
    if (m_tray)
        m_tray->setIcon(m_icon);
    if (m_item)
        m_item->setIcon(m_icon);
}

MenuBarView* MenuBarExtra::popup() const
{
    return m_popup.get();
}

QPoint MenuBarExtra::popupOrigin(const QRect& iconRect, const QRect& available, QSize size)
{
    const int x = iconRect.center().x() - size.width() / 2;
    const int y = iconRect.center().y() < available.center().y() ? iconRect.bottom() + 1 + popupGap
                                                                 : iconRect.top() - popupGap - size.height();
    return keptInside(QRect(QPoint(x, y), size), available);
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
    // A StatusNotifier tray says where it was clicked, if anything.
    if (!iconRect.isValid() && m_item && !m_itemClick.isNull())
        iconRect = QRect(m_itemClick, QSize(1, 1));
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
