#pragma once

#include "core/completion.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// A one-shot result that any number of coroutines may await, each through a Completion of its own (a
// Completion resumes only one waiter). Waiters that come after the result get it at once. UI loop only.
template<typename T>
class SharedCompletion
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    [[nodiscard]] bool settled() const noexcept { return m_settled; }

    [[nodiscard]] Completion<T> waiter()
    {
        Completion<T> completion;
        if (m_settled)
            settleOne(completion);
        else
            m_waiters.push_back(completion);
        return completion;
    }

    template<typename... Args>
    void resolve(Args &&...args)
    {
        if (m_settled)
            return;
        m_value.emplace(std::forward<Args>(args)...);
        settleAll();
    }

    void reject(std::exception_ptr error)
    {
        if (m_settled)
            return;
        m_error = std::move(error);
        settleAll();
    }

private:
    // A resumed waiter may destroy this object, so the loop works on copies.
    void settleAll()
    {
        m_settled = true;
        const std::vector<Completion<T>> waiters = std::exchange(m_waiters, {});
        const std::optional<Stored> value = m_value;
        const std::exception_ptr error = m_error;
        for (Completion<T> waiter : waiters)
            settle(waiter, value, error);
    }

    void settleOne(Completion<T> &waiter) const { settle(waiter, m_value, m_error); }

    static void settle(Completion<T> &waiter, const std::optional<Stored> &value, const std::exception_ptr &error)
    {
        if (error)
            waiter.reject(error);
        else if constexpr (std::is_void_v<T>)
            waiter.resolve();
        else
            waiter.resolve(*value);
    }

    bool m_settled = false;
    std::optional<Stored> m_value;
    std::exception_ptr m_error;
    std::vector<Completion<T>> m_waiters;
};
