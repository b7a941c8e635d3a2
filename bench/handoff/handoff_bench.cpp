// Times a hand-off in the application window over the demo core and real libmpv: from the handler receiving a
// prepared hand-off while a player plays to the receiver's confirmation, next to opening the same episode at the
// same position from a screen, until its picture runs there. The difference is the stop of the playing page and
// the 0.15 s the confirmation waits; the aim is at most the plain open + 0.5 s. The rounds alternate.
#include "common/spin.h"
#include "common/store_records.h"
#include "support/demo_app_window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using bench::least;
using bench::median;
using bench::spinUntil;

constexpr int kRounds = 5;
constexpr double kStart = 6.0;
constexpr double kAimMs = 500;

bool pictureRunsFrom(PlayerScreen *screen, double start)
{
    Player *player = screen->player();
    return !screen->loading() && player->playing() && !player->buffering() && player->pictureWidth() > 0
           && player->position() >= qint64((start - 0.5) * 1000);
}

void backHome(test::DemoAppWindow &app)
{
    QPointer<PlayerScreen> screen = app.depth() > 1 ? app.topScreen() : nullptr;
    PageNavigator::instance().popToFirstPage();
    spinUntil([&] { return app.depth() == 1 && screen.isNull(); }, "the player page to go");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    test::DemoAppWindow app;
    if (!app.start(20)) {
        std::fprintf(stderr, "the window or the demo media did not come\n");
        return 2;
    }
    const DramaDetail playing = test::wait(app.bootstrap->repository()->detail(app.dramas.at(0)));
    const DramaDetail handed = test::wait(app.bootstrap->repository()->detail(app.dramas.at(1)));
    LanController *controller = app.bootstrap->lanController();

    std::vector<double> plain;
    std::vector<double> handoff;
    for (int round = 0; round < kRounds; ++round) {
        {
            QElapsedTimer timer;
            timer.start();
            PlayerScreen *screen = app.open(handed, 1, kStart);
            if (!screen)
                return 2;
            spinUntil([&] { return pictureRunsFrom(screen, kStart); }, "the plain open's picture");
            plain.push_back(double(timer.nsecsElapsed()) / 1e6);
            backHome(app);
        }
        {
            PlayerScreen *sender = app.open(playing, 0, 0);
            if (!sender)
                return 2;
            spinUntil([&] { return pictureRunsFrom(sender, 1.5); }, "the sending player");
            const std::shared_ptr<LanIncomingPlayback> incoming = app.prepare(handed, 1, kStart);
            QElapsedTimer timer;
            timer.start();
            test::wait(controller->incomingPlaybackHandler()(incoming));
            spinUntil([&] { return incoming->hasResult(); }, "the confirmation");
            handoff.push_back(double(timer.nsecsElapsed()) / 1e6);
            if ((*incoming->resultValue())["state"] != "playing") {
                std::fprintf(stderr, "the hand-off failed: %s\n", incoming->resultValue()->dump().c_str());
                return 2;
            }
            backHome(app);
        }
    }
    app.stop();

    const double difference = median(handoff) - median(plain);
    std::printf("hand-off to confirmation, demo core, real libmpv, %d rounds each, ms\n", kRounds);
    std::printf("  %-44s median %7.1f  least %7.1f\n", "baseline: the same episode opened from a screen",
                median(plain), least(plain));
    std::printf("  %-44s median %7.1f  least %7.1f\n", "hand-off while a player plays", median(handoff),
                least(handoff));
    std::printf("  difference %+.1f ms (aim: at most %+.0f ms) %s\n", difference, kAimMs,
                difference <= kAimMs ? "met" : "MISSED");
    return 0;
}
