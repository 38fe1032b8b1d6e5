#include "platform/system/TrayHostColors.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kestrin {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

enum class Missing { none, make };

// XCB_ATOM_NONE for a name no client has used yet, unless it is made.
xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name, Missing missing = Missing::none)
{
    const uint8_t onlyIfExists = missing == Missing::none ? 1 : 0;
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The screen number of the display Kestrin runs on (":0.1" is screen 1).
int screenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const int dot = display.lastIndexOf('.');
    const int colon = display.lastIndexOf(':');
    if (dot < 0 || dot < colon)
        return 0;
    bool ok = false;
    const int number = display.mid(dot + 1).toInt(&ok);
    return ok && number >= 0 && number < 64 ? number : 0;
}

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

QByteArray traySelectionName()
{
    return "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber());
}

} // namespace

std::optional<QColor> trayHostForeground()
{
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return std::nullopt;
    const xcb_atom_t selection = atom(connection, traySelectionName());
    if (selection == XCB_ATOM_NONE)
        return std::nullopt;
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_atom_t colors = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (colors == XCB_ATOM_NONE)
        return std::nullopt;
    // Twelve numbers at most (foreground, error, warning, success), of which
    // the foreground's three are read.
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < int(3 * sizeof(uint32_t)))
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    // Each channel is 16 bits.
    const auto channel = [](uint32_t value) { return int(std::min<uint32_t>(value, 0xffff) >> 8); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

TrayHostWatch::TrayHostWatch(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::announce);

    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return;
    // Made now if missing: a tray that comes later uses these very atoms in
    // its announcement.
    m_selection = atom(connection, traySelectionName(), Missing::make);
    m_manager = atom(connection, "MANAGER", Missing::make);
    m_colors = atom(connection, "_NET_SYSTEM_TRAY_COLORS", Missing::make);
    if (!m_selection || !m_manager || !m_colors)
        return;
    // A new tray announces itself to the root window's structure listeners.
    // The root's event mask is per client and Qt keeps its own there: add to
    // it rather than replace it.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr));
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selection), nullptr));
    followOwner(owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE));
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayHostWatch::~TrayHostWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayHostWatch::followOwner(uint32_t owner)
{
    m_owner = owner;
    xcb_connection_t* connection = qtConnection();
    if (!connection || owner == XCB_WINDOW_NONE)
        return;
    // The tray's window is another client's: this selects only our own
    // events on it. A tray gone meanwhile makes a harmless error.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, owner, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

void TrayHostWatch::announce()
{
    // After the event has gone on to Qt: a tray's announcement is what Qt's
    // own tray support reads as well.
    if (std::exchange(m_announcing, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_announcing = false;
        emit changed();
    });
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message || !m_selection)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->type == m_manager && client->format == 32 && client->data.data32[1] == m_selection) {
            followOwner(client->data.data32[2]);
            announce();
        }
        return false;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (m_owner && property->window == m_owner && property->atom == m_colors)
            announce();
        return false;
    }
    default:
        return false;
    }
}

} // namespace kestrin
