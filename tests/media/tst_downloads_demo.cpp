/*
 * Drives a DownloadsScreen over one running demo page that the slots share, so jobs left by one
 * slot are still listed in the next. Slots therefore depend on their order, and each one queues
 * the first episodes of a different drama. A command changes nothing in the screen by itself: it
 * goes to the repository, and the checks wait until a later listing shows the effect. This is why
 * states are checked with QTRY, with up to 60 seconds where downloads must finish. The first two
 * slots use the controller alone, the last one the pushed page and the player.
 */
#include "core/async.h"
#include "core/native_repository.h"
#include "media/downloads_screen.h"
#include "playback/engine/media_engine.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/demo_player_page.h"
#include "support/fake_dialogs.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/keyed_list_model.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QDir>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <optional>

// The download list over the demo core's download engine: pause, resume, archive, restore and remove of a
// collection seen in the list's own polls, the update of a drama whose episode failed once, and a finished
// episode played from the list to a picture on the real player.
namespace {


// The size is compared first because std::all_of is true for an empty range: with a count of 3 and
// no jobs listed yet the answer is false, so a QTRY loop keeps waiting instead of passing at once.
bool allIn(const QList<DownloadJob> &jobs, qsizetype count, const std::function<bool(const DownloadJob &)> &test)
{
    return jobs.size() == count && std::all_of(jobs.begin(), jobs.end(), test);
}

// Gives the first job with this episode number, whatever its drama, or null when there is none.
// The pointer leads into the list passed in, so use it within the same expression and look it up
// again after a wait.
const DownloadJob *numbered(const QList<DownloadJob> &jobs, qint64 number)
{
    const auto found = std::find_if(jobs.begin(), jobs.end(), [number](const DownloadJob &job) {
        return job.episode.number == number;
    });
    return found == jobs.end() ? nullptr : &*found;
}

} // namespace

class TestDownloadsDemo : public QObject
{
    Q_OBJECT

    test::DemoPlayerPage m_page;
    // Declared before the scope that holds its address, so it is destroyed after it.
    DirectPlaybackLauncher m_launcher;
    // Optional because the launcher is installed in initTestCase, not when the test object is
    // built, and has to be taken out again before the page stops.
    std::optional<test::InstanceScope<PlaybackLauncher>> m_installLauncher;

    NativeRepository &repository() { return *m_page.repository; }

    // The detail is read first because the episodes to queue come from it. mid() stops at the end
    // of the list, so a drama with fewer than `count` episodes would queue fewer, and the callers'
    // comparison with the returned number would show it.
    qint64 enqueue(const Drama &drama, int count)
    {
        const DramaDetail detail = test::wait(repository().detail(drama));
        return test::wait(repository().enqueueDownloads(detail, detail.episodes.mid(0, count), 720));
    }

    // Repository and store are set before open(), since opening starts the first read of the list.
    // The caller owns the screen, and it ends with the slot.
    std::unique_ptr<DownloadsScreen> openScreen()
    {
        auto screen = std::make_unique<DownloadsScreen>();
        screen->setRepository(&repository());
        screen->setStore(&*m_page.store);
        screen->open();
        return screen;
    }

    // Judges by one pixel, in the middle column and 40 pixels below the middle row: its red, green
    // and blue must add up to more than 60. Black gives 0 and (20, 20, 20) gives exactly 60, so
    // both count as no picture; (30, 20, 20) gives 70 and passes. A dark frame can fail it, so
    // call it in a waiting check.
    bool pictureShown()
    {
        const QImage image = m_page.window.view->grabWindow();
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2 + 40);
        return middle.red() + middle.green() + middle.blue() > 60;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_page.start(3));
        m_installLauncher.emplace(&m_launcher);
        DemoCoreControl::apply(Json{{"downloadRate", 0}});
    }

    // Undoes initTestCase in reverse order, so no launcher of this test stays installed while the
    // page shuts down.
    void cleanupTestCase()
    {
        m_installLauncher.reset();
        m_page.stop();
    }

    // The toaster is one instance for the whole run. A message left by the slot before could
    // satisfy a waiting check before the new command has done anything.
    void init() { Toaster::instance().dismiss(); }

    // Takes the same three jobs through queued, paused, completed, archived, restored and removed.
    // Every step waits for the listed state before the next command, because a command skips jobs
    // whose state does not fit it.
    void collectionCommandsEndToEnd()
    {
        const Drama drama = m_page.dramas.at(0);
        // Set before the enqueue, so that the three jobs can be seen queued and then paused before
        // one finishes. It is lifted again before the resume, which has to run to completion.
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        QCOMPARE(enqueue(drama, 3), qint64(3));
        const std::unique_ptr<DownloadsScreen> screen = openScreen();
        QTRY_VERIFY(allIn(screen->jobs(), 3, [](const DownloadJob &job) { return job.state == u"queued"; }));
        QCOMPARE(screen->collections().size(), 1);

        screen->collectionCommand(drama.id, QStringLiteral("pause"));
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("已处理 3 项"));
        QTRY_VERIFY(allIn(screen->jobs(), 3, [](const DownloadJob &job) { return job.state == u"paused"; }));

        DemoCoreControl::apply(Json{{"downloadsHeld", false}});
        screen->collectionCommand(drama.id, QStringLiteral("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(allIn(screen->jobs(), 3, [](const DownloadJob &job) { return job.completed(); }), 60000);

        screen->collectionCommand(drama.id, QStringLiteral("archive"));
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("已清理 3 项任务，视频仍可本地播放"));
        QTRY_VERIFY(allIn(screen->jobs(), 3, [](const DownloadJob &job) { return job.archived; }));
        // jobs() still holds the three archived jobs here; the "all" filter lists none of them,
        // hence the empty body.
        QCOMPARE(screen->body(), QStringLiteral("empty"));

        screen->setFilters(QStringLiteral("archived"), QString());
        QCOMPARE(screen->collections().size(), 1);
        screen->collectionCommand(drama.id, QStringLiteral("restore"));
        // Restoring must lift the archived mark and leave the jobs completed, without a new
        // download.
        QTRY_VERIFY(allIn(screen->jobs(), 3, [](const DownloadJob &job) { return !job.archived && job.completed(); }));

        screen->setFilters(QStringLiteral("all"), QString());
        test::FakeDialogs dialogs;
        test::InstanceScope<Dialogs> installDialogs(&dialogs);
        // One scripted answer for the one question that remove asks: true confirms it.
        dialogs.script = {true};
        screen->collectionCommand(drama.id, QStringLiteral("remove"));
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked.at(0).title, QStringLiteral("删除所选视频？"));
        QTRY_VERIFY(screen->jobs().isEmpty());
        QCOMPARE(screen->body(), QStringLiteral("empty"));
        // This title stands for no jobs at all. Jobs that are merely hidden by a filter give
        // another one.
        QCOMPARE(screen->emptyTitle(), QStringLiteral("还没有下载任务"));
    }

    void updateQueuesAFailedEpisodeAgain()
    {
        const Drama drama = m_page.dramas.at(1);
        // The key is the job's id: drama id, "#" and episode number. The fault has to be in place
        // before the enqueue, since the download may start right after it.
        DemoCoreControl::apply(Json{{"downloadFaults", {{(drama.id + QStringLiteral("#2")).toStdString(), "failOnce"}}}});
        QCOMPARE(enqueue(drama, 2), qint64(2));
        const std::unique_ptr<DownloadsScreen> screen = openScreen();
        // Waits for both outcomes together, which shows that the failure of episode 2 does not
        // keep episode 1 from finishing. The pointers are tested before use because the list
        // starts out empty.
        QTRY_VERIFY_WITH_TIMEOUT(numbered(screen->jobs(), 2) && numbered(screen->jobs(), 2)->state == u"failed"
                                     && numbered(screen->jobs(), 1) && numbered(screen->jobs(), 1)->completed(),
                                 60000);
        QCOMPARE(screen->collections().at(0).failed(), 1);

        screen->collectionCommand(drama.id, QStringLiteral("update"));
        // Just the beginning is compared, as the number that follows depends on how many episodes
        // the drama has.
        QTRY_VERIFY(Toaster::instance().message().startsWith(QStringLiteral("已加入 ")));
        QVERIFY(!screen->updater()->running());
        QTRY_VERIFY_WITH_TIMEOUT(numbered(screen->jobs(), 2) && numbered(screen->jobs(), 2)->completed(), 60000);
        // More jobs than the two queued above: the update also added episodes that had no job yet,
        // besides trying episode 2 again.
        QVERIFY(screen->jobs().size() > 2);
    }

    // Follows the stack depth: the list is pushed at 2, the player at 3, and each Escape takes one
    // page off again.
    void aFinishedEpisodePlaysFromTheList()
    {
        const Drama drama = m_page.dramas.at(2);
        QCOMPARE(enqueue(drama, 2), qint64(2));
        fireAndForget(MediaPages::openDownloads(DownloadsRequest{}, &repository(), QPointer<QObject>(&*m_page.store)));
        QTRY_COMPARE(m_page.window.depth(), 2);
        QQuickItem *page = m_page.window.top();
        // The page brings its own controller, so the test has to act on that one for the rows in
        // the window to follow.
        auto *controller = qobject_cast<DownloadsScreen *>(page->property("controller").value<QObject *>());
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(numbered(controller->jobs(), 2) && numbered(controller->jobs(), 2)->completed()
                                     && numbered(controller->jobs(), 1)->completed(),
                                 60000);
        // The dramas of the earlier steps stay listed; only this one is looked at. A tap on the episode's row.
        controller->setSearch(drama.title);
        controller->toggleExpanded(drama.id);
        // The collection's card and its two episodes, 1 + 2 = 3 rows. Without the search above,
        // cards of other dramas would add to the count.
        QCOMPARE(controller->rows()->count(), 3);
        controller->tapJob(numbered(controller->jobs(), 2)->id);

        QTRY_COMPARE(m_page.window.depth(), 3);
        QPointer<PlayerScreen> player = m_page.window.top()->property("screen").value<PlayerScreen *>();
        QVERIFY(player);
        QVERIFY(controller->opening());
        // A position past 500 shows that playback moves on, not merely that loading ended. The
        // picture is checked apart, because the position can advance while nothing is drawn yet.
        QTRY_VERIFY_WITH_TIMEOUT(!player->loading() && player->player()->position() > 500, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pictureShown(), 10000);
        m_page.window.grab(QStringLiteral("downloads-demo-player"));

        QTest::keyClick(m_page.window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_page.window.depth(), 2);
        QTRY_VERIFY(!controller->opening());
        // The search and the unfolded collection have survived the visit to the player.
        QCOMPARE(controller->rows()->count(), 3);
        m_page.window.grab(QStringLiteral("downloads-demo-back"));
        QTest::keyClick(m_page.window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_page.window.depth(), 1);
    }
};

WINDOW_TEST_MAIN(TestDownloadsDemo)
#include "tst_downloads_demo.moc"
