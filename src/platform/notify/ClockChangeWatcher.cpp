/*
 * Turns the kernel's cancellation of a timer into the clockChanged signal. The constructor arms
 * the timer and watches its descriptor; each wake-up is read, the timer armed again and a jump
 * announced. If setup fails, the descriptor stays -1 and no signal comes.
 */
#include "platform/notify/ClockChangeWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kestrin {

ClockChangeWatcher::ClockChangeWatcher(QObject* parent)
    : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        return;
    if (!arm()) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ClockChangeWatcher::onReadable);
}

ClockChangeWatcher::~ClockChangeWatcher()
{
    // Deleted here rather than by QObject's destructor, which would run only after the descriptor
    // was closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ClockChangeWatcher::arm()
{
    itimerspec deadline{};
    // Far enough ahead never to expire; only a clock jump wakes it.
    deadline.it_value.tv_sec = std::time(nullptr) + 100LL * 365 * 24 * 3600;
    return ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline, nullptr) == 0;
}

void ClockChangeWatcher::onReadable()
{
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    const bool jumped = n < 0 && errno == ECANCELED;
    if (n < 0 && !jumped && errno == EAGAIN)
        return;
    // Armed before emitting, so a jump during the slots is still noticed.
    arm();
    if (jumped)
        emit clockChanged();
}

} // namespace kestrin
