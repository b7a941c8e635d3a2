#pragma once

#include "core/completion.h"
#include "core/main_thread.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>

using FailureHandler = std::function<void(const std::exception_ptr &)>;

namespace detail {
QCoro::Task<> driveDetached(QCoro::Task<> task, FailureHandler onFailure);
void reportDetachedFailure(const std::exception_ptr &failure);
// Starts a detached thread running `body`.
void startThread(std::function<void()> body);
} // namespace detail

// Starts work nobody waits for. QCoro drops the exception of a discarded task silently, so every such task goes
// through here: a failure reaches `onFailure`, or is reported on the console when none is given.
void fireAndForget(QCoro::Task<> task, FailureHandler onFailure = {});

template<typename T>
void fireAndForget(QCoro::Task<T> task, FailureHandler onFailure = {})
{
    fireAndForget([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)),
                  std::move(onFailure));
}

// Runs a blocking function on a thread of its own (never a pool that could make one call wait for another) and
// completes on the UI loop with its result or its exception.
template<typename Function>
auto onOwnThread(Function function) -> QCoro::Task<std::invoke_result_t<Function &>>
{
    using Result = std::invoke_result_t<Function &>;
    Completion<Result> done;
    installMainThreadReceiver();
    auto shared = std::make_shared<Function>(std::move(function));
    detail::startThread([done, shared]() mutable {
        Function &function = *shared;
        try {
            if constexpr (std::is_void_v<Result>) {
                function();
                postToMainThread([done]() mutable { done.resolve(); });
            } else {
                auto result = std::make_shared<Result>(function());
                postToMainThread([done, result]() mutable { done.resolve(std::move(*result)); });
            }
        } catch (...) {
            postToMainThread([done, failure = std::current_exception()]() mutable { done.reject(failure); });
        }
    });
    co_return co_await done;
}
