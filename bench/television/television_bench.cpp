// Times the television player of a 2,000-episode drama to the frames that show what a remote key did: the focus
// moved along the chrome's buttons, the seek label of a hidden chrome drawn at its new position, and the episode
// dialog's first frame. The keys stand next to a bare focus move along a row of remote buttons on a page of the
// same window, the dialog next to a bare RemoteGrid of 2,000 RemoteEpisodeButtons shown by the same dialog host.
// The rounds alternate between each figure and its baseline. A key must show its result in the first frame after
// it: the frames drawn after the key and shown before the change are counted.
#include "common/frame_marks.h"
#include "common/spin.h"
#include "common/store_records.h"
#include "core/async.h"
#include "core/clock.h"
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
#include "ui/dialogs.h"
#include "ui/quick_setup.h"
#include "ui/widgets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::FrameMarks;
using bench::median;
using bench::most;
using bench::settle;
using bench::spinUntil;
using bench::threadCpuMs;

constexpr int kEpisodes = 2000;
constexpr int kRounds = 15;

DramaDetail bigDrama()
{
    return makeDetail(makeDrama(QStringLiteral("hongguo:9001"), QStringLiteral("两千集的长剧")), kEpisodes, 10);
}

struct Step {
    double ms = 0;
    double cpu = 0;
    // Frames swapped after the action and before its result held.
    int framesBefore = 0;
};

struct Steps {
    std::vector<double> ms;
    std::vector<double> cpu;
    std::vector<double> framesBefore;
    void add(const Step &step)
    {
        ms.push_back(step.ms);
        cpu.push_back(step.cpu);
        framesBefore.push_back(step.framesBefore);
    }
};

// Runs `action`, then waits until `done` holds and a frame synchronised after that was swapped.
Step timed(FrameMarks &marks, const std::function<void()> &action,
           const std::function<bool()> &done)
{
    const double cpu = threadCpuMs();
    // Frames synchronised from here on and shown before the result held made the user wait.
    const int start = marks.synced();
    QElapsedTimer timer;
    timer.start();
    action();
    Step step;
    spinUntil(done, "the result");
    step.framesBefore = std::max(0, marks.shown() - start);
    marks.waitForNextFrame();
    step.ms = double(timer.nsecsElapsed()) / 1e6;
    step.cpu = threadCpuMs() - cpu;
    return step;
}

void sendKey(QQuickWindow &window, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
}

QString focusedName(QQuickWindow &window)
{
    QQuickItem *item = window.activeFocusItem();
    return item ? item->objectName() : QString();
}

void row(const char *name, const Steps &measured, const char *baselineName, const Steps &baseline)
{
    const double m = median(measured.ms);
    const double b = median(baseline.ms);
    std::printf("  %-34s %7.1f ms (UI thread %6.1f ms, frames before %1.0f)\n", name, m, median(measured.cpu),
                most(measured.framesBefore));
    std::printf("  %-34s %7.1f ms (UI thread %6.1f ms, frames before %1.0f)  ratio %.2fx (aim <= 1.3x)\n",
                baselineName, b, median(baseline.cpu), most(baseline.framesBefore), b > 0 ? m / b : 0.0);
}

const char kBareRow[] = R"(import QtQuick
import Kavelin.Ui
ScreenFrame {
    title: "按钮"
    Rectangle { anchors.fill: parent; color: "black" }
    Row {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 60
        x: 24
        spacing: 12
        Repeater {
            model: ["上一集", "暂停", "下一集", "选集", "播放设置"]
            delegate: RemoteButton {
                required property string modelData
                required property int index
                objectName: "bare-" + index
                label: modelData
                hasAction: true
                focus: index === 1
            }
        }
    }
}
)";

const char kBareGrid[] = R"(import QtQuick
import Kavelin.Ui
FocusScope {
    id: bare
    property int request: 0
    property var keys: []
    implicitWidth: 700
    implicitHeight: grid.height
    RemoteGrid {
        id: grid
        width: 700
        height: Math.round((Window.height > 0 ? Window.height : 800) * 0.55)
        focus: true
        model: bare.keys
        columns: 7
        extent: 64
        spacing: 14
        leftPadding: 6
        topPadding: 6
        rightPadding: 6
        bottomPadding: 6
        autofocus: true
        delegate: RemoteEpisodeButton {
            required property int index
            objectName: "bare-episode-" + number
            width: grid.itemWidth
            height: grid.extent
            number: index + 1
            vip: index >= 10
            current: index === 0
            hasAction: true
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);

    // The chrome hides on this clock only when told to.
    ManualClock clock;
    Clock::setInstance(&clock);
    auto preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    LocalStore store(preferences);
    FakePlaybackRepository repository;
    PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
    test::PageWindow window;
    window.show(QStringLiteral("television"));
    QQuickView &view = *window.view;

    const DramaDetail detail = bigDrama();
    test::openPlayerPage(PlayerLaunch::online(detail, 0), &repository, &store);
    spinUntil([&] { return window.depth() == 2; }, "the player page");
    QQuickItem *page = window.top();
    auto *screen = page->property("screen").value<PlayerScreen *>();
    spinUntil([&] { return !screen->loading(); }, "the episode");
    auto *player = static_cast<FakePlayer *>(screen->player());
    player->reportDuration(3600000);
    player->reportPosition(1800000);
    spinUntil([&] { return focusedName(view) == QStringLiteral("tv-play-pause"); }, "the chrome's focus");
    QObject *controls = test::findItem(page, QStringLiteral("tv-player-surface"))->property("model").value<QObject *>();
    QQuickItem *chrome = test::findItem(page, QStringLiteral("tv-player-chrome"));
    QQuickItem *seekLabel = test::findItem(page, QStringLiteral("tv-seek-label"));
    settle(500);

    QTemporaryDir folder;
    const auto write = [&](const QString &name, const char *text) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
            std::exit(1);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl bareRow = write(QStringLiteral("BareRow.qml"), kBareRow);
    const QUrl bareGrid = write(QStringLiteral("BareGrid.qml"), kBareGrid);
    QVariantList keys;
    for (int i = 1; i <= kEpisodes; ++i)
        keys << QString::number(i);

    FrameMarks marks(view);
    Steps chromeMove, bareMove, seek, seekBareMove, dialog, bareDialog;
    bool forward = true;
    bool bareForward = true;
    // The bare row lives on a page above the player; each round pushes it and leaves it again.
    const auto bareMoves = [&](Steps &into) {
        fireAndForget(PageNavigator::instance().push(bareRow, {}));
        spinUntil([&] { return window.depth() == 3 && focusedName(view) == QStringLiteral("bare-1"); }, "the row");
        settle(120);
        for (int i = 0; i < 2; ++i) {
            const QString target = bareForward ? QStringLiteral("bare-2") : QStringLiteral("bare-1");
            into.add(timed(marks, [&] { sendKey(view, bareForward ? Qt::Key_Right : Qt::Key_Left); },
                           [&] { return focusedName(view) == target; }));
            bareForward = !bareForward;
            settle(120);
        }
        sendKey(view, Qt::Key_Escape);
        spinUntil([&] { return window.depth() == 2; }, "the player page again");
        settle(120);
        // Back over a hidden chrome, a key shows it again.
        if (!chrome->isVisible())
            sendKey(view, Qt::Key_Up);
        spinUntil([&] { return focusedName(view) == QStringLiteral("tv-play-pause")
                               || focusedName(view) == QStringLiteral("tv-next"); }, "the chrome");
        settle(120);
    };
    const auto chromeMoves = [&] {
        for (int i = 0; i < 2; ++i) {
            const QString target = forward ? QStringLiteral("tv-next") : QStringLiteral("tv-play-pause");
            chromeMove.add(timed(marks, [&] { sendKey(view, forward ? Qt::Key_Right : Qt::Key_Left); },
                                 [&] { return focusedName(view) == target; }));
            forward = !forward;
            settle(120);
        }
    };
    // Each round takes the figure and its baseline, in turns.
    const auto inTurns = [](const std::function<void()> &measured, const std::function<void()> &baseline) {
        for (int round = 0; round < kRounds; ++round) {
            (round % 2 == 0 ? measured : baseline)();
            (round % 2 == 0 ? baseline : measured)();
        }
    };
    inTurns(chromeMoves, [&] { bareMoves(bareMove); });
    // Hidden chrome: each left press seeks 10 s and the label shows where. The machine's pace drifts between
    // phases, so these rounds alternate with bare focus moves of their own.
    const auto hiddenSeeks = [&] {
        if (focusedName(view) != QStringLiteral("tv-play-pause"))
            sendKey(view, Qt::Key_Left);
        clock.advance(5000);
        spinUntil([&] { return !chrome->isVisible(); }, "the chrome to hide");
        settle(300);
        for (int i = 0; i < 2; ++i) {
            const QString expected = QStringLiteral("%1 / 60:00").arg(
                formatPosition(double(player->position()) / 1000 - 10));
            seek.add(timed(marks, [&] { sendKey(view, Qt::Key_Left); }, [&] {
                return seekLabel->isVisible()
                       && seekLabel->childItems().first()->property("text").toString() == expected;
            }));
            settle(120);
        }
    };
    inTurns(hiddenSeeks, [&] { bareMoves(seekBareMove); });
    clock.advance(5000);
    spinUntil([&] { return !chrome->isVisible(); }, "the chrome to hide");
    settle(300);
    // For reference: the screen's own seek, with no key and no label, to the frame after its new position.
    Steps screenSeek;
    for (int round = 0; round < kRounds * 2; ++round) {
        const qint64 target = player->position() - 10000;
        screenSeek.add(timed(marks, [&] { screen->seek(-10); }, [&] { return player->position() == target; }));
        settle(120);
    }
    sendKey(view, Qt::Key_Up);
    spinUntil([&] { return chrome->isVisible() && focusedName(view) == QStringLiteral("tv-play-pause"); },
              "the chrome to show");
    settle(300);

    // The episode dialog through the chrome's opener, and the bare grid through the same dialog host.
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool bare = (round + turn) % 2 == 1;
            if (bare) {
                bareDialog.add(timed(
                    marks,
                    [&] {
                        Dialogs::CustomView request;
                        request.view = bareGrid;
                        request.properties.insert(QStringLiteral("keys"), keys);
                        fireAndForget(Dialogs::instance().showView(std::move(request)));
                    },
                    [&] { return focusedName(view) == QStringLiteral("bare-episode-1"); }));
            } else {
                dialog.add(timed(marks, [&] { QMetaObject::invokeMethod(controls, "openEpisodes"); },
                                 [&] { return focusedName(view) == QStringLiteral("tv-select-episode-1"); }));
            }
            settle(300);
            sendKey(view, Qt::Key_Escape);
            spinUntil([&] { return Dialogs::instance().kind().isEmpty() && !screen->panelOpen(); }, "the close");
            settle(400);
        }
    }

    std::printf("television player, %d episodes, %d rounds, medians (frames before: the most of any round)\n",
                kEpisodes, kRounds);
    row("chrome focus move", chromeMove, "bare focus move (baseline)", bareMove);
    row("hidden seek to label drawn", seek, "bare focus move (baseline)", seekBareMove);
    std::printf("  %-34s %7.1f ms (UI thread %6.1f ms)\n", "screen seek alone (reference)", median(screenSeek.ms),
                median(screenSeek.cpu));
    row("episode dialog first frame", dialog, "bare RemoteGrid dialog (baseline)", bareDialog);
    PageNavigator::instance().popToFirstPage();
    settle(300);
    window.view.reset();
    PlayerScreenHost::setPlayerFactory({});
    Clock::setInstance(nullptr);
    return 0;
}
