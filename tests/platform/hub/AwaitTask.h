/*
 * await() starts a detail::settle coroutine that waits for the task, and both share a few locals
 * of await(): a result slot, an exception pointer, a done flag and the event loop. settle() fills
 * the slot or the pointer, sets the flag and quits the loop. await() then checks the exception
 * before it touches the result, since a failed task leaves the slot empty.
 */
#pragma once

// Runs the event loop until a task finishes and returns its result, or
// rethrows its exception. (QCoro::waitFor never returns when the task throws.)

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrin::test {
namespace detail {

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& failure, bool& done,
                     QEventLoop& loop)
{
    try {
        value.emplace(co_await task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> settle(QCoro::Task<void> task, std::exception_ptr& failure, bool& done, QEventLoop& loop)
{
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

template <typename T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        detail::settle(std::move(task), failure, done, loop);
        // A task that finished without suspending has already called quit(), which has no effect
        // on a loop that isn't running yet, so exec() would wait forever.
        if (!done)
            loop.exec();
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> value;
        detail::settle(std::move(task), value, failure, done, loop);
        if (!done)
            loop.exec();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
}

} // namespace kestrin::test
