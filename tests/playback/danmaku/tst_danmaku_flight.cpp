/*
 * Checks the calculations that turn comments into flights across the picture: the layout gives the
 * picture, font and lane count, planDanmaku assigns texts, widths and lanes, shownDanmaku picks
 * the flights under way, and DanmakuMotion gives progress and remaining time. A crossing takes
 * 8000 ms of playback, and the lane, density and visibility cases all build on that figure. The
 * text measure is passed in, so widths are exact and independent of installed fonts. Comments that
 * break a rule or find no lane are missing from the plan, so many tests compare the list of lanes
 * or ids that is left.
 */
#include "playback/danmaku/danmaku_flight.h"

#include <QTest>

#include <cmath>
#include <limits>

// Flight planning and the overlay's maths, with a measure of 10 px per code point.
namespace {

// Counts code points, not UTF-16 units: an emoji stored as a surrogate pair measures 10, where the
// length of the QString would give 20.
double tenPerCodePoint(const QString &text)
{
    return 10.0 * double(text.toUcs4().size());
}

// The default text has two code points, so with tenPerCodePoint its flight is 28 px wide: 20 for
// the text plus 8.
DanmakuItem item(const QString &id, qint64 timeMs, const QString &text = QStringLiteral("好看"))
{
    return DanmakuItem{id, text, timeMs};
}

// A dropped comment shows only as a shorter list, since a flight exists just for those that got a
// lane.
QList<int> lanesOf(const QList<DanmakuFlight> &plan)
{
    QList<int> lanes;
    for (const DanmakuFlight &flight : plan)
        lanes << flight.lane;
    return lanes;
}

QStringList idsOf(const QList<DanmakuFlight> &plan)
{
    QStringList ids;
    for (const DanmakuFlight &flight : plan)
        ids << flight.item.id;
    return ids;
}

} // namespace

class TestDanmakuFlight : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The lane counts match half the picture height divided by the line height, rounded down and
    // capped at 4: for 300 x 120 that is 60 / 24, so 2 lanes. The line height is 1.5 times the
    // font size times the text scale.
    void layout_data()
    {
        QTest::addColumn<QSizeF>("available");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<QRectF>("picture");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("lineHeight");
        QTest::addColumn<int>("lanes");

        const double r = 16.0 / 9.0;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("1920 x 1080") << QSizeF(1920, 1080) << r << 1.0 << QRectF(0, 0, 1920, 1080) << 20.0 << 30.0
                                     << 4;
        QTest::newRow("400 x 225") << QSizeF(400, 225) << r << 1.0 << QRectF(0, 0, 400, 225) << 16.0 << 24.0 << 4;
        QTest::newRow("300 x 120") << QSizeF(300, 120) << r << 1.0
                                   << QRectF((300 - 120 * r) / 2, 0, 120 * r, 120) << 16.0 << 24.0 << 2;
        // The width limits the picture here: 500 / r is 281.25 high, centred in 2000.
        QTest::newRow("tall but narrow picture") << QSizeF(500, 2000) << r << 1.0
                                                 << QRectF(0, (2000 - 500 / r) / 2, 500, 500 / r) << 16.0 << 24.0
                                                 << 4;
        QTest::newRow("9:16 in 400 x 800") << QSizeF(400, 800) << 9.0 / 16.0 << 1.0 << QRectF(0, 44.4444, 400, 711.111)
                                           << 16.0 << 24.0 << 4;
        // The scale leaves the font size at 16 but doubles the line height to 48, so half of 225
        // holds only 2 lanes.
        QTest::newRow("text scaled 2x") << QSizeF(400, 225) << r << 2.0 << QRectF(0, 0, 400, 225) << 16.0 << 48.0
                                        << 2;
        // An unusable ratio gives the same result as 16:9 does for this area.
        QTest::newRow("ratio 0") << QSizeF(1920, 1080) << 0.0 << 1.0 << QRectF(0, 0, 1920, 1080) << 20.0 << 30.0 << 4;
        QTest::newRow("negative ratio") << QSizeF(1920, 1080) << -1.0 << 1.0 << QRectF(0, 0, 1920, 1080) << 20.0
                                        << 30.0 << 4;
        QTest::newRow("NaN ratio") << QSizeF(1920, 1080) << nan << 1.0 << QRectF(0, 0, 1920, 1080) << 20.0 << 30.0
                                   << 4;
        // Half of 40 is less than one line of 24, so there is a picture but no lane.
        QTest::newRow("no room for a lane") << QSizeF(100, 40) << r << 1.0 << QRectF(14.4444, 0, 71.1111, 40)
                                            << 16.0 << 24.0 << 0;
        // An empty or infinite area gives an empty picture and a line height of 0, so nothing can
        // be placed.
        QTest::newRow("empty area") << QSizeF(0, 300) << r << 1.0 << QRectF() << 16.0 << 0.0 << 0;
        QTest::newRow("infinite area") << QSizeF(inf, 300) << r << 1.0 << QRectF() << 16.0 << 0.0 << 0;
    }

    void layout()
    {
        QFETCH(QSizeF, available);
        QFETCH(double, ratio);
        QFETCH(double, textScale);
        QFETCH(QRectF, picture);
        QFETCH(double, fontSize);
        QFETCH(double, lineHeight);
        QFETCH(int, lanes);

        const DanmakuLayout layout = DanmakuLayout::of(available, ratio, textScale);
        // The expected rectangles are rounded to a few decimals, hence the tolerance; on failure
        // the message prints the actual rectangle.
        QVERIFY2(std::abs(layout.picture.x() - picture.x()) < 0.01 && std::abs(layout.picture.y() - picture.y()) < 0.01
                     && std::abs(layout.picture.width() - picture.width()) < 0.01
                     && std::abs(layout.picture.height() - picture.height()) < 0.01,
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(layout.picture.x())
                                .arg(layout.picture.y())
                                .arg(layout.picture.width())
                                .arg(layout.picture.height())));
        QCOMPARE(layout.fontSize, fontSize);
        QCOMPARE(layout.lineHeight, lineHeight);
        QCOMPARE(layout.lanes, lanes);
    }

    // At most 100 code points are shown. A longer text keeps its first 100 and gains an ellipsis,
    // so it measures 101 x 10 + 8 = 1018.
    void text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("width");

        const QString pair = QString::fromUcs4(U"😀");
        // 100 code points but 101 UTF-16 units: a limit counted in units would cut this text.
        const QString hundred = pair + QString(99, u'字');
        QTest::newRow("100 code points with a pair") << hundred << hundred << 1008.0;
        QTest::newRow("101 code points") << hundred + u'尾' << hundred + QChar(0x2026) << 1018.0;
        // The first emoji is code point 100 and stays whole; the second is replaced by the
        // ellipsis. A cut by units would split a pair.
        QTest::newRow("a pair at the cut") << QString(99, u'字') + pair + pair << QString(99, u'字') + pair + QChar(0x2026)
                                            << 1018.0;
        QTest::newRow("short") << QStringLiteral("好看") << QStringLiteral("好看") << 28.0;
    }

    void text()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(double, width);
        const QList<DanmakuFlight> plan = planDanmaku({item(QStringLiteral("a"), 0, text)}, tenPerCodePoint, 4, 1920);
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan.first().text, shown);
        QCOMPARE(plan.first().width, width);
    }

    // 20.2 rounds up to 21, and the 8 px of padding make 29.
    void widthsRoundUp()
    {
        const auto measure = [](const QString &) { return 20.2; };
        QCOMPARE(planDanmaku({item(QStringLiteral("a"), 0)}, measure, 1, 1000).first().width, 29.0);
    }

    // 24 comments within 8 s fill the screen; the 25th waits until 8 s after the oldest.
    void density()
    {
        QList<DanmakuItem> items;
        for (int i = 0; i < 24; ++i)
            items << item(QStringLiteral("c%1").arg(i), i * 100);
        // At 7999 the comment of time 0 is still under way, so all 24 places are taken; at 8000 it
        // has left.
        items << item(QStringLiteral("dropped"), 7999);
        items << item(QStringLiteral("taken"), 8000);
        // A wide overlay and one-character texts, so that lanes never run out.
        const auto tiny = [](const QString &) { return 1.0; };
        const QList<DanmakuFlight> plan = planDanmaku(items, tiny, 4, 100000);
        QCOMPARE(plan.size(), 25);
        QVERIFY(!idsOf(plan).contains(QStringLiteral("dropped")));
        QCOMPARE(plan.last().item.id, QStringLiteral("taken"));
    }

    // A comment takes the lowest lane where it neither touches the previous one on entry nor
    // catches it up before the exit. If no lane fits, it is dropped, not delayed.
    void lanes_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<int>("lanes");
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("8,000 ms apart share lane 0") << QList<qint64>{0, 8000} << 4 << 1000.0 << QList<int>{0, 0};
        // After 100 ms the first has moved 1028 x 100 / 8000 = 12.85 px, less than its own width
        // of 28, so the second needs lane 1.
        QTest::newRow("100 ms apart") << QList<qint64>{0, 100} << 4 << 1000.0 << QList<int>{0, 1};
        QTest::newRow("no free lane") << QList<qint64>{0, 100} << 1 << 1000.0 << QList<int>{0};
        // Entry gap (1000 + 28) x 2000 / 8000 - 28 = 229; exit gap 1000 - 6000 x 1028 / 8000 = 229.
        QTest::newRow("2 s apart share lane 0") << QList<qint64>{0, 2000} << 4 << 1000.0 << QList<int>{0, 0};
        QTest::newRow("lanes above 4 count as 4")
            << QList<qint64>{0, 1, 2, 3, 4} << 9 << 1000.0 << QList<int>{0, 1, 2, 3};
        QTest::newRow("no lanes") << QList<qint64>{0} << 0 << 1000.0 << QList<int>{};
        QTest::newRow("no width") << QList<qint64>{0} << 4 << 0.0 << QList<int>{};
        QTest::newRow("NaN width") << QList<qint64>{0} << 4 << std::numeric_limits<double>::quiet_NaN()
                                   << QList<int>{};
    }

    void lanes()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(int, lanes);
        QFETCH(double, width);
        QFETCH(QList<int>, expected);
        QList<DanmakuItem> items;
        for (const qint64 t : times)
            items << item(QStringLiteral("c%1").arg(t), t);
        QCOMPARE(lanesOf(planDanmaku(items, tenPerCodePoint, lanes, width)), expected);
    }

    // The exit gap: a long comment after a short one would catch it up before it leaves.
    void aLongerCommentMayNotCatchUp()
    {
        // A longer flight covers more pixels in the same 8 s and is therefore faster. With 5000 ms
        // left for the first, the second, 608 px wide, would travel 1005 px and pass the left edge
        // of 1000 too early.
        const QList<DanmakuItem> items{item(QStringLiteral("a"), 0), item(QStringLiteral("b"), 3000, QString(60, u'长'))};
        // Entry gap (1000 + 28) x 3000 / 8000 - 28 = 357.5; exit gap 1000 - 5000 x 1608 / 8000 = -5.
        QCOMPARE(lanesOf(planDanmaku(items, tenPerCodePoint, 4, 1000)), (QList<int>{0, 1}));
    }

    void faultyCommentsAreDropped()
    {
        // The repeated id comes at 9000, when the first has left and lanes are free, so only the
        // id can be the reason it is dropped.
        const QList<DanmakuItem> items{item(QString(), 0),
                                       item(QStringLiteral("blank"), 10, QStringLiteral(" \t ")),
                                       item(QStringLiteral("empty"), 20, QString()),
                                       item(QStringLiteral("negative"), -1),
                                       item(QStringLiteral("kept"), 30),
                                       item(QStringLiteral("kept"), 9000)};
        const QList<DanmakuFlight> plan = planDanmaku(items, tenPerCodePoint, 4, 1000);
        QCOMPARE(idsOf(plan), QStringList{QStringLiteral("kept")});
        QCOMPARE(plan.first().item.timeMs, qint64(30));
    }

    void planIsInTimeOrder()
    {
        // Given in reverse order, so the plan has to sort by time itself.
        const QList<DanmakuItem> items{item(QStringLiteral("late"), 9000), item(QStringLiteral("early"), 0)};
        QCOMPARE(idsOf(planDanmaku(items, tenPerCodePoint, 4, 1000)),
                 (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
    }

    // A flight is shown from its own time up to, but not including, 8000 ms later: the one at 1000
    // is still there at 8999 and gone at 9000.
    void shown_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("before all") << qint64(999) << QStringList{};
        QTest::newRow("at the first") << qint64(1000) << QStringList{QStringLiteral("c1000")};
        QTest::newRow("two under way") << qint64(8999) << QStringList{QStringLiteral("c1000"), QStringLiteral("c5000")};
        QTest::newRow("the first has left") << qint64(9000) << QStringList{QStringLiteral("c5000")};
    }

    void shown()
    {
        QFETCH(qint64, position);
        QFETCH(QStringList, ids);
        const QList<DanmakuFlight> plan =
            planDanmaku({item(QStringLiteral("c1000"), 1000), item(QStringLiteral("c5000"), 5000)}, tenPerCodePoint,
                        4, 1000);
        QCOMPARE(idsOf(shownDanmaku(plan, position)), ids);
    }

    // The comment's time is 1000. remainingUs is the playback time left, divided by the rate, in
    // microseconds: at 5000 and 2x, 4000 ms are left, which take 2000000 us.
    void motion_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("remainingUs");
        QTest::newRow("start") << qint64(1000) << 1.0 << 0.0 << qint64(8000000);
        QTest::newRow("half way at 2x") << qint64(5000) << 2.0 << 0.5 << qint64(2000000);
        QTest::newRow("whole crossing at 2x") << qint64(1000) << 2.0 << 0.0 << qint64(4000000);
        // A position before the comment's time counts as its start, so the remainder stays at 8 s
        // and does not grow to 9 s.
        QTest::newRow("before its time") << qint64(0) << 1.0 << 0.0 << qint64(8000000);
        // The remainder never reaches 0 here: a finished flight still reports 1 us.
        QTest::newRow("done") << qint64(9000) << 1.0 << 1.0 << qint64(1);
        // 7999000 / 3 is 2666333.3, and the fraction is dropped.
        QTest::newRow("a third at 3x") << qint64(1001) << 3.0 << 1.0 / 8000 << qint64(2666333);
    }

    void motion()
    {
        QFETCH(qint64, position);
        QFETCH(double, rate);
        QFETCH(double, progress);
        QFETCH(qint64, remainingUs);
        const DanmakuMotion motion = DanmakuMotion::at(1000, position, rate);
        QCOMPARE(motion.progress, progress);
        QCOMPARE(motion.remainingUs, remainingUs);
    }

    // The flight enters with its left edge at the right border and ends fully outside on the left,
    // so it covers 1028 px: half way is 1000 - 514 = 486.
    void leftEdge()
    {
        QCOMPARE(DanmakuMotion::left(1000, 28, 0), 1000.0);
        QCOMPARE(DanmakuMotion::left(1000, 28, 1), -28.0);
        QCOMPARE(DanmakuMotion::left(1000, 28, 0.5), 486.0);
    }
};

// These are plain calculations with no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestDanmakuFlight)
#include "tst_danmaku_flight.moc"
