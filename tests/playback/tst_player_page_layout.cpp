/*
 * Checks the layout decisions of the player page as plain functions: values go in, and sizes,
 * texts or choices come out, with no window or player involved. The tables give one row for each
 * case, placed on and around the limits where the answer changes. The page is either a row, with
 * the panel beside the video, or a column, with the panel below it. The tests share no state and
 * may run in any order.
 */
#include "playback/player_page_layout.h"

#include <QTest>

// What the player page shows around the video: the body by page size, the labels and lines, the back choice and
// the failure panel's ways on.
class TestPlayerPageLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodyFollowsThePageSize_data()
    {
        // The ratio is the video's width over its height, so 0.5625 is 9:16. In a row the video
        // has the full page height; in a column the panel has the full page width.
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("row");
        QTest::addColumn<qreal>("panel");
        QTest::addColumn<qreal>("video");
        QTest::newRow("wide") << 900.0 << 600.0 << 0.5625 << true << 312.0 << 600.0;
        // The limit of 840 is included and is enough by itself: this page is a row although it is
        // higher than wide.
        QTest::newRow("840 is wide") << 840.0 << 1000.0 << 0.5625 << true << 312.0 << 1000.0;
        // 700 is above 1.3 x 500 = 650.
        QTest::newRow("landscape below 840") << 700.0 << 500.0 << 0.5625 << true << 210.0 << 500.0;
        // 650 is not above 1.3 x 500, so the page stays a column. The square video would be 650
        // high and is limited to 0.64 x 500 = 320.
        QTest::newRow("exactly 1.3 x H is a column") << 650.0 << 500.0 << 1.0 << false << 650.0 << 320.0;
        // 400 / 0.5625 = 711 is limited to 0.64 x 800 = 512.
        QTest::newRow("portrait 9:16") << 400.0 << 800.0 << 0.5625 << false << 400.0 << 512.0;
        // 400 / (16 / 9) = 225 is below the limit of 512, so the video keeps its own height.
        QTest::newRow("portrait 16:9") << 400.0 << 800.0 << 16.0 / 9 << false << 400.0 << 225.0;
        // A ratio of 0 must not be divided by; the video gets no height until a ratio is known.
        QTest::newRow("no ratio yet") << 400.0 << 800.0 << 0.0 << false << 400.0 << 0.0;
    }

    void bodyFollowsThePageSize()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, height);
        QFETCH(double, ratio);
        QFETCH(bool, row);
        QFETCH(qreal, panel);
        QFETCH(qreal, video);
        const PlayerPageLayout::Body body = PlayerPageLayout::body(width, height, ratio);
        QCOMPARE(body.row, row);
        QCOMPARE(body.panelWidth, panel);
        QCOMPARE(body.videoHeight, video);
    }

    // Local playback comes before a stored preference, and a preference of 0 reads as automatic.
    void qualityLabel_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<qint64>("preferred");
        QTest::addColumn<QString>("label");
        QTest::newRow("local wins") << true << qint64(1080) << "本地原画";
        QTest::newRow("preferred") << false << qint64(1080) << "1080P";
        QTest::newRow("automatic") << false << qint64(0) << "自动";
    }

    void qualityLabel()
    {
        QFETCH(bool, local);
        QFETCH(qint64, preferred);
        QFETCH(QString, label);
        QCOMPARE(PlayerPageLayout::qualityLabel(local, preferred), label);
    }

    void titleLine_data()
    {
        // The route counts from 0: the first is not mentioned, and 1 is shown as "线路 2".
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("vip");
        QTest::addColumn<qint64>("route");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << false << false << qint64(0) << "逆袭 · 第 3 集";
        QTest::newRow("local") << true << false << qint64(0) << "逆袭 · 第 3 集 · 本地";
        QTest::newRow("VIP on the second route") << false << true << qint64(1) << "逆袭 · 第 3 集 · VIP 试看 · 线路 2";
    }

    void titleLine()
    {
        QFETCH(bool, local);
        QFETCH(bool, vip);
        QFETCH(qint64, route);
        QFETCH(QString, line);
        // Name and episode number are the same in all rows, so the rows differ just in what is
        // added behind them.
        QCOMPARE(PlayerPageLayout::titleLine(QStringLiteral("逆袭"), 3, local, vip, route), line);
    }

    // The first argument is television mode, the second the full-screen choice made on the
    // desktop. Back first leaves full screen only when the mode is off and the choice is on; the
    // other three combinations leave the page.
    void backLeavesFullscreenOnlyOnTheDesktop()
    {
        using PlayerPageLayout::Back;
        QCOMPARE(PlayerPageLayout::back(false, true), Back::LeaveFullscreen);
        QCOMPARE(PlayerPageLayout::back(false, false), Back::Leave);
        QCOMPARE(PlayerPageLayout::back(true, false), Back::Leave);
        // A desktop choice left over from before television mode does not hold the page.
        QCOMPARE(PlayerPageLayout::back(true, true), Back::Leave);
        // Television mode shows the video full screen without that choice, so there is no
        // full-screen state for Back to undo.
        QVERIFY(PlayerPageLayout::showFullscreen(true, false));
    }

    void failurePanel_data()
    {
        using PlayerPageLayout::FailureExtra;
        // The action text depends on localFailure alone. The extra way on is chosen from all four
        // flags and stored as an int so that the table can hold the enum.
        QTest::addColumn<bool>("localFailure");
        QTest::addColumn<bool>("allowOnline");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("localFileRepository");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("extra");
        QTest::newRow("download, online allowed")
            << true << true << true << false << "重试本地播放" << int(FailureExtra::Online);
        // With online playback not allowed, a local failure offers its retry and nothing more.
        QTest::newRow("media library item")
            << true << false << true << true << "重试本地播放" << int(FailureExtra::None);
        // Diagnostics are offered when neither the screen nor the repository is local; the two
        // rows below set one of these each and lose the offer.
        QTest::newRow("online failure") << false << true << false << false << "重试播放"
                                        << int(FailureExtra::Diagnostics);
        QTest::newRow("local screen, other failure")
            << false << true << true << false << "重试播放" << int(FailureExtra::None);
        QTest::newRow("local-file repository")
            << false << false << false << true << "重试播放" << int(FailureExtra::None);
    }

    void failurePanel()
    {
        QFETCH(bool, localFailure);
        QFETCH(bool, allowOnline);
        QFETCH(bool, local);
        QFETCH(bool, localFileRepository);
        QFETCH(QString, action);
        QFETCH(int, extra);
        const PlayerPageLayout::Failure failure =
            PlayerPageLayout::failure(localFailure, allowOnline, local, localFileRepository);
        QCOMPARE(failure.action, action);
        QCOMPARE(int(failure.extra), extra);
    }
};

// Sizes and texts are computed without a screen, so a GUI application is not needed.
QTEST_GUILESS_MAIN(TestPlayerPageLayout)
#include "tst_player_page_layout.moc"
