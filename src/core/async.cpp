/*
 * Drives tasks nobody awaits by awaiting them inside a wrapper coroutine that catches what they
 * throw, and starts detached threads for blocking work.
 */
#include "core/async.h"

#include "core/failures.h"

#include <QDebug>

#include <thread>

namespace detail {

void reportDetachedFailure(const std::exception_ptr &failure)
{
    qWarning().noquote() << "Background work failed:" << failureText(failure, QStringLiteral("unknown failure"));
}

QCoro::Task<> driveDetached(QCoro::Task<> task, FailureHandler onFailure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The handler must not throw: its exception would end in the task that fireAndForget
        // discards, unseen.
        if (onFailure)
            onFailure(failure);
        else
            reportDetachedFailure(failure);
    }
}

void startThread(std::function<void()> body)
{
    // An exception escaping the body would terminate the program.
    std::thread(std::move(body)).detach();
}

} // namespace detail

void fireAndForget(QCoro::Task<> task, FailureHandler onFailure)
{
    // The returned task is dropped on purpose; the coroutine runs on to completion.
    (void)detail::driveDetached(std::move(task), std::move(onFailure));
}
