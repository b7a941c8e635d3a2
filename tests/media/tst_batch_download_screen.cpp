/*
 * Drives the batch download page in a window over the demo core, and checks the status line of a
 * drama on its own through a static function. One store, one repository and one window serve the
 * whole run; each page test opens the page on top of the stack and goes back to depth 1 before it
 * ends. Counts read from the page's model become the expected values for button texts and for the
 * jobs the core reports. The long course ends with another user signed in, so the test after it
 * runs as that user.
 */
#include "core/async.h"
#include "core/drama.h"
#include "core/native_repository.h"
#include "media/batch_download_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/drama_builder.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/media_pages.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

// The page "批量下载": each drama's status line, and over the demo core the whole course as the home screen opens
// it: reading at once, a drama of VIP episodes only and one that repeats numbers, adding, a stop and the
// continuation, the download list, and the page a switch of user leaves.
namespace {

// The expected lines below rest on `free` being the number of episodes that are not VIP: of 12
// episodes, 0 makes all VIP, 8 leaves 4 VIP, and -1 makes none VIP.
BatchDownloadItem itemWith(int episodes, int free, const QString &warning = {})
{
    BatchDownloadItem item(makeDrama(QStringLiteral("hongguo:1")));
    DramaDetail detail = makeDetail(item.drama, episodes, free);
    // Set even when empty; an empty warning adds no part to the line.
    detail.warning = warning;
    item.detail = detail;
    return item;
}

} // namespace

class TestBatchDownloadScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // The repository is given a plain pointer to the store, and the page gets pointers to both.
    // Members are destroyed in reverse order, so the window stays below the repository and the
    // repository below the store.
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<NativeRepository> m_repository;
    QList<Drama> m_firstPage;
    test::PageWindow m_window;

    [[nodiscard]] QQuickItem *item(const QString &name) const { return test::findItem(m_window.top(), name); }
    // Read from whichever page is on top at the time of the call, so ask only while the batch page
    // is there. A property that holds no such controller gives null.
    [[nodiscard]] BatchDownloadScreen *controller() const
    {
        return m_window.top()->property("controller").value<BatchDownloadScreen *>();
    }
    // An item that does not exist counts as not shown, the same as a hidden one, so a misspelt
    // name would let a negative check pass.
    [[nodiscard]] bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // The line is looked for inside the drama's own card, because its name is the same in each
    // card. With no card or no line, the placeholder text makes the failed comparison readable.
    [[nodiscard]] QString subtitleOf(const Drama &drama) const
    {
        QQuickItem *card = item(QStringLiteral("batch-drama-") + drama.id);
        QQuickItem *line = card ? test::findItem(card, QStringLiteral("batch-subtitle")) : nullptr;
        return line ? line->property("text").toString() : QStringLiteral("(no card)");
    }

    // Opens the page without waiting for the opening task; the deeper stack tells that the page is
    // there. A failed check returns from this helper only, and the calling test goes on.
    void open(const QList<Drama> &dramas)
    {
        BatchDownloadRequest request;
        request.dramas = dramas;
        const int before = m_window.depth();
        fireAndForget(MediaPages::openBatchDownload(std::move(request), m_repository.get(), m_store.get()));
        QTRY_COMPARE(m_window.depth(), before + 1);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
        QCOMPARE(m_window.top()->objectName(), QStringLiteral("batchDownloadScreen"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        // The core gets the temporary folder before the first repository call, so the catalog
        // below comes from a core already set up.
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        m_store = std::make_unique<LocalStore>(
            test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        m_repository = std::make_unique<NativeRepository>();
        m_repository->setStore(m_store.get());
        m_firstPage = test::wait(m_repository->catalog(QStringLiteral("hongguo"))).items;
        // theWholeCourse() takes the drama at index 13, so the first page must hold at least 14.
        QVERIFY(m_firstPage.size() > 13);
    }

    // The page goes first, then the repository, then the store, because each uses what is released
    // after it.
    void cleanupTestCase()
    {
        m_window.view.reset();
        m_repository.reset();
        m_store.reset();
    }

    // The first rule that applies.
    void subtitle_data()
    {
        // A key that subtitle() turns into an item. A key it does not know would give a plain item
        // of 12 free episodes.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("includeVip");
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reading") << "reading" << false << false << "正在读取分集";
        QTest::newRow("failed") << "failed" << false << false << "当前用户没有此站源权限";
        QTest::newRow("not read") << "unread" << false << false << "等待读取分集";
        QTest::newRow("all VIP, VIP off") << "all vip" << false << false << "没有非 VIP 分集，可手动选择包含 VIP";
        QTest::newRow("all VIP, VIP on") << "all vip" << true << false << "已选 12 集";
        // 8 of the 12 are free, so 12 - 8 = 4 are reported as left out.
        QTest::newRow("VIP left out") << "some vip" << false << false << "已选 8 集 · 排除 4 集 VIP";
        QTest::newRow("VIP included") << "some vip" << true << false << "已选 12 集";
        // All 12 numbers are sent, 10 as new and 2 already there, so the closing part about the
        // queue appears.
        QTest::newRow("added and existing, all sent")
            << "sent" << false << true << "已选 12 集 · 新增 10 集 · 已有 2 集 · 已加入队列";
        QTest::newRow("the same before any submission") << "sent" << false << false << "已选 12 集 · 新增 10 集 · 已有 2 集";
        // Only 6 of the 12 numbers are sent, so the queue part is missing even though a submission
        // has taken place.
        QTest::newRow("half sent") << "half" << false << true << "已选 12 集 · 新增 6 集";
        QTest::newRow("the warning last") << "warning" << false << false << "已选 12 集 · 部分分集暂缺";
    }

    void subtitle()
    {
        QFETCH(QString, state);
        QFETCH(bool, includeVip);
        QFETCH(bool, submitted);
        QFETCH(QString, expected);
        BatchDownloadItem item = itemWith(12, state == u"all vip" ? 0 : state == u"some vip" ? 8 : -1,
                                          state == u"warning" ? QStringLiteral("部分分集暂缺") : QString());
        // The detail stays in place here and for the failed state, so those rows also show that
        // reading and an error come before the episode count.
        if (state == u"reading")
            item.reading = true;
        if (state == u"failed")
            item.error = QStringLiteral("当前用户没有此站源权限");
        // itemWith() always fills the detail, so the unread state has to take it out again.
        if (state == u"unread")
            item.detail.reset();
        if (state == u"sent") {
            item.added = 10;
            item.existing = 2;
            for (qint64 number = 1; number <= 12; ++number)
                item.submittedNumbers.insert(number);
        }
        if (state == u"half") {
            item.added = 6;
            for (qint64 number = 1; number <= 6; ++number)
                item.submittedNumbers.insert(number);
        }
        QCOMPARE(BatchDownloadScreen::subtitle(item, includeVip, submitted), expected);
    }

    // One long test, because each stage needs what the one before left: the details read, the
    // half-finished submission, then the jobs in the core.
    void theWholeCourse()
    {
        m_window.show(QStringLiteral("light"));
        const Drama plain = m_firstPage.at(6);
        // Fixed places in the demo catalog. The checks below need index 9 to have VIP episodes
        // only, and index 10 to repeat numbers and still count 12.
        const Drama allVip = m_firstPage.at(9);
        const Drama repeating = m_firstPage.at(10);
        const QList<Drama> dramas{plain, allVip, repeating, m_firstPage.at(11), m_firstPage.at(13)};

        // Reading starts at once, one drama after another.
        DemoCoreControl::apply(Json{{"delays", {{"detail", 300}}}, {"downloadsHeld", true}});
        // The delay on each detail reply keeps reading going long enough for the checks and the
        // grab of that state.
        open(dramas);
        BatchDownloadScreen *screen = controller();
        QCOMPARE(item(QStringLiteral("batch-heading"))->property("text").toString(), QStringLiteral("5 部短剧"));
        QTRY_COMPARE(item(QStringLiteral("batch-stop"))->property("text").toString(), QStringLiteral("停止读取"));
        QVERIFY(shown(QStringLiteral("batch-progress")));
        QVERIFY(!shown(QStringLiteral("submit-batch-downloads")));
        QTRY_VERIFY(item(QStringLiteral("batch-current"))->property("text").toString().startsWith(QStringLiteral("正在读取：")));
        m_window.grab(QStringLiteral("batch-reading"));
        // Five delayed replies come one after another, so the wait is longer than the default five
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->running(), 30000);
        DemoCoreControl::apply(Json{{"delays", nullptr}});

        // Ready: the all-VIP drama has nothing to add until VIP episodes are included; repeated numbers count once.
        QCOMPARE(subtitleOf(allVip), QStringLiteral("没有非 VIP 分集，可手动选择包含 VIP"));
        QCOMPARE(subtitleOf(repeating), QStringLiteral("已选 12 集"));
        QVERIFY(!shown(QStringLiteral("batch-open-downloads")));
        QVERIFY(!shown(QStringLiteral("batch-retry")));
        // The measure for the rest of the test: the button text, the bound after the stop, the
        // total added and the number of jobs.
        const int withoutVip = screen->batch()->pendingEpisodes();
        QCOMPARE(item(QStringLiteral("submit-batch-downloads"))->property("text").toString(),
                 QStringLiteral("加入下载 · %1 集").arg(withoutVip));
        screen->setIncludeVip(true);
        QTRY_VERIFY(subtitleOf(allVip).startsWith(QStringLiteral("已选 12 集")));
        // Put back before adding, since the choice is fixed from then on and `withoutVip` counts
        // free episodes only.
        screen->setIncludeVip(false);
        QTRY_COMPARE(subtitleOf(allVip), QStringLiteral("没有非 VIP 分集，可手动选择包含 VIP"));
        m_window.grab(QStringLiteral("batch-ready"));

        // Adding, stopped after the first drama's request.
        DemoCoreControl::apply(Json{{"delays", {{"enqueueDownloads", 600}}}});
        // Emits the button's signal by name, so neither its position nor its enabled state
        // matters; that is why the enabled state is checked separately below.
        QMetaObject::invokeMethod(item(QStringLiteral("submit-batch-downloads")), "clicked");
        QTRY_COMPARE(item(QStringLiteral("batch-stop"))->property("text").toString(), QStringLiteral("停止添加"));
        QTRY_VERIFY(item(QStringLiteral("batch-current"))->property("text").toString().startsWith(QStringLiteral("正在添加：")));
        m_window.grab(QStringLiteral("batch-adding"));
        QMetaObject::invokeMethod(item(QStringLiteral("batch-stop")), "clicked");
        // Compared at once, without polling: the button must change within the click, while the
        // delayed request is still out.
        QCOMPARE(item(QStringLiteral("batch-stop"))->property("text").toString(), QStringLiteral("正在停止"));
        QVERIFY(!item(QStringLiteral("batch-stop"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->running(), 30000);
        DemoCoreControl::apply(Json{{"delays", nullptr}});
        QVERIFY(screen->summary().endsWith(QStringLiteral("已停止后续添加，已加入任务继续下载")));
        const int left = screen->batch()->pendingEpisodes();
        // Above zero shows that the stop kept something back; below the full count shows that the
        // request in flight was still recorded.
        QVERIFY(left > 0 && left < withoutVip);
        QCOMPARE(item(QStringLiteral("submit-batch-downloads"))->property("text").toString(),
                 QStringLiteral("继续添加 · %1 集").arg(left));
        // Fixed once adding has begun.
        QVERIFY(!item(QStringLiteral("batch-download-quality"))->isEnabled());
        QVERIFY(!item(QStringLiteral("batch-include-vip"))->isEnabled());
        QVERIFY(shown(QStringLiteral("batch-open-downloads")));
        m_window.grab(QStringLiteral("batch-stopped"));

        // Continuing adds the rest; the core holds one job per episode.
        QMetaObject::invokeMethod(item(QStringLiteral("submit-batch-downloads")), "clicked");
        // The end of the run alone could also follow a failed drama, so an empty remainder is
        // awaited with it.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->running() && screen->batch()->pendingEpisodes() == 0, 30000);
        QCOMPARE(screen->batch()->added(), withoutVip);
        const QList<DownloadJob> jobs = test::wait(m_repository->downloads());
        // One job for each episode over both submissions: the continuation sent nothing a second
        // time.
        QCOMPARE(jobs.size(), qsizetype(withoutVip));
        QCOMPARE(std::count_if(jobs.cbegin(), jobs.cend(), [&](const DownloadJob &job) { return job.drama.id == repeating.id; }),
                 12);
        QCOMPARE(subtitleOf(repeating), QStringLiteral("已选 12 集 · 新增 12 集 · 已加入队列"));
        m_window.grab(QStringLiteral("batch-added"));

        QMetaObject::invokeMethod(item(QStringLiteral("batch-open-downloads")), "clicked");
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("downloadsScreen"));
        PageNavigator::instance().close(m_window.top());
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("batchDownloadScreen"));

        // Another user: nothing but the panel.
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        // The page was opened by the previous user and has to notice the switch by itself.
        QTRY_VERIFY(shown(QStringLiteral("batch-denied")));
        QVERIFY(!shown(QStringLiteral("submit-batch-downloads")));
        m_window.grab(QStringLiteral("batch-denied"));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_window.depth(), 1);
        DemoCoreControl::apply(Json{{"downloadsHeld", false}});
    }

    // Over 50 dramas the page says so instead.
    void tooMany()
    {
        m_window.show(QStringLiteral("television"));
        QList<Drama> dramas;
        // One over the limit, with distinct ids, because a repeated drama would be folded into one
        // item and not count.
        for (int i = 0; i < 51; ++i)
            dramas << makeDrama(QStringLiteral("hongguo:many%1").arg(i));
        open(dramas);
        QTRY_VERIFY(shown(QStringLiteral("batch-denied")));
        QCOMPARE(item(QStringLiteral("batch-denied"))->property("title").toString(), QStringLiteral("一次最多选择 50 部短剧"));
        m_window.grab(QStringLiteral("batch-too-many-television"));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_window.depth(), 1);
    }
};

WINDOW_TEST_MAIN(TestBatchDownloadScreen)
#include "tst_batch_download_screen.moc"
