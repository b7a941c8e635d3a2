// The demo core's own speed: "initialize" returns without waiting for its media, and a catalogue page is
// answered in well under a millisecond once the catalogue is built. Each figure stands next to a baseline
// measured in the same run.
#include "core/core_bridge.h"
#include "support/demo_core_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPages = 2000;

double microseconds(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1000.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int clipSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    QTemporaryDir directory;
    DemoCoreControl::apply(Json{{"reset", true}, {"clipSeconds", clipSeconds}});

    QElapsedTimer timer;
    timer.start();
    const std::string initialize = json::dump(Json{{"action", "initialize"}, {"directory", directory.path().toStdString()}});
    (void)CoreBridge::readReply(CoreBridge::nativeRequest(initialize));
    const double initializeUs = microseconds(timer);
    timer.restart();
    (void)CoreBridge::readReply(CoreBridge::nativeRequest(initialize));
    const double againUs = microseconds(timer);

    // Page requests that cycle through the whole catalogue, as paging does.
    std::vector<std::string> requests;
    for (int page = 1; page <= 8; ++page)
        requests.push_back(json::dump(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", page}, {"query", ""},
                                           {"category", ""}, {"force", false}, {"session", "bench:catalog-hongguo"},
                                           {"sequence", page}}));
    std::vector<std::string> replies;
    for (const std::string &request : requests)
        replies.push_back(CoreBridge::nativeRequest(request));

    timer.restart();
    std::size_t bytes = 0;
    for (int i = 0; i < kPages; ++i)
        bytes += CoreBridge::nativeRequest(requests[static_cast<std::size_t>(i) % requests.size()]).size();
    const double pageUs = microseconds(timer) / kPages;

    timer.restart();
    for (int i = 0; i < kPages; ++i)
        bytes += Json::parse(replies[static_cast<std::size_t>(i) % replies.size()]).dump().size();
    const double parseDumpUs = microseconds(timer) / kPages;

    // What "initialize" would have cost had it waited for the media it makes.
    timer.restart();
    const bool made = DemoCoreControl::waitForMedia(15 * 60 * 1000);
    const double mediaMs = static_cast<double>(timer.elapsed()) + initializeUs / 1000.0;

    std::printf("catalogue page (%d requests through the C interface, %zu bytes of replies per page)\n", kPages,
                bytes / (2 * kPages));
    std::printf("  demo core page          : %8.1f us\n", pageUs);
    std::printf("  baseline parse+dump     : %8.1f us  (ratio %.2fx)\n", parseDumpUs, pageUs / parseDumpUs);
    std::printf("initialize (%d s clips)\n", clipSeconds);
    std::printf("  first initialize        : %8.1f us\n", initializeUs);
    std::printf("  repeated initialize     : %8.1f us\n", againUs);
    std::printf("  baseline media made     : %8.0f ms%s (ratio %.0fx)\n", mediaMs, made ? "" : " (failed)",
                mediaMs * 1000.0 / initializeUs);
    return made ? 0 : 1;
}
