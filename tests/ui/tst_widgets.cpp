/*
 * Checks the text and layout helpers by tables, then what the user is told when saving a change
 * fails. The save tests put a ManualClock and a RecordingToaster in place of the shared instances,
 * start a write that sleeps 10 ms, and advance the clock by hand, so no real time passes. The
 * replacements must be in place before the write is started, because it reads Clock::instance()
 * straight away.
 */
#include "core/clock.h"
#include "core/failures.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"
#include "ui/widgets.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

// Keeps a record of the messages and still passes them to the base class, so message() and
// showing() behave as usual.
class RecordingToaster : public Toaster
{
public:
    QList<QPair<QString, int>> shown;
    void show(const QString &message, int durationMs) override
    {
        shown << qMakePair(message, durationMs);
        Toaster::show(message, durationMs);
    }
};

// Fails only after a sleep, which leaves a test time to close the screen between start and
// failure. A QCoro task runs up to its first wait when called, so the sleep is already pending
// when the test advances the clock.
QCoro::Task<> failingWrite()
{
    co_await Clock::instance().sleep(10);
    throw StateError(QStringLiteral("当前用户已变更，请重试"));
}

// `ran` is written after the sleep, so it must outlive the task; the caller waits for the task
// before leaving its scope.
QCoro::Task<> succeedingWrite(bool *ran)
{
    co_await Clock::instance().sleep(10);
    *ran = true;
}

} // namespace

class TestWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Minutes do not roll over into hours: 4503 = 75 * 60 + 3 gives "75:03".
    void formatsPositions_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("75 minutes") << 4503.0 << "75:03";
        QTest::newRow("truncated") << 59.9 << "0:59";
        QTest::newRow("one minute") << 60.0 << "1:00";
        QTest::newRow("negative") << -5.0 << "0:00";
        QTest::newRow("negative fraction") << -0.5 << "0:00";
        // 999999 = 16666 * 60 + 39. Larger finite values are held at this.
        QTest::newRow("ceiling") << 999999.0 << "16666:39";
        QTest::newRow("beyond ceiling") << 5e12 << "16666:39";
        // Infinity does not go to the ceiling as 5e12 does; values that are not finite read as
        // zero.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0:00";
    }
    void formatsPositions()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatPosition(seconds), text);
    }

    void storageSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-1) << "暂不可用";
        QTest::newRow("zero") << qint64(0) << "0.0 KB";
        QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
        // 1048575 / 1024 is 1023.999, which rounds to 1024.0. The unit is chosen from the bytes
        // before rounding, so it stays KB.
        QTest::newRow("just under a MB") << qint64(1'048'575) << "1024.0 KB";
        QTest::newRow("one MB") << qint64(1'048'576) << "1.0 MB";
        QTest::newRow("one GB") << qint64(1'073'741'824) << "1.00 GB";
        // The largest count divided by 2^30 rounds to 2^33, so the conversion must not overflow on
        // the way.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8589934592.00 GB";
    }

    void storageSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(storageSize(bytes), text);
    }

    void gridColumns_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("columnSpacing");
        QTest::newRow("narrow") << 320.0 << 3 << 10.0;
        QTest::newRow("just below wide") << 599.0 << 3 << 10.0;
        // At 600 both the column count and the spacing change, and cells shrink from (599 - 20) /
        // 3 = 193 to (600 - 54) / 4 = 136.5.
        QTest::newRow("wide starts at four") << 600.0 << 4 << 18.0;
        QTest::newRow("five") << 900.0 << 5 << 18.0;
        QTest::newRow("nine") << 1620.0 << 9 << 18.0;
        QTest::newRow("never more than nine") << 2000.0 << 9 << 18.0;
    }
    void gridColumns()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QFETCH(qreal, columnSpacing);
        const DramaGridLayout layout = dramaGridDelegate(width, false);
        QCOMPARE(layout.columns, columns);
        QCOMPARE(layout.columnSpacing, columnSpacing);
        QCOMPARE(layout.rowSpacing, 22.0);
        // Cells and the gaps between them fill the width exactly, with no outer margin: 9 * 164 +
        // 8 * 18 = 1620.
        QCOMPARE(layout.cellWidth * columns + (columns - 1) * columnSpacing, width);
        QCOMPARE(layout.rowHeight, DramaTileMetrics::extentFor(layout.cellWidth, false));
    }

    // The height is rounded up to a whole pixel. The first row guards the exact case, where a tiny
    // floating-point excess over 215 would give 216.
    void tileExtents_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("television");
        QTest::addColumn<qreal>("textScale");
        QTest::addColumn<qreal>("extent");
        // 150 + 13 + 36.4 + 15.6 lands exactly on a pixel.
        QTest::newRow("standard 100") << 100.0 << false << 1.0 << 215.0;
        // 151.5 + 13 + 36.4 + 15.6 = 216.5, rounded up.
        QTest::newRow("standard 101 rounds up") << 101.0 << false << 1.0 << 217.0;
        // 150 + 13 + 44.2 + 18.2 = 225.4
        QTest::newRow("television 100") << 100.0 << true << 1.0 << 226.0;
        // 150 + 13 + 72.8 + 31.2 = 267
        QTest::newRow("standard, text doubled") << 100.0 << false << 2.0 << 267.0;
    }
    void tileExtents()
    {
        QFETCH(qreal, width);
        QFETCH(bool, television);
        QFETCH(qreal, textScale);
        QFETCH(qreal, extent);
        QCOMPARE(DramaTileMetrics::extentFor(width, television, textScale), extent);
    }

    // These are the text parts of the sums above: 36.4 and 44.2 for titles, 15.6 and 18.2 for
    // subtitles.
    void textBoxHeights()
    {
        QCOMPARE(DramaTileMetrics::titleHeight(false), 14 * 2.6);
        QCOMPARE(DramaTileMetrics::titleHeight(true), 17 * 2.6);
        QCOMPARE(DramaTileMetrics::subtitleHeight(false), 12 * 1.3);
        QCOMPARE(DramaTileMetrics::subtitleHeight(true), 14 * 1.3);
    }

    void failedSaveShowsTheMessageForFourSeconds()
    {
        ManualClock clock;
        // Declared after the clock it points to, so it is gone before the clock is.
        const test::InstanceScope<Clock> clockScope(&clock);
        RecordingToaster toaster;
        const test::InstanceScope<Toaster> toasterScope(&toaster);
        QObject screen;

        auto save = saveUserChange(QPointer<QObject>(&screen), failingWrite());
        clock.advance(10);
        test::wait(std::move(save)); // never throws
        QCOMPARE(toaster.shown.size(), 1);
        // The user sees a fixed text about storage, not the message carried by the StateError.
        QCOMPARE(toaster.shown.first().first, QStringLiteral("未能保存，请检查存储空间和权限后重试。"));
        QCOMPARE(toaster.message(), QStringLiteral("未能保存，请检查存储空间和权限后重试。"));
        // The time counts from the failure, 10 ms into the test: still showing after 3999 ms, gone
        // at 4000.
        clock.advance(3999);
        QVERIFY(toaster.showing());
        clock.advance(1);
        QVERIFY(!toaster.showing());
    }

    void failedSaveOfAClosedScreenShowsNothing()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        RecordingToaster toaster;
        const test::InstanceScope<Toaster> toasterScope(&toaster);
        // On the heap, so that it can be destroyed while the save is still waiting.
        auto *screen = new QObject;

        auto save = saveUserChange(QPointer<QObject>(screen), failingWrite());
        // The write is already under way, but has not failed yet. The QPointer turns null here,
        // and the later failure finds no screen to report for.
        delete screen;
        clock.advance(10);
        test::wait(std::move(save));
        QVERIFY(toaster.shown.isEmpty());
    }

    void successfulSaveShowsNothing()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        RecordingToaster toaster;
        const test::InstanceScope<Toaster> toasterScope(&toaster);
        QObject screen;
        bool ran = false;

        auto save = saveUserChange(QPointer<QObject>(&screen), succeedingWrite(&ran));
        clock.advance(10);
        test::wait(std::move(save));
        // Without this check, a write that never ran would pass too, as it would also show
        // nothing.
        QVERIFY(ran);
        QVERIFY(toaster.shown.isEmpty());
    }

    // The first toast would end at 4000 ms. The second, shown at 3000, must last until 7000, so it
    // is still there at 6000.
    void newerToastReplacesAndRestartsItsTime()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        RecordingToaster toaster;
        QSignalSpy changes(&toaster, &Toaster::messageChanged);
        toaster.show(QStringLiteral("甲"), 4000);
        clock.advance(3000);
        toaster.show(QStringLiteral("乙"), 4000);
        QCOMPARE(toaster.message(), QStringLiteral("乙"));
        clock.advance(3000);
        QVERIFY(toaster.showing());
        clock.advance(1000);
        QVERIFY(!toaster.showing());
        // One change for each of the two messages and one when the toast goes away.
        QCOMPARE(changes.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestWidgets)
#include "tst_widgets.moc"
