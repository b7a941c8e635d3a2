#pragma once

#include <atomic>
#include <memory>

// A value computed on first use and kept, safe to ask for from several threads: a thread that loses the race
// drops its copy. Much cheaper than std::call_once, which costs about a microsecond a call here.
template<typename T>
class LanLazy
{
public:
    LanLazy() = default;
    LanLazy(const LanLazy &) = delete;
    LanLazy &operator=(const LanLazy &) = delete;
    ~LanLazy() { delete m_value.load(std::memory_order_acquire); }

    template<typename Make>
    const T &get(Make make) const
    {
        if (const T *value = m_value.load(std::memory_order_acquire))
            return *value;
        auto fresh = std::make_unique<const T>(make());
        const T *expected = nullptr;
        if (m_value.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
            return *fresh.release();
        return *expected;
    }

private:
    mutable std::atomic<const T *> m_value{nullptr};
};
