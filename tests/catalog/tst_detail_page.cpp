/*
 * Runs the detail page, the download picker and the library against a demo core in the same
 * process, and checks them through object names, controller calls and saved pictures.
 * initTestCase() collects the demo listing once and picks the dramas that the tests need; init()
 * then builds a fresh store and repository for each row. Tests write watch entries and follows to
 * the store first and push a page afterwards with push() or openDetail(), which wait for the page
 * change to finish. item() and controller() look at the top page, so their answers change with
 * each push and back. The pages hold plain pointers to store and repository, which therefore go
 * after the window.
 */
#include "core/async.h"
#include "core/download_selection.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The drama page and the library tabs in a window over the demo core, as the root shows them: the layout that a
// width chooses, the episode grid's range after locating, the picker's round trip with its lasting message, and a
// picture of each state, standard and television, for a person to look at.
namespace {

using test::findItem;

// The library tab as the home screen will hold it: a page around the standalone view.
const char kLibraryPage[] = R"(import QtQuick
import Kavelin.Ui
import Kavelin.Catalog
ScreenFrame {
    id: frame
    title: history ? "最近观看" : "我的追剧"
    property QtObject repository
    property QtObject store
    property bool history: true
    SavedLibrary {
        anchors.fill: parent
        repository: frame.repository
        store: frame.store
        history: frame.history
        downloadable: true
    }
}
)";

// Answers with a detail that loaded well but has no episodes, a case apart from a load that fails.
// It does not ask the demo core, so a failure set there has no effect on it.
class EmptyRepository final : public FakeRepository
{
public:
    QCoro::Task<DramaDetail> detail(Drama drama) override { co_return DramaDetail{drama, {}, {}}; }
};

// The episode is the number as shown to the user: 5 gives a page that offers to go on with "第 5
// 集". Position and duration share one unit, so 300 of 600 is halfway.
WatchEntry watchOf(const Drama &drama, qint64 episode, double position, double duration)
{
    WatchEntry entry;
    entry.drama = drama;
    entry.episode = episode;
    entry.position = position;
    entry.duration = duration;
    return entry;
}

} // namespace

class TestDetailPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Kept in the order the demo core gives it. Tests address it by position, 7 for the drama
    // without chapters, 8 for the longest one and 6 to 19 for the library, so the listing needs at
    // least 20 entries and a stable order.
    QList<Drama> m_listing;
    // The first listed drama with more than 100 episodes and at least one VIP episode. The length
    // matters to detailStates(), which locates episode 111.
    Drama m_long;
    // A drama whose title with " 第二季" added is also in the listing, so its page has a second
    // season to offer.
    Drama m_season1;
    std::unique_ptr<LocalStore> m_store;
    // Holds a pointer to m_store, so it is created after the store and released before it.
    std::unique_ptr<NativeRepository> m_repository;
    test::PageWindow m_window;
    QUrl m_libraryPage;

    // Searches the top page only. A page further down the stack is out of reach, and so is the
    // toast, which the tests look up from the window's root.
    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_window.top(), name); }
    [[nodiscard]] QObject *controller() const { return m_window.top()->property("controller").value<QObject *>(); }
    // Accepts null, so it can be polled for an item that does not exist yet. With QTRY_VERIFY the
    // lookup is repeated on every attempt and finds the item once it is created.
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    // Pushes the page and returns once its load has ended, well or badly, so a test can check a
    // failed load in the same way. Without a repository argument the page gets the shared one; one
    // passed in stays with the caller and has to outlive the page.
    void openDetail(const Drama &drama, AppRepository *repository = nullptr)
    {
        const QVariantMap properties{
            {QStringLiteral("drama"), QVariant::fromValue(drama)},
            {QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository ? repository : m_repository.get())},
            {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.get())},
            {QStringLiteral("download"), false}};
        push(PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"), properties);
        QTRY_VERIFY(!controller()->property("loading").toBool());
        // Store work may still be queued when loading ends; waiting for it keeps such writes from
        // changing the page during the checks.
        test::wait(m_store->waitForQueuedWork());
    }

    void push(const QUrl &page, const QVariantMap &properties)
    {
        const int before = m_window.depth();
        // The push is not awaited; the test follows it from outside, first by the depth of the
        // stack and then by `busy`, which falls when the transition is over. A picture or a key
        // press before that could meet two pages at once.
        fireAndForget(PageNavigator::instance().push(page, properties));
        QTRY_COMPARE(m_window.depth(), before + 1);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
    }

    void back()
    {
        const int before = m_window.depth();
        // Closes whatever page is on top, so it has to be called while the page meant is still
        // there. The wait mirrors push(): one page fewer, then a stack at rest.
        PageNavigator::instance().close(m_window.top());
        QTRY_COMPARE(m_window.depth(), before - 1);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
    }

    void resize(int width)
    {
        // Root item and window are both given the width, and the check reads it back from the page
        // itself, whose width decides the layout. Height stays at 800.
        m_window.view->rootObject()->setWidth(width);
        m_window.view->resize(width, 800);
        QTRY_COMPARE(m_window.top()->width(), qreal(width));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        // The demo core is shared by the whole process, so it is reset before it is pointed at the
        // temporary directory.
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        for (int page = 1; page <= 8; ++page) {
            const Json items = DemoCoreControl::data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", page},
                                                          {"query", ""}, {"category", ""}, {"force", false},
                                                          {"session", "test:page"}, {"sequence", page}})["items"];
            for (const Json &item : items)
                m_listing.append(Drama::fromJson(item));
        }
        // Every drama's detail is requested, because VIP marks belong to the episodes. The
        // isEmpty() checks keep the first match for each of the two dramas.
        for (const Drama &drama : std::as_const(m_listing)) {
            const DramaDetail detail =
                DramaDetail::fromJson(DemoCoreControl::data(Json{{"action", "detail"}, {"drama", drama.toJson()}}));
            const bool vip = std::any_of(detail.episodes.cbegin(), detail.episodes.cend(),
                                         [](const Episode &episode) { return episode.vip; });
            if (m_long.id.isEmpty() && detail.episodes.size() > 100 && vip)
                m_long = drama;
            if (m_season1.id.isEmpty()) {
                for (const Drama &other : std::as_const(m_listing)) {
                    if (other.title == drama.title + QStringLiteral(" 第二季"))
                        m_season1 = drama;
                }
            }
        }
        // The tests depend on both finds. A failure here ends the run before any test, with a
        // clearer message than a page opened on an empty drama would give.
        QVERIFY(!m_long.id.isEmpty());
        QVERIFY(!m_season1.id.isEmpty());
        QFile page(m_data.filePath(QStringLiteral("LibraryPage.qml")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(kLibraryPage);
        // Closing writes out the buffered text, so the page is whole on disk before push() loads
        // it from this address.
        page.close();
        m_libraryPage = QUrl::fromLocalFile(page.fileName());
    }

    void init()
    {
        // Failures or held downloads set by one row live in the shared core and not in the objects
        // rebuilt below, so the reset has to happen for each row.
        DemoCoreControl::apply(Json{{"reset", true}});
        m_store = std::make_unique<LocalStore>(
            test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        m_repository = std::make_unique<NativeRepository>();
        m_repository->setStore(m_store.get());
    }

    void cleanup()
    {
        // The window goes first, as its pages point to the store and repository. The toaster is a
        // single shared object, so a lasting message would carry over into the next test. Queued
        // writes finish before the store they belong to is released.
        m_window.view.reset();
        Toaster::instance().dismiss();
        test::wait(m_store->waitForQueuedWork());
        m_repository.reset();
        m_store.reset();
    }

    // Shared by the `_data` slots that forward to it, so each test run in both modes gets the same
    // two rows. The value is passed to show() and also ends the picture names.
    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("standard") << "light";
        QTest::newRow("television") << "television";
    }

    // A long drama with VIP episodes and a resume point, followed with updates, wide and narrow.
    void detailStates()
    {
        QFETCH(QString, mode);
        // The order builds the state: the drama is followed at its present length, then the store
        // hears of three more episodes. That growth is what makes the page offer to mark updates
        // as read; refreshed before it was followed, there would be nothing to compare with.
        test::wait(m_store->saveWatch(watchOf(m_long, 5, 300, 600)));
        test::wait(m_store->toggleFavorite(m_long));
        Drama grown = m_long;
        grown.episodes += 3;
        test::wait(m_store->refreshDrama(grown));
        m_window.show(mode);
        openDetail(m_long);
        QCOMPARE(item(QStringLiteral("start-play-label"))->property("text").toString(),
                 QStringLiteral("继续播放 · 第 5 集"));
        QVERIFY(visible(item(QStringLiteral("mark-updates-read"))));
        QVERIFY(visible(item(QStringLiteral("detail-wide"))));
        QTRY_VERIFY(visible(item(QStringLiteral("episode-5"))));
        // The television page hands the remote its first focus on the play button, though a moment
        // after the page is shown, so it is polled.
        if (mode == u"television")
            QTRY_VERIFY(item(QStringLiteral("start-play"))->hasActiveFocus());
        m_window.grab(QStringLiteral("detail-wide-") + mode);

        if (mode == u"television")
            return;
        // Not television: the width decides, at 960 exactly.
        resize(960);
        QTRY_VERIFY(visible(item(QStringLiteral("detail-wide"))));
        // One pixel under the limit is enough to switch: 960 is still wide and 959 is narrow. The
        // next checks want the wide layout gone from the tree and not just hidden, so that names
        // such as episode-5 belong to one layout.
        resize(959);
        QTRY_VERIFY(visible(item(QStringLiteral("detail-narrow"))));
        QVERIFY(!item(QStringLiteral("detail-wide")));
        QCOMPARE(item(QStringLiteral("episode-summary"))->property("semanticLabel").toString(),
                 QStringLiteral("选集 · %1 集 · 当前第 5 集").arg(controller()->property("episodeCount").toInt()));
        // The summary bar's text sits in the middle of its 52 high box.
        {
            QQuickItem *bar = item(QStringLiteral("episode-summary"));
            QQuickItem *summary = findItem(bar, QStringLiteral("episode-summary-text"));
            QVERIFY(summary);
            QCOMPARE(bar->height(), 52.0);
            // The point on the text's middle line is converted into the bar's coordinates, so the
            // expected value is 26 in a bar 52 high, give or take 1.
            const qreal middle = summary->mapToItem(bar, QPointF(0, summary->height() / 2)).y();
            QVERIFY2(qAbs(middle - bar->height() / 2) <= 1, qPrintable(QString::number(middle)));
        }
        m_window.grab(QStringLiteral("detail-narrow-closed"));
        // The signal is raised directly, without a press, since the test is about what opens and
        // not about pointer handling.
        QMetaObject::invokeMethod(item(QStringLiteral("episode-summary")), "activated");
        QTRY_VERIFY(visible(item(QStringLiteral("detail-range-bar"))));
        QTRY_VERIFY(visible(item(QStringLiteral("episode-5"))));
        // Columns from the body's width, however wide the grid itself is: at 868 the body takes nine tiles of
        // four digits, the grid inside its margins only eight.
        int columns = 0;
        // `columns` starts at 0, so a call that does not go through shows up as a failed
        // comparison.
        QMetaObject::invokeMethod(controller(), "columnsFor", Q_RETURN_ARG(int, columns), Q_ARG(qreal, 959),
                                  Q_ARG(qreal, 1));
        QCOMPARE(item(QStringLiteral("detail-episode-grid"))->property("columns").toInt(), columns);
        resize(868);
        QMetaObject::invokeMethod(controller(), "columnsFor", Q_RETURN_ARG(int, columns), Q_ARG(qreal, 868),
                                  Q_ARG(qreal, 1));
        QCOMPARE(columns, 9);
        QTRY_COMPARE(item(QStringLiteral("detail-episode-grid"))->property("columns").toInt(), 9);
        resize(959);
        // locate() counts from 0 while item names count from 1, so 110 leads to episode-111. It
        // lies in another range, and the grid then holds that range alone: episode-5 must be gone
        // from the tree.
        QMetaObject::invokeMethod(controller(), "locate", Q_ARG(int, 110));
        QTRY_VERIFY(visible(item(QStringLiteral("episode-111"))));
        QCOMPARE(controller()->property("page").toInt(), 2);
        QVERIFY(!item(QStringLiteral("episode-5")));
        m_window.grab(QStringLiteral("detail-narrow-located"));
        // Back in the first range, the list scrolls down to the located row.
        QMetaObject::invokeMethod(controller(), "locate", Q_ARG(int, 45));
        QTRY_VERIFY(visible(item(QStringLiteral("episode-46"))));
        // Being visible does not prove that the list moved, as an item below the edge also counts
        // as visible. The scroll offset does.
        QTRY_VERIFY(item(QStringLiteral("detail-narrow"))->property("contentY").toReal() > 100);
        resize(1280);
    }

    void detailStates_data() { modes_data(); }

    // The seasons of a series as chips above the episodes.
    void seasonChips()
    {
        QFETCH(QString, mode);
        test::wait(m_store->refreshDramas(m_listing));
        test::wait(m_store->toggleFavorite(m_season1));
        test::wait(m_store->refreshDramas(m_listing));
        m_window.show(mode);
        openDetail(m_season1);
        QTRY_VERIFY(visible(item(QStringLiteral("series-") + m_season1.id)));
        // The chip of the season already on show is disabled, so the page cannot be opened again
        // from itself.
        QVERIFY(!item(QStringLiteral("series-") + m_season1.id)->isEnabled());
        m_window.grab(QStringLiteral("detail-seasons-") + mode);
    }

    void seasonChips_data() { modes_data(); }

    // A failed load, and a drama without episodes: the status, "重试" and "站源诊断".
    void episodeStatus()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        // Set before the page opens, because the load starts with it. The core then answers each
        // detail request with this error until it is told otherwise.
        DemoCoreControl::apply(Json{{"failures", {{"detail", {{"error", "站源维护中，请稍后重试"}, {"code", "busy"}}}}}});
        openDetail(m_long);
        QTRY_VERIFY(visible(item(QStringLiteral("episode-status"))));
        QCOMPARE(findItem(item(QStringLiteral("episode-status")), QStringLiteral("statusTitle"))->property("text").toString(),
                 QStringLiteral("剧集信息暂时不可用"));
        QVERIFY(visible(item(QStringLiteral("source-diagnostics"))));
        QVERIFY(!item(QStringLiteral("start-play"))->isEnabled());
        m_window.grab(QStringLiteral("detail-failed-") + mode);

        // "站源诊断" opens the sources page for the drama's source.
        QMetaObject::invokeMethod(item(QStringLiteral("source-diagnostics")), "clicked");
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("sourcesScreen"));
        // The diagnostics page has to arrive at the source of the drama it was opened from, here
        // the one the listing was requested from.
        QCOMPARE(m_window.top()->property("currentSourceId").toString(), QStringLiteral("hongguo"));
        back();

        // Lives on this function's stack while the page below keeps a plain pointer to it.
        EmptyRepository empty;
        openDetail(m_long, &empty);
        QTRY_VERIFY(visible(item(QStringLiteral("episode-status"))));
        QCOMPARE(findItem(item(QStringLiteral("episode-status")), QStringLiteral("statusTitle"))->property("text").toString(),
                 QStringLiteral("暂时没有可播放的集数"));
        m_window.grab(QStringLiteral("detail-empty-") + mode);
        // Has to happen before the function returns: `empty` is destroyed there, and cleanup(),
        // which normally removes the window, runs only afterwards.
        m_window.view.reset();
    }

    void episodeStatus_data() { modes_data(); }

    // The demo core's drama announced without chapters: the page says so and offers nothing to play.
    void chapterlessDrama()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        const Drama announced = m_listing.at(7);
        // Asks the core directly first, so a changed demo listing fails here and is not mistaken
        // for a fault of the page.
        QVERIFY(DramaDetail::fromJson(DemoCoreControl::data(Json{{"action", "detail"}, {"drama", announced.toJson()}}))
                    .episodes.isEmpty());
        openDetail(announced);
        QTRY_VERIFY(visible(item(QStringLiteral("episode-status"))));
        QCOMPARE(findItem(item(QStringLiteral("episode-status")), QStringLiteral("statusTitle"))->property("text").toString(),
                 QStringLiteral("暂时没有可播放的集数"));
        QVERIFY(!item(QStringLiteral("start-play"))->isEnabled());
        m_window.grab(QStringLiteral("detail-chapterless-") + mode);
    }

    void chapterlessDrama_data() { modes_data(); }

    // The picker on the longest drama: its 500 bound, the VIP hint; its button queues the selection, a second time
    // nothing new; the lasting message's "查看" opens the download list.
    void downloadRoundTrip()
    {
        // Nothing is fetched: the round trip is about the pages.
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        m_window.show(QStringLiteral("light"));
        const Drama longest = m_listing.at(8);
        QCOMPARE(longest.episodes, qint64(1234));
        openDetail(longest);
        const auto openPicker = [this] {
            QVERIFY(visible(item(QStringLiteral("download-episodes"))));
            QMetaObject::invokeMethod(item(QStringLiteral("download-episodes")), "activated");
            QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("downloadPicker"));
            QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
        };
        openPicker();
        // The controller belongs to the picker page now on top. The pointer is good only until
        // that page closes, which is why the later rounds call controller() again.
        QObject *picker = controller();
        QCOMPARE(item(QStringLiteral("picker-count"))->property("text").toString(), QStringLiteral("已选 500"));
        QCOMPARE(item(QStringLiteral("enqueue-downloads"))->property("text").toString(), QStringLiteral("加入下载 · 500 集"));
        m_window.grab(QStringLiteral("download-picker"));
        // The picker starts with 500 episodes chosen, the most allowed, so one more is refused
        // with a message and no change of selection is needed to reach the limit.
        QMetaObject::invokeMethod(picker, "toggle", Q_ARG(int, 600));
        QCOMPARE(Toaster::instance().message(), QStringLiteral("一次最多加入 500 集，请分批下载"));
        m_window.grab(QStringLiteral("download-picker-501st"));
        Toaster::instance().dismiss();
        QVERIFY(!visible(item(QStringLiteral("vip-hint"))));
        // Starting from an empty selection makes the count exact: two toggles, two episodes. The
        // hint was hidden for the first selection and has to appear for this one.
        QMetaObject::invokeMethod(picker, "clear");
        QMetaObject::invokeMethod(picker, "toggle", Q_ARG(int, 1230));
        QMetaObject::invokeMethod(picker, "toggle", Q_ARG(int, 3));
        QTRY_VERIFY(visible(item(QStringLiteral("vip-hint"))));
        m_window.grab(QStringLiteral("download-picker-vip"));
        QMetaObject::invokeMethod(item(QStringLiteral("enqueue-downloads")), "clicked");
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("detailScreen"));
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("已加入 2 集，已有任务自动跳过"));
        const QList<DownloadJob> jobs = test::wait(m_repository->downloads());
        // The message alone could be wrong, so the repository's own list is counted too, narrowed
        // to this drama.
        QCOMPARE(std::count_if(jobs.cbegin(), jobs.cend(), [&](const DownloadJob &job) { return job.drama.id == longest.id; }), 2);

        // The same episodes again: nothing new.
        openPicker();
        QMetaObject::invokeMethod(controller(), "clear");
        QMetaObject::invokeMethod(controller(), "toggle", Q_ARG(int, 1230));
        QMetaObject::invokeMethod(controller(), "toggle", Q_ARG(int, 3));
        QMetaObject::invokeMethod(item(QStringLiteral("enqueue-downloads")), "clicked");
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("detailScreen"));
        // Both picks match jobs from the first round, so nothing is added and the message differs
        // from the one for a partly new selection.
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("所选集数已在下载列表中"));
        Toaster::instance().dismiss();

        openPicker();
        QMetaObject::invokeMethod(item(QStringLiteral("enqueue-downloads")), "clicked");
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("detailScreen"));
        // The third round keeps the picker's own first selection. Only the start of the message is
        // compared, which leaves the number of added episodes open.
        QTRY_VERIFY(Toaster::instance().message().startsWith(QStringLiteral("已加入 ")));
        // The toast belongs to the window and not to a page, so it survives the picker's closing
        // and is searched for from the root.
        QQuickItem *toast = findItem(m_window.view->rootObject(), QStringLiteral("toast"));
        QVERIFY(visible(toast));
        QVERIFY(visible(findItem(toast, QStringLiteral("toast-action"))));
        // Waits 200 ms longer than an ordinary message stays. One that is still showing then has
        // been given a longer life, so the user has time to use its action.
        QTest::qWait(Toaster::kDefaultDurationMs + 200);
        QVERIFY(Toaster::instance().showing());
        m_window.grab(QStringLiteral("detail-queued"));
        // Using the action does two things: it opens the list and takes the message away, which
        // would otherwise stay above the new page.
        QMetaObject::invokeMethod(findItem(toast, QStringLiteral("toast-action")), "clicked");
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("downloadsScreen"));
        QVERIFY(!Toaster::instance().showing());
        DemoCoreControl::apply(Json{{"downloadsHeld", false}});
    }

    // The compact form: no app bar, its own heading and "清空".
    void compactPicker()
    {
        m_window.show(QStringLiteral("television"));
        DownloadPickerRequest request;
        request.detail = test::wait(m_repository->detail(m_listing.at(8)));
        request.preferences = QVariant::fromValue(m_store->downloadPreferences());
        request.compact = true;
        // The request is passed as a parameter so that it is moved into the coroutine's frame. A
        // captured one would live in the lambda object, which is gone at the end of this statement
        // while the coroutine is still waiting for the picker.
        fireAndForget([](DownloadPickerRequest picker) -> QCoro::Task<> {
            (void)co_await MediaPages::openDownloadPicker(std::move(picker));
        }(std::move(request)));
        QTRY_COMPARE(m_window.top()->objectName(), QStringLiteral("downloadPicker"));
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
        QCOMPARE(item(QStringLiteral("picker-title"))->property("text").toString(), QStringLiteral("下载选集"));
        QCOMPARE(item(QStringLiteral("clear-selection"))->property("text").toString(), QStringLiteral("清空"));
        // Holds both for a page without a header and for one whose header is hidden, as visible()
        // gives false for null.
        QVERIFY(!visible(m_window.top()->property("header").value<QQuickItem *>()));
        m_window.grab(QStringLiteral("download-picker-compact-television"));
        back();
    }

    // Both tabs with a continue card and the filter chips, and each empty state.
    void library()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        const auto open = [this](bool history) {
            push(m_libraryPage, {{QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.get())},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.get())},
                                 {QStringLiteral("history"), history}});
        };
        // The empty states come first, while the new store holds neither watch entries nor
        // follows. Each view is closed again, so the filled ones further down are opened afresh.
        open(true);
        QTRY_VERIFY(visible(item(QStringLiteral("saved-empty"))));
        m_window.grab(QStringLiteral("library-history-empty-") + mode);
        back();
        open(false);
        QTRY_VERIFY(visible(item(QStringLiteral("saved-empty"))));
        m_window.grab(QStringLiteral("library-follows-empty-") + mode);
        back();

        // Fourteen dramas get a watch entry, positions 6 to 19 of the listing, and every second
        // one is followed: 6, 8 and so on up to 18. For i = 7 the entry is episode 1 + 7 % 5 = 3
        // at 47 of 120, so all are begun and none is finished.
        for (int i = 0; i < 14; ++i) {
            const Drama &drama = m_listing.at(6 + i);
            test::wait(m_store->saveWatch(watchOf(drama, 1 + i % 5, 40.0 + i, 120)));
            if (i % 2 == 0)
                test::wait(m_store->toggleFavorite(drama));
        }
        // Only this followed drama grows after it was followed, so it is the one entry that the
        // updates filter should keep.
        Drama grown = m_listing.at(6);
        grown.episodes += 2;
        test::wait(m_store->refreshDrama(grown));
        open(true);
        QTRY_VERIFY(visible(item(QStringLiteral("continue-watching"))));
        QTRY_VERIFY(visible(item(QStringLiteral("saved-") + m_listing.at(6).id)));
        // The card's lines sit whole in the middle of its box, not cut at its top.
        {
            QQuickItem *card = item(QStringLiteral("continue-watching"));
            QQuickItem *title = findItem(card, QStringLiteral("continue-title"));
            QVERIFY(title);
            const QRectF box = title->mapRectToItem(card, QRectF(0, 0, title->width(), title->height()));
            // Checks that the title is not cut off: its box, in the card's coordinates, must lie
            // between the card's top and bottom edges.
            QVERIFY2(box.top() >= 0 && box.bottom() <= card->height(), qPrintable(QString::number(box.top())));
            const QPointF top = card->mapToScene(QPointF(0, 0));
            QVERIFY(top.y() >= 0);
            // The title is one of several lines, so its own centre may lie off the card's middle;
            // 12 pixels are allowed for that.
            QVERIFY2(qAbs(box.center().y() - card->height() / 2) <= 12, qPrintable(QString::number(box.center().y())));
        }
        m_window.grab(QStringLiteral("library-history-") + mode);
        back();
        open(false);
        QTRY_VERIFY(visible(item(QStringLiteral("follow-filter-updates"))));
        QVERIFY(visible(item(QStringLiteral("continue-watching"))));
        m_window.grab(QStringLiteral("library-follows-") + mode);
        QMetaObject::invokeMethod(item(QStringLiteral("follow-filter-updates")), "activated");
        // The drama at 8 is followed but has no new episodes, so it must leave the list, while the
        // one at 6 stays. Checking both tells a working filter from a list that is merely empty.
        QTRY_VERIFY(!item(QStringLiteral("saved-") + m_listing.at(8).id));
        QVERIFY(item(QStringLiteral("saved-") + m_listing.at(6).id));
        m_window.grab(QStringLiteral("library-follows-updates-") + mode);
        QObject *search = item(QStringLiteral("favorites-search"));
        search->setProperty("text", QStringLiteral("没有这部剧"));
        // Setting `text` from code does not raise textEdited, which a text field sends for the
        // user's typing only, so the signal is raised by hand to start the search.
        QMetaObject::invokeMethod(search, "textEdited");
        QTRY_VERIFY(visible(item(QStringLiteral("saved-empty"))));
        m_window.grab(QStringLiteral("library-follows-nomatch-") + mode);
    }

    void library_data() { modes_data(); }
};

WINDOW_TEST_MAIN(TestDetailPage)

#include "tst_detail_page.moc"
