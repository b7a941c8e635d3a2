#pragma once

#include <memory>

// Keeps the display awake while held: the session's screensaver inhibition over D-Bus
// (org.freedesktop.ScreenSaver Inhibit and UnInhibit), else the login manager's idle inhibitor
// (org.freedesktop.login1 Manager.Inhibit "idle", held by the descriptor it hands out). The calls never block the
// loop; a release that comes before the answer gives the inhibition back as soon as it arrives. Where no bus
// answers (a test's X server, a machine without a session) holding only marks the request, silently.
class WakeLock
{
public:
    WakeLock();
    WakeLock(const WakeLock &) = delete;
    WakeLock &operator=(const WakeLock &) = delete;
    ~WakeLock();

    void setHeld(bool held);
    [[nodiscard]] bool held() const { return m_held; }
    // An inhibition is in force (the answer came and has not been given back).
    [[nodiscard]] bool inhibiting() const;

    // The buses' addresses come from DBUS_SESSION_BUS_ADDRESS (else the session socket under XDG_RUNTIME_DIR) and
    // DBUS_SYSTEM_BUS_ADDRESS (else the system socket), read at each acquisition.
    struct State;

private:
    bool m_held = false;
    std::shared_ptr<State> m_state;
};
