/*
 * Checks the rules behind the player menu, the routing of keys and the television settings by
 * passing plain values to functions and comparing the results. No window, player or store takes
 * part, so the tests share no state and may run in any order. Most are tables in which a row names
 * one case. The last test instead applies several partial settings to the same stored preferences.
 */
#include "playback/player_menu.h"
#include "playback/player_page_layout.h"
#include "playback/television_playback_setting.h"

#include <QTest>

// The player menu's frame, titles, chips and notes, the page's key routing and the television settings applied.
class TestPlayerMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The frame keeps 12 pixels from the screen edges it touches. A screen wider than high gets a
    // panel at the right; any other gets one at the bottom.
    void frame_data()
    {
        QTest::addColumn<QSizeF>("screen");
        // Here the cap of 440 applies, so x = 900 - 12 - 440 = 448 and the height is 600 - 24 =
        // 576.
        QTest::addColumn<QRectF>("frame");
        // min(0.6 x 900, 440) at the right edge, as high as the screen allows.
        QTest::newRow("landscape, capped") << QSizeF(900, 600) << QRectF(448, 12, 440, 576);
        // 0.6 x 700 = 420 is below the cap, so x = 700 - 12 - 420 = 268.
        QTest::newRow("landscape, 0.6 of the width") << QSizeF(700, 500) << QRectF(268, 12, 420, 476);
        // 600 wide narrowed by the screen, 72 % high, at the bottom centre.
        QTest::newRow("portrait, narrowed") << QSizeF(400, 800) << QRectF(12, 212, 376, 576);
        // The full 600 fit and are centred: (800 - 600) / 2 = 100. The height is 0.72 x 1000 =
        // 720, which puts the top at 1000 - 12 - 720 = 268.
        QTest::newRow("portrait, 600 wide") << QSizeF(800, 1000) << QRectF(100, 268, 600, 720);
        // Equal sides fall to the portrait rule: 500 - 24 = 476 wide, 0.72 x 500 = 360 high, top
        // at 500 - 12 - 360 = 128.
        QTest::newRow("square is portrait") << QSizeF(500, 500) << QRectF(12, 128, 476, 360);
    }

    void frame()
    {
        QFETCH(QSizeF, screen);
        QFETCH(QRectF, frame);
        QCOMPARE(PlayerMenuRules::frame(screen), frame);
    }

    // The episode count appears in the episodes title alone; the other two sections are given the
    // same 80 and leave it out.
    void titles()
    {
        QCOMPARE(PlayerMenuRules::title(PlayerMenuSection::Episodes, 80), QStringLiteral("选集 · 共 80 集"));
        QCOMPARE(PlayerMenuRules::title(PlayerMenuSection::Speed, 80), QStringLiteral("播放倍速"));
        QCOMPARE(PlayerMenuRules::title(PlayerMenuSection::Quality, 80), QStringLiteral("清晰度"));
    }

    void speedLabels_data()
    {
        // A label keeps at least one decimal, so whole speeds read "1.0x", and quarters show two.
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("label");
        QTest::newRow("0.5") << 0.5 << "0.5x";
        QTest::newRow("0.75") << 0.75 << "0.75x";
        QTest::newRow("1") << 1.0 << "1.0x";
        QTest::newRow("1.25") << 1.25 << "1.25x";
        QTest::newRow("2") << 2.0 << "2.0x";
        QTest::newRow("3") << 3.0 << "3.0x";
    }

    void speedLabels()
    {
        QFETCH(double, speed);
        QFETCH(QString, label);
        QCOMPARE(PlayerMenuRules::speedLabel(speed), label);
    }

    void qualities_data()
    {
        // `offered` is the raw list, which may hold repeats and values that are no quality.
        // `chips` is what remains of it, in the order given, behind the automatic choice.
        QTest::addColumn<QList<qint64>>("offered");
        QTest::addColumn<qint64>("preferred");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("missing");
        // The second 1080 and the 0 are dropped. 480 is not among the remaining choices, so the
        // note names it.
        QTest::newRow("repeats and 0 dropped, preference missing")
            << QList<qint64>{1080, 720, 1080, 0} << qint64(480) << QStringList{"自动（优先高清）", "1080P", "720P"}
            << "已保存 480P 偏好，本集暂无此画质。";
        // Even an empty list leaves the automatic choice. A preference of 0 means automatic, so
        // nothing is reported as missing.
        QTest::newRow("no plan") << QList<qint64>{} << qint64(0) << QStringList{"自动（优先高清）"} << "";
        QTest::newRow("preference offered") << QList<qint64>{720, 480} << qint64(480)
                                            << QStringList{"自动（优先高清）", "720P", "480P"} << "";
        QTest::newRow("negative dropped") << QList<qint64>{-1, 360} << qint64(0)
                                          << QStringList{"自动（优先高清）", "360P"} << "";
    }

    void qualities()
    {
        QFETCH(QList<qint64>, offered);
        QFETCH(qint64, preferred);
        QFETCH(QStringList, chips);
        QFETCH(QString, missing);
        // The automatic choice is an entry of this list too, and qualityLabel gives it its text.
        // The note is worked out from the same filtered list, so it agrees with the chips on
        // screen.
        const QList<qint64> choices = PlayerMenuRules::qualityChoices(offered);
        QStringList labels;
        for (qint64 quality : choices)
            labels << PlayerMenuRules::qualityLabel(quality);
        QCOMPARE(labels, chips);
        QCOMPARE(PlayerMenuRules::missingQualityNote(choices, preferred), missing);
    }

    void qualityNote_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<qint64>("quality");
        QTest::addColumn<QString>("note");
        // Local playback decides the note by itself; the 1080 given with it does not appear.
        QTest::newRow("local") << true << qint64(1080) << "本集正在播放本地原画，画质偏好用于后续在线播放。";
        // 0 stands for no known quality, so the note names no number.
        QTest::newRow("none given") << false << qint64(0) << "使用源站可用画质";
        QTest::newRow("playing") << false << qint64(720) << "当前播放 720P";
    }

    void qualityNote()
    {
        QFETCH(bool, local);
        QFETCH(qint64, quality);
        QFETCH(QString, note);
        QCOMPARE(PlayerMenuRules::qualityNote(local, quality), note);
    }

    // The first row is the one case where keys are routed; each later row changes a single
    // condition of it, which shows that any one of them is enough to stop the keys.
    void keysReachTheInteractions_data()
    {
        QTest::addColumn<bool>("television");
        QTest::addColumn<bool>("panelOpen");
        QTest::addColumn<bool>("primaryFocus");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("routed");
        QTest::newRow("all three") << false << false << true << true << true;
        QTest::newRow("a panel open") << false << true << true << true << false;
        QTest::newRow("focus elsewhere") << false << false << false << true << false;
        QTest::newRow("page covered") << false << false << true << false << false;
        QTest::newRow("television") << true << false << true << true << false;
    }

    void keysReachTheInteractions()
    {
        QFETCH(bool, television);
        QFETCH(bool, panelOpen);
        QFETCH(bool, primaryFocus);
        QFETCH(bool, current);
        QFETCH(bool, routed);
        QCOMPARE(PlayerPageLayout::routesKeys(television, panelOpen, primaryFocus, current), routed);
    }

    // Only the fields given change; advance and preparation stay on whatever was stored.
    void televisionSettingChangesOneField()
    {
        // One set of stored values serves all the cases below. Each call to appliedTo starts from
        // it again, so a change made in one case is not seen in the next.
        PlaybackPreferences stored;
        stored.speed = 1.25;
        stored.quality = 720;
        stored.danmaku = true;
        stored.autoAdvance = false;
        stored.preload = false;

        const PlaybackPreferences speed
            = TelevisionPlaybackSetting::fromVariant(QVariantMap{{QStringLiteral("speed"), 2.0}}).appliedTo(stored);
        QCOMPARE(speed.speed, 2.0);
        QCOMPARE(speed.quality, 720);
        QVERIFY(speed.danmaku);
        // Both were stored as false and come out true: applying a setting turns them on whatever
        // the store held.
        QVERIFY(speed.autoAdvance && speed.preload);

        // A field given as false differs from a field left out: danmaku is switched off here, but
        // kept as stored in the case above.
        const PlaybackPreferences off
            = TelevisionPlaybackSetting::fromVariant(QVariantMap{{QStringLiteral("danmaku"), false}}).appliedTo(stored);
        QVERIFY(!off.danmaku);
        QCOMPARE(off.speed, 1.25);

        // 0 is a real choice, the automatic quality, and must replace the stored 720 instead of
        // counting as not given.
        const PlaybackPreferences automatic
            = TelevisionPlaybackSetting::fromVariant(QVariantMap{{QStringLiteral("quality"), 0}}).appliedTo(stored);
        QCOMPARE(automatic.quality, 0);

        // An answer that names nothing stores the preferences as they were.
        const PlaybackPreferences nothing = TelevisionPlaybackSetting::fromVariant(QVariant(true)).appliedTo(stored);
        // A plain true is no map and so carries no fields; speed and quality keep their stored
        // values.
        QCOMPARE(nothing.speed, 1.25);
        QCOMPARE(nothing.quality, 720);
    }
};

// The rules need no screen, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestPlayerMenu)
#include "tst_player_menu.moc"
