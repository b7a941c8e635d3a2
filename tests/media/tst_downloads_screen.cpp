/*
 * Checks DownloadsScreen without a window, through its properties, its row model and the calls it
 * makes on the fakes around it. Fixture connects the screen to a repository that records batches
 * and listings, and the test decides when and how they are answered. The poll runs on a clock
 * moved by hand, so after advance() or an answered batch the result is there at once and plain
 * comparisons do. The usual path is open(), which reads the list, then a selection or command,
 * which sends a batch, then the reply, after which the list is read again. Slots count batches and
 * reads to prove that something was not sent.
 */
#include "media/downloads_screen.h"

#include "core/failures.h"
#include "core/playback_launcher.h"
#include "core/watch_entry.h"
#include "store/local_store.h"
#include "support/download_fixture.h"
#include "support/drama_builder.h"
#include "support/fake_playback_launcher.h"
#include "support/fake_repository.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/keyed_list_model.h"
#include "ui/toaster.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// The download list's controller over a repository whose listings and batch replies the test holds, a real store
// in memory, a manual clock for the poll and fake dialogs, pages and player.
namespace {

using test::DownloadsRepository;
using test::idsOf;
using test::job;
using test::many;

// Serves as the error that the test sends and as part of the toast it expects, so the two cannot
// drift apart.
const QString kRefused = QStringLiteral("部分任务已删除或当前用户无权操作，请刷新");

// Keeps the confirmations as asked, with their buttons and first focus.
class RecordingDialogs final : public test::FakeDialogs
{
public:
    QList<Confirmation> confirmations;

    QCoro::Task<bool> confirm(Confirmation request) override
    {
        // Stored before the request is moved on to the base class, which gives the scripted
        // answer; after the move its fields could be empty.
        confirmations << request;
        return FakeDialogs::confirm(std::move(request));
    }
};

// A launcher whose open() fails, to test what the screen does after an open that ends in an error.
class FailingLauncher final : public PlaybackLauncher
{
public:
    int opened = 0;
    QCoro::Task<> open(PlayerLaunch, QPointer<AppRepository>, QPointer<LocalStore>) override
    {
        // Counted before the throw, so that an open that failed can be told from one that was not
        // tried.
        ++opened;
        throw AppFailure(QStringLiteral("本地文件不可用"));
        // Not reached, but it makes the function a coroutine. The exception therefore travels in
        // the task to the one who awaits it, instead of leaving open() at the call.
        co_return;
    }
    QCoro::Task<> openDirectly(QPointer<QObject>, Drama, QPointer<AppRepository>, QPointer<LocalStore>) override
    {
        co_return;
    }
    [[nodiscard]] bool launching(const QObject *) const override { return false; }
};

// Members are built from top to bottom and destroyed in reverse, and the order matters: each fake
// stands before the scope that installs it, and repository and store stand before the screen that
// points to them.
struct Fixture {
    test::ManualClockScope clock;
    test::FakeServices services;
    RecordingDialogs dialogs;
    test::InstanceScope<Dialogs> installDialogs{&dialogs};
    test::FakePlaybackLauncher launcher;
    test::InstanceScope<PlaybackLauncher> installLauncher{&launcher};
    DownloadsRepository repository;
    LocalStore store{test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}}))};
    // Optional, so that a slot can destroy the screen while a reply is still out.
    std::optional<DownloadsScreen> screen;
    Drama alpha = makeDrama(QStringLiteral("hongguo:a"), QStringLiteral("逆袭千金归来"));
    Drama beta = makeDrama(QStringLiteral("hongguo:b"), QStringLiteral("战神归来"));

    // Connects the screen but does not open it, so a slot can still fill repository.jobs or set a
    // property first. The toast is dismissed because it may come from the slot before.
    explicit Fixture(QList<DownloadJob> jobs = {})
    {
        Toaster::instance().dismiss();
        repository.jobs = std::move(jobs);
        screen.emplace();
        screen->setRepository(&repository);
        screen->setStore(&store);
    }
    // Answers what is still held, so that no waiting step outlives the test.
    ~Fixture()
    {
        // The screen goes before the held replies are released, so they cannot start new reads or
        // show a message through it.
        screen.reset();
        repository.settleAll();
        Toaster::instance().dismiss();
    }

    DownloadsScreen &open()
    {
        screen->open();
        return *screen;
    }
    [[nodiscard]] static QString toast() { return Toaster::instance().message(); }
    // The keys of the rows in list order, which shows at once what is listed and which collections
    // are unfolded.
    [[nodiscard]] QStringList keys() const
    {
        QStringList keys;
        for (const KeyedListModel::Row &row : screen->rows()->rows())
            keys << row.key;
        return keys;
    }
};

} // namespace

// Each slot builds its own Fixture, so the slots do not depend on their order. The toaster is
// shared by the process, and Fixture clears it at both ends.
class TestDownloadsScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row describes one batch: `chunks` has the number of ids per request, `progress` the
    // text seen at each request, and `failed` the number of jobs left over for a retry.
    void batchesGoInChunksAndReport_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("command");
        // "stop": stop while the first chunk is in flight; "refuse": the first chunk fails whole; "partly": the
        // core fails one id of the first chunk.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<QStringList>("progress");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("failed");

        // A chunk takes at most 500 ids, so 1234 jobs go as 500 + 500 + 234, and the progress adds
        // them up to 500, 1000 and 1234.
        QTest::newRow("pause in three chunks")
            << 1234 << "downloading" << "pause" << "" << QList<int>{500, 500, 234}
            << QStringList{"正在处理 500/1234 项", "正在处理 1000/1234 项", "正在处理 1234/1234 项"}
            << "已处理 1234 项" << 0;
        QTest::newRow("stopped after the first")
            << 1234 << "queued" << "pause" << "stop" << QList<int>{500} << QStringList{"正在处理 500/1234 项"}
            << "已停止，已处理 500 项" << 0;
        QTest::newRow("archive")
            << 3 << "completed" << "archive" << "" << QList<int>{3} << QStringList{"正在处理 3/3 项"}
            << "已清理 3 项任务，视频仍可本地播放" << 0;
        // A refused chunk does not end the batch: its 500 ids count as failed, the other 100 are
        // still sent, and the toast gives both numbers with the reason.
        QTest::newRow("a chunk refused whole")
            << 600 << "paused" << "resume" << "refuse" << QList<int>{500, 100}
            << QStringList{"正在处理 500/600 项", "正在处理 600/600 项"}
            << "已处理 100 项，500 项失败：" + kRefused << 500;
        QTest::newRow("one id failed by the core")
            << 4 << "failed" << "resume" << "partly" << QList<int>{4} << QStringList{"正在处理 4/4 项"}
            << "已处理 3 项，1 项失败：任务正在删除" << 1;
    }

    // Selects the whole list, sends the command and answers chunk after chunk, then checks the
    // toast, the new read of the list and what is left of the selection. Rows with failures go on
    // to retry them.
    void batchesGoInChunksAndReport()
    {
        QFETCH(int, count);
        QFETCH(QString, state);
        QFETCH(QString, command);
        QFETCH(QString, script);
        QFETCH(QList<int>, chunks);
        QFETCH(QStringList, progress);
        QFETCH(QString, toast);
        QFETCH(int, failed);

        Fixture f;
        // Kept as a list of the test's own, since the expected ids and their order are taken from
        // it to the end.
        const QList<DownloadJob> jobs = many(f.alpha, count, state.toLatin1().constData());
        f.repository.jobs = jobs;
        DownloadsScreen &screen = f.open();
        screen.selectListed();
        QCOMPARE(screen.selectedCount(), count);

        QStringList seen;
        // Called while a chunk is being sent, so it records the progress as it stands with that
        // chunk included.
        f.repository.onBatch = [&] { seen << screen.progress(); };
        const int readsBefore = f.repository.downloadReads;
        screen.selectedCommand(command);
        // The reply to one chunk releases the next, so on turn i exactly i + 1 batches must have
        // been sent.
        for (int i = 0; i < chunks.size(); ++i) {
            QCOMPARE(f.repository.batches.size(), i + 1);
            QVERIFY(screen.batchRunning());
            QCOMPARE(f.repository.batches.at(i).command, command);
            QCOMPARE(f.repository.batches.at(i).ids.size(), chunks.at(i));
            // Chunks follow the order of the list without gaps: the third one, i = 2, begins at 2
            // * 500 = 1000 and holds the jobs 1000 to 1233.
            QCOMPARE(f.repository.batches.at(i).ids, idsOf(jobs.mid(i * 500, chunks.at(i))));
            if (i == 0 && script == u"stop") {
                // Stopped while the chunk is out. Its 500 ids still complete and leave the
                // selection; the 1234 - 500 = 734 that were not sent stay selected.
                screen.stopBatch();
                f.repository.complete(i);
            } else if (i == 0 && script == u"refuse") {
                f.repository.refuse(i, kRefused);
            } else if (i == 0 && script == u"partly") {
                // A reply that is partly good: the second id is moved from the done ones to the
                // failed ones with a reason, which leaves 3 done of 4.
                QStringList done = f.repository.batches.at(i).ids;
                const QString lost = done.takeAt(1);
                f.repository.answer(i, DownloadBatchResult{done, {{lost, QStringLiteral("任务正在删除")}}});
            } else {
                f.repository.complete(i);
            }
        }
        QCOMPARE(f.repository.batches.size(), chunks.size());
        QCOMPARE(seen, progress);
        QCOMPARE(Fixture::toast(), toast);
        QVERIFY(!screen.batchRunning());
        QCOMPARE(screen.progress(), QString());
        // The list is read again after the batch.
        QCOMPARE(f.repository.downloadReads, readsBefore + 1);
        // Done ids leave the selection, failed ones stay for "重试失败项".
        QCOMPARE(screen.selectedCount(), failed + (script == u"stop" ? count - 500 : 0));
        QCOMPARE(screen.retryFailedVisible(), failed > 0);
        if (failed > 0) {
            QVERIFY(screen.selecting());
            QCOMPARE(screen.failedCommand(), command);
            // The ids that were made to fail above: the whole first chunk, or the second job.
            const QStringList failedIds = script == u"refuse" ? idsOf(jobs.mid(0, 500)) : QStringList{jobs.at(1).id};
            for (const QString &id : failedIds)
                QVERIFY(screen.selected().contains(id));
            // Sends the same command again for the failed ids alone. They are 500 at most, so one
            // batch is enough, and once it completes nothing stays selected.
            screen.retryFailed();
            QCOMPARE(f.repository.batches.size(), chunks.size() + 1);
            QCOMPARE(f.repository.batches.constLast().command, command);
            QCOMPARE(f.repository.batches.constLast().ids, failedIds);
            f.repository.complete(int(f.repository.batches.size()) - 1);
            QCOMPARE(screen.selectedCount(), 0);
        }
    }

    // Pause fits none of the three states completed, paused and failed, so there is a message and
    // no request. Resume fits the paused and the failed job, and leaves the completed one out.
    void batchesWithNothingToTakeSendNothing()
    {
        Fixture f;
        f.repository.jobs = {job(f.alpha, 1, "completed"), job(f.alpha, 2, "paused"), job(f.beta, 1, "failed")};
        DownloadsScreen &screen = f.open();
        screen.queueCommand(QStringLiteral("pause"));
        QCOMPARE(Fixture::toast(), QStringLiteral("没有适合此操作的任务"));
        QVERIFY(f.repository.batches.isEmpty());
        QVERIFY(!screen.batchRunning());
        // "全部继续" takes every resumable job the core reported, in its order.
        screen.queueCommand(QStringLiteral("resume"));
        QCOMPARE(f.repository.batches.size(), 1);
        QCOMPARE(f.repository.batches.at(0).ids, (QStringList{f.alpha.id + "#2", f.beta.id + "#1"}));
    }

    void aReplyForAnotherUserEndsTheBatchSilently()
    {
        // The drama is made here a second time because f.alpha does not exist yet while the
        // fixture's argument is built.
        Fixture f(many(makeDrama(QStringLiteral("hongguo:a"), QStringLiteral("逆袭千金归来")), 1200, "downloading"));
        DownloadsScreen &screen = f.open();
        screen.selectListed();
        screen.selectedCommand(QStringLiteral("pause"));
        QCOMPARE(f.repository.batches.size(), 1);
        // A known message is put up beforehand. If it is still there at the end, the batch has
        // said nothing.
        Toaster::instance().show(QStringLiteral("原有消息"));
        QSignalSpy allowed(&screen, &DownloadsScreen::allowedChanged);
        test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        QVERIFY(!screen.allowed());
        QCOMPARE(allowed.size(), 1);
        const int reads = f.repository.downloadReads;
        // The reply of the former user arrives late. 1200 jobs would need three chunks, but no
        // second one follows, and the list is not read again.
        f.repository.complete(0);
        QCOMPARE(f.repository.batches.size(), 1);
        QCOMPARE(Fixture::toast(), QStringLiteral("原有消息"));
        QVERIFY(!screen.batchRunning());
        QCOMPARE(f.repository.downloadReads, reads);
        // Nothing of the page works for the new user.
        f.clock->advance(DownloadsScreen::kPollMs * 2);
        QCOMPARE(f.repository.downloadReads, reads);
        // For a user with access this would ask for confirmation first. No question shows that the
        // command ends before that.
        screen.queueCommand(QStringLiteral("remove"));
        QVERIFY(f.dialogs.confirmations.isEmpty());
    }

    void aClosedPageSendsNoFurtherChunk_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    // Leaves the page while the first of three chunks is out, once by closing the screen and once
    // by destroying it. In both cases the late reply must bring no chunk, toast or read, and the
    // poll must have stopped.
    void aClosedPageSendsNoFurtherChunk()
    {
        QFETCH(bool, destroyed);
        Fixture f(many(makeDrama(QStringLiteral("hongguo:a"), QStringLiteral("逆袭千金归来")), 1200, "downloading"));
        DownloadsScreen &screen = f.open();
        screen.selectListed();
        screen.selectedCommand(QStringLiteral("pause"));
        QCOMPARE(f.repository.batches.size(), 1);
        const int reads = f.repository.downloadReads;
        // After the reset the reference `screen` leads to a destroyed object, so the lines below
        // use the fixture alone.
        if (destroyed)
            f.screen.reset();
        else
            screen.close();
        f.repository.complete(0);
        QCOMPARE(f.repository.batches.size(), 1);
        QCOMPARE(Fixture::toast(), QString());
        QCOMPARE(f.repository.downloadReads, reads);
        f.clock->advance(DownloadsScreen::kPollMs * 2);
        QCOMPARE(f.repository.downloadReads, reads);
    }

    void selectionOfTheListedAndOfTheHidden()
    {
        Fixture f;
        f.repository.jobs = {job(f.alpha, 1, "downloading", 10), job(f.alpha, 2, "queued", 11),
                             job(f.beta, 1, "downloading", 5), job(f.beta, 2, "downloading", 6)};
        DownloadsScreen &screen = f.open();
        // Selecting one job turns the selection mode on. This job belongs to the drama that the
        // search below hides.
        screen.selectJob(f.beta.id + "#2");
        QVERIFY(screen.selecting());
        QCOMPARE(screen.title(), QStringLiteral("已选 1 项"));
        // The spaces around the text are ignored. The rest occurs in the first drama's title and
        // not in the second's, so one card remains.
        screen.setSearch(QStringLiteral("  逆袭 "));
        QCOMPARE(f.keys(), QStringList{"collection-" + f.alpha.id});
        // Only what the search lists.
        screen.selectListed();
        QCOMPARE(screen.selected(), (QSet<QString>{f.alpha.id + "#1", f.alpha.id + "#2", f.beta.id + "#2"}));
        // The batch bar takes the hidden selected job as well, in the core's order.
        screen.selectedCommand(QStringLiteral("pause"));
        QCOMPARE(f.repository.batches.size(), 1);
        QCOMPARE(f.repository.batches.at(0).ids, (QStringList{f.alpha.id + "#1", f.alpha.id + "#2", f.beta.id + "#2"}));
        // Completed ids leave the selection. So the first of the two calls below selects the
        // listed jobs afresh, and the second finds them selected and clears them.
        f.repository.complete(0);
        // A second "全选当前" over a listed selection takes it back.
        screen.selectListed();
        screen.selectListed();
        QCOMPARE(screen.selectedCount(), 0);
        screen.leaveSelecting();
        QVERIFY(!screen.selecting());
        QCOMPARE(screen.title(), QStringLiteral("下载合集"));
    }

    // Shows the two forms of the question. Without a completed job it speaks of cancelling; one
    // completed job among three is enough to make it a deletion and to have its number named.
    void removeAsksFirst_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("television");

        const QString hint = QStringLiteral("\n需要保留视频时，请选择“清理任务，保留视频”。");
        QTest::newRow("two failed, kept") << QStringList{"failed", "failed"} << "取消所选下载？"
                                          << "共 2 项，文件也会删除。" + hint << false << false;
        QTest::newRow("three with one completed, removed")
            << QStringList{"completed", "paused", "downloading"} << "删除所选视频？"
            << "共 3 项，包含 1 个已下载视频，文件也会删除。" + hint << true << true;
    }

    void removeAsksFirst()
    {
        QFETCH(QStringList, states);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, confirmed);
        QFETCH(bool, television);
        Fixture f;
        for (int i = 0; i < states.size(); ++i)
            f.repository.jobs << job(f.alpha, i + 1, states.at(i).toLatin1().constData());
        // Set by name, as the page does it, and before the question is asked, because the first
        // focus depends on it.
        f.screen->setProperty("television", television);
        DownloadsScreen &screen = f.open();
        f.dialogs.script = {confirmed};
        screen.collectionCommand(f.alpha.id, QStringLiteral("remove"));
        QCOMPARE(f.dialogs.confirmations.size(), 1);
        const Dialogs::Confirmation &asked = f.dialogs.confirmations.constFirst();
        QCOMPARE(asked.title, title);
        QCOMPARE(asked.text, text);
        QCOMPARE(asked.yesLabel, QStringLiteral("确认删除"));
        QCOMPARE(asked.noLabel, QStringLiteral("保留"));
        // In television mode the focus is set to the answer that keeps the files; otherwise it is
        // left empty.
        QCOMPARE(asked.focus, television ? QStringLiteral("no") : QString());
        // The scripted answer comes at once, so after a yes the batch has already been sent when
        // collectionCommand returns.
        QCOMPARE(f.repository.batches.size(), confirmed ? 1 : 0);
        if (confirmed) {
            QCOMPARE(f.repository.batches.at(0).command, QStringLiteral("remove"));
            QCOMPARE(f.repository.batches.at(0).ids.size(), states.size());
        }
    }

    void archivedFilterAndItsSummary()
    {
        Fixture f;
        // Each drama has one archived job and one that is not. Both filters therefore count 2
        // dramas and 2 episodes, and the note at the end of the summary tells them apart.
        f.repository.jobs = {job(f.alpha, 1, "completed", 0, true), job(f.alpha, 2, "completed"),
                             job(f.beta, 1, "completed", 0, true), job(f.beta, 2, "paused")};
        DownloadsScreen &screen = f.open();
        QCOMPARE(screen.summary(), QStringLiteral("2 部 · 2 集"));
        QVERIFY(!screen.filtered());
        // The filter dialog answers with a map of its two choices. An empty dramaStatus means no
        // limit by the drama.
        f.dialogs.script = {QVariantMap{{"status", "archived"}, {"dramaStatus", ""}}};
        screen.chooseFilters();
        QCOMPARE(f.dialogs.asked.constLast().kind, QStringLiteral("custom"));
        QCOMPARE(screen.status(), QStringLiteral("archived"));
        QVERIFY(screen.filtered());
        QCOMPARE(screen.summary(), QStringLiteral("2 部 · 2 集 · 已清理任务，视频仍保留"));
        // "restore" takes the archived jobs only.
        screen.collectionCommand(f.beta.id, QStringLiteral("restore"));
        QCOMPARE(f.repository.batches.constLast().ids, QStringList{f.beta.id + "#1"});
        f.repository.complete(0);
        // A dialog closed without "应用" changes nothing; filters hiding every job say so.
        f.dialogs.script = {QVariant()};
        // The invalid QVariant scripted above is how a dialog closed without a choice answers, so
        // the filter stays as it was.
        screen.chooseFilters();
        QCOMPARE(screen.status(), QStringLiteral("archived"));
        // None of the jobs has failed, so this filter hides them all, and the title must speak of
        // no match rather than of no jobs.
        screen.setFilters(QStringLiteral("failed"), QString());
        QCOMPARE(screen.body(), QStringLiteral("empty"));
        QCOMPARE(screen.emptyTitle(), QStringLiteral("暂无符合条件的任务"));
    }

    // The first read is held while three poll intervals pass, and the number of calls stays at 1:
    // ticks are dropped, not saved up. After the reply one more interval brings exactly one new
    // call.
    void pollSkipsTicksWhileAReadIsOut()
    {
        Fixture f;
        f.repository.holdDownloads = true;
        DownloadsScreen &screen = f.open();
        QCOMPARE(f.repository.downloadCalls.size(), 1);
        QVERIFY(screen.loading());
        QCOMPARE(screen.body(), QStringLiteral("loading"));
        f.clock->advance(DownloadsScreen::kPollMs * 3);
        QCOMPARE(f.repository.downloadCalls.size(), 1);
        f.repository.list(0, {job(f.alpha, 1, "downloading")});
        QVERIFY(!screen.loading());
        QCOMPARE(screen.body(), QStringLiteral("list"));
        f.clock->advance(DownloadsScreen::kPollMs);
        QCOMPARE(f.repository.downloadCalls.size(), 2);
    }

    void failedRefreshKeepsTheListOrShowsThePanel()
    {
        Fixture f;
        f.repository.holdDownloads = true;
        DownloadsScreen &screen = f.open();
        // There is no earlier list to fall back on, so the failure fills the panel.
        f.repository.failList(0, QStringLiteral("下载服务未响应"));
        QCOMPARE(screen.body(), QStringLiteral("failed"));
        QCOMPARE(screen.error(), QStringLiteral("下载服务未响应"));
        // The poll goes on after a failure. The next tick asks again, and its good reply clears
        // the error.
        f.clock->advance(DownloadsScreen::kPollMs);
        f.repository.list(1, {job(f.alpha, 1, "downloading")});
        QCOMPARE(screen.body(), QStringLiteral("list"));
        QCOMPARE(screen.error(), QString());
        f.clock->advance(DownloadsScreen::kPollMs);
        f.repository.failList(2, QStringLiteral("下载服务未响应"));
        // The last list stays, under the message.
        QCOMPARE(screen.body(), QStringLiteral("list"));
        QCOMPARE(screen.jobs().size(), 1);
        QCOMPARE(screen.error(), QStringLiteral("下载服务未响应"));
        QCOMPARE(f.keys(), QStringList{"collection-" + f.alpha.id});
    }

    // The start depends on the watch entry of the drama. 42 of 90 seconds in the same episode is
    // resumed at 42; 89.5 of 90 counts as finished and starts at 0; an entry for episode 2 does
    // not apply to episode 3, which also starts at 0.
    void playOpensTheFinishedEpisodesOfTheDrama_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("watchedEpisode");
        QTest::addColumn<double>("start");
        QTest::newRow("resumes the episode") << 42.0 << 90.0 << qint64(3) << 42.0;
        QTest::newRow("finished starts over") << 89.5 << 90.0 << qint64(3) << 0.0;
        QTest::newRow("another episode watched") << 42.0 << 90.0 << qint64(2) << 0.0;
    }

    void playOpensTheFinishedEpisodesOfTheDrama()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(qint64, watchedEpisode);
        QFETCH(double, start);
        Fixture f;
        // Five finished episodes (one archived) in no order, one still downloading, another drama's.
        f.repository.jobs = {job(f.alpha, 5, "completed"), job(f.alpha, 1, "completed"), job(f.alpha, 4, "downloading"),
                             job(f.alpha, 3, "completed"), job(f.alpha, 2, "completed", 0, true),
                             job(f.beta, 1, "completed"), job(f.alpha, 6, "completed")};
        WatchEntry entry;
        entry.drama = f.alpha;
        entry.episode = watchedEpisode;
        entry.position = position;
        entry.duration = duration;
        // Saved before play() is called, since the start position is taken from this entry.
        test::wait(f.store.saveWatch(entry));
        DownloadsScreen &screen = f.open();
        const int reads = f.repository.downloadReads;
        // Index 3 in the list above is episode 3 of the first drama.
        test::wait(screen.play(f.repository.jobs.at(3)));
        QCOMPARE(f.launcher.opened.size(), 1);
        const PlayerLaunch &launch = f.launcher.opened.constFirst();
        QCOMPARE(launch.detail.drama, f.alpha);
        QList<qint64> numbers;
        for (const Episode &episode : launch.detail.episodes)
            numbers << episode.number;
        // Sorted by number, though the jobs were not. Episode 4 is missing because it is still
        // downloading and the other drama's job is left out, while the archived episode 2 stays,
        // as its video is kept.
        QCOMPARE(numbers, (QList<qint64>{1, 2, 3, 5, 6}));
        // A place in the list, not an episode number: in 1, 2, 3, 5, 6 episode 3 stands at index
        // 2.
        QCOMPARE(launch.index, 2);
        QCOMPARE(launch.startPosition, start);
        QVERIFY(launch.local);
        QVERIFY(launch.allowOnline);
        QCOMPARE(launch.mediaItemId, QString());
        QVERIFY(!launch.incoming);
        QVERIFY(!screen.opening());
        // Back from the player, the list is read again.
        QCOMPARE(f.repository.downloadReads, reads + 1);
    }

    // play() hands the launcher's failure on to its caller, but it must clean up first: the
    // opening flag is taken back and the list is read again, as after a normal return.
    void aFailedOpenStillRefreshes()
    {
        Fixture f;
        FailingLauncher failing;
        // Takes the place of the fixture's launcher for this slot. It is declared later, so it
        // also ends earlier.
        test::InstanceScope<PlaybackLauncher> install(&failing);
        f.repository.jobs = {job(f.alpha, 1, "completed")};
        DownloadsScreen &screen = f.open();
        const int reads = f.repository.downloadReads;
        bool failed = false;
        try {
            test::wait(screen.play(f.repository.jobs.at(0)));
        } catch (const AppFailure &failure) {
            // The text is compared too, so that another AppFailure on the way does not pass for
            // the launcher's.
            failed = failure.error() == u"本地文件不可用";
        }
        QVERIFY(failed);
        QCOMPARE(failing.opened, 1);
        QVERIFY(!screen.opening());
        QCOMPARE(f.repository.downloadReads, reads + 1);
    }

    // A poll that changes values must not rebuild rows, since a view would lose its place and
    // focus with them. The spies tell structural changes from changed values.
    void progressOnlyPollsChangeRowValuesOnly()
    {
        Fixture f;
        DownloadJob moving = job(f.alpha, 2, "downloading");
        f.repository.jobs = {job(f.alpha, 1, "completed"), moving, job(f.beta, 1, "paused")};
        DownloadsScreen &screen = f.screen.value();
        // Attached before the first listing, so that it checks the first insertions as well.
        QAbstractItemModelTester tester(screen.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        screen.open();
        screen.toggleExpanded(f.alpha.id);
        QCOMPARE(f.keys(), (QStringList{"collection-" + f.alpha.id, "download-task-" + f.alpha.id + "#1",
                                        "download-task-" + f.alpha.id + "#2", "collection-" + f.beta.id}));
        // Row 2 is the moving episode, after its card and episode 1. No progress is known for it
        // yet, so its bar is indeterminate.
        QCOMPARE(screen.rows()->rows().at(2).entry.toMap().value("indeterminate").toBool(), true);

        // The spies begin after the rows are in place, so they count what the polls below cause
        // and not the first filling.
        QSignalSpy reset(screen.rows(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(screen.rows(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(screen.rows(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(screen.rows(), &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(screen.rows(), &QAbstractItemModel::dataChanged);
        moving.progress = 0.5;
        // The size goes into the total on the collection's card, which is why the card changes
        // together with the episode.
        moving.bytes = 3 * 1024 * 1024;
        f.repository.jobs[1] = moving;
        f.clock->advance(DownloadsScreen::kPollMs);
        QCOMPARE(reset.size() + inserted.size() + removed.size() + moved.size(), 0);
        // The episode and its card (bytes); nothing else.
        QCOMPARE(changed.size(), 2);
        const QVariantMap entry = screen.rows()->rows().at(2).entry.toMap();
        QCOMPARE(entry.value("progress").toDouble(), 0.5);
        QVERIFY(!entry.value("indeterminate").toBool());
        // A poll that brings nothing new changes nothing.
        f.clock->advance(DownloadsScreen::kPollMs);
        QCOMPARE(changed.size(), 2);
    }

    // Checks the texts a view gets for a card and its episodes, then the card's check box through
    // none, some and all selected.
    void rowsTellTheirCollectionAndEpisode()
    {
        Fixture f;
        Drama drama = f.alpha;
        DownloadJob failed = job(drama, 2, "failed");
        failed.error = QStringLiteral("网络连接中断");
        DownloadJob done = job(drama, 1, "completed");
        done.actualQuality = 1080;
        done.episode.vip = true;
        f.repository.jobs = {done, failed, job(drama, 3, "downloading"), job(drama, 4, "queued"), job(drama, 5, "queued")};
        DownloadsScreen &screen = f.open();
        screen.toggleExpanded(drama.id);
        const QList<KeyedListModel::Row> &rows = screen.rows()->rows();
        // The unfolded collection gives its card and five episodes, 1 + 5 = 6 rows.
        QCOMPARE(rows.size(), 6);
        const QVariantMap card = rows.at(0).entry.toMap();
        QCOMPARE(card.value("title").toString(), drama.title);
        // The jobs differ in size, one more megabyte for each episode: 1 + 2 + 3 + 4 + 5 = 15. One
        // of five is completed, the downloading one and two queued ones make 3 in progress, and
        // one has failed.
        QCOMPARE(card.value("subtitle").toString(), QStringLiteral("1/5 集已下载 · 15.0 MB · 3 项进行中 · 1 项失败"));
        QCOMPARE(rows.at(1).entry.toMap().value("title").toString(), QStringLiteral("第 1 集 · VIP"));
        QCOMPARE(rows.at(1).entry.toMap().value("subtitle").toString(), QStringLiteral("已下载 · 1.0 MB · 1080P"));
        QCOMPARE(rows.at(2).entry.toMap().value("subtitle").toString(), QStringLiteral("下载失败 · 2.0 MB"));
        QCOMPARE(rows.at(2).entry.toMap().value("error").toString(), QStringLiteral("网络连接中断"));
        // A mixed check while some of the collection is selected.
        screen.selectJob(failed.id);
        QCOMPARE(screen.rows()->rows().at(0).entry.toMap().value("checkState").toInt(), int(Qt::PartiallyChecked));
        // On a partly selected collection this selects the rest; on one selected in full, as in
        // the next call, it clears the selection.
        screen.selectCollection(drama.id);
        QCOMPARE(screen.rows()->rows().at(0).entry.toMap().value("checkState").toInt(), int(Qt::Checked));
        screen.selectCollection(drama.id);
        QCOMPARE(screen.rows()->rows().at(0).entry.toMap().value("checkState").toInt(), int(Qt::Unchecked));
    }
};

// No window is shown here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestDownloadsScreen)
#include "tst_downloads_screen.moc"
