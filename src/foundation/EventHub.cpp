/*
 * Queues each post as a lambda on the single hub object, so the hub's event loop emits the signal
 * and the poster does not wait for handlers.
 */
#include "foundation/EventHub.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrin {

EventHub& EventHub::instance()
{
    // Built once, even when threads race for the first call, and never deleted.
    static EventHub* hub = [] {
        auto* h = new EventHub();
        // Live on the main thread so that queued emissions reach main-thread handlers.
        if (QCoreApplication::instance())
            h->moveToThread(QCoreApplication::instance()->thread());
        return h;
    }();
    return *hub;
}

void EventHub::postWhisperModelDownloaded()
{
    QMetaObject::invokeMethod(this, [this] { emit whisperModelDownloaded(); }, Qt::QueuedConnection);
}

void EventHub::postLLMModelDownloaded()
{
    QMetaObject::invokeMethod(this, [this] { emit llmModelDownloaded(); }, Qt::QueuedConnection);
}

void EventHub::postNotificationActionReceived(const QVariantMap& userInfo)
{
    // userInfo is captured by value, since the lambda runs after the caller's reference may be
    // gone.
    QMetaObject::invokeMethod(this, [this, userInfo] { emit notificationActionReceived(userInfo); }, Qt::QueuedConnection);
}

} // namespace kestrin
