/*
 * Feeds scripted keys and pointer events to PlayerInteractions and compares what comes out: seeks,
 * rate changes, toggles, full-screen switches, hint texts and tap suppression. A Rig joins the
 * interactions to a fake player and to callbacks that record their calls, and a manual clock moves
 * time, so holds and timeouts are reached without real waiting. The usual path is to build a Rig,
 * send events, advance the clock, give the event loop a turn where a rate change may still be
 * queued, then compare. The rate changes form a chain, which is why several tests wait or poll
 * before they read the rates.
 */
#include "core/async.h"
#include "playback/player_interactions.h"
#include "support/fake_player.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

namespace {

// The interactions over a fake player at 1:00 of 2:00, playing at volume 50; a seek moves the player there.
struct Rig {
    // Declared first, so manual time is in force before the player and the interactions are built
    // and until after both are destroyed.
    test::ManualClockScope clock;
    FakePlayer player;
    QList<qint64> seeks;
    int toggles = 0;
    int rotations = 0;
    // The callbacks read control and speed at the moment they are called, so a test can change
    // either in the middle of a sequence.
    bool control = true;
    double speed = 1.0;
    // Declared last: everything the callbacks touch is constructed before it and outlives it.
    PlayerInteractions interactions{&player, callbacks()};

    Rig()
    {
        player.reportDuration(120000);
        player.reportPosition(60000);
        player.reportPlaying(true);
        player.setVolume(50);
        // Drops whatever the setup recorded, so a test starts with an empty call list.
        player.calls.clear();
    }

    // The lambdas capture this, so a Rig has to stay where it was built; a copy would still report
    // into the first one.
    PlayerInteractions::Callbacks callbacks()
    {
        PlayerInteractions::Callbacks result;
        result.canControl = [this] { return control; };
        result.speed = [this] { return speed; };
        // Episode 2 counts as the current one: a step of 1 answers "第 3 集", a step of -1 "第 1 集".
        // The answer is the hint the key tests expect.
        result.stepEpisode = [](int step) { return QStringLiteral("第 %1 集").arg(2 + step); };
        result.rotate = [this] { ++rotations; };
        // Reports the new position at once, so the next seek starts from there: three steps back
        // from 60000 give 55000, 50000 and 45000.
        result.seekTo = [this](qint64 target) {
            seeks << target;
            player.reportPosition(target);
        };
        result.togglePlayback = [this] { ++toggles; };
        return result;
    }

    // The rates the player was given, in call order and joined by commas. A recorded call is the
    // word "rate", one separator and the value, so mid(5) leaves the value: a hold and its release
    // read "3,1".
    [[nodiscard]] QString rates() const
    {
        QStringList rates;
        for (const QString &call : player.callsOf(QStringLiteral("rate")))
            rates << call.mid(5);
        return rates.join(u',');
    }

    // The seek targets in milliseconds, in call order; an empty string means that no seek was
    // made.
    [[nodiscard]] QString seekList() const
    {
        QStringList list;
        for (const qint64 seek : seeks)
            list << QString::number(seek);
        return list.join(u',');
    }

    // Sends one pointer event. A word other than "down", "move" or "up" goes out as a cancel. The
    // left button is the default for a release too, so a test that wants none passes Qt::NoButton.
    void mouse(const char *what, int id, QPointF position, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        const PlayerPointerEvent event{id, buttons, position};
        const QByteArray kind(what);
        if (kind == "down")
            interactions.pointerDown(event);
        else if (kind == "move")
            interactions.pointerMove(event);
        else if (kind == "up")
            interactions.pointerUp(event);
        else
            interactions.pointerCancel(event);
    }
};

// Translates the key names of the scripts. An unlisted name gives -1, which is no Qt key code, and
// keySequences fails on it; a new script key has to be added here first.
int keyCode(const QString &name)
{
    static const QMap<QString, int> keys{
        {QStringLiteral("Right"), Qt::Key_Right},
        {QStringLiteral("Left"), Qt::Key_Left},
        {QStringLiteral("Up"), Qt::Key_Up},
        {QStringLiteral("Down"), Qt::Key_Down},
        {QStringLiteral("Space"), Qt::Key_Space},
        {QStringLiteral("PlayPause"), Qt::Key_MediaTogglePlayPause},
        {QStringLiteral("Play"), Qt::Key_MediaPlay},
        {QStringLiteral("Pause"), Qt::Key_MediaPause},
        {QStringLiteral("M"), Qt::Key_M},
        {QStringLiteral("F"), Qt::Key_F},
        {QStringLiteral("F11"), Qt::Key_F11},
        {QStringLiteral("Next"), Qt::Key_MediaNext},
        {QStringLiteral("Previous"), Qt::Key_MediaPrevious},
        {QStringLiteral("A"), Qt::Key_A},
        {QStringLiteral("Escape"), Qt::Key_Escape},
    };
    return keys.value(name, -1);
}

} // namespace

// QTest runs the private slots and feeds a test from the slot of the same name ending in _data.
// Tests of the interactions build a fresh Rig for each row, so no hold, hint or volume carries
// over from one row to the next.
class TestPlayerInteractions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A script of ";"-separated steps: "press K", "repeat K" (auto-repeat), "release K", "autorelease K" (the
    // release X11 sends with each auto-repeat), "wait MS", "pos MS", "vol V", "paused", "nocontrol"; K may carry
    // "Ctrl+", "Shift+", "Alt+". Each key step adds y or n to `handled`.
    void keySequences_data()
    {
        // The columns after the script describe the state at its end. The hint is the text still
        // showing then, since no time passes after the last step.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("handled");
        QTest::addColumn<QString>("seeks");
        QTest::addColumn<QString>("rates");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<int>("rotations");

        // Right waits for its release, because until then it may still become a hold. At 200 ms it
        // is a tap, so the seek goes to 60000 + 5000 = 65000.
        QTest::newRow("right tapped seeks on release")
            << "press Right;wait 200;release Right" << "yy" << "65000" << "" << "快进至 1:05" << 50.0 << 0 << 0;
        // 400 ms is past the hold threshold, so the rate changes with the key still down, and no
        // seek follows.
        QTest::newRow("right held plays at 3x")
            << "press Right;wait 400" << "y" << "" << "3" << "3 倍速 · 松开恢复" << 50.0 << 0 << 0;
        // The release puts back the speed given by the callback, here 1.0, and does not seek as
        // well.
        QTest::newRow("right held then released restores")
            << "press Right;wait 400;release Right" << "yy" << "" << "3,1" << "恢复 1.0 倍速" << 50.0 << 0 << 0;
        // A hold needs running playback. When paused, even a press of 400 ms stays a tap and seeks
        // on release.
        QTest::newRow("right held while paused seeks on release")
            << "paused;press Right;wait 400;release Right" << "yy" << "65000" << "" << "快进至 1:05" << 50.0 << 0
            << 0;
        // The auto-repeat release is answered with n and leaves the press running, so the two
        // waits add up to 400 ms. Taken as a real release, it would seek at 200 ms.
        QTest::newRow("auto-repeat releases keep the hold")
            << "press Right;wait 200;autorelease Right;repeat Right;wait 200" << "yny" << "" << "3"
            << "3 倍速 · 松开恢复" << 50.0 << 0 << 0;
        // Left has no hold to wait for: it seeks on the press, and each repeat goes 5000 further
        // back.
        QTest::newRow("left repeats keep seeking")
            << "press Left;repeat Left;repeat Left" << "yyy" << "55000,50000,45000" << "" << "后退至 0:45" << 50.0
            << 0 << 0;
        // The repeats are still answered with y, so they go no further, but the one toggle comes
        // from the first Space; volume, full screen and episode stay untouched.
        QTest::newRow("repeats of the one-shot keys do nothing")
            << "press Space;repeat Space;repeat PlayPause;repeat M;repeat F;repeat Next;repeat Previous"
            << "yyyyyyy" << "" << "" << "" << 50.0 << 1 << 0;
        QTest::newRow("media play and pause toggles")
            << "press PlayPause" << "y" << "" << "" << "" << 50.0 << 1 << 0;
        // A remote's one key comes as play (X11) or pause as well: each toggles, playing or not.
        QTest::newRow("media play toggles while playing") << "press Play" << "y" << "" << "" << "" << 50.0 << 1 << 0;
        QTest::newRow("media pause toggles while paused")
            << "paused;press Pause" << "y" << "" << "" << "" << 50.0 << 1 << 0;
        // Two real presses make two toggles; the repeat after each is taken without effect.
        QTest::newRow("repeats of media play and pause do nothing")
            << "press Play;repeat Play;press Pause;repeat Pause" << "yyyy" << "" << "" << "" << 50.0 << 2 << 0;
        // 3000 - 5000 would be -2000, so the target is limited to 0.
        QTest::newRow("left near the start lands on zero")
            << "pos 3000;press Left" << "y" << "0" << "" << "后退至 0:00" << 50.0 << 0 << 0;
        // 118000 + 5000 = 123000 is limited to the duration of 120000.
        QTest::newRow("a seek past the end lands on the duration")
            << "pos 118000;press Right;release Right" << "yy" << "120000" << "" << "快进至 2:00" << 50.0 << 0 << 0;
        // The step is 5: 98 + 5 = 103 is limited to 100.
        QTest::newRow("up at 98") << "vol 98;press Up" << "y" << "" << "" << "音量 100%" << 100.0 << 0 << 0;
        // 3 - 5 is limited to 0, and volume 0 reads "已静音" in place of a percentage.
        QTest::newRow("down at 3") << "vol 3;press Down" << "y" << "" << "" << "已静音" << 0.0 << 0 << 0;
        QTest::newRow("m at 40 mutes") << "vol 40;press M" << "y" << "" << "" << "已静音" << 0.0 << 0 << 0;
        // Muting remembers the 40 it found, and the second press brings it back.
        QTest::newRow("m twice restores 40") << "vol 40;press M;press M" << "yy" << "" << "" << "音量 40%" << 40.0
                                             << 0 << 0;
        // The 50 from the rig's setup and the 0 were set on the player itself and are not
        // remembered, so there is nothing to restore and M goes to 100.
        QTest::newRow("m from zero with no key volume gives 100")
            << "vol 0;press M" << "y" << "" << "" << "音量 100%" << 100.0 << 0 << 0;
        // The speed is restored, but the hint is cleared without a restore text, and Left itself
        // makes no seek.
        QTest::newRow("shift+left cancels the hold and passes")
            << "press Right;wait 400;press Shift+Left" << "yn" << "" << "3,1" << "" << 50.0 << 0 << 0;
        // The toggle count stays 0: with Alt, Space is passed on and does not pause.
        QTest::newRow("alt+space cancels the hold and passes")
            << "press Right;wait 400;press Alt+Space" << "yn" << "" << "3,1" << "" << 50.0 << 0 << 0;
        // Ctrl does not keep F from working, whereas Ctrl+Left below is passed on.
        QTest::newRow("ctrl+f toggles full screen") << "press Ctrl+F" << "y" << "" << "" << "" << 50.0 << 0 << 1;
        QTest::newRow("f11 toggles, its repeat does not")
            << "press F11;repeat F11" << "yy" << "" << "" << "" << 50.0 << 0 << 1;
        // The rates end at "3" and the hold hint stays, so the hold survives a Ctrl combination,
        // unlike one with Shift or Alt.
        QTest::newRow("ctrl+left passes without cancelling")
            << "press Right;wait 400;press Ctrl+Left" << "yn" << "" << "3" << "3 倍速 · 松开恢复" << 50.0 << 0 << 0;
        // The hold ends before the key acts: the rate goes back to 1, then the volume goes from 50
        // to 55 and its hint replaces the restore hint.
        QTest::newRow("another key ends the hold with its hint")
            << "press Right;wait 400;press Up" << "yy" << "" << "3,1" << "音量 55%" << 55.0 << 0 << 0;
        // Nothing replaces the restore hint here, so it stays, while the key is left for others to
        // handle.
        QTest::newRow("an unknown key ends the hold and passes")
            << "press Right;wait 400;press A" << "yn" << "" << "3,1" << "恢复 1.0 倍速" << 50.0 << 0 << 0;
        QTest::newRow("media next and previous step episodes")
            << "press Next" << "y" << "" << "" << "第 3 集" << 50.0 << 0 << 0;
        QTest::newRow("media previous") << "press Previous" << "y" << "" << "" << "第 1 集" << 50.0 << 0 << 0;
        // Space, Left and both halves of the Right tap are refused and passed on; F still gives
        // the one rotation.
        QTest::newRow("without control only full screen works")
            << "nocontrol;press Space;press Left;press Right;release Right;press F" << "nnnny" << "" << "" << ""
            << 50.0 << 0 << 1;
        QTest::newRow("escape is left to the page") << "press Escape" << "n" << "" << "" << "" << 50.0 << 0 << 0;
    }

    // Plays the script on one Rig. Steps without a key change the rig or the clock; a key step
    // adds its answer, so `handled` has one letter for each key step and none for the others.
    void keySequences()
    {
        QFETCH(QString, script);
        QFETCH(QString, handled);
        QFETCH(QString, seeks);
        QFETCH(QString, rates);
        QFETCH(QString, hint);
        QFETCH(double, volume);
        QFETCH(int, toggles);
        QFETCH(int, rotations);

        Rig rig;
        QString answers;
        for (const QString &step : script.split(u';')) {
            // The first word is the verb and the rest the argument, which is empty for "paused"
            // and "nocontrol".
            const QString verb = step.section(u' ', 0, 0);
            const QString argument = step.section(u' ', 1);
            if (verb == u"wait") {
                rig.clock->advance(argument.toLongLong());
            } else if (verb == u"pos") {
                rig.player.reportPosition(argument.toLongLong());
            } else if (verb == u"vol") {
                rig.player.setVolume(argument.toDouble());
            } else if (verb == u"paused") {
                rig.player.reportPlaying(false);
            } else if (verb == u"nocontrol") {
                rig.control = false;
            } else {
                Qt::KeyboardModifiers modifiers;
                // The last part is the key and those before it are modifiers: "Shift+Left" gives
                // Left with Shift. A modifier other than Ctrl or Shift counts as Alt.
                QStringList parts = argument.split(u'+');
                const QString name = parts.takeLast();
                for (const QString &modifier : parts)
                    modifiers |= modifier == u"Ctrl"    ? Qt::ControlModifier
                                 : modifier == u"Shift" ? Qt::ShiftModifier
                                                        : Qt::AltModifier;
                const int key = keyCode(name);
                // Ends the row with the key's name in the message, so a misspelt name is not sent
                // on as key -1.
                QVERIFY2(key >= 0, qPrintable(name));
                // Two flags cover the four verbs: "press" is a press, "repeat" a repeated press,
                // "autorelease" a repeated release, and "release" has neither flag.
                const bool press = verb == u"press" || verb == u"repeat";
                const bool repeat = verb == u"repeat" || verb == u"autorelease";
                answers += rig.interactions.key(key, modifiers, repeat, press) ? u'y' : u'n';
            }
        }
        // A restoring rate change waits behind the one before it; a turn of the event loop lets it
        // reach the player before the rates are compared.
        QTest::qWait(0);
        QCOMPARE(answers, handled);
        QCOMPARE(rig.seekList(), seeks);
        QCOMPARE(rig.rates(), rates);
        QCOMPARE(rig.interactions.hintText(), hint);
        QCOMPARE(rig.player.volume(), volume);
        QCOMPARE(rig.toggles, toggles);
        QCOMPARE(rig.rotations, rotations);
    }

    // A transient hint lasts 1200 ms after the last one; during triple speed it falls back to that hint. Listeners
    // hear of changes only.
    void hintsFallBack()
    {
        Rig rig;
        // Counts the notifications, to show that repeating the same text gives none.
        QSignalSpy changes(&rig.interactions, &PlayerInteractions::changed);
        rig.interactions.hint(QStringLiteral("a"));
        rig.clock->advance(1000);
        rig.interactions.hint(QStringLiteral("a"));
        QCOMPARE(changes.count(), 1);
        // This is 2100 ms after the first hint but 1100 after the second, so the text still shows:
        // the repeat restarted the 1200 ms. The next 100 ms end it, which is the second change
        // counted.
        rig.clock->advance(1100);
        QCOMPARE(rig.interactions.hintText(), QStringLiteral("a"));
        rig.clock->advance(100);
        QCOMPARE(rig.interactions.hintText(), QString());
        QCOMPARE(changes.count(), 2);

        rig.interactions.key(Qt::Key_Right, {}, false, true);
        rig.clock->advance(400);
        // Called directly, a volume change leaves the hold running; the Up key would end it.
        rig.interactions.changeVolume(5);
        QCOMPARE(rig.interactions.hintText(), QStringLiteral("音量 55%"));
        QVERIFY(rig.interactions.holding());
        rig.clock->advance(1200);
        QCOMPARE(rig.interactions.hintText(), QStringLiteral("3 倍速 · 松开恢复"));
        // The hold's own hint has no time limit and lasts as long as the hold.
        rig.clock->advance(5000);
        QCOMPARE(rig.interactions.hintText(), QStringLiteral("3 倍速 · 松开恢复"));
    }

    void speedTexts_data()
    {
        // At least one decimal is kept, so 1 reads "1.0", and a second one where the value needs
        // it, as in "1.25".
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("two") << 2.0 << "2.0";
        QTest::newRow("quarter") << 1.25 << "1.25";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("not 1.2499999") << 1.1 + 0.15 << "1.25";
    }

    void speedTexts()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(PlayerInteractions::speedText(speed), text);
    }

    // A slow speed change holds the next behind it, so the player gets 3.0 and then the preferred speed.
    void slowRateChangesStayInOrder()
    {
        Rig rig;
        rig.speed = 1.25;
        // The fake now keeps rate requests open in heldRates until the test resolves them.
        rig.player.holdRates = true;
        rig.interactions.key(Qt::Key_Right, {}, false, true);
        rig.clock->advance(400);
        rig.interactions.key(Qt::Key_Right, {}, false, false);
        QCOMPARE(rig.interactions.hintText(), QStringLiteral("恢复 1.25 倍速"));
        // The hint already tells of the restored speed, but the player has just the request for
        // 3.0; the one for 1.25 waits for its answer.
        QCOMPARE(rig.player.heldRates.size(), 1);
        rig.player.heldRates.takeFirst().resolve();
        // Resolving the first request lets the second through on a later turn of the event loop,
        // so the test polls. The fake lists a rate once it is resolved, hence "3" alone below.
        QTRY_COMPARE(rig.player.heldRates.size(), 1);
        QCOMPARE(rig.rates(), QStringLiteral("3"));
        rig.player.heldRates.takeFirst().resolve();
        QTRY_COMPARE(rig.rates(), QStringLiteral("3,1.25"));
        QCOMPARE(rig.player.rate(), 1.25);
    }

    // A failed change says so and the chain goes on with the next.
    void failedRateChangeHints()
    {
        Rig rig;
        rig.player.failRates = true;
        // Nothing awaits the result, so a failure shows up here as the hint, which the test polls
        // for.
        fireAndForget(rig.interactions.applySpeed());
        QTRY_COMPARE(rig.interactions.hintText(), QStringLiteral("倍速调整失败，请重试"));
        rig.player.failRates = false;
        rig.speed = 1.5;
        // applySpeed reads the speed callback again and sends 1.5. Had the failure stopped the
        // chain, this change would not arrive and the wait would time out.
        fireAndForget(rig.interactions.applySpeed());
        QTRY_COMPARE(rig.player.rate(), 1.5);
    }

    // A second pointer abandons the hold; taps stay suppressed until every pointer is up plus 600 ms.
    void severalPointersSuppressTaps()
    {
        Rig rig;
        rig.mouse("down", 1, {100, 100});
        rig.clock->advance(400);
        QVERIFY(rig.interactions.holding());
        // The second pointer restores the speed at once, with both still down, and leaves no hint,
        // unlike an ordinary release.
        rig.mouse("down", 2, {200, 100});
        QVERIFY(!rig.interactions.holding());
        QCOMPARE(rig.interactions.hintText(), QString());
        QCOMPARE(rig.rates(), QStringLiteral("3,1"));
        rig.mouse("up", 1, {100, 100});
        rig.clock->advance(2000);
        // Pointer 2 is still down, so this press belongs to the same gesture and does not hold,
        // however long ago the other pointer was lifted.
        rig.mouse("down", 1, {100, 100});
        rig.clock->advance(400);
        QVERIFY(!rig.interactions.holding());
        rig.mouse("up", 2, {200, 100});
        rig.mouse("up", 1, {100, 100});
        // The 600 ms start when the last pointer goes up: still suppressed at 599, free at 600.
        // This relies on a double-click interval of at most 600 ms, as a longer one extends the
        // time.
        rig.clock->advance(599);
        QVERIFY(rig.interactions.suppressTap());
        rig.clock->advance(1);
        QVERIFY(!rig.interactions.suppressTap());
        // All up: a new press holds again.
        rig.mouse("down", 3, {100, 100});
        rig.clock->advance(400);
        QVERIFY(rig.interactions.holding());
    }

    void pointerPresses_data()
    {
        // The press starts at (100, 100) and moveTo is where it goes before time passes. The
        // buttons travel as an int and are cast back in the test; `suppressed` is read right after
        // the release.
        QTest::addColumn<QPointF>("moveTo");
        QTest::addColumn<qint64>("heldMs");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("rates");
        QTest::addColumn<bool>("suppressed");
        QTest::newRow("a click is a tap") << QPointF(100, 100) << qint64(100) << int(Qt::LeftButton) << "" << false;
        QTest::newRow("a 12-pixel move is still a tap")
            << QPointF(112, 100) << qint64(100) << int(Qt::LeftButton) << "" << false;
        // One pixel past the 12 allowed, the press is neither a hold nor a tap: no rate change
        // after 1000 ms, yet the tap is suppressed.
        QTest::newRow("a 13-pixel move never holds")
            << QPointF(113, 100) << qint64(1000) << int(Qt::LeftButton) << "" << true;
        QTest::newRow("a long press holds") << QPointF(105, 100) << qint64(1000) << int(Qt::LeftButton) << "3,1"
                                            << true;
        // A press with another button, or with two, leaves tap suppression alone as well, even
        // after 1000 ms.
        QTest::newRow("the right button never holds")
            << QPointF(100, 100) << qint64(1000) << int(Qt::RightButton) << "" << false;
        QTest::newRow("two buttons never hold")
            << QPointF(100, 100) << qint64(1000) << int(Qt::LeftButton | Qt::RightButton) << "" << false;
    }

    // Only a still primary press held 350 ms starts triple speed; a press that moved or held is no tap.
    void pointerPresses()
    {
        QFETCH(QPointF, moveTo);
        QFETCH(qint64, heldMs);
        QFETCH(int, buttons);
        QFETCH(QString, rates);
        QFETCH(bool, suppressed);
        Rig rig;
        rig.mouse("down", 1, {100, 100}, Qt::MouseButtons(buttons));
        // The move comes before the clock advances, so the hold is decided with the distance
        // already known.
        rig.mouse("move", 1, moveTo, Qt::MouseButtons(buttons));
        rig.clock->advance(heldMs);
        rig.mouse("up", 1, moveTo, Qt::NoButton);
        QTest::qWait(0);
        QCOMPARE(rig.rates(), rates);
        QCOMPARE(rig.interactions.suppressTap(), suppressed);
        // A row with rates was a hold ended by its release, so the restore hint must show; the
        // other rows leave no hint.
        QCOMPARE(rig.interactions.hintText(), rates.isEmpty() ? QString() : QStringLiteral("恢复 1.0 倍速"));
        rig.clock->advance(600);
        QVERIFY(!rig.interactions.suppressTap());
    }

    // A tap is told only after the double-click interval: it stays suppressed for the longer of 600 ms and that.
    void tapsStaySuppressedForTheDoubleClickInterval_data()
    {
        // suppressedMs is the larger of the interval and 600: 400 gives 600, 800 gives 800.
        QTest::addColumn<int>("interval");
        QTest::addColumn<qint64>("suppressedMs");
        QTest::newRow("shorter interval") << 400 << qint64(600);
        QTest::newRow("the same") << 600 << qint64(600);
        QTest::newRow("longer interval") << 800 << qint64(800);
    }

    void tapsStaySuppressedForTheDoubleClickInterval()
    {
        QFETCH(int, interval);
        QFETCH(qint64, suppressedMs);
        QStyleHints *hints = QGuiApplication::styleHints();
        // The interval belongs to the whole application, so the old value is kept and put back at
        // the end for the tests that follow.
        const int before = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(interval);
        Rig rig;
        // A 3x hold ends with its tap suppressed.
        rig.mouse("down", 1, {100, 100});
        rig.clock->advance(400);
        QVERIFY(rig.interactions.holding());
        rig.mouse("up", 1, {100, 100}, Qt::NoButton);
        // Checks both sides of the limit: with an interval of 800, taps are suppressed at 799 ms
        // and free at 800.
        rig.clock->advance(suppressedMs - 1);
        QVERIFY(rig.interactions.suppressTap());
        rig.clock->advance(1);
        QVERIFY(!rig.interactions.suppressTap());
        hints->setMouseDoubleClickInterval(before);
    }

    // Playback stopping under triple speed restores the speed without a hint.
    void stopDuringHoldRestoresSilently()
    {
        Rig rig;
        rig.mouse("down", 1, {100, 100});
        rig.clock->advance(400);
        QVERIFY(rig.interactions.holding());
        // The pointer is still down: the stop alone ends the hold, and no release is needed to
        // restore the speed.
        rig.player.reportPlaying(false);
        QTest::qWait(0);
        QVERIFY(!rig.interactions.holding());
        QCOMPARE(rig.rates(), QStringLiteral("3,1"));
        QCOMPARE(rig.interactions.hintText(), QString());
    }

    // Suppression runs on monotonic time: setting the wall clock back does not lock taps out.
    void clockChangeKeepsTaps()
    {
        Rig rig;
        // A cancel starts the suppression even without a press before it.
        rig.mouse("cancel", 1, {100, 100});
        QVERIFY(rig.interactions.suppressTap());
        // An end time kept in wall-clock time would now lie a year ahead, and the 600 ms below
        // would not reach it.
        rig.clock->setNow(rig.clock->now().addYears(-1));
        rig.clock->advance(600);
        QVERIFY(!rig.interactions.suppressTap());
    }

    // Disposal undoes triple speed; afterwards hints and cancels do nothing.
    void disposeRestoresTheSpeed()
    {
        Rig rig;
        rig.interactions.key(Qt::Key_Right, {}, false, true);
        rig.clock->advance(400);
        rig.interactions.dispose();
        QTest::qWait(0);
        QCOMPARE(rig.rates(), QStringLiteral("3,1"));
        QVERIFY(!rig.interactions.holding());
        rig.interactions.hint(QStringLiteral("late"));
        // The text stays as it was at disposal: the late hint does not replace it, and ending the
        // hold does not clear it.
        QCOMPARE(rig.interactions.hintText(), QStringLiteral("3 倍速 · 松开恢复"));
        // Keys are refused after disposal and reported as not handled, so Space toggles nothing.
        QVERIFY(!rig.interactions.key(Qt::Key_Space, {}, false, true));
        QCOMPARE(rig.toggles, 0);
    }
};

// A GUI application: the double-click interval comes from its style hints.
QTEST_MAIN(TestPlayerInteractions)
#include "tst_player_interactions.moc"
