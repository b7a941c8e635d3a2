/*
 * Checks when the player's controls show and hide, which tools fit a width, and how the seek bar
 * follows playback and drags. A fake player reports state in milliseconds, the model turns it into
 * seconds and label texts, and the pointer interactions feed it hints and holds. Time passes by
 * advancing a manual clock, so the 4 s hiding delay can be met to the millisecond. Seeks and
 * playback toggles leave the model as signals, which the tests count with spies.
 */
#include "playback/player_controls_model.h"
#include "support/fake_player.h"
#include "support/scopes.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The model over a fake player that plays 2:00 from 1:00, with interactions that always allow control.
struct Rig {
    // The order of these members matters: the clock is in place before anything that may start a
    // timer, and the player and interactions outlive the model that holds pointers to them.
    test::ManualClockScope clock;
    FakePlayer player;
    PlayerInteractions interactions{&player, callbacks()};
    PlayerControlsModel model;

    explicit Rig(bool showControlsOnReady = true)
    {
        // The player is given its state before the model is attached, so the model starts from a
        // running episode. The ready flag is set before setEnabled(), because enabling is the
        // moment it takes effect.
        player.reportDuration(120000);
        player.reportPosition(60000);
        player.reportPlaying(true);
        model.setPlayer(&player);
        model.setInteractions(&interactions);
        model.setShowControlsOnReady(showControlsOnReady);
        model.setEnabled(true);
        model.setAvailableWidth(800);
        model.start();
    }

    // Static, because the interactions are initialised with it while the Rig is still under
    // construction.
    static PlayerInteractions::Callbacks callbacks()
    {
        PlayerInteractions::Callbacks result;
        result.canControl = [] { return true; };
        result.speed = [] { return 1.0; };
        return result;
    }
};

} // namespace

class TestPlayerControlsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hidesOnlyDuringUndisturbedPlayback_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("visible");
        // An empty condition matches no branch of the test, which leaves playback undisturbed;
        // this is the one row where the chrome hides.
        QTest::newRow("playing") << "" << false;
        QTest::newRow("paused") << "paused" << true;
        QTest::newRow("buffering") << "buffering" << true;
        QTest::newRow("at triple speed") << "holding" << true;
        QTest::newRow("a panel open") << "panel" << true;
        QTest::newRow("dragging") << "drag" << true;
    }

    // 4 s after the last activity the chrome hides while the episode plays; never while something holds it.
    void hidesOnlyDuringUndisturbedPlayback()
    {
        QFETCH(QString, condition);
        QFETCH(bool, visible);
        Rig rig;
        QVERIFY(rig.model.visible());
        if (condition == u"paused")
            rig.player.reportPlaying(false);
        else if (condition == u"buffering")
            rig.player.reportBuffering(true);
        else if (condition == u"holding")
            rig.interactions.pointerDown({1, Qt::LeftButton, {10, 10}});
        else if (condition == u"panel")
            rig.model.setPanelOpen(true);
        else if (condition == u"drag")
            rig.model.beginDrag();
        // 3999 ms still shows the chrome and one more completes the 4 s, which pins the delay from
        // both sides.
        rig.clock->advance(3999);
        QVERIFY(rig.model.visible());
        rig.clock->advance(1);
        QCOMPARE(rig.model.visible(), visible);
        // Another 10 s prove that a holding condition keeps the chrome up for good and does not
        // merely postpone the hiding.
        rig.clock->advance(10000);
        QCOMPARE(rig.model.visible(), visible);
        QCOMPARE(rig.model.shown(), visible);
    }

    // A hint, a pause and hover bring the chrome back.
    void activityShowsTheChrome()
    {
        Rig rig;
        // Each trigger is tried on hidden chrome, since it could prove nothing while the chrome is
        // still up.
        rig.clock->advance(4000);
        QVERIFY(!rig.model.visible());
        rig.interactions.hint(QStringLiteral("音量 55%"));
        QVERIFY(rig.model.visible());
        rig.clock->advance(4000);
        QVERIFY(!rig.model.visible());
        rig.player.reportPlaying(false);
        QVERIFY(rig.model.visible());
        // Playback has to resume before the clock moves on, because paused chrome would stay up.
        rig.player.reportPlaying(true);
        rig.clock->advance(4000);
        QVERIFY(!rig.model.visible());
        rig.model.show();
        QVERIFY(rig.model.visible());
        // Showing also starts a new hiding delay, otherwise the chrome would stay after a single
        // call.
        QVERIFY(rig.model.hideScheduled());
    }

    // A quiet start keeps the chrome hidden as the next episode starts by itself; a pause still shows it.
    void quietStart()
    {
        Rig rig(false);
        QVERIFY(!rig.model.visible());
        rig.model.setEnabled(false);
        // The pause happens while the model is disabled, so it is the enabling that finds a paused
        // player and shows the chrome despite the quiet flag.
        rig.player.reportPlaying(false);
        rig.model.setEnabled(true);
        QVERIFY(rig.model.visible());
        // Resuming does not hide the chrome at once; it goes after the usual 4 s.
        rig.player.reportPlaying(true);
        QVERIFY(rig.model.visible());
        rig.clock->advance(4000);
        QVERIFY(!rig.model.visible());

        // Ready while already playing: stays hidden.
        rig.model.setEnabled(false);
        rig.model.setEnabled(true);
        QVERIFY(!rig.model.visible());
        // The flag is changed while the model is enabled, and the next change from disabled to
        // enabled then brings the chrome up.
        rig.model.setShowControlsOnReady(true);
        rig.model.setEnabled(false);
        rig.model.setEnabled(true);
        QVERIFY(rig.model.visible());
    }

    // A full-screen change or a panel closing shows the chrome and drops a drag.
    void rebuildsShowTheChrome()
    {
        Rig rig;
        rig.clock->advance(4000);
        // The drag starts on hidden chrome, so the full-screen change has both something to show
        // and something to drop.
        rig.model.beginDrag();
        QVERIFY(rig.model.dragging());
        rig.model.setFullscreen(true);
        QVERIFY(rig.model.visible());
        QVERIFY(!rig.model.dragging());
        rig.clock->advance(4000);
        rig.model.setPanelOpen(true);
        rig.model.setPanelOpen(false);
        QVERIFY(rig.model.visible());
        // Width alone rebuilds nothing.
        rig.clock->advance(4000);
        // 500 leaves room for fewer tools than 800, yet the hidden chrome stays hidden.
        rig.model.setAvailableWidth(500);
        QVERIFY(!rig.model.visible());
    }

    void toolTable_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("push");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("right");
        const QStringList none;
        QTest::newRow("300") << 300.0 << false << true << none << QStringList{"fullscreen"};
        QTest::newRow("500") << 500.0 << false << true << none << QStringList{"volume", "fullscreen"};
        QTest::newRow("600") << 600.0 << false << true << none
                             << QStringList{"speed", "quality", "volume", "fullscreen"};
        // Five tools are still one cluster on the right. Without a push target the slot is left
        // out, and no other tool takes its place.
        QTest::newRow("700 with push") << 700.0 << false << true << none
                                       << QStringList{"speed", "quality", "push", "volume", "fullscreen"};
        QTest::newRow("700 without push") << 700.0 << false << false << none
                                          << QStringList{"speed", "quality", "volume", "fullscreen"};
        QTest::newRow("full screen 700") << 700.0 << true << true << none
                                         << QStringList{"episodes", "volume", "fullscreen"};
        // Six tools split into three and three. There is no room for push here although it is
        // given; at 900 it fits, and seven tools split into three on the left and four on the
        // right.
        QTest::newRow("full screen 830") << 830.0 << true << true << QStringList{"speed", "quality", "episodes"}
                                         << QStringList{"compare", "volume", "fullscreen"};
        QTest::newRow("full screen 900") << 900.0 << true << true << QStringList{"speed", "quality", "push"}
                                         << QStringList{"episodes", "compare", "volume", "fullscreen"};
    }

    // The slots with room, clustered: more than five split, the first half on the left.
    void toolTable()
    {
        QFETCH(double, width);
        QFETCH(bool, fullscreen);
        QFETCH(bool, push);
        QFETCH(QStringList, left);
        QFETCH(QStringList, right);
        Rig rig;
        rig.model.setPushGiven(push);
        rig.model.setFullscreen(fullscreen);
        rig.model.setAvailableWidth(width);
        QCOMPARE(rig.model.leftTools(), left);
        QCOMPARE(rig.model.rightTools(), right);
        // The names and the row models describe the same tools, so their keys must agree in
        // content and in order.
        const auto keys = [](const KeyedListModel *rows) {
            QStringList keys;
            for (const KeyedListModel::Row &row : rows->rows())
                keys << row.key;
            return keys;
        };
        QCOMPARE(keys(rig.model.leftToolRows()), left);
        QCOMPARE(keys(rig.model.rightToolRows()), right);
    }

    void insets_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<double>("system");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        // Outside full screen the system inset of 30 is ignored and both results are 0.
        QTest::newRow("windowed") << false << 30.0 << 0.0 << 0.0;
        QTest::newRow("no insets") << true << 0.0 << 16.0 << 64.0;
        QTest::newRow("small") << true << 10.0 << 40.0 << 64.0;
        // The full-screen rows with an inset fit a sum held within limits: 50 + 16 = 66 at the
        // top, between 40 and 80, and 50 + 24 = 74 at the bottom, between 64 and 104. With no
        // inset the top is 16, below that lower limit.
        QTest::newRow("middle") << true << 50.0 << 66.0 << 74.0;
        QTest::newRow("large") << true << 120.0 << 80.0 << 104.0;
    }

    void insets()
    {
        QFETCH(bool, fullscreen);
        QFETCH(double, system);
        QFETCH(double, top);
        QFETCH(double, bottom);
        QCOMPARE(PlayerControlsModel::topInset(fullscreen, system), top);
        QCOMPARE(PlayerControlsModel::bottomInset(fullscreen, system), bottom);
    }

    // Dragging moves only the label; the release seeks once, rounded to milliseconds, and shows the chrome.
    void aDragSeeksOnce()
    {
        Rig rig;
        QSignalSpy seeks(&rig.model, &PlayerControlsModel::seekRequested);
        // A hint is put up first so that the start of the drag has one to clear.
        rig.interactions.hint(QStringLiteral("x"));
        rig.model.beginDrag();
        QCOMPARE(rig.interactions.hintText(), QString());
        // A drag begins at the current position, 60 s, until the first move replaces it.
        QCOMPARE(rig.model.dragValue(), 60.0);
        rig.model.drag(10);
        rig.model.drag(20.12351);
        QCOMPARE(rig.model.dragValue(), 20.12351);
        rig.clock->advance(10000);
        QVERIFY(rig.model.visible());
        QCOMPARE(seeks.count(), 0);
        rig.model.endDrag(20.12351);
        QCOMPARE(seeks.count(), 1);
        // 20.12351 s is 20123.51 ms; cutting it off would give 20123, so 20124 shows that it is
        // rounded.
        QCOMPARE(seeks.first().first().toLongLong(), 20124);
        QVERIFY(!rig.model.dragging());
        QVERIFY(rig.model.hideScheduled());
    }

    // The bar and its labels follow the player while the chrome shows, the drag while dragging, and catch up when
    // hidden chrome shows again.
    void progressFollowsWhileShown()
    {
        Rig rig;
        // 200 s buffered is more than the episode's 120 s, so the buffered value stops at the end
        // of the bar.
        rig.player.reportBufferedPosition(200000);
        QCOMPARE(rig.model.progressEnd(), 120.0);
        QCOMPARE(rig.model.progressValue(), 60.0);
        QCOMPARE(rig.model.bufferedValue(), 120.0);
        QCOMPARE(rig.model.positionText(), QStringLiteral("1:00"));
        QCOMPARE(rig.model.durationText(), QStringLiteral("2:00"));
        // The bar keeps the fraction, 65.4, while the label drops it and reads 1:05.
        rig.player.reportPosition(65400);
        QCOMPARE(rig.model.progressValue(), 65.4);
        QCOMPARE(rig.model.positionText(), QStringLiteral("1:05"));

        rig.clock->advance(4000);
        QVERIFY(!rig.model.shown());
        QSignalSpy progress(&rig.model, &PlayerControlsModel::progressChanged);
        // Hidden chrome gets no progress signal; the new position is picked up by show().
        rig.player.reportPosition(80000);
        QCOMPARE(progress.count(), 0);
        rig.model.show();
        QCOMPARE(rig.model.progressValue(), 80.0);
        QCOMPARE(rig.model.positionText(), QStringLiteral("1:20"));

        rig.model.beginDrag();
        rig.model.drag(10.5);
        // The player's 81 s must not pull the bar from under the pointer, so the value stays at
        // the dragged 10.5.
        rig.player.reportPosition(81000);
        QCOMPARE(rig.model.progressValue(), 10.5);
        QCOMPARE(rig.model.positionText(), QStringLiteral("0:10"));
        rig.model.drag(500);
        QCOMPARE(rig.model.progressValue(), 120.0);

        // With no duration the end becomes 1.0 and not 0, which keeps the bar's range from being
        // empty.
        rig.player.reportDuration(0);
        rig.model.endDrag(100);
        QCOMPARE(rig.model.progressEnd(), 1.0);
    }

    // Playback moves the bar by whole pixels of it; a drag moves it exactly, and the ends are always reached.
    void progressMovesByPixels()
    {
        Rig rig;
        // The step is in seconds. From 60.0 a report of 60.3 is too small a move and sends no
        // signal, while 60.5 is a whole step.
        rig.model.setProgressResolution(0.5);
        QSignalSpy progress(&rig.model, &PlayerControlsModel::progressChanged);
        rig.player.reportPosition(60300);
        QCOMPARE(progress.count(), 0);
        QCOMPARE(rig.model.progressValue(), 60.0);
        rig.player.reportPosition(60500);
        QCOMPARE(rig.model.progressValue(), 60.5);
        // The last report is just 0.2 s further, less than a step, but it is the end and has to be
        // reached.
        rig.player.reportPosition(119800);
        rig.player.reportPosition(120000);
        QCOMPARE(rig.model.progressValue(), 120.0);
        rig.model.beginDrag();
        rig.model.drag(30.1);
        rig.model.drag(30.2);
        QCOMPARE(rig.model.progressValue(), 30.2);
    }

    // While the episode loads the seek bar does not react.
    void noDragWhileLoading()
    {
        Rig rig;
        rig.model.setEnabled(false);
        rig.model.beginDrag();
        QVERIFY(!rig.model.dragging());
        QSignalSpy toggles(&rig.model, &PlayerControlsModel::togglePlaybackRequested);
        // A double tap is ignored too while the model is disabled.
        rig.model.doubleTap();
        QCOMPARE(toggles.count(), 0);
    }

    // A tap toggles the chrome, except the release that ended a triple-speed hold.
    void tapsToggleTheChrome()
    {
        Rig rig;
        rig.model.tap();
        QVERIFY(!rig.model.visible());
        rig.model.tap();
        QVERIFY(rig.model.visible());
        rig.interactions.pointerDown({1, Qt::LeftButton, {10, 10}});
        // 400 ms of pressing is enough for the hold to begin, and the release below ends it.
        rig.clock->advance(400);
        QVERIFY(rig.interactions.holding());
        rig.interactions.pointerUp({1, Qt::NoButton, {10, 10}});
        // 400 ms after the release a tap and a double tap are still swallowed; with the 200 ms
        // added further down, 600 ms after it, a double tap counts again.
        rig.clock->advance(400);
        rig.model.tap();
        QVERIFY(rig.model.visible());
        QSignalSpy toggles(&rig.model, &PlayerControlsModel::togglePlaybackRequested);
        rig.model.doubleTap();
        QCOMPARE(toggles.count(), 0);
        rig.clock->advance(200);
        rig.model.doubleTap();
        QCOMPARE(toggles.count(), 1);
    }
};

// Runs on a core application without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestPlayerControlsModel)
#include "tst_player_controls_model.moc"
