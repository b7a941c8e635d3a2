/*
 * Drives a television controls model over a fake player and checks, key by key and millisecond by
 * millisecond, which requests it sends out and whether its chrome is visible. A Rig joins the two:
 * the model's requests are written to a list, and seeks and toggles also change the fake player,
 * so the model sees the outcome as it would in playback. Key presses act at once, while focus
 * requests come out in a frame that the test runs by hand, so expectations are read through
 * afterFrame(). Tests that depend on time install a manual clock before building the Rig, then
 * move it to either side of a deadline. The dialog tests run coroutines and wait on the event loop
 * for them to finish.
 */
#include "core/completion.h"
#include "core/failures.h"
#include "playback/television_controls_model.h"
#include "support/fake_player.h"
#include "support/scopes.h"
#include "ui/next_frame.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The model over a fake player whose seeks and toggles reach the player, with what it asked for written as lines
// ("seek 10", "toggle", "previous", "next", "back", "focus play").
struct Rig {
    // Declared before the model, so it is destroyed after it and the pointer handed to setPlayer()
    // stays valid for the model's whole life.
    FakePlayer player;
    TelevisionControlsModel model;
    // Requests in the order they were sent since the last start() or afterFrame(), both of which
    // empty the list.
    QStringList asked;

    // With the defaults the player is playing and the chrome comes up when the episode becomes
    // ready. The connections capture this, so a Rig has to stay where it was built. Nothing is
    // enabled yet: a test can still change properties before it calls start() or setEnabled().
    explicit Rig(bool playing = true, bool showControlsOnReady = true)
    {
        // Ten minutes in milliseconds, which the label test reads back as "10:00".
        player.reportDuration(600000);
        player.reportPlaying(playing);
        model.setPlayer(&player);
        // The name is looked up at run time. A misspelt one still compiles and merely adds a
        // dynamic property to the object, so the model would keep its default.
        model.setProperty("showControlsOnReady", showControlsOnReady);
        model.setProperty("hasNext", true);
        QObject::connect(&model, &TelevisionControlsModel::seekRequested, &model, [this](int seconds) {
            asked << QStringLiteral("seek ") + QString::number(seconds);
            // Seconds become milliseconds, and a seek before the start stops at zero: from 0,
            // "seek -10" gives max(0, -10000) = 0. There is no upper limit here, so a seek may
            // pass the duration.
            player.reportPosition(std::max<qint64>(0, player.position() + seconds * 1000));
        });
        QObject::connect(&model, &TelevisionControlsModel::togglePlaybackRequested, &model, [this] {
            asked << QStringLiteral("toggle");
            // Flips the player inside the signal, so a test can read playing() straight after
            // key() without running a frame.
            player.reportPlaying(!player.playing());
        });
        QObject::connect(&model, &TelevisionControlsModel::previousRequested, &model,
                         [this] { asked << QStringLiteral("previous"); });
        QObject::connect(&model, &TelevisionControlsModel::nextRequested, &model,
                         [this] { asked << QStringLiteral("next"); });
        QObject::connect(&model, &TelevisionControlsModel::backRequested, &model,
                         [this] { asked << QStringLiteral("back"); });
        QObject::connect(&model, &TelevisionControlsModel::focusRequested, &model, [this](const QString &node) {
            asked << QStringLiteral("focus ") + node;
            // The view reports the focus where it went.
            model.setProperty("focusNode", node);
        });
    }

    // Brings the episode to its ready state with the focus on the given node. The frame is run and
    // the list cleared last, so that requests made while starting don't show up in a test's first
    // expectation. Those requests are still answered, so focusNode may differ from the argument
    // afterwards.
    void start(const QString &focus = QString())
    {
        model.setProperty("focusNode", focus);
        model.setEnabled(true);
        model.start();
        NextFrame::frame();
        asked.clear();
    }

    // Focus requests are answered after the frame.
    QStringList afterFrame()
    {
        NextFrame::frame();
        // Hands the list over and leaves an empty one, so a second call reports just what was
        // asked after the first.
        return std::exchange(asked, {});
    }
};

} // namespace

Q_DECLARE_METATYPE(Qt::Key)

// The television chrome's key table, its auto-hide, seek label, focus rule and dialogs, on a manual clock.
class TestTelevisionControlsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init() before each test function and each data row, and cleanup() afterwards
    // even when the test failed, so the hold does not leak into the next one.
    void init() { NextFrame::hold(true); }
    void cleanup() { NextFrame::hold(false); }

    // One row is a starting state, a key press and the expected outcome. "taken" is what key()
    // returns: false leaves the key to the focus handling or whoever else wants it. "asked" is
    // compared as a whole, so order and absence count too.
    void keys_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("first");
        // Held as int because QFETCH needs the exact column type, which is why the rows cast their
        // Qt::Key values.
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("visibleAfter");

        const QStringList none;
        // While the chrome is hidden, left and right seek by ten seconds and leave it hidden, and
        // a held key goes on seeking.
        QTest::newRow("hidden: right seeks") << false << "surface" << true << false << int(Qt::Key_Right) << false
                                             << true << QStringList{"seek 10"} << false;
        QTest::newRow("hidden: left repeats seek") << false << "surface" << true << false << int(Qt::Key_Left)
                                                   << true << true << QStringList{"seek -10"} << false;
        // The same arrows with the chrome up are not taken on a button, where they move the focus,
        // but they do seek on the progress bar.
        QTest::newRow("on a button: left moves the focus") << true << "episodes" << true << false
                                                           << int(Qt::Key_Left) << false << false << none << true;
        QTest::newRow("on a button: right moves the focus") << true << "episodes" << true << false
                                                            << int(Qt::Key_Right) << false << false << none << true;
        QTest::newRow("on the progress bar: left seeks") << true << "progress" << true << false << int(Qt::Key_Left)
                                                         << false << true << QStringList{"seek -10"} << true;
        QTest::newRow("on the progress bar: right seeks") << true << "progress" << true << false
                                                          << int(Qt::Key_Right) << false << true
                                                          << QStringList{"seek 10"} << true;
        // A key that names the state the player is already in is taken but asks for nothing;
        // otherwise it would flip playback the wrong way.
        QTest::newRow("media play while playing") << true << "play" << true << false << int(Qt::Key_MediaPlay)
                                                  << false << true << none << true;
        QTest::newRow("media pause while paused") << true << "play" << false << false << int(Qt::Key_MediaPause)
                                                  << false << true << none << true;
        // The toggle comes first because it is sent during the key press, and the focus request
        // follows in the frame.
        QTest::newRow("hidden: media pause while playing shows") << false << "surface" << true << false
                                                                 << int(Qt::Key_MediaPause) << false << true
                                                                 << QStringList{"toggle", "focus play"} << true;
        QTest::newRow("media play while paused") << true << "play" << false << false << int(Qt::Key_MediaPlay)
                                                 << false << true << QStringList{"toggle"} << true;
        QTest::newRow("hidden: space toggles and shows") << false << "surface" << true << false
                                                         << int(Qt::Key_Space) << false << true
                                                         << QStringList{"toggle", "focus play"} << true;
        QTest::newRow("toggle key repeat does nothing") << true << "play" << true << false
                                                        << int(Qt::Key_MediaTogglePlayPause) << true << true << none
                                                        << true;
        // The "first" column turns hasPrevious off, so the key is taken without a request. The
        // next row differs just in that flag.
        QTest::newRow("media previous on the first episode") << true << "play" << true << true
                                                             << int(Qt::Key_MediaPrevious) << false << true << none
                                                             << true;
        QTest::newRow("media previous") << true << "play" << true << false << int(Qt::Key_MediaPrevious) << false
                                        << true << QStringList{"previous"} << true;
        // Skipping to the next episode does not bring up the hidden chrome. It relies on hasNext,
        // which the Rig sets to true.
        QTest::newRow("media next") << false << "surface" << true << false << int(Qt::Key_MediaNext) << false << true
                                    << QStringList{"next"} << false;
        QTest::newRow("escape goes back") << true << "play" << true << false << int(Qt::Key_Escape) << false << true
                                          << QStringList{"back"} << true;
        // The repeats of a held back key are taken without a request, so one long press cannot go
        // back several times.
        QTest::newRow("back repeat is swallowed") << true << "play" << true << false << int(Qt::Key_Back) << true
                                                  << true << none << true;
        // Up, select and enter on the hidden chrome just show it and put the focus on play; the
        // press does not also toggle playback.
        QTest::newRow("hidden: up shows") << false << "surface" << true << false << int(Qt::Key_Up) << false << true
                                          << QStringList{"focus play"} << true;
        QTest::newRow("hidden: select shows") << false << "surface" << true << false << int(Qt::Key_Select) << false
                                              << true << QStringList{"focus play"} << true;
        QTest::newRow("hidden: keypad enter shows") << false << "surface" << true << false << int(Qt::Key_Enter)
                                                    << false << true << QStringList{"focus play"} << true;
        // Down belongs to the focus handling once a control has the focus. In the next row the
        // chrome is up but the focus is still on the surface, so the model takes the key and moves
        // the focus to play.
        QTest::newRow("on a button: down is the focus kit's") << true << "play" << true << false << int(Qt::Key_Down)
                                                              << false << false << none << true;
        QTest::newRow("shown on the surface: down focuses play") << true << "surface" << true << false
                                                                 << int(Qt::Key_Down) << false << true
                                                                 << QStringList{"focus play"} << true;
        QTest::newRow("hidden: another key is left alone") << false << "surface" << true << false << int(Qt::Key_A)
                                                           << false << false << none << false;
    }

    void keys()
    {
        QFETCH(bool, visible);
        QFETCH(QString, focus);
        QFETCH(bool, playing);
        QFETCH(bool, first);
        QFETCH(int, key);
        QFETCH(bool, repeat);
        QFETCH(bool, taken);
        QFETCH(QStringList, asked);
        QFETCH(bool, visibleAfter);
        test::ManualClockScope clock;
        // The wanted visibility is passed as showControlsOnReady. That can hide the chrome just
        // while playing, since a paused player shows it anyway, so every row that starts hidden
        // also starts playing.
        Rig rig(playing, visible);
        rig.model.setProperty("hasPrevious", !first);
        rig.start(focus);
        // Guards the starting state: a row whose chrome did not come up as asked fails here and
        // not in a misleading key result.
        QCOMPARE(rig.model.visible(), visible);
        // Set again because starting may have moved the focus to play, and the Rig answers such a
        // request by overwriting focusNode. Without this the "shown on the surface" row would not
        // begin on the surface.
        rig.model.setProperty("focusNode", focus);

        QCOMPARE(rig.model.key(key, repeat), taken);
        QCOMPARE(rig.afterFrame(), asked);
        QCOMPARE(rig.model.visible(), visibleAfter);
    }

    // A one-key remote's play/pause key comes with the play symbol (the pause symbol on its shifted level) and
    // the input layer's play/pause code; it toggles whatever plays. Separate play and pause keys, with their own
    // codes or none, keep to the state they name.
    void theOneKeyOfARemoteTogglesBothWays_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("key");
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("playingAfter");

        // The code decides before the symbol does. The play symbol while playing pauses with code
        // 172, but stays playing with 215 or with 0, where the symbol alone counts.
        QTest::newRow("one key while playing pauses") << true << int(Qt::Key_MediaPlay) << 172u << false;
        QTest::newRow("one key while paused plays") << false << int(Qt::Key_MediaPlay) << 172u << true;
        // The pause symbol on a paused player would do nothing by itself; with this code it starts
        // playback.
        QTest::newRow("one key shifted while paused plays") << false << int(Qt::Key_MediaPause) << 172u << true;
        QTest::newRow("play key while playing stays") << true << int(Qt::Key_MediaPlay) << 215u << true;
        QTest::newRow("play key while paused plays") << false << int(Qt::Key_MediaPlay) << 215u << true;
        QTest::newRow("pause key while paused stays") << false << int(Qt::Key_MediaPause) << 209u << false;
        QTest::newRow("play without a code while playing stays") << true << int(Qt::Key_MediaPlay) << 0u << true;
    }

    void theOneKeyOfARemoteTogglesBothWays()
    {
#if !defined(Q_OS_LINUX)
        // QSKIP returns from the function, so elsewhere each row is reported as skipped and not as
        // passed.
        QSKIP("key codes of X11 and Wayland");
#endif
        QFETCH(bool, playing);
        QFETCH(int, key);
        QFETCH(uint, code);
        QFETCH(bool, playingAfter);
        test::ManualClockScope clock;
        Rig rig(playing);
        rig.start(QStringLiteral("play"));

        QVERIFY(rig.model.key(key, false, code));
        QCOMPARE(rig.player.playing(), playingAfter);
        // Press only: a repeat is taken and does nothing.
        QVERIFY(rig.model.key(key, true, code));
        QCOMPARE(rig.player.playing(), playingAfter);
    }

    // Presses fall at 0, 300, 600 and 900 ms, and each moves the position by 10 s: 30000 + 4 *
    // 10000 = 70000, shown as 1:10.
    void hiddenSeeksShowTheLabelForTwoSeconds()
    {
        test::ManualClockScope clock;
        // Playing with showControlsOnReady off is what keeps the chrome hidden, so the seek label
        // is seen on its own.
        Rig rig(true, false);
        rig.player.reportPosition(30000);
        rig.start(QStringLiteral("surface"));
        for (int press = 0; press < 4; ++press) {
            QVERIFY(rig.model.key(Qt::Key_Right, false));
            clock->advance(300);
        }
        QCOMPARE(rig.player.position(), 70000);
        QCOMPARE(rig.model.positionText(), QStringLiteral("1:10 / 10:00"));
        QVERIFY(rig.model.seekLabel());
        QVERIFY(!rig.model.visible());
        // 2 s after the last press, not after the first.
        clock->advance(1699);
        QVERIFY(rig.model.seekLabel());
        clock->advance(1);
        QVERIFY(!rig.model.seekLabel());
        QVERIFY(!rig.model.visible());
    }

    // The hide comes 5000 ms after the last key. The key at 3000 moves it from 5000 to 8000, so
    // the chrome must still be up at 7999 and gone at 8000.
    void autoHide()
    {
        test::ManualClockScope clock;
        Rig rig;
        rig.start(QStringLiteral("episodes"));
        QVERIFY(rig.model.visible());
        clock->advance(3000);
        // A key the focus kit moves on with still restarts the hide.
        QVERIFY(!rig.model.key(Qt::Key_Right, false));
        clock->advance(4999);
        QVERIFY(rig.model.visible());
        clock->advance(1);
        QVERIFY(!rig.model.visible());
        // Hiding moves the focus off the buttons to the surface. Reading the list here also
        // empties it for the seek below.
        QCOMPARE(rig.afterFrame(), QStringList{"focus surface"});
        // Hidden, the first left press seeks.
        QVERIFY(rig.model.key(Qt::Key_Left, false));
        // The seek stands alone in the list: a focus request beside it would mean the press had
        // shown the chrome.
        QCOMPARE(rig.afterFrame(), QStringList{"seek -10"});
    }

    void pausedChromeStays()
    {
        test::ManualClockScope clock;
        Rig rig(false);
        rig.start(QStringLiteral("play"));
        // Twelve times the hide delay, to show that no hide runs while paused.
        clock->advance(60000);
        QVERIFY(rig.model.visible());
        // Playback starting runs the hide; stopping shows the chrome again.
        rig.player.reportPlaying(true);
        // The full delay counts from the moment playback started; the minute spent paused does not
        // shorten it.
        clock->advance(5000);
        QVERIFY(!rig.model.visible());
        QCOMPARE(rig.afterFrame(), QStringList{"focus surface"});
        rig.player.reportPlaying(false);
        QVERIFY(rig.model.visible());
        QCOMPARE(rig.afterFrame(), QStringList{"focus play"});
    }

    // show() on a chrome that is already up must not pull the focus away from the button the
    // viewer is on.
    void showKeepsTheFocusOnAControl()
    {
        test::ManualClockScope clock;
        Rig rig;
        rig.start(QStringLiteral("settings"));
        rig.model.show();
        QCOMPARE(rig.afterFrame(), QStringList());
        // Outside the controls the focus comes to play/pause.
        rig.model.setProperty("focusNode", QString());
        rig.model.show();
        QCOMPARE(rig.afterFrame(), QStringList{"focus play"});
    }

    // A focus request is made at one moment and carried out in the next frame, so the conditions
    // for it have to hold in that frame as well. The first half has the page not current from the
    // beginning; the second withdraws readiness between show() and the frame.
    void focusWaitsForTheCurrentPage()
    {
        test::ManualClockScope clock;
        Rig rig(true, false);
        rig.model.setProperty("current", false);
        rig.model.setEnabled(true);
        rig.model.start();
        QCOMPARE(rig.afterFrame(), QStringList());
        // Nor once the episode stopped being ready before the frame.
        rig.model.setProperty("current", true);
        rig.model.show();
        // Comes after show() and before the frame on purpose; disabling any earlier would not test
        // a request that is already waiting.
        rig.model.setEnabled(false);
        QCOMPARE(rig.afterFrame(), QStringList());
    }

    // An empty focus column stands for no request at all, not for a request with an empty name.
    void readyEpisodeStartsQuietly_data()
    {
        QTest::addColumn<bool>("showControlsOnReady");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("focus");
        QTest::newRow("quiet while playing") << false << true << false << "focus surface";
        // The chrome was up with the focus on play/pause, where it stays.
        QTest::newRow("quiet but paused") << false << false << true << "";
        QTest::newRow("shown") << true << true << true << "";
    }

    // Becoming ready is tested through setEnabled() alone, without a second start(), because the
    // model already ran for the previous episode. The property has to change while disabled, so
    // that the new value is in place when the model is enabled.
    void readyEpisodeStartsQuietly()
    {
        QFETCH(bool, showControlsOnReady);
        QFETCH(bool, playing);
        QFETCH(bool, visible);
        QFETCH(QString, focus);
        test::ManualClockScope clock;
        Rig rig(playing, true);
        // The previous episode had the chrome up; the next one becomes ready while playing.
        rig.start(QStringLiteral("play"));
        rig.model.setEnabled(false);
        rig.model.setProperty("showControlsOnReady", showControlsOnReady);
        rig.model.setEnabled(true);
        QCOMPARE(rig.model.visible(), visible);
        QCOMPARE(rig.afterFrame(), focus.isEmpty() ? QStringList() : QStringList{focus});
        // The chrome was up before, so its hide timer could have survived the change of episode. A
        // leftover timer would count here.
        if (!visible) {
            // No hide is pending and the first left press seeks.
            QCOMPARE(clock->pendingTimers(), 0);
            QVERIFY(rig.model.key(Qt::Key_Left, false));
            QCOMPARE(rig.afterFrame(), QStringList{"seek -10"});
        }
    }

    // Disabling drops the pending hide and leaves even Escape untaken, so the key can reach
    // whatever handles it outside the controls.
    void disabledTakesNothing()
    {
        test::ManualClockScope clock;
        Rig rig;
        rig.start(QStringLiteral("play"));
        rig.model.setEnabled(false);
        QCOMPARE(clock->pendingTimers(), 0);
        QVERIFY(!rig.model.key(Qt::Key_Space, false));
        QVERIFY(!rig.model.key(Qt::Key_Escape, false));
        QCOMPARE(rig.afterFrame(), QStringList());
    }

    // openPanel() runs a task that lasts as long as the dialog is open. Until it ends the model
    // takes no keys, sends no focus requests and runs no hide; then it shows the chrome and
    // focuses the node named in the call.
    void panelTakesTheKeysAndGivesTheFocusBack()
    {
        test::ManualClockScope clock;
        Rig rig;
        rig.start(QStringLiteral("settings"));
        // The lambda below holds a copy, so ending the dialog with resolve() relies on copies
        // sharing one state.
        Completion<void> closed;
        auto action = [closed]() -> QCoro::Task<> { co_await closed; };
        bool finished = false;
        // Kept in a named local because a coroutine lambda reads its captures through the closure
        // object, which has to outlive each suspension. A temporary would be gone before finished
        // is set.
        auto open = [&rig, &finished](std::function<QCoro::Task<>()> run) -> QCoro::Task<> {
            co_await rig.model.openPanel(std::move(run), QStringLiteral("settings"));
            finished = true;
        };
        // A QCoro task runs up to its first suspension as soon as it is called, so the panel is
        // already open on the next line without any event loop.
        QCoro::Task<> running = open(action);
        QVERIFY(rig.model.panelOpen());
        QCOMPARE(clock->pendingTimers(), 0);
        // The dialog holds the focus now.
        rig.model.setProperty("focusNode", QString());
        QVERIFY(!rig.model.key(Qt::Key_Space, false));
        QVERIFY(!rig.model.key(Qt::Key_Escape, false));
        // Pausing would normally show the chrome and ask for focus on play, as pausedChromeStays()
        // checks. Under a dialog that would steal its focus.
        rig.player.reportPlaying(false);
        clock->advance(10000);
        QCOMPARE(rig.afterFrame(), QStringList());
        // A second dialog does not open over the first.
        bool secondRan = false;
        // The refused call must not run its task, and its "episodes" must not replace the node
        // remembered for the first dialog: the focus goes back to "settings" below.
        QCoro::Task<> second = rig.model.openPanel(
            [&secondRan]() -> QCoro::Task<> {
                secondRan = true;
                co_return;
            },
            QStringLiteral("episodes"));
        QVERIFY(!secondRan);

        closed.resolve();
        // Runs the event loop while waiting, so the test holds whether the coroutine resumes
        // inside resolve() or in a later event.
        QVERIFY(QTest::qWaitFor([&] { return finished; }));
        QVERIFY(!rig.model.panelOpen());
        QVERIFY(rig.model.visible());
        QCOMPARE(rig.afterFrame(), QStringList{"focus settings"});
        // Space is taken again, which shows that the keys came back along with the focus.
        QVERIFY(rig.model.key(Qt::Key_Space, false));
    }

    // A dialog that throws has to clean up like one that closes: the exception reaches the caller,
    // and the panel is closed with the focus returned. Otherwise the controls would stay deaf to
    // keys.
    void failedPanelStillCloses()
    {
        test::ManualClockScope clock;
        Rig rig;
        rig.start(QStringLiteral("episodes"));
        bool failed = false;
        auto open = [&]() -> QCoro::Task<> {
            try {
                co_await rig.model.openPanel([]() -> QCoro::Task<> {
                    throw Failure(QStringLiteral("broken"));
                    // Not reached, but it makes the lambda a coroutine. The exception is then kept
                    // in the task and comes out where that is awaited, not at the plain call.
                    co_return;
                },
                                             QStringLiteral("episodes"));
            } catch (const Failure &) {
                failed = true;
            }
        };
        QCoro::Task<> running = open();
        QVERIFY(QTest::qWaitFor([&] { return failed; }));
        QVERIFY(!rig.model.panelOpen());
        QCOMPARE(rig.afterFrame(), QStringList{"focus episodes"});
    }

    // Fractions are of the duration: 30000 / 60000 = 0.5 and 45000 / 60000 = 0.75. A zero duration
    // gives 0 for both instead of a division by zero. Past the end, 70000 / 60000 is held at 1.0,
    // while the text still tells the real position, 1:10.
    void progress_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("buffered");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<double>("played");
        QTest::addColumn<double>("bufferedFraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("halfway") << qint64(30000) << qint64(45000) << qint64(60000) << 0.5 << 0.75 << "0:30 / 1:00";
        QTest::newRow("unknown duration") << qint64(5000) << qint64(9000) << qint64(0) << 0.0 << 0.0 << "0:05 / 0:00";
        QTest::newRow("past the end") << qint64(70000) << qint64(90000) << qint64(60000) << 1.0 << 1.0
                                      << "1:10 / 1:00";
    }

    // Works without setEnabled(), start() or a manual clock: the progress values follow the player
    // as soon as it is set.
    void progress()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, buffered);
        QFETCH(qint64, duration);
        QFETCH(double, played);
        QFETCH(double, bufferedFraction);
        QFETCH(QString, text);
        FakePlayer player;
        TelevisionControlsModel model;
        model.setPlayer(&player);
        // Created after setPlayer(), so a signal sent while attaching the player does not count,
        // just those from the reports below.
        QSignalSpy progress(&model, &TelevisionControlsModel::progressChanged);
        player.reportDuration(duration);
        player.reportPosition(position);
        player.reportBufferedPosition(buffered);
        QVERIFY(!progress.isEmpty());
        // QCOMPARE allows doubles a small relative error, which shrinks to nothing at zero, so the
        // unknown duration has to give exactly 0.
        QCOMPARE(model.playedFraction(), played);
        QCOMPARE(model.bufferedFraction(), bufferedFraction);
        QCOMPARE(model.positionText(), text);
    }
};

// Supplies main() with an application object, whose event loop the dialog tests need. The moc file
// is included after it because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(TestTelevisionControlsModel)
#include "tst_television_controls_model.moc"
