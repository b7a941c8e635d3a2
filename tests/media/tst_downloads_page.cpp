/*
 * Shows the download page in a window over a fake repository, finds its items by object name and
 * saves pictures of the states it reaches. open() reads the theme from the slot's data row, builds
 * a new store and repository and pushes the page to depth 2; leave() closes what is open and drops
 * the window. Input goes in by two ways: signals emitted on the page's items, and methods of the
 * controller invoked by name. Effects arrive through bindings and tasks, so most checks that
 * follow an action wait for an item to appear or vanish. The window has to be gone before the
 * store and repository are replaced, since the page keeps pointers to them.
 */
#include "core/async.h"
#include "core/failures.h"
#include "store/local_store.h"
#include "support/download_fixture.h"
#include "support/drama_builder.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/media_pages.h"
#include "ui/popups.h"
#include "ui/toaster.h"

#include <QQuickItem>
#include <QTest>

#include <optional>

// The download list in a window, pushed and embedded, in the standard and television themes: the collections and their episode rows, the
// multi-select mode with its mixed check box and batch bar, a batch in progress, the filter dialog, the two remove
// questions, the empty and failed panels and the no-access panel of each form. Each state is saved as a picture
// beside the test, for a person to look at.
namespace {

using test::findItem;
using test::job;

// Null counts as not shown, so a name can be waited for before its item exists. It also means that
// `!shown(...)` holds for an item that was not created as well as for a hidden one. isVisible()
// takes the parents into account: an item in a hidden panel is not shown either.
bool shown(QQuickItem *item)
{
    return item && item->isVisible();
}

} // namespace

// Every test slot has a _data slot beside it, and Qt Test runs the test once for each row. There
// is no init() or cleanup(): each slot calls open() itself and has to tear the window down at its
// end.
class TestDownloadsPage : public QObject
{
    Q_OBJECT

    test::PageWindow m_window;
    // Optional, so that open() can build store and repository anew for each row. emplace()
    // destroys the former objects, so no page may still be using them at that point.
    std::optional<LocalStore> m_store;
    std::optional<test::DownloadsRepository> m_repository;
    // The theme of the running row, used as the end of the picture names. noAccess adds
    // "-embedded" to it, so that its two light rows do not write the same file.
    QString m_mode;
    Drama m_alpha = makeDrama(QStringLiteral("hongguo:a"), QStringLiteral("逆袭千金归来"));
    Drama m_beta = makeDrama(QStringLiteral("hongguo:b"), QStringLiteral("重生之我在八零年代当首富"));

    // Looked up at each call rather than kept, because the top page changes as pages are pushed
    // and left.
    [[nodiscard]] QQuickItem *page() const { return m_window.top(); }
    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(page(), name); }
    // Menus and dialogs are drawn in the window's overlay, outside the page.
    [[nodiscard]] QQuickItem *windowItem(const QString &name) const
    {
        return findItem(m_window.view->contentItem(), name);
    }
    // A plain QObject is enough: the slots read its properties and call its methods by name, as
    // QML does.
    [[nodiscard]] QObject *controller() const { return page()->property("controller").value<QObject *>(); }

    // Emits the signal instead of moving a mouse, so the position of the button does not matter.
    // As the signal would go out from a disabled button too, that is checked first. A failed
    // QVERIFY returns from this helper alone; the slot that called it is marked failed but runs
    // on.
    static void click(QQuickItem *button)
    {
        QVERIFY(button && button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
    }
    static void trigger(QQuickItem *entry)
    {
        QVERIFY(entry && entry->isEnabled());
        QMetaObject::invokeMethod(entry, "triggered");
    }
    // With the state "list" in the light theme the picture is called "downloads-list-light".
    void shot(const QString &state) { m_window.grab(QStringLiteral("downloads-") + state + u'-' + m_mode); }

    // The page over `jobs`, for the administrator, or for the first of two users when `twoUsers`.
    void open(QList<DownloadJob> jobs, bool embedded = false, bool twoUsers = false, bool hold = false)
    {
        // Reads the column of the current data row, so a slot that calls open() must have a "mode"
        // column.
        QFETCH(QString, mode);
        m_mode = mode;
        // The record with two users is for noAccess, which switches to "kid" while the page is
        // open.
        m_store.emplace(twoUsers ? test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}}))
                                 : test::administratorRecord(Json::object()));
        m_repository.emplace();
        // Jobs and the hold flag are set before the page is opened, because opening already reads
        // the list.
        m_repository->jobs = std::move(jobs);
        m_repository->holdDownloads = hold;
        m_window.show(mode);
        fireAndForget(MediaPages::openDownloads(DownloadsRequest{embedded}, &*m_repository,
                                                QPointer<QObject>(&*m_store)));
        QTRY_COMPARE(m_window.depth(), 2);
        // The depth alone does not tell that the push is over. Waiting for the stack to come to
        // rest keeps the pictures from catching a page in the middle of its transition.
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
        QCOMPARE(page()->objectName(), QStringLiteral("downloadsScreen"));
    }

    // Escape closes one level at a time, so an open popup must be gone before the key that leaves
    // the page. The window is destroyed before settleAll(), so the replies released there find no
    // page to change. The toast is shared by the whole run and would otherwise reach the next row.
    void leave()
    {
        // A menu left open closes first.
        if (Popups::topShown(m_window.view.get()))
            QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!Popups::topShown(m_window.view.get()));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_window.depth(), 1);
        m_window.view.reset();
        m_repository->settleAll();
        Toaster::instance().dismiss();
    }

    // Standard light and dark, and television mode over the dark theme; with `lightTelevision` over the light one
    // too.
    static void modes(bool lightTelevision = false)
    {
        // Row name and value are the same text. A slot runs three times, or four with the light
        // television theme.
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("television") << "television";
        if (lightTelevision)
            QTest::newRow("television-light") << "television-light";
    }

    // Seven jobs that cover the states the slots look at. The first drama has episode 1 completed,
    // 2 failed, 3 and 5 downloading and 4 queued; the second has episode 1 archived and 2 paused.
    // Expected texts in several slots are counted from this list, so a change here has to be
    // carried over to them.
    QList<DownloadJob> mixed() const
    {
        DownloadJob failed = job(m_alpha, 2, "failed", 20);
        failed.error = QStringLiteral("网络连接中断，请稍后重试");
        DownloadJob moving = job(m_alpha, 3, "downloading", 30);
        moving.progress = 0.4;
        DownloadJob done = job(m_alpha, 1, "completed", 10);
        done.actualQuality = 1080;
        DownloadJob archived = job(m_beta, 1, "completed", 5, true);
        archived.actualQuality = 720;
        return {done, failed, moving, job(m_alpha, 4, "queued", 40), job(m_alpha, 5, "downloading", 50), archived,
                job(m_beta, 2, "paused", 6)};
    }

private Q_SLOTS:
    void collectionsEpisodesAndSelection_data() { modes(true); }

    void collectionsEpisodesAndSelection()
    {
        open(mixed());
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        QCOMPARE(findItem(page(), QStringLiteral("frameTitle"))->property("text").toString(), QStringLiteral("下载合集"));
        // The archived job is left out: five episodes of the first drama and one of the second
        // make 2 dramas and 6 episodes.
        QCOMPARE(item(QStringLiteral("downloads-summary"))->property("text").toString(), QStringLiteral("2 部 · 6 集"));
        // Episodes 3, 4 and 5 count as in progress, since a queued job counts along with the
        // downloading ones; episode 2 is the failed one.
        QVERIFY(item(QStringLiteral("collection-") + m_alpha.id + "-subtitle")
                    ->property("text").toString().endsWith(QStringLiteral(" · 3 项进行中 · 1 项失败")));
        QVERIFY(shown(item(QStringLiteral("download-local-media"))));
        QVERIFY(shown(item(QStringLiteral("download-queue-actions"))));
        shot(QStringLiteral("list"));

        click(item(QStringLiteral("collection-") + m_alpha.id + "-target"));
        // A row's name ends in the job's id, which is the drama's id, "#" and the episode number.
        // Rows of episodes exist once the collection is unfolded, hence the wait below.
        const QString failedRow = QStringLiteral("download-task-") + m_alpha.id + "#2";
        QTRY_VERIFY(shown(item(failedRow)));
        QCOMPARE(item(failedRow + "-error")->property("text").toString(), QStringLiteral("网络连接中断，请稍后重试"));
        QVERIFY(shown(item(failedRow + "-error")));
        // The quality shown comes from actualQuality, which mixed() sets to 1080 for this job.
        QCOMPARE(item(QStringLiteral("download-task-") + m_alpha.id + "#1-subtitle")->property("text").toString(),
                 QStringLiteral("已下载 · 1.0 MB · 1080P"));
        shot(QStringLiteral("episodes"));

        // One episode picked: the card's box is mixed, the bar offers the commands.
        QMetaObject::invokeMethod(controller(), "selectJob", Q_ARG(QString, m_alpha.id + "#2"));
        QQuickItem *box = item(QStringLiteral("collection-") + m_alpha.id + "-check");
        QTRY_VERIFY(shown(box));
        QCOMPARE(box->property("checkState").toInt(), int(Qt::PartiallyChecked));
        QVERIFY(shown(item(QStringLiteral("downloads-batch-bar"))));
        // While jobs are being selected the page title gives way to their number, and the filter
        // button to the one that selects everything listed.
        QCOMPARE(findItem(page(), QStringLiteral("frameTitle"))->property("text").toString(), QStringLiteral("已选 1 项"));
        QVERIFY(shown(item(QStringLiteral("download-select-listed"))));
        QVERIFY(!shown(item(QStringLiteral("download-filters"))));
        shot(QStringLiteral("selecting"));
        leave();
    }

    void filterDialogAndArchivedRows_data() { modes(); }

    // Picks the archived filter twice, first cancelled and then applied, to show that the choice
    // reaches the controller through the apply button alone. The collection menu is checked before
    // and after, since its restore entry depends on that filter.
    void filterDialogAndArchivedRows()
    {
        open(mixed());
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        // Without the archived filter the collection menu offers no "恢复到任务列表".
        QVERIFY(!shown(windowItem(QStringLiteral("collection-restore"))));
        click(item(QStringLiteral("download-filters")));
        // Assigned inside the waiting check, so that it holds the item of the dialog now open. It
        // is looked up again after the dialog was reopened, as the earlier item may be gone.
        QQuickItem *archived = nullptr;
        QTRY_VERIFY(shown(archived = windowItem(QStringLiteral("download-filter-status-archived"))));
        QVERIFY(shown(windowItem(QStringLiteral("download-filter-drama-finished"))));
        shot(QStringLiteral("filters"));
        // A chip changes only the dialog's choice; "取消" keeps the filters.
        QMetaObject::invokeMethod(archived, "activated");
        QCOMPARE(controller()->property("status").toString(), QStringLiteral("all"));
        click(windowItem(QStringLiteral("download-filters-cancel")));
        QTRY_VERIFY(!shown(windowItem(QStringLiteral("download-filter-status-archived"))));
        QCOMPARE(controller()->property("status").toString(), QStringLiteral("all"));

        click(item(QStringLiteral("download-filters")));
        QTRY_VERIFY(shown(archived = windowItem(QStringLiteral("download-filter-status-archived"))));
        QMetaObject::invokeMethod(archived, "activated");
        click(windowItem(QStringLiteral("download-filters-apply")));
        QTRY_COMPARE(controller()->property("status").toString(), QStringLiteral("archived"));
        QVERIFY(shown(findItem(page(), QStringLiteral("download-filters-badge"))));
        // Episode 1 of the second drama is the one archived job in mixed(), so the summary falls
        // from 6 episodes to 1 and adds the note on kept videos.
        QTRY_COMPARE(item(QStringLiteral("downloads-summary"))->property("text").toString(),
                     QStringLiteral("1 部 · 1 集 · 已清理任务，视频仍保留"));
        click(item(QStringLiteral("collection-") + m_beta.id + "-target"));
        const QString row = QStringLiteral("download-task-") + m_beta.id + "#1";
        QTRY_VERIFY(shown(item(row)));
        // An archived job says that its video is kept, where a completed one in the normal list
        // says it is downloaded.
        QCOMPARE(item(row + "-subtitle")->property("text").toString(), QStringLiteral("已保留视频 · 1.0 MB · 720P"));
        click(item(QStringLiteral("collection-") + m_beta.id + "-menu"));
        QTRY_VERIFY(shown(windowItem(QStringLiteral("collection-restore"))));
        shot(QStringLiteral("archived"));
        // The collection menu is still open at this point; the first Escape in leave() closes it.
        leave();
    }

    void removeQuestions_data() { modes(); }

    // The question depends on what would be lost. The first drama has two failed jobs and no
    // video, so it asks about cancelling downloads; the second has one completed job among its
    // three, so it asks about deleting videos. Both are answered with no, and no batch may reach
    // the repository.
    void removeQuestions()
    {
        open({job(m_alpha, 1, "failed", 1), job(m_alpha, 2, "failed", 2), job(m_beta, 1, "completed", 3),
              job(m_beta, 2, "paused", 4), job(m_beta, 3, "queued", 5)});
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        const bool television = m_mode.startsWith(u"television");
        const QList<std::pair<QString, QString>> asks{{m_alpha.id, QStringLiteral("取消所选下载？")},
                                                      {m_beta.id, QStringLiteral("删除所选视频？")}};
        for (const auto &[drama, title] : asks) {
            QMetaObject::invokeMethod(controller(), "collectionCommand", Q_ARG(QString, drama), Q_ARG(QString, "remove"));
            QQuickItem *no = nullptr;
            QTRY_VERIFY(shown(no = windowItem(QStringLiteral("dialogNo"))));
            QCOMPARE(windowItem(QStringLiteral("dialogTitle"))->property("text").toString(), title);
            QCOMPARE(no->property("text").toString(), QStringLiteral("保留"));
            QCOMPARE(windowItem(QStringLiteral("dialogYes"))->property("text").toString(), QStringLiteral("确认删除"));
            // With a remote control the focused button is the one a press takes, so the focus has
            // to start on the answer that keeps the files.
            if (television)
                QTRY_VERIFY(no->hasActiveFocus());
            shot(drama == m_alpha.id ? QStringLiteral("remove-cancel") : QStringLiteral("remove-delete"));
            click(no);
            QTRY_VERIFY(!shown(windowItem(QStringLiteral("dialogNo"))));
        }
        QVERIFY(m_repository->batches.isEmpty());
        leave();
    }

    void batchInProgress_data() { modes(); }

    // Selects 1234 jobs and pauses them. The repository holds the reply to the first chunk, so the
    // page rests in the middle of the batch for as long as the checks and the picture need.
    void batchInProgress()
    {
        open(test::many(m_alpha, 1234, "downloading"));
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        QMetaObject::invokeMethod(controller(), "selectListed");
        QTRY_VERIFY(shown(item(QStringLiteral("download-batch-pause"))));
        click(item(QStringLiteral("download-batch-pause")));
        QTRY_COMPARE(m_repository->batches.size(), 1);
        QTRY_VERIFY(shown(item(QStringLiteral("downloads-work-line"))));
        // The number includes the chunk that is still out: 500 have been sent, though none is
        // confirmed yet.
        QCOMPARE(item(QStringLiteral("downloads-work-line"))->property("text").toString(),
                 QStringLiteral("正在处理 500/1234 项"));
        QVERIFY(shown(item(QStringLiteral("download-batch-stop"))));
        QVERIFY(!shown(item(QStringLiteral("download-batch-pause"))));
        // Disabled while the batch runs, so that no second one can be started beside it.
        QVERIFY(!item(QStringLiteral("download-queue-actions"))->isEnabled());
        shot(QStringLiteral("batch"));
        // Stop comes before the reply. The chunk already sent still counts, hence 500 done in the
        // message, and the remaining 734 jobs are not sent.
        click(item(QStringLiteral("download-batch-stop")));
        m_repository->complete(0);
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("已停止，已处理 500 项"));
        QCOMPARE(m_repository->batches.size(), 1);
        leave();
    }

    void emptyAndFailedPanels_data() { modes(); }

    // Opens with listings held, then answers three of them by their index: 0 is empty, 1 fails and
    // 2 brings jobs.
    void emptyAndFailedPanels()
    {
        open({}, false, false, true);
        // The request must have been recorded before it can be answered by index, so each answer
        // waits for its call first.
        QTRY_COMPARE(m_repository->downloadCalls.size(), 1);
        m_repository->list(0, {});
        QTRY_VERIFY(shown(item(QStringLiteral("downloads-empty"))));
        QCOMPARE(item(QStringLiteral("downloads-empty"))->property("title").toString(), QStringLiteral("还没有下载任务"));
        shot(QStringLiteral("empty"));
        QMetaObject::invokeMethod(controller(), "refresh");
        QTRY_COMPARE(m_repository->downloadCalls.size(), 2);
        m_repository->failList(1, QStringLiteral("下载服务未响应"));
        QQuickItem *failed = nullptr;
        // The list before was empty, so there is nothing worth keeping on screen and the failure
        // takes over the panel.
        QTRY_VERIFY(shown(failed = item(QStringLiteral("downloads-failed"))));
        QCOMPARE(failed->property("title").toString(), QStringLiteral("无法读取下载记录"));
        QCOMPARE(failed->property("message").toString(), QStringLiteral("下载服务未响应"));
        QVERIFY(failed->property("retryVisible").toBool());
        shot(QStringLiteral("failed"));

        // Jobs that the search hides every one of.
        QMetaObject::invokeMethod(controller(), "refresh");
        QTRY_COMPARE(m_repository->downloadCalls.size(), 3);
        m_repository->list(2, mixed());
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        item(QStringLiteral("downloads-search"))->setProperty("text", QStringLiteral("没有这部剧"));
        QTRY_VERIFY(shown(item(QStringLiteral("downloads-empty"))));
        // Jobs exist but the search hides them, so the title differs from the one for a list
        // without jobs.
        QCOMPARE(item(QStringLiteral("downloads-empty"))->property("title").toString(), QStringLiteral("暂无符合条件的任务"));
        QVERIFY(shown(item(QStringLiteral("downloads-search-clear"))));
        shot(QStringLiteral("no-match"));
        click(item(QStringLiteral("downloads-search-clear")));
        // Clearing the search brings the collection back from the jobs already held; no further
        // listing is answered here.
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        leave();
    }

    // Needs a table of its own because of the second column. The embedded form is checked in the
    // light theme.
    void noAccess_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("embedded");
        QTest::newRow("light pushed") << "light" << false;
        QTest::newRow("dark pushed") << "dark" << false;
        QTest::newRow("television pushed") << "television" << false;
        QTest::newRow("light embedded") << "light" << true;
    }

    void noAccess()
    {
        QFETCH(bool, embedded);
        open(mixed(), embedded, true);
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        // The user changes while the page is open, so the list on screen has to give way to the
        // panel without the page being opened again.
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        QQuickItem *panel = nullptr;
        QTRY_VERIFY(shown(panel = item(QStringLiteral("downloads-no-access"))));
        QCOMPARE(panel->property("title").toString(), QStringLiteral("当前用户无权访问下载"));
        QCOMPARE(panel->property("message").toString(), QStringLiteral("请返回后重新操作。"));
        QVERIFY(!panel->property("retryVisible").toBool());
        QVERIFY(!shown(item(QStringLiteral("downloads-search"))));
        QVERIFY(!shown(item(QStringLiteral("download-queue-actions"))));
        QQuickItem *header = page()->property("header").value<QQuickItem *>();
        if (embedded) {
            QVERIFY(!header->isVisible());
            QVERIFY(!shown(item(QStringLiteral("downloads-title-row"))));
            m_mode += QStringLiteral("-embedded");
        } else {
            // The pushed page keeps its bar, so that it can still be left.
            QVERIFY(header->isVisible());
            QCOMPARE(findItem(page(), QStringLiteral("frameTitle"))->property("text").toString(), QStringLiteral("下载合集"));
            QVERIFY(shown(findItem(page(), QStringLiteral("frameBack"))));
        }
        shot(QStringLiteral("no-access"));
        // The embedded row does without leave() and its Escape keys, but keeps its order: window
        // first, held replies after.
        if (embedded) {
            m_window.view.reset();
            m_repository->settleAll();
            return;
        }
        leave();
    }

    void embeddedFormHasNoBar_data() { modes(); }

    // Embedded, the page hides its bar and shows the title in a row of its own, with the queue
    // actions still at hand.
    void embeddedFormHasNoBar()
    {
        open(mixed(), true);
        QTRY_VERIFY(shown(item(QStringLiteral("collection-") + m_alpha.id)));
        QVERIFY(!page()->property("header").value<QQuickItem *>()->isVisible());
        QVERIFY(shown(item(QStringLiteral("downloads-title-row"))));
        QCOMPARE(item(QStringLiteral("downloads-title"))->property("text").toString(), QStringLiteral("下载合集"));
        QVERIFY(shown(item(QStringLiteral("download-queue-actions"))));
        shot(QStringLiteral("embedded"));
        m_window.view.reset();
        m_repository->settleAll();
    }
};

WINDOW_TEST_MAIN(TestDownloadsPage)
#include "tst_downloads_page.moc"
