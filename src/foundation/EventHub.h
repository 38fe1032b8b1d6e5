#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kestrin {

// The application-wide in-process notifications. Posting never runs a handler
// inside the post: every post is delivered on a later turn of the event loop
// of the hub's thread (the main thread), whatever the connection type.
class EventHub : public QObject {
    Q_OBJECT
public:
    static EventHub& instance();

    // Names of the notifications, as posters and observers spell them.
    static inline const QString whisperModelDownloadedName = QStringLiteral("whisperModelDownloaded");
    static inline const QString llmModelDownloadedName = QStringLiteral("llmModelDownloaded");
    static inline const QString notificationActionReceivedName = QStringLiteral("notificationActionReceived");

    void postWhisperModelDownloaded();
    void postLLMModelDownloaded();
    // userInfo holds "itemId" and "action" ("markDone" or "snooze15").
    void postNotificationActionReceived(const QVariantMap& userInfo);

signals:
    void whisperModelDownloaded();
    void llmModelDownloaded();
    void notificationActionReceived(const QVariantMap& userInfo);

private:
    EventHub() = default;
};

} // namespace kestrin
