/*
 * Turns a held flag into at most one inhibition, obtained by asynchronous D-Bus calls: the
 * session's screensaver is asked first, the login manager when there is no session bus or that
 * call fails. The owner and the reply handlers share one state through a shared pointer, so an
 * answer can still be dealt with after the owner is gone. Handlers compare the answer with the
 * present wish, so a release needs no cancelling of the call.
 */
#include "playback/wake_lock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>

#include <optional>

struct WakeLock::State {
    // What the owner asks for now; an answer that arrives after a release is given back at once.
    bool wanted = false;
    // Set from the sending of a call until its answer. inhibit() sends nothing meanwhile, so hold,
    // release and hold again during one call make a single request, whose answer is then kept.
    bool pending = false;
    // The screensaver's inhibition, on the connection named here.
    std::optional<uint> cookie;
    QString cookieBus;
    // The login manager's inhibitor lasts while this descriptor stays open.
    std::optional<QDBusUnixFileDescriptor> descriptor;
};

namespace {

constexpr int kCallTimeoutMs = 5000;

QString reason()
{
    return QStringLiteral("正在播放视频");
}

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("kavelin") : name;
}

// A private connection to the bus at the address in `variable`, else at `socket` when that exists; none when no
// bus is there. Connecting this way never starts a bus of its own, which the default session lookup may do.
std::optional<QDBusConnection> connectTo(const char *variable, const QString &socket, const QString &kind)
{
    QString address = qEnvironmentVariable(variable);
    if (address.isEmpty()) {
        if (socket.isEmpty() || !QFileInfo::exists(socket))
            return std::nullopt;
        address = QStringLiteral("unix:path=") + socket;
    }
    // The address is part of the name, so a later acquisition at the same address gets the open
    // connection back and a changed address gets one of its own.
    const QString name = QStringLiteral("kavelin-wake-lock-%1 %2").arg(kind, address);
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        // A failed connection stays registered under its name and would be handed out again;
        // removing it lets the next acquisition try afresh.
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    return connection;
}

std::optional<QDBusConnection> sessionBus()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return connectTo("DBUS_SESSION_BUS_ADDRESS", runtime.isEmpty() ? QString() : runtime + QStringLiteral("/bus"),
                     QStringLiteral("session"));
}

std::optional<QDBusConnection> systemBus()
{
    return connectTo("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("/run/dbus/system_bus_socket"),
                     QStringLiteral("system"));
}

void release(const std::shared_ptr<WakeLock::State> &state)
{
    if (state->cookie) {
        // Found by name, so the cookie goes back through the same bus client that obtained it.
        QDBusConnection connection(state->cookieBus);
        if (connection.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
            call << *state->cookie;
            call.setAutoStartService(false);
            connection.call(call, QDBus::NoBlock);
        }
        state->cookie.reset();
    }
    // Closing the descriptor ends the login manager's inhibitor.
    state->descriptor.reset();
}

// The fallback: the login manager's idle inhibitor on the system bus.
void inhibitIdle(const std::shared_ptr<WakeLock::State> &state)
{
    std::optional<QDBusConnection> bus = systemBus();
    // This is also reached after a failed screensaver call, by which time the owner may have let
    // go. The inhibitor comes as a descriptor, so it needs a platform that can pass one.
    if (!state->wanted || !bus || !QDBusUnixFileDescriptor::isSupported())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << applicationName() << reason() << QStringLiteral("block");
    call.setAutoStartService(false);
    state->pending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        state->pending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        if (reply.isError() || !reply.value().isValid())
            return;
        // Stored before the wish is checked, so release() gives back a late answer in the same way
        // as one in use.
        state->descriptor = reply.value();
        if (!state->wanted)
            release(state);
    });
}

void inhibit(const std::shared_ptr<WakeLock::State> &state)
{
    if (state->pending || state->cookie || state->descriptor)
        return;
    std::optional<QDBusConnection> bus = sessionBus();
    if (!bus) {
        inhibitIdle(state);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << applicationName() << reason();
    // With no automatic start, a missing screensaver service yields an error, and the handler then
    // turns to the login manager.
    call.setAutoStartService(false);
    state->pending = true;
    const QString name = bus->name();
    auto *watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [state, name](QDBusPendingCallWatcher *done) {
                         done->deleteLater();
                         state->pending = false;
                         const QDBusPendingReply<uint> reply = *done;
                         if (reply.isError()) {
                             // No screensaver service in this session.
                             inhibitIdle(state);
                             return;
                         }
                         state->cookie = reply.value();
                         state->cookieBus = name;
                         if (!state->wanted)
                             release(state);
                     });
}

} // namespace

WakeLock::WakeLock() : m_state(std::make_shared<State>()) {}

WakeLock::~WakeLock()
{
    // The wish is cleared even while a call is out; its handler holds the state and gives the late
    // inhibition back.
    setHeld(false);
}

void WakeLock::setHeld(bool held)
{
    // Holds are not counted: two in a row are ended by one release. A request that failed is not
    // repeated until the owner lets go and holds again.
    if (m_held == held)
        return;
    m_held = held;
    // Must be set before inhibit(), which without a session bus goes straight to inhibitIdle() and
    // would find nothing wanted.
    m_state->wanted = held;
    if (held)
        inhibit(m_state);
    else
        release(m_state);
}

bool WakeLock::inhibiting() const
{
    return m_state->cookie.has_value() || m_state->descriptor.has_value();
}
