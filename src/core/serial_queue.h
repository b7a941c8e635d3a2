#pragma once

#include "core/completion.h"

#include <QCoroTask>

#include <deque>
#include <type_traits>

// Runs asynchronous steps one after another: a step starts when the previous one has settled. A failure reaches
// only the caller of its own step. Lives on the UI loop. Its owner may go while steps wait or run: a step that
// has not started then never starts, and its caller gets a StateError instead.
class SerialQueue
{
public:
    SerialQueue() = default;
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // `step` is a callable returning QCoro::Task<T>; it is kept alive until its task completes.
    template<typename Step>
    auto run(Step step) -> std::invoke_result_t<Step &>
    {
        // Only the shared state is touched once the turn has come: the queue itself may be gone by then.
        const std::shared_ptr<State> state = m_state;
        co_await acquire(state);
        const Turn turn(state);
        co_return co_await step();
    }

    [[nodiscard]] bool idle() const noexcept { return !m_state->busy; }
    [[nodiscard]] int waiting() const noexcept { return int(m_state->waiters.size()); }

private:
    struct State {
        bool busy = false;
        bool closed = false;
        std::deque<Completion<void>> waiters;
    };
    struct Turn {
        explicit Turn(std::shared_ptr<State> state) : state(std::move(state)) {}
        ~Turn() { release(*state); }
        std::shared_ptr<State> state;
    };

    static Completion<void> turnFor(State &state);
    static QCoro::Task<> acquire(std::shared_ptr<State> state);
    static void release(State &state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
