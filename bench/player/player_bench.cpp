/*
 * Times the app's player and mpv's command-line player on the same streams, then the UI thread's
 * cost of saving progress. main prepares the demo core, the repository and a window, then takes
 * appRound and commandLineRound in turns; each returns a Stages, and printStreams compares the
 * medians. The player factory in main hands the new player to appRound through g_player, so it
 * must be installed before the first page opens. Each round closes its stream before the next
 * begins. progressSaves needs neither streams nor mpv and runs on a fake player.
 */
#include "common/store_records.h"
#include "core/async.h"
#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "store/preferences_file.h"
#include "support/demo_core_control.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/player_page_opening.h"
#include "support/test_support.h"
#include "ui/app_navigator.h"
#include "ui/quick_setup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <vector>

// The player against mpv's own command-line player on the same display, the same demo streams and the same
// options: from the tap to the first frame, exact seeks, and the UI thread's share of a progress save.
namespace {

constexpr int kRounds = 5;
// Started in main before anything is timed. The repository, the player's signals and the rounds
// all read it, so their times can be subtracted from each other.
QElapsedTimer g_clock;

double nowMs()
{
    return g_clock.nsecsElapsed() / 1e6;
}

// Waits for `done`, saying so when it never came.
template<typename Predicate>
bool waitUntil(Predicate done, int timeoutMs, const char *what)
{
    // qWaitFor goes on handling events while it waits; without that no signal, socket or coroutine
    // would move. A timeout is only reported, and callers that ignore the result carry on.
    const bool reached = QTest::qWaitFor(std::move(done), timeoutMs);
    if (!reached)
        std::fprintf(stderr, "timed out waiting for %s\n", what);
    return reached;
}

// Notes when the player's close step handed over to the loader (its cancel) and when the plan arrived.
class TimingRepository final : public NativeRepository
{
public:
    // Both times are -1 until the event comes. appRound sets them back before each tap.
    double cancelledAt = -1;
    double resolvedAt = -1;

    QCoro::Task<> cancelPlayback() override
    {
        // Only the first cancel after a reset counts, so a later one, such as on closing, cannot
        // move the mark.
        if (cancelledAt < 0)
            cancelledAt = nowMs();
        return NativeRepository::cancelPlayback();
    }

    QCoro::Task<PlaybackPlan> resolve(Drama drama, Episode episode, int quality) override
    {
        PlaybackPlan plan = co_await NativeRepository::resolve(std::move(drama), std::move(episode), quality);
        // Taken after the await, so it marks the finished plan and not the request.
        resolvedAt = nowMs();
        co_return plan;
    }
};

// Borrowed, not owned. appRound clears it before the tap and then waits for the factory to fill
// it.
MpvPlayer *g_player = nullptr;

// Times are in milliseconds. The command-line round has no close or frame stage and leaves those
// at 0.
struct Stages {
    double close = 0;
    double resolve = 0;
    double load = 0;
    double frame = 0;
    double total = 0;
    double seekBuffered = 0;
    double seekUnbuffered = 0;
    // In seconds, and a position in the stream rather than a distance from the playhead.
    double bufferedAhead = 0;
};

// Idle with a forced window, so that the process and its window are already up when a round loads
// a stream. Both demuxer limits are 32 MiB (32 x 1024 x 1024).
const char *kOptions[] = {"--no-config",          "--idle=yes",          "--force-window=yes",
                          "--ao=null",            "--hwdec=no",          "--keep-open=yes",
                          "--hr-seek=yes",        "--cache=yes",         "--demuxer-max-bytes=33554432",
                          "--demuxer-max-back-bytes=33554432",           "--osd-level=0",
                          "--sid=no",             "--ytdl=no",           "--load-scripts=no",
                          "--geometry=1280x800",  "--input-default-bindings=no"};

// mpv's command-line player, idle in its own window, driven over its IPC socket.
class CommandLinePlayer
{
public:
    bool start(const QString &socketPath)
    {
        QStringList arguments;
        for (const char *option : kOptions)
            arguments << QString::fromLatin1(option);
        arguments << QStringLiteral("--input-ipc-server=") + socketPath;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("mpv"), arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        // Connected before the socket is, so that no line from mpv goes unread. The handler holds
        // this object's address, so the object must stay where it is.
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { read(); });
        // mpv creates the socket some time after its process starts, so early attempts fail. Each
        // try waits up to 50 ms, for 10 s in all.
        return QTest::qWaitFor(
            [&] {
                if (m_socket.state() != QLocalSocket::ConnectedState)
                    m_socket.connectToServer(socketPath);
                return m_socket.waitForConnected(50);
            },
            10000);
    }

    void stop()
    {
        send({QStringLiteral("quit")});
        m_process.waitForFinished(5000);
    }

    // The newline ends a message; mpv does not act on one until it arrives. Nobody waits for the
    // reply, so a caller that needs the effect must watch for an event.
    void send(const QJsonArray &command)
    {
        const QJsonObject message{{QStringLiteral("command"), command}};
        m_socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }

    // Asks under a fresh id and handles events until read has stored the reply with that id. An
    // absent reply or one without data gives 0, so a property mpv does not have yet reads as 0 and
    // a polling caller simply asks again.
    double property(const QString &name)
    {
        const int request = ++m_request;
        const QJsonObject message{{QStringLiteral("command"), QJsonArray{QStringLiteral("get_property"), name}},
                                  {QStringLiteral("request_id"), request}};
        m_socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
        waitUntil([&] { return m_replies.contains(request); }, 5000, "an IPC reply");
        return m_replies.take(request).toDouble();
    }

    // Waits for the next "playback-restart" after `since` events.
    bool restarted(int since)
    {
        // The caller must take the count before it sends the command. An event that arrives before
        // this wait begins then still counts: with 4 taken before and 5 now, it returns at once.
        return waitUntil([&] { return m_restarts > since; }, 30000, "mpv's playback-restart");
    }
    [[nodiscard]] int restarts() const { return m_restarts; }

private:
    void read()
    {
        // A line that has only partly arrived stays in the socket until the rest comes.
        while (m_socket.canReadLine()) {
            const QJsonObject message = QJsonDocument::fromJson(m_socket.readLine()).object();
            if (message.value(QStringLiteral("event")).toString() == QStringLiteral("playback-restart"))
                ++m_restarts;
            // Events carry no request id; replies do, and property takes them out by it.
            if (message.contains(QStringLiteral("request_id")))
                m_replies.insert(message.value(QStringLiteral("request_id")).toInt(),
                                 message.value(QStringLiteral("data")).toVariant());
        }
    }

    QProcess m_process;
    QLocalSocket m_socket;
    int m_restarts = 0;
    int m_request = 0;
    QHash<int, QVariant> m_replies;
};

QString demuxerOptions(const PlaybackPlan &plan)
{
    // One comma-separated list of keys and values. The square brackets quote the protocol list,
    // whose own commas would otherwise split it into separate options.
    QString options = QStringLiteral("seg_max_retry=3,strict=experimental,allowed_extensions=ALL,"
                                     "protocol_whitelist=[http,https,tcp,tls,crypto,data,file]");
    // Only an encrypted stream's plan has a key; for others the option is left out.
    if (!plan.decryptionKey.isEmpty())
        options += QStringLiteral(",decryption_key=") + plan.decryptionKey;
    return options;
}

// The seconds are a position in the stream, so 57 means read up to 57 s, not 57 s ahead of the
// playhead.
bool waitBuffered(const std::function<double()> &buffered, double seconds)
{
    return waitUntil([&] { return buffered() >= seconds; }, 30000, "the buffer");
}

// One tap in the app: opens the player page, notes the steps up to the first frame, makes both
// seeks, and returns once the screen is gone.
Stages appRound(test::PageWindow &window, TimingRepository &repository, LocalStore &store, const DramaDetail &detail)
{
    Stages stages;
    repository.cancelledAt = -1;
    repository.resolvedAt = -1;
    // Without this the wait below would be satisfied by the pointer to the last round's player.
    g_player = nullptr;
    double restartAt = -1;
    double frameAt = -1;
    QMetaObject::Connection restart;
    QMetaObject::Connection frame = QObject::connect(window.view.get(), &QQuickWindow::frameSwapped, [&] {
        // The window also swaps frames for the page itself, so only the first swap after the
        // player's restart is taken as the video's first frame.
        if (restartAt >= 0 && frameAt < 0)
            frameAt = nowMs();
    });
    const double tapped = nowMs();
    test::openPlayerPage(PlayerLaunch::online(detail, 0), &repository, &store);
    waitUntil([&] { return g_player != nullptr; }, 5000, "the player");
    if (g_player)
        restart = QObject::connect(g_player, &MpvPlayer::playbackRestarted, [&] {
            // The seeks further down cause restarts too; only the first belongs to the opening.
            if (restartAt < 0)
                restartAt = nowMs();
        });
    waitUntil([&] { return frameAt >= 0; }, 30000, "the first frame");
    // Each stage begins where the one before ended, so they add up to the total. A tap at 100,
    // cancel at 112, plan at 150, restart at 420 and frame at 436 give 12, 38, 270 and 16, in all
    // 336 ms.
    stages.close = repository.cancelledAt - tapped;
    stages.resolve = repository.resolvedAt - repository.cancelledAt;
    stages.load = restartAt - repository.resolvedAt;
    stages.frame = frameAt - restartAt;
    stages.total = frameAt - tapped;

    PlayerScreen *screen = window.top()->property("screen").value<PlayerScreen *>();
    MpvPlayer *player = g_player;
    const auto buffered = [player] { return player->bufferedPosition() / 1000.0; };
    // At once: far beyond what has been read.
    stages.bufferedAhead = buffered();
    double started = nowMs();
    test::wait(screen->seekTo(45));
    stages.seekUnbuffered = nowMs() - started;
    // Then 10 s ahead inside what the demuxer holds.
    waitBuffered(buffered, 57);
    started = nowMs();
    test::wait(screen->seekTo(player->position() / 1000.0 + 10));
    stages.seekBuffered = nowMs() - started;

    // Both handlers refer to this function's local variables, and the window outlives the call, so
    // they must be cut off before it returns.
    QObject::disconnect(frame);
    QObject::disconnect(restart);
    // The pointer turns null when the screen is deleted. Waiting for that keeps a closing player
    // out of the next round's times.
    QPointer<PlayerScreen> leaving(screen);
    PageNavigator::instance().popToFirstPage();
    waitUntil([&] { return leaving.isNull(); }, 10000, "the screen's end");
    return stages;
}

// The same steps for mpv: resolve through the same repository, load over the socket, then the same
// two seeks. The measured time ends at playback-restart, so the app's total holds one more stage,
// its frame.
Stages commandLineRound(CommandLinePlayer &mpv, TimingRepository &repository, const DramaDetail &detail)
{
    Stages stages;
    const double tapped = nowMs();
    const PlaybackPlan plan = test::wait(repository.resolve(detail.drama, detail.episodes.first(), 0));
    const double resolved = nowMs();
    QJsonArray headers;
    for (const auto &[name, value] : plan.headers)
        headers.append(name + QStringLiteral(": ") + value);
    const int before = mpv.restarts();
    // These must be sent before loadfile, because mpv reads them when it opens a stream. They also
    // replace what the previous stream left behind.
    mpv.send({QStringLiteral("set_property"), QStringLiteral("demuxer-lavf-o"), demuxerOptions(plan)});
    mpv.send({QStringLiteral("set_property"), QStringLiteral("network-timeout"), 20});
    mpv.send({QStringLiteral("set_property"), QStringLiteral("http-header-fields"), headers});
    mpv.send({QStringLiteral("set_property"), QStringLiteral("start"), QStringLiteral("none")});
    // With keep-open mpv pauses at the end of a file, and a pause would carry over to the next
    // one.
    mpv.send({QStringLiteral("set_property"), QStringLiteral("pause"), false});
    mpv.send({QStringLiteral("loadfile"), plan.url, QStringLiteral("replace")});
    mpv.restarted(before);
    stages.resolve = resolved - tapped;
    stages.load = nowMs() - resolved;
    stages.total = nowMs() - tapped;

    const auto buffered = [&mpv] { return mpv.property(QStringLiteral("demuxer-cache-time")); };
    stages.bufferedAhead = buffered();
    // Counted afresh, as the load has already raised the number; the old count would end the wait
    // at once.
    int count = mpv.restarts();
    double started = nowMs();
    mpv.send({QStringLiteral("seek"), 45, QStringLiteral("absolute+exact")});
    mpv.restarted(count);
    stages.seekUnbuffered = nowMs() - started;
    waitBuffered(buffered, 57);
    // Asked for before the clock starts, so that this round trip is not part of the seek.
    const double position = mpv.property(QStringLiteral("time-pos"));
    count = mpv.restarts();
    started = nowMs();
    mpv.send({QStringLiteral("seek"), position + 10, QStringLiteral("absolute+exact")});
    mpv.restarted(count);
    stages.seekBuffered = nowMs() - started;

    mpv.send({QStringLiteral("stop")});
    // The plan was resolved here directly, with no player screen to give its session back. The
    // short wait lets the stop take effect before the next round.
    test::wait(repository.release(plan.session));
    QTest::qWait(200);
    return stages;
}

// Takes one stage out of every round, named by a pointer to the member, so that each stage gets
// its own median.
std::vector<double> pick(const std::vector<Stages> &rounds, double Stages::*field)
{
    std::vector<double> values;
    for (const Stages &stages : rounds)
        values.push_back(stages.*field);
    return values;
}

void printStreams(const char *name, const std::vector<Stages> &app, const std::vector<Stages> &cli)
{
    using bench::median;
    // The total is the median of the totals, not the sum of the stage medians, so a printed line
    // need not add up exactly.
    const double appTotal = median(pick(app, &Stages::total));
    const double cliTotal = median(pick(cli, &Stages::total));
    std::printf("%-10s player %7.1f ms (close %5.1f, resolve %5.1f, load to restart %6.1f, frame %5.1f)\n", name,
                appTotal, median(pick(app, &Stages::close)), median(pick(app, &Stages::resolve)),
                median(pick(app, &Stages::load)), median(pick(app, &Stages::frame)));
    std::printf("%-10s mpv    %7.1f ms (resolve %5.1f, load to restart %6.1f)            ratio %.2fx (aim <= 1.2x)\n",
                "", cliTotal, median(pick(cli, &Stages::resolve)), median(pick(cli, &Stages::load)),
                appTotal / cliTotal);
    const double appBuffered = median(pick(app, &Stages::seekBuffered));
    const double cliBuffered = median(pick(cli, &Stages::seekBuffered));
    const double appFar = median(pick(app, &Stages::seekUnbuffered));
    const double cliFar = median(pick(cli, &Stages::seekUnbuffered));
    std::printf("%-10s seek +10 s in buffer: player %6.1f ms, mpv %6.1f ms, ratio %.2fx (aim <= 1.2x)\n", "",
                appBuffered, cliBuffered, appBuffered / cliBuffered);
    std::printf("%-10s seek to 45 s (read ahead to %.1f s / %.1f s): player %6.1f ms, mpv %6.1f ms, ratio %.2fx "
                "(aim <= 1.2x)\n",
                "", median(pick(app, &Stages::bufferedAhead)), median(pick(cli, &Stages::bufferedAhead)), appFar,
                cliFar, appFar / cliFar);
}

// The UI thread's longest slice of a progress save of the screen, next to the store's own saveWatch of the
// same entry, on the largest library the store bench builds.
void progressSaves()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const int follows = 5801;
    const SnapshotValues full = bench::oneFullLibrary(follows);
    {
        // The library is written by a store of its own that is gone at the end of this block. The
        // measured store then has to read it from the file.
        auto preferences = std::make_shared<PreferencesFile>(path);
        LocalStore writer(preferences);
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        test::wait(LocalStoreTestAccess::commit(writer, full, untracked));
    }
    auto preferences = std::make_shared<PreferencesFile>(path);
    LocalStore store(preferences);
    (void)test::wait(store.lanDocument());
    const double record = QFileInfo(path).size() / 1048576.0;

    FakePlaybackRepository repository;
    bench::SliceMeter slicer;
    std::vector<double> screenSlices;
    std::vector<double> storeSlices;
    std::vector<double> screenCpu;
    std::vector<double> storeCpu;
    for (int round = 0; round < kRounds; ++round) {
        // Entries 10 to 14 of the favourites, a different drama for each round, so no save falls
        // on an entry an earlier round wrote.
        const Drama followed = store.favorites().at(round + 10);
        PlayerScreen::Parameters parameters;
        parameters.detail.drama = followed;
        Episode episode;
        episode.number = 1;
        parameters.detail.episodes = {episode};
        parameters.repository = &repository;
        parameters.store = &store;
        auto owned = std::make_unique<FakePlayer>();
        // Ownership goes to the screen with the move below; this pointer is good only until the
        // screen is disposed of.
        FakePlayer *player = owned.get();
        QPointer<PlayerScreen> screen = new PlayerScreen(std::move(parameters), std::move(owned));
        screen->start();
        waitUntil([&] { return !screen->loading(); }, 5000, "the open");
        player->reportDuration(95000);
        // The player reports milliseconds, while the history keeps seconds: round 3 reports 23000
        // and the check below expects 23.
        player->reportPosition(20000 + round * 1000);
        // Both meters start after the screen has opened, so that they cover the save alone.
        double cpu = bench::threadCpuMs();
        slicer.start();
        test::wait(screen->saveProgress());
        screenSlices.push_back(slicer.stopMs());
        screenCpu.push_back(bench::threadCpuMs() - cpu);
        // Guards against timing a save that did nothing. A mismatch is printed, but the round's
        // values stay in the result.
        const WatchEntry *saved = LocalStoreTestAccess::history(store).find(followed.id);
        if (!saved || saved->position != 20 + round)
            std::fprintf(stderr, "the player's save did not land (loading %d, failure %s, loaded %d)\n",
                         int(screen->loading()), qPrintable(screen->failure()), screen->loadedIndex());
        screen->dispose();
        // The screen must be gone before the store's own save is timed, or its closing work could
        // fall into that slice.
        waitUntil([&] { return screen.isNull(); }, 5000, "the screen's end");

        // Same drama and length as the screen's save, but at 40.5 s and up instead of 20, so the
        // store has a real change to write.
        const WatchEntry entry(followed, 1, 40.5 + round, 95, DateTime::fromQDateTime(QDateTime::currentDateTimeUtc()));
        cpu = bench::threadCpuMs();
        slicer.start();
        test::wait(store.saveWatch(entry));
        storeSlices.push_back(slicer.stopMs());
        storeCpu.push_back(bench::threadCpuMs() - cpu);
    }
    // The slices are judged by the worst round, since a single long one is what stalls the UI; the
    // CPU times below use the median.
    const double screenSlice = bench::most(screenSlices);
    const double storeSlice = bench::most(storeSlices);
    std::printf("\nProgress save, %d follows, record file %.1f MiB: longest UI-thread slice of the player's save "
                "%.2f ms, of the store's saveWatch %.2f ms, difference %.2f ms (aim: within 1 ms, under 8 ms)\n",
                follows, record, screenSlice, storeSlice, screenSlice - storeSlice);
    std::printf("UI-thread CPU time of one save, median: the player's %.2f ms, the store's %.2f ms\n",
                bench::median(screenCpu), bench::median(storeCpu));
}

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);
    g_clock.start();
    // "saves": the progress saves alone, without the streams.
    if (app.arguments().contains(QStringLiteral("saves"))) {
        // Leaves before the media engine and the demo core are touched, so this mode needs
        // neither.
        progressSaves();
        return 0;
    }
    MediaEngine::initialize();
    // Must come before the next line: test mode moves the data location to a test folder, and
    // without it the recursive delete would hit the user's real application data.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();

    DemoCoreControl::reset(60);
    auto memory = test::administratorRecord(Json::object({{"forceLogin", false}}));
    LocalStore store(memory);
    TimingRepository repository;
    repository.setStore(&store);
    test::wait(repository.initialize());
    // Making the media may take up to ten minutes; without them there is nothing to play.
    if (!DemoCoreControl::waitForMedia(600000)) {
        std::fprintf(stderr, "the demo media were not made\n");
        return 1;
    }
    const QList<Drama> dramas = test::wait(repository.catalog(QStringLiteral("hongguo"))).items;
    // The streams are picked by their place in the catalogue, which must hold at least three
    // dramas. A change in its order would put the printed labels on the wrong streams.
    const DramaDetail hls = test::wait(repository.detail(dramas.at(0)));
    const DramaDetail mp4 = test::wait(repository.detail(dramas.at(2)));

    PlayerScreenHost::setPlayerFactory([] {
        MpvPlayerOptions options;
        options.videoOutput = true;
        options.logLevel = QStringLiteral("v");
        auto player = std::make_unique<MpvPlayer>(options);
        // Matches the null audio output given to the command-line player, so neither side waits
        // for a sound device.
        player->setAudioOutput(false);
        // The raw pointer is kept just before ownership goes to the caller, so that appRound can
        // listen to the player.
        g_player = player.get();
        return std::unique_ptr<Player>(std::move(player));
    });
    test::PageWindow window;
    window.show(QStringLiteral("dark"));

    // Declared before the player, so the folder with the socket is removed only after the player
    // object is gone.
    QTemporaryDir sockets;
    CommandLinePlayer mpv;
    if (!mpv.start(sockets.filePath(QStringLiteral("mpv.sock")))) {
        std::fprintf(stderr, "mpv's command-line player did not start\n");
        return 1;
    }

    std::printf("Tap to first frame and exact seeks, demo core's 720p streams (60 s), median of %d rounds taken in\n"
                "turns; mpv: the command-line player idle in its own window on the same display, told over its IPC\n"
                "socket to load the same plan with the same headers and options, until its playback-restart.\n\n",
                kRounds);
    std::vector<Stages> appHls, cliHls, appMp4, cliMp4;
    // One round of each first, not counted: the first open of a stream warms the disk cache and the renderer.
    appRound(window, repository, store, hls);
    commandLineRound(mpv, repository, hls);
    // The two players alternate within a round, so a slow spell of the machine tends to hit both
    // rather than one.
    for (int round = 0; round < kRounds; ++round) {
        appHls.push_back(appRound(window, repository, store, hls));
        cliHls.push_back(commandLineRound(mpv, repository, hls));
        appMp4.push_back(appRound(window, repository, store, mp4));
        cliMp4.push_back(commandLineRound(mpv, repository, mp4));
    }
    printStreams("AES HLS", appHls, cliHls);
    printStreams("MP4", appMp4, cliMp4);
    mpv.stop();
    // The window and mpv are closed before the saves are measured, so that rendering cannot
    // lengthen the UI thread's slices.
    window.view.reset();
    PlayerScreenHost::setPlayerFactory({});

    progressSaves();
    return 0;
}
