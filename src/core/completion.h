#pragma once

// moc cannot parse <coroutine>.
#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// A one-shot result that a coroutine on the UI loop can co_await. The first resolve or reject wins; later ones
// report false. Copies share one state, so a timer and a worker reply can race to settle it.
template<typename T>
class Completion
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled = false;
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    [[nodiscard]] bool settled() const noexcept { return m_state->settled; }
    // Copies share one state and compare equal.
    friend bool operator==(const Completion &a, const Completion &b) noexcept { return a.m_state == b.m_state; }

    template<typename... Args>
    bool resolve(Args &&...args)
    {
        if (m_state->settled)
            return false;
        m_state->settled = true;
        m_state->value.emplace(std::forward<Args>(args)...);
        wake();
        return true;
    }

    bool reject(std::exception_ptr error)
    {
        if (m_state->settled)
            return false;
        m_state->settled = true;
        m_state->error = std::move(error);
        wake();
        return true;
    }

    template<typename E>
    bool fail(E error)
    {
        return reject(std::make_exception_ptr(std::move(error)));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };

    Awaiter operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    void wake()
    {
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> m_state;
};
