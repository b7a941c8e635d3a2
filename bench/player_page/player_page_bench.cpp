// Times the player page of a 2,000-episode drama to the frames that show it: the menu opened at its episodes
// section, next to the episode browser alone in a popup of the same size; and a resize that turns the page from a
// row into a column and back while it plays, next to the same resize of a bare video page (a black pane on the
// stack). All run in one window; the rounds alternate between each figure and its baseline.
#include "common/frame_marks.h"
#include "common/spin.h"
#include "common/store_records.h"
#include "core/async.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/player_page_opening.h"
#include "support/quick_items.h"
#include "ui/app_navigator.h"
#include "ui/quick_setup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::median;
using bench::settle;
using bench::spinUntil;
using bench::threadCpuMs;

constexpr int kEpisodes = 2000;
// The menu and its baseline give one sample each per round, 9 in all; the resize gives two, one
// for each direction, so its medians are taken over 18.
constexpr int kRounds = 9;

DramaDetail bigDrama()
{
    return makeDetail(makeDrama(QStringLiteral("hongguo:9001"), QStringLiteral("两千集的长剧")), kEpisodes);
}

// From now until `done` holds and a frame synchronised after that was shown, in ms.
double untilShown(bench::FrameMarks &marks, const std::function<bool()> &done, QElapsedTimer &timer)
{
    // The item exists in the tree before the screen shows it, so the frame wait comes second; the
    // other way round, a frame drawn before the item was made could end the measurement. The
    // caller has started `timer` before the operation.
    spinUntil(done, "the item");
    marks.waitForNextFrame();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The baseline's popup gets its episodes and size from the round that creates it, and with no
// padding the browser fills all of that size. Episode 1235 matches the page's launch index 1234,
// which counts from zero. Its own `keyPrefix` keeps its items apart from the menu's.
const char kAlone[] = R"(import QtQuick
import QtQuick.Controls
import Kavelin.Ui
Popup {
    id: popup
    property var episodes: []
    modal: true
    padding: 0
    contentItem: EpisodeBrowser {
        episodes: popup.episodes
        currentEpisode: 1235
        keyPrefix: "alone-episode"
        title: "选集"
    }
}
)";

const char kBare[] = R"(import QtQuick
import Kavelin.Ui
ScreenFrame {
    title: "两千集的长剧"
    Rectangle { objectName: "barePane"; anchors.fill: parent; color: "black" }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);

    auto preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    LocalStore store(preferences);
    FakePlaybackRepository repository;
    PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
    test::PageWindow window;
    window.show(QStringLiteral("light"));
    QQuickView &view = *window.view;
    bench::FrameMarks marks(view);
    const auto resize = [&](int width, int height) {
        // The root item is resized directly as well as the window, so the layout starts to change
        // at once and does not wait for the window system to answer the resize.
        view.rootObject()->setSize(QSizeF(width, height));
        view.resize(width, height);
    };
    resize(900, 656);

    const DramaDetail detail = bigDrama();
    test::openPlayerPage(PlayerLaunch::online(detail, 1234), &repository, &store);
    spinUntil([&] { return window.depth() == 2; });
    QQuickItem *page = window.top();
    auto *screen = page->property("screen").value<PlayerScreen *>();
    spinUntil([&] { return !screen->loading(); });
    static_cast<FakePlayer *>(screen->player())->reportPlaying(true);
    auto *menu = page->property("menu").value<QObject *>();
    settle(500);

    QQmlComponent aloneComponent(view.engine());
    // The QML is compiled here, once and outside the timers, so a baseline round pays for creating
    // the popup but not for compiling it.
    aloneComponent.setData(kAlone, QUrl());

    std::vector<double> menuMs, aloneMs, menuCpu, aloneCpu;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps the order each round: round 0 runs the menu and then the browser alone, round
            // 1 the browser alone and then the menu, so neither keeps the advantage of going
            // second.
            const bool alone = (round + turn) % 2 == 1;
            QElapsedTimer timer;
            const double cpu = threadCpuMs();
            timer.start();
            QObject *popup = nullptr;
            if (alone) {
                popup = aloneComponent.createWithInitialProperties(
                    {{QStringLiteral("episodes"), detail.episodeList()},
                     {QStringLiteral("width"), menu->property("width")},
                     {QStringLiteral("height"), menu->property("height")}});
                // A popup made from a component has no visual parent, and without one in a window
                // it cannot be opened, so this has to come before `open`.
                popup->setProperty("parent", QVariant::fromValue<QQuickItem *>(page));
                QMetaObject::invokeMethod(popup, "open");
            } else {
                QMetaObject::invokeMethod(page, "openPanel", Q_ARG(QVariant, 0));
            }
            const QString first = alone ? QStringLiteral("alone-episode-1201") : QStringLiteral("menu-episode-1201");
            // Searches from the window's content item rather than from `page`, because an open
            // popup's items hang in the window's overlay, outside the page.
            const double ms = untilShown(marks, [&] { return test::findItem(view.contentItem(), first) != nullptr; }, timer);
            (alone ? aloneMs : menuMs).push_back(ms);
            (alone ? aloneCpu : menuCpu).push_back(threadCpuMs() - cpu);
            if (alone) {
                // The popup belongs to this loop. Deleting it also removes its items; otherwise
                // the next baseline round would find episode 1201 at once.
                delete popup;
            } else {
                QMetaObject::invokeMethod(menu, "close");
                spinUntil([&] { return !screen->panelOpen(); });
            }
            settle(150);
        }
    }

    // The resize, on the player page and then on a bare video page pushed over it.
    const auto resizeRounds = [&](const std::function<bool(bool column)> &laidOut) {
        std::vector<double> ms;
        for (int round = 0; round < kRounds; ++round) {
            // Each step changes the width: the page enters at 900, goes to 400 and returns to 900.
            // The condition is thus false when the timer starts, and the next set of rounds begins
            // from the same width.
            for (const bool column : {true, false}) {
                QElapsedTimer timer;
                timer.start();
                column ? resize(400, 856) : resize(900, 656);
                ms.push_back(untilShown(marks, [&] { return laidOut(column); }, timer));
                settle(100);
            }
        }
        return ms;
    };
    QQuickItem *pane = test::findItem(page, QStringLiteral("playerVideoPane"));
    // In the row the pane gives up 312 to what stands beside it and is 588 wide; in the column it
    // has the full 400.
    const std::vector<double> pageResize
        = resizeRounds([&](bool column) { return column ? pane->width() == 400 : pane->width() == 900 - 312; });
    QTemporaryDir folder;
    QFile bareFile(folder.filePath(QStringLiteral("BareVideoPage.qml")));
    if (!bareFile.open(QIODevice::WriteOnly) || bareFile.write(kBare) < 0)
        return 1;
    bareFile.close();
    fireAndForget(PageNavigator::instance().push(QUrl::fromLocalFile(bareFile.fileName()), {}));
    spinUntil([&] { return window.depth() == 3; });
    settle(500);
    QQuickItem *blank = test::findItem(window.top(), QStringLiteral("barePane"));
    const std::vector<double> bareResize
        = resizeRounds([&](bool column) { return column ? blank->width() == 400 : blank->width() == 900; });

    std::printf("player page, %d episodes, %d rounds, medians\n", kEpisodes, kRounds);
    std::printf("  menu at episodes to first frame: %7.1f ms (UI thread %6.1f ms)\n", median(menuMs), median(menuCpu));
    std::printf("  episode browser alone (baseline): %7.1f ms (UI thread %6.1f ms)  ratio %.2fx (aim <= 1.3x)\n",
                median(aloneMs), median(aloneCpu), median(menuMs) / median(aloneMs));
    std::printf("  resize row <-> column while playing: %7.1f ms\n", median(pageResize));
    std::printf("  bare page resize (baseline): %7.1f ms  ratio %.2fx (aim <= 1.3x)\n", median(bareResize),
                median(pageResize) / median(bareResize));
    // Page first, then view, then factory: the page was given pointers to `repository` and
    // `store`, so it goes while both still exist.
    PageNavigator::instance().popToFirstPage();
    settle(300);
    window.view.reset();
    PlayerScreenHost::setPlayerFactory({});
    return 0;
}
