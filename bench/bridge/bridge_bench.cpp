// Round trips through the bridge (a new thread per request, the reply awaited on the UI loop) against the same
// calls made directly in-process, and many slow requests in flight at once.
#include "core/core_bridge.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>

#include <cstdio>

namespace {

using RequestFunction = char *(*)(const char *);
using FreeFunction = void (*)(char *);

// Both rate functions divide this same count by their seconds: 5000 calls in 50 ms are 100,000 per
// second.
constexpr int kRoundTrips = 5000;
constexpr int kHeld = 64;
constexpr int kHoldMs = 100;

// Loading the library and finding its two functions happen before the timer starts, so the rate
// covers the calls, the reading of the replies and their release.
double directPerSecond()
{
    QLibrary library(CoreBridge::libraryPath());
    library.load();
    const auto send = reinterpret_cast<RequestFunction>(library.resolve("SavrinRequest"));
    const auto release = reinterpret_cast<FreeFunction>(library.resolve("SavrinFree"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRoundTrips; ++i) {
        char *reply = send(R"({"action":"cached","source":"hongguo"})");
        const Json data = CoreBridge::readReply(reply);
        // The reply's memory came from the library, so it goes back through the library's own
        // function, and only after readReply has read it.
        release(reply);
    }
    return kRoundTrips / (timer.nsecsElapsed() / 1e9);
}

// Each reply is awaited before the next request is sent, so one request at most is in flight, as
// in the direct loop.
double bridgePerSecond()
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRoundTrips; ++i) {
        const Json data = test::wait(CoreBridge::exchange(R"({"action":"cached","source":"hongguo"})", 70000));
    }
    return kRoundTrips / (timer.nsecsElapsed() / 1e9);
}

qint64 heldWallMs()
{
    // One scripted reply per request, all queued before the first request can ask for one.
    for (int i = 0; i < kHeld; ++i)
        ScriptedCore::pushOk(QStringLiteral("held"), Json::object(), kHoldMs);
    QElapsedTimer timer;
    timer.start();
    std::vector<QCoro::Task<Json>> tasks;
    // A QCoro task starts running when it is created, so all 64 requests are under way before the
    // first is awaited. Waiting in order then costs about as much as the slowest: near 100 ms if
    // they overlap, 6400 ms one after another.
    for (int i = 0; i < kHeld; ++i)
        tasks.push_back(CoreBridge::exchange(R"({"action":"held"})", 70000));
    for (auto &task : tasks)
        (void)test::wait(std::move(task));
    return timer.elapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ScriptedCore::reset();
    const double direct = directPerSecond();
    const double bridge = bridgePerSecond();
    std::printf("round trips per second (%d calls)\n", kRoundTrips);
    std::printf("  direct in-process : %10.0f /s\n", direct);
    std::printf("  through the bridge: %10.0f /s\n", bridge);
    std::printf("  ratio direct/bridge: %.1fx\n", direct / bridge);
    const qint64 wall = heldWallMs();
    std::printf("%d requests held %d ms each: wall %lld ms (serial would be %d ms)\n", kHeld, kHoldMs,
                static_cast<long long>(wall), kHeld * kHoldMs);
    return 0;
}
