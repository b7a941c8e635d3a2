// Requests per second through the whole request gate, with 1, 8 and 64 requests in flight, next to the bridge
// alone doing the same exchanges.
#include "core/core_bridge.h"
#include "core/native_repository.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Divides evenly by 1, 8 and 64, so the lanes together make as many requests as perSecond divides
// by: 64 lanes get 64 each.
constexpr int kRequests = 4096;

struct AllowAll : StoreAccess {
    bool locked() const override { return false; }
    bool blocked() const override { return false; }
    qint64 profileEpoch() const override { return 1; }
    bool allowsSource(const QString &) const override { return true; }
    bool canDownload() const override { return true; }
    bool activeProfileIsAdmin() const override { return true; }
};

// Awaits each exchange before starting the next, so one call keeps one request in flight. The text
// is copied per round because exchange is handed the string by move.
QCoro::Task<> throughBridge(int count)
{
    const std::string text = R"({"action":"cached","source":"hongguo","category":""})";
    for (int i = 0; i < count; ++i) {
        std::string copy = text;
        (void)co_await CoreBridge::exchange(std::move(copy), 70000);
    }
}

QCoro::Task<> throughGate(NativeRepository *repository, int count)
{
    const Json request{{"action", "cached"}, {"source", "hongguo"}, {"category", ""}};
    for (int i = 0; i < count; ++i)
        (void)co_await repository->call(request);
}

template<typename Start>
double perSecond(int inFlight, Start start)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<QCoro::Task<>> lanes;
    // A QCoro task starts running when it is called, so the timer starts first and the lanes are
    // under way before the wait on the first one. Waiting inside this loop would run them one
    // after another.
    for (int lane = 0; lane < inFlight; ++lane)
        lanes.push_back(start(kRequests / inFlight));
    for (auto &lane : lanes)
        test::wait(std::move(lane));
    return kRequests / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ScriptedCore::reset();
    AllowAll store;
    NativeRepository repository;
    // The repository keeps working with this pointer; store is declared first and so is destroyed
    // after it.
    repository.setStore(&store);
    std::printf("%-10s %14s %14s %8s\n", "in flight", "bridge /s", "gate /s", "ratio");
    for (int inFlight : {1, 8, 64}) {
        const double bridge = perSecond(inFlight, [](int n) { return throughBridge(n); });
        const double gate = perSecond(inFlight, [&](int n) { return throughGate(&repository, n); });
        // Above 1 the gate is slower: 200,000 against 100,000 per second prints 2.00x.
        std::printf("%-10d %14.0f %14.0f %7.2fx\n", inFlight, bridge, gate, bridge / gate);
    }
    return 0;
}
