#include "core/completion.h"
#include "playback/danmaku/danmaku_controller.h"
#include "playback/danmaku/danmaku_overlay.h"
#include "support/fake_repository.h"
#include "support/quick_items.h"
#include "support/test_support.h"

#include <QQuickView>
#include <QTest>

#include <limits>
#include <utility>

// The overlay in a window on the X display: comments move against the controller's clock.
namespace {

// Answers every window with the comments a test put there: at once, or for windows from `holdFrom` on once the
// test releases them.
class CommentRepository final : public FakeRepository
{
public:
    QList<DanmakuItem> comments;
    qint64 holdFrom = std::numeric_limits<qint64>::max();
    QList<Completion<void>> held;

    void release()
    {
        const QList<Completion<void>> waiting = std::exchange(held, {});
        for (Completion<void> gate : waiting)
            gate.resolve();
    }

    QCoro::Task<DanmakuPage> danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs) override
    {
        if (startMs >= holdFrom) {
            const Completion<void> gate;
            held << gate;
            co_await gate;
        }
        DanmakuPage page;
        page.danmakuId = plan.danmakuId;
        page.startMs = startMs;
        page.nextMs = std::min(startMs + 30000, durationMs);
        for (const DanmakuItem &item : comments) {
            if (item.timeMs >= startMs && item.timeMs < page.nextMs)
                page.items << item;
        }
        co_return page;
    }
};

struct Fixture {
    CommentRepository repository;
    DanmakuController controller{&repository};
    QQuickView view;
    DanmakuOverlay *overlay = nullptr;

    Fixture()
    {
        repository.comments = {DanmakuItem{QStringLiteral("a"), QStringLiteral("前方高能"), 1000},
                               DanmakuItem{QStringLiteral("b"), QStringLiteral("好看！"), 30000}};
        PlaybackPlan plan;
        plan.session = QStringLiteral("s1");
        plan.danmakuId = QStringLiteral("ep1");
        controller.setPlan(plan);
        view.resize(800, 450);
        view.setColor(Qt::black);
        overlay = new DanmakuOverlay(view.contentItem());
        overlay->setSize(QSizeF(800, 450));
        overlay->setController(&controller);
        view.show();
    }

    ~Fixture() { controller.dispose(); }

    void feed(qint64 positionMs, bool playing = true, double rate = 1.0)
    {
        DanmakuController::Feed f;
        f.allowed = true;
        f.durationMs = 60000;
        f.playing = playing;
        f.rate = rate;
        f.positionMs = positionMs;
        controller.update(f);
        QCoreApplication::processEvents();
    }

    [[nodiscard]] QQuickItem *text(const QString &id) const
    {
        return test::findItem(overlay, QStringLiteral("danmaku-motion-") + id);
    }

    // The share of its flight the comment has done, read back from where its text is drawn.
    [[nodiscard]] double progress(const QString &id) const
    {
        const QQuickItem *item = text(id);
        const QQuickItem *motion = test::findItem(overlay, QStringLiteral("danmaku-item-") + id);
        if (!item || !motion)
            return -1;
        const double width = overlay->currentLayout().picture.width();
        // The text sits 5 px into its image, which leaves room for the shadow.
        return (width - (item->x() + 5)) / (width + motion->width());
    }
};

} // namespace

class TestDanmakuOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pausedCommentsStandStill()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.feed(3000, false);
        QTRY_COMPARE(f.overlay->shownCount(), 1);
        QVERIFY(f.text(QStringLiteral("a")));
        QVERIFY(!f.text(QStringLiteral("b")));
        QCOMPARE(f.progress(QStringLiteral("a")), 0.25);
        QTest::qWait(300);
        QCOMPARE(f.progress(QStringLiteral("a")), 0.25);
        // Its lane is the top one, 8 px below the picture's top.
        QCOMPARE(test::findItem(f.overlay, QStringLiteral("danmaku-item-a"))->y(), 8.0);
    }

    void atDoubleSpeedACommentCrossesInFourSeconds()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.feed(1000, true, 2.0);
        QTRY_COMPARE(f.overlay->shownCount(), 1);
        QElapsedTimer timer;
        timer.start();
        QTest::qWait(1000);
        const double expected = double(timer.elapsed()) / 4000;
        const double done = f.progress(QStringLiteral("a"));
        QVERIFY2(std::abs(done - expected) < 0.06, qPrintable(QString::number(done)));
    }

    void aPositionUpdateDoesNotRestartButASeekDoes()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.feed(1000);
        QTRY_COMPARE(f.overlay->shownCount(), 1);
        const QQuickItem *before = f.text(QStringLiteral("a"));
        QTest::qWait(500);
        // The player reports less than the clock ran, within the drift allowed: the motion goes on.
        f.feed(1300);
        const double running = f.progress(QStringLiteral("a"));
        QVERIFY2(running > 400.0 / 8000, qPrintable(QString::number(running)));
        QCOMPARE(f.text(QStringLiteral("a")), before);

        f.controller.beginSeek();
        QCoreApplication::processEvents();
        QCOMPARE(f.overlay->shownCount(), 0);
        f.controller.endSeek(5000);
        f.feed(5000, false);
        QTRY_COMPARE(f.overlay->shownCount(), 1);
        QCOMPARE(f.progress(QStringLiteral("a")), 0.5);
    }

    // A comment comes on screen at its time with no position update in between: the overlay reads the clock the
    // controller anchored, not its ticks.
    void aCommentComesOnWithoutATick()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.feed(200);
        QTRY_COMPARE(f.controller.itemCount(), 1);
        QCOMPARE(f.overlay->shownCount(), 0);
        QTRY_VERIFY(f.text(QStringLiteral("a")));
        QCOMPARE(f.overlay->shownCount(), 1);
    }

    // A new page adds its comments; one already under way keeps its item and its motion.
    void aNewPageKeepsTheCommentsUnderWay()
    {
        Fixture f;
        f.repository.comments << DanmakuItem{QStringLiteral("c"), QStringLiteral("名场面"), 24000};
        f.repository.holdFrom = 30000;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.feed(25000);
        QTRY_VERIFY(f.text(QStringLiteral("c")));
        // Near the end of the first window the next one is asked for; paused, the comment waits however slow
        // the machine.
        QTRY_COMPARE(f.repository.held.size(), qsizetype(1));
        f.feed(25000, false);
        const QQuickItem *before = f.text(QStringLiteral("c"));
        QVERIFY(before);
        const int revision = f.overlay->planRevision();
        const int items = f.controller.itemCount();
        const double held = f.progress(QStringLiteral("c"));
        f.repository.release();
        QTRY_COMPARE(f.controller.itemCount(), items + 1);
        QCOMPARE(f.overlay->planRevision(), revision + 1);
        QCOMPARE(f.text(QStringLiteral("c")), before);
        QCOMPARE(f.progress(QStringLiteral("c")), held);
    }

    void replansOnlyWhenTheKeyChanges()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.feed(1000, false);
        QTRY_COMPARE(f.overlay->shownCount(), 1);
        const int revision = f.overlay->planRevision();
        f.feed(1100, false);
        f.feed(1200, false);
        QCOMPARE(f.overlay->planRevision(), revision);
        f.overlay->setSize(QSizeF(400, 225));
        QCOMPARE(f.overlay->planRevision(), revision + 1);
        QCOMPARE(f.overlay->currentLayout().fontSize, 16.0);
    }
};

QTEST_MAIN(TestDanmakuOverlay)
#include "tst_danmaku_overlay.moc"
