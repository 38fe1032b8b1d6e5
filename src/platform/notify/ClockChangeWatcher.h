#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrin {

// Tells when the wall clock jumps: set by hand or by time sync, or moved on
// by a resume from suspend. Uses a Linux timerfd armed far in the future with
// TFD_TIMER_CANCEL_ON_SET, which the kernel cancels on such a jump; it never
// expires by itself, so it costs nothing while idle.
class ClockChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ClockChangeWatcher(QObject* parent = nullptr);
    ~ClockChangeWatcher() override;

    bool isWatching() const { return m_fd >= 0; }

signals:
    void clockChanged();

private:
    bool arm();
    void onReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrin
