/*
 * Turns SIGTERM and SIGINT into an ordinary quit of the event loop. The constructor opens a socket
 * pair and watches one end before it installs the handler, so a signal finds the channel ready.
 * The handler writes the signal number to the other end; readSignal, run by the event loop, drains
 * it, announces it and quits.
 */
#include "app/shell/QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrin {

namespace {

int g_fds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = char(signalNumber);
    // Async-signal-safe; a full pipe means a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    ::fcntl(g_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_fds[1], F_SETFL, O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitOnSignal::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    // Default handling comes back before the descriptors close, so a later signal does not write
    // to a closed one.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    m_notifier.reset();
    for (int& fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitOnSignal::readSignal()
{
    char byte = 0;
    // Drains all waiting bytes; after several signals the last one read counts. The end is
    // non-blocking, so an empty socket ends the loop instead of hanging it.
    while (::read(g_fds[1], &byte, 1) == 1)
        m_received = byte;
    emit quitRequested(m_received);
    QCoreApplication::quit();
}

} // namespace kestrin
