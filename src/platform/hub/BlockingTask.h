#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrin {

namespace detail {

template <typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr failure;
};

template <typename Result>
QCoro::Task<Result> awaitOutcome(QFuture<Outcome<Result>> future)
{
    Outcome<Result> outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    Result value = std::move(*outcome.value);
    co_return value;
}

inline QCoro::Task<void> awaitFailure(QFuture<std::exception_ptr> future)
{
    std::exception_ptr failure = co_await future;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace detail

// Runs blocking work on the shared thread pool and resumes the awaiting
// coroutine on its own thread with the result, rethrowing whatever the work
// threw as the same exception (a plain QFuture would wrap it).
// Not a coroutine itself: the work is handed to the pool at once, and no
// lambda captures live in a coroutine frame.
template <typename Fn>
auto runBlocking(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>>
{
    using Result = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<Result>) {
        return detail::awaitFailure(QtConcurrent::run([fn = std::move(fn)]() mutable -> std::exception_ptr {
            try {
                fn();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        }));
    } else {
        return detail::awaitOutcome<Result>(QtConcurrent::run([fn = std::move(fn)]() mutable -> detail::Outcome<Result> {
            try {
                return detail::Outcome<Result>{fn(), nullptr};
            } catch (...) {
                return detail::Outcome<Result>{std::nullopt, std::current_exception()};
            }
        }));
    }
}

} // namespace kestrin
