#pragma once

#include "core/completion.h"

#include <QCoroTask>

#include <deque>
#include <type_traits>

// Runs asynchronous steps one after another: a step starts when the previous one has settled. A failure reaches
// only the caller of its own step. Lives on the UI loop.
class SerialQueue
{
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // `step` is a callable returning QCoro::Task<T>; it is kept alive until its task completes.
    template<typename Step>
    auto run(Step step) -> std::invoke_result_t<Step &>
    {
        co_await acquire();
        const Turn turn(this);
        co_return co_await step();
    }

    [[nodiscard]] bool idle() const noexcept { return !m_busy; }
    [[nodiscard]] int waiting() const noexcept { return int(m_waiters.size()); }

private:
    struct Turn {
        explicit Turn(SerialQueue *queue) : queue(queue) {}
        ~Turn() { queue->release(); }
        SerialQueue *queue;
    };

    Completion<void> acquire();
    void release();

    bool m_busy = false;
    std::deque<Completion<void>> m_waiters;
};
