#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace kestrin {

// Awaits a future, or gives up after `limit`. The awaiting coroutine is
// resumed exactly once, on the thread it suspended on (which must run an
// event loop): by whichever of the future and the timer comes first. A
// future that finishes later is ignored.
template<typename T>
class FutureWithTimeout {
public:
    FutureWithTimeout(QFuture<T> future, std::chrono::milliseconds limit)
        : m_future(std::move(future)), m_limit(limit) {}

    bool await_ready() const { return m_future.isFinished(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto* watcher = new QFutureWatcher<T>();
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        // Both callbacks run on this thread, so the flag needs no lock.
        auto resumed = std::make_shared<bool>(false);
        auto finish = [this, waiter, watcher, timer, resumed](bool timedOut) {
            if (*resumed)
                return;
            *resumed = true;
            m_timedOut = timedOut;
            QObject::disconnect(watcher, nullptr, nullptr, nullptr);
            timer->stop();
            watcher->deleteLater();
            timer->deleteLater();
            waiter.resume();
        };
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [finish] { finish(false); });
        QObject::connect(timer, &QTimer::timeout, timer, [finish] { finish(true); });
        watcher->setFuture(m_future);
        timer->start(m_limit);
    }

    // False when the time ran out first; then the future may still be running.
    bool await_resume() const { return !m_timedOut; }

private:
    QFuture<T> m_future;
    std::chrono::milliseconds m_limit;
    bool m_timedOut = false;
};

} // namespace kestrin
