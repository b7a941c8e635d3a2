#pragma once

// Keeps the display awake while held. This platform has no such lock: holding it only marks the request.
class WakeLock
{
public:
    WakeLock() = default;
    WakeLock(const WakeLock &) = delete;
    WakeLock &operator=(const WakeLock &) = delete;
    ~WakeLock() { setHeld(false); }

    void setHeld(bool held) { m_held = held; }
    [[nodiscard]] bool held() const { return m_held; }

private:
    bool m_held = false;
};
