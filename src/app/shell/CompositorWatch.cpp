/*
 * Tells whether a compositor is running and signals when that changes. On X11 a compositor owns a
 * per-screen selection: the constructor subscribes to owner changes through XFixes, reads the
 * current owner, and nativeEventFilter() then passes later changes to setActive(). Without an X11
 * connection the answer is fixed once from the platform name, so instance() must first be called
 * after the application object exists.
 */
#include "app/shell/CompositorWatch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace kestrin {
namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The screen the display name asks for (":0.1" is screen 1), as xcb_connect
// chose it for Qt's connection.
int preferredScreen()
{
    // xcb_parse_display() allocates the host name, which the caller frees; starting from null
    // keeps free() valid when parsing fails.
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen) != 0;
    free(host);
    return parsed ? screen : 0;
}

// A number past the last screen falls back to the first one.
xcb_screen_t* screenOf(xcb_connection_t* c, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == number)
            return it.data;
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

} // namespace

CompositorWatch& CompositorWatch::instance()
{
    static auto* watch = new CompositorWatch;
    return *watch;
}

CompositorWatch::CompositorWatch()
{
    xcb_connection_t* c = x11Connection();
    if (!c) {
        m_active = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        return;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(preferredScreen());
    // The 0 asks the server to create the atom if needed, so a compositor that starts later can
    // still be recognised.
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return;
    m_selection = atom->atom;
    free(atom);

    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        m_xfixesEvent = xfixes->first_event;
        // XFixes expects the client to negotiate a version before its other requests; the reply
        // itself is not used.
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        // The last two events cover a compositor that exits or crashes without giving the
        // selection up.
        xcb_xfixes_select_selection_input(c, screenOf(c, preferredScreen())->root, m_selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        m_watching = true;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // Asked after subscribing, so that a change in between is not missed.
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_selection), nullptr);
    // Without a reply the compositor counts as absent.
    m_active = owner && owner->owner != XCB_NONE;
    free(owner);
}

CompositorWatch::~CompositorWatch()
{
    if (m_watching && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CompositorWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_watching || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The mask drops the top bit, which marks events sent by another client. The server assigns
    // the extension's first event number, so the type is relative to it.
    if ((event->response_type & 0x7f) != m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    // A handover between compositors names a new owner and stays active; a release arrives with
    // owner XCB_NONE.
    if (notify->selection == m_selection)
        setActive(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE);
    // Qt watches selections of its own through the same extension.
    return false;
}

void CompositorWatch::setActive(bool active)
{
    if (active == m_active)
        return;
    // Stored before the signal, so that a slot asking the watch sees the new state.
    m_active = active;
    emit activeChanged(active);
}

} // namespace kestrin
