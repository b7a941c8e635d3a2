/*
 * Checks how a flat list of download jobs is grouped into one collection per drama, and how an
 * updater sends a drama's episodes to the repository in chunks of at most 500. The grouping tests
 * are pure: a fixed list goes in and a compact string comes out. The updater tests drive a
 * coroutine step by step: the repository records a call and leaves it pending, the test looks at
 * the updater's status, then answers, and the coroutine moves on. An update thus runs from reading
 * the detail, through publishing the merged record, to the chunks. Tests build their own objects,
 * so no state passes between them.
 */
#include "media/download_collections.h"

#include "core/catalog_updates.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The same error text ends an update that was cancelled, that lost its user through a profile
// switch or a lock, or whose source is not allowed.
const QString kStopped = QStringLiteral("更新已停止；已加入的任务保留");

// The local variable hides the function's own name inside the body. The id joins drama and
// episode, so episode 3 of "a" becomes "a#3".
DownloadJob job(const Drama &drama, qint64 number, const char *state, qint64 created, bool archived = false)
{
    DownloadJob job;
    job.id = QStringLiteral("%1#%2").arg(drama.id).arg(number);
    job.drama = drama;
    job.episode.number = number;
    job.state = QString::fromLatin1(state);
    job.created = created;
    job.archived = archived;
    // Sizes grow with the episode number, so a sum shows which jobs were counted: episodes 1, 2
    // and 3 give 6000, while 1 and 2 give 3000.
    job.bytes = 1000 * number;
    return job;
}

Drama drama(const char *id, const char *title, const char *source, const char *category, const char *release)
{
    // Titles and categories hold Chinese text and must be read as UTF-8; Latin-1 would garble
    // them. Ids, sources and release states are plain ASCII.
    Drama drama = makeDrama(QString::fromLatin1(id), QString::fromUtf8(title), QString::fromLatin1(source));
    drama.category = QString::fromUtf8(category);
    drama.releaseStatus = QString::fromLatin1(release);
    return drama;
}

// Four dramas: "a" with jobs made at 100, 300 and 200 (the second under a newer title, the third under another
// category), "b" of a source named in
// capitals whose newest kept job is 250, "c" of a source no site has, "d" last.
QList<DownloadJob> listing()
{
    const Drama a = drama("a", "Alpha 计划", "hongguo", "Beta 都市", "ongoing");
    Drama renamed = a;
    renamed.title = QStringLiteral("Alpha 计划（新）");
    Drama recategorised = a;
    recategorised.category = QStringLiteral("悬疑");
    const Drama b = drama("b", "闪婚总裁", "huangguoai", "甜宠", "completed");
    const Drama c = drama("c", "战神归来", "nowhere", "", "finished");
    const Drama d = drama("d", "Ab剧", "hongguo", "", "");
    // The list follows neither creation time nor episode number, so a result in the right order
    // must have been sorted by the code under test. The two jobs marked true are archived: b#5 and
    // c#2.
    return {job(a, 3, "completed", 100), job(renamed, 1, "downloading", 300), job(b, 2, "queued", 250),
            job(recategorised, 2, "failed", 200),    job(b, 1, "paused", 50),            job(b, 5, "completed", 240, true),
            job(c, 1, "completed", 10),  job(c, 2, "paused", 20, true),      job(d, 1, "removing", 5)};
}

// "a:1,2,3 b:1,2": the collections in order, each with its episodes.
QString shape(const QList<DownloadCollection> &collections)
{
    // Turns the nested result into one line that a table row can hold, keeping the order of both
    // levels, so a wrong order fails just as a wrong member does.
    QStringList parts;
    for (const DownloadCollection &collection : collections) {
        QStringList numbers;
        for (const DownloadJob &job : collection.jobs()) {
            // A job filed under the wrong drama would not show in the numbers alone, so it
            // replaces the whole result with a text that no row expects.
            if (job.drama.id != collection.drama().id)
                return QStringLiteral("job of %1 in %2").arg(job.drama.id, collection.drama().id);
            numbers << QString::number(job.episode.number);
        }
        parts << collection.drama().id + u':' + numbers.join(u',');
    }
    return parts.join(u' ');
}

// A repository whose detail and enqueue replies the test gives, one call at a time.
class CollectionRepository final : public FakeRepository
{
public:
    // One held call for a chunk: the arguments as the updater passed them, and the completion that
    // the suspended call is waiting on.
    struct Chunk {
        DramaDetail detail;
        QList<Episode> episodes;
        int quality = -1;
        Completion<qint64> reply;
    };

    // Calls stay in these lists after they are answered, so indexes keep counting across updates:
    // the detail call of a second update is at 1.
    QList<Drama> detailCalls;
    QList<Completion<DramaDetail>> details;
    QList<Chunk> chunks;

    QCoro::Task<DramaDetail> detail(Drama drama) override
    {
        detailCalls << drama;
        Completion<DramaDetail> reply;
        // The stored copy and the awaited one share their outcome. Resolving the copy in the list
        // is what resumes the coroutine suspended below.
        details << reply;
        co_return co_await reply;
    }

    QCoro::Task<qint64> updateDownloadCollection(DramaDetail detail, QList<Episode> episodes, int quality) override
    {
        Completion<qint64> reply;
        // The detail and the episodes are moved in, but the completion is copied, because this
        // coroutine still has to await its own.
        chunks << Chunk{std::move(detail), std::move(episodes), quality, reply};
        co_return co_await reply;
    }

    // Copies first: the update resumes inside and may add the next call.
    void answerDetail(int i, DramaDetail detail)
    {
        Completion<DramaDetail> reply = details.at(i);
        reply.resolve(std::move(detail));
    }

    void answerChunk(int i, qint64 added)
    {
        Completion<qint64> reply = chunks.at(i).reply;
        reply.resolve(added);
    }
};

// Ids rather than numbers, since two episodes may carry the same number and the test must tell
// which of them was kept.
QStringList idsOf(const QList<Episode> &episodes)
{
    QStringList ids;
    for (const Episode &episode : episodes)
        ids << episode.id;
    return ids;
}

// The updater over a held repository and a store of an administrator (with a PIN) and a second user "kid".
struct Fixture {
    CollectionRepository repository;
    LocalStore store{test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}}))};
    // Declared after the repository and the store it points to, so it is destroyed before either
    // of them.
    DownloadCollectionUpdater updater{&repository, &store};
    // The status line at every notification.
    QStringList lines;
    Drama given = makeDrama(QStringLiteral("hongguo:7"), QStringLiteral("逆袭人生"));

    // The given drama has a synopsis while the core's record has none. That difference is what
    // lets the tests see that the merge keeps the known text.
    Fixture()
    {
        given.description = QStringLiteral("她回到十八岁");
        // The message is read at the moment of the signal, so the list also proves that the text
        // was already set when listeners were told.
        QObject::connect(&updater, &DownloadCollectionUpdater::changed, &updater,
                         [this] { lines << updater.message(); });
    }

    // The core's record of `given`: another category, no synopsis, `count` episodes of which those after
    // `free` are VIP.
    [[nodiscard]] DramaDetail detail(int count, int free = -1) const
    {
        // Starts from the given drama so that id and source agree with it; the updater rejects a
        // detail whose id or source differs.
        Drama fresh = given;
        fresh.description.clear();
        fresh.category = QStringLiteral("都市");
        return makeDetail(fresh, count, free);
    }

    [[nodiscard]] QString reading() const { return QStringLiteral("正在读取 逆袭人生 的最新分集"); }
    // `done` includes the chunk still in flight, and `total` counts the episodes that qualify, not
    // those in the detail. With 1210 episodes, ten of them VIP, the first chunk reads 500/1200.
    [[nodiscard]] static QString checking(int done, int total)
    {
        return QStringLiteral("正在检查 逆袭人生 · %1/%2 集").arg(done).arg(total);
    }
};

} // namespace

class TestDownloadCollections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filtersAndOrder_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("dramaStatus");
        QTest::addColumn<QString>("expected");

        // "a" sorts first by its newest job (300), not by its first (100) or last (200) one.
        QTest::newRow("all: archived absent") << "all" << "" << "" << "a:1,2,3 b:1,2 c:1 d:1";
        // Archived jobs are matched by the flag alone: b#5 is completed and c#2 is paused, yet
        // both appear here and neither appears under its own state.
        QTest::newRow("archived: whatever the state") << "archived" << "" << "" << "b:5 c:2";
        // Whatever is kept and not completed counts as pending, a failed job (a#2) and one being
        // removed (d#1) included.
        QTest::newRow("pending") << "pending" << "" << "" << "a:1,2 b:1,2 d:1";
        // Downloading (a#1) and queued (b#2) are both active; paused is not.
        QTest::newRow("active") << "active" << "" << "" << "a:1 b:2";
        QTest::newRow("completed") << "completed" << "" << "" << "a:3 c:1";
        QTest::newRow("paused") << "paused" << "" << "" << "b:1";
        QTest::newRow("failed") << "failed" << "" << "" << "a:2";
        QTest::newRow("another state as is") << "removing" << "" << "" << "d:1";
        // The query splits at runs of spaces, and a job must match every word, in any case.
        // "Alpha" and "Beta" satisfy both for a#1 and a#3, but a#2 has another category with no
        // "b" in it. "Ab剧" has both letters in its title.
        QTest::newRow("two words, spaces around and between") << "all" << "  a   b " << "" << "a:1,3 d:1";
        // The drama stores a source key, but the query is matched against the displayed site name.
        // It is two words here, and both occur in that name.
        QTest::newRow("source name in capitals") << "all" << "黄果 AI" << "" << "b:1,2";
        QTest::newRow("unknown source: the first site's name") << "all" << "红果" << "" << "a:1,2,3 c:1 d:1";
        QTest::newRow("category") << "all" << "BETA" << "" << "a:1,3";
        QTest::newRow("each job by its own title") << "all" << "新" << "" << "a:1";
        QTest::newRow("each job by its own category") << "all" << "悬疑" << "" << "a:2";
        // The words must meet in the same job: "beta" fits jobs of "a" and "甜宠" those of "b", so
        // nothing remains.
        QTest::newRow("no word matches") << "all" << "beta 甜宠" << "" << "";
        // Two spellings mean finished: "b" says completed and "c" says finished. The reverse does
        // not hold, as the row for "completed" finds "b" alone.
        QTest::newRow("finished takes completed") << "all" << "" << "finished" << "b:1,2 c:1";
        QTest::newRow("ongoing") << "all" << "" << "ongoing" << "a:1,2,3";
        QTest::newRow("another release as is") << "all" << "" << "completed" << "b:1,2";
        QTest::newRow("archived and finished") << "archived" << "" << "finished" << "b:5 c:2";
        QTest::newRow("pending, a word, finished") << "pending" << "总裁" << "finished" << "b:1,2";
    }

    void filtersAndOrder()
    {
        QFETCH(QString, status);
        QFETCH(QString, query);
        QFETCH(QString, dramaStatus);
        QFETCH(QString, expected);
        // The three filters apply together to single jobs; a drama left without a job yields no
        // collection.
        QCOMPARE(shape(downloadCollections(listing(), status, query, dramaStatus)), expected);
    }

    void collectionCountsItsJobs()
    {
        QList<DownloadJob> jobs = listing();
        const QList<DownloadCollection> collections =
            downloadCollections(jobs, QStringLiteral("all"), QString(), QString());
        // Nine jobs of four dramas. The archived ones are left out, but each drama still has a job
        // that is kept.
        QCOMPARE(collections.size(), qsizetype(4));
        // The jobs are the list's own, not copies; and the collections keep them once the list is gone.
        QCOMPARE(&collections.front().job(0), &jobs.at(1));
        // Drops this list's hold on the jobs. What is read from the collections below would dangle
        // if they had kept bare pointers into it.
        jobs.clear();
        const DownloadCollection &a = collections.front();
        // The record of the first job in the list, not of the newest or the lowest episode.
        QCOMPARE(a.drama().title, QStringLiteral("Alpha 计划"));
        QCOMPARE(a.job(0).drama.title, QStringLiteral("Alpha 计划（新）"));
        QCOMPARE(a.completed(), 1);
        QCOMPARE(a.active(), 1);
        QCOMPARE(a.failed(), 1);
        QCOMPARE(a.bytes(), qint64(6000));
        // Ids come in episode order, although the jobs stand in the list as 3, 1, 2.
        QCOMPARE(a.jobIds(), (QStringList{"a#1", "a#2", "a#3"}));
        const DownloadCollection &b = collections.at(1);
        // b#2 is queued and counts as active. b#1 is paused and falls under none of the three
        // counters, though its bytes are in the sum: 2000 + 1000.
        QCOMPARE(b.active(), 1);
        QCOMPARE(b.completed(), 0);
        QCOMPARE(b.failed(), 0);
        QCOMPARE(b.bytes(), qint64(3000));
        QVERIFY(downloadCollections({}, QStringLiteral("all"), QStringLiteral("a"), QString()).isEmpty());
    }

    void chunksOfFiveHundred()
    {
        Fixture f;
        // Preferences must be stored before the update starts, as the quality and the VIP choice
        // of this run are expected to come from them.
        test::wait(f.store.setDownloadPreferences(DownloadPreferences(720, false)));
        QVERIFY(f.updater.valid());
        // The coroutine runs at once up to its first suspension, so the running flag, the message
        // and the detail call can be checked without turning the event loop.
        QCoro::Task<> task = f.updater.update(f.given);
        QVERIFY(f.updater.running());
        QCOMPARE(f.updater.message(), f.reading());
        QCOMPARE(f.repository.detailCalls, QList<Drama>{f.given});

        // 1,210 episodes, the last ten VIP and left out.
        f.repository.answerDetail(0, f.detail(1210, 1200));
        // Polls with the event loop running, so the test does not depend on the next call being
        // made before the answer returns.
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        QCOMPARE(f.updater.message(), Fixture::checking(500, 1200));
        f.repository.answerChunk(0, 500);
        QTRY_COMPARE(f.repository.chunks.size(), 2);
        QCOMPARE(f.updater.message(), Fixture::checking(1000, 1200));
        f.repository.answerChunk(1, 480);
        QTRY_COMPARE(f.repository.chunks.size(), 3);
        QCOMPARE(f.updater.message(), Fixture::checking(1200, 1200));
        // The count adds up the replies, not the episodes sent: 500 + 480 = 980 after 1000 were
        // offered. The repository decides how many of a chunk are really queued.
        QCOMPARE(f.updater.added(), qint64(980));
        f.repository.answerChunk(2, 0);
        test::wait(std::move(task));

        const QList<qsizetype> sizes{500, 500, 200};
        for (int i = 0; i < 3; ++i) {
            const CollectionRepository::Chunk &chunk = f.repository.chunks.at(i);
            QCOMPARE(chunk.episodes.size(), sizes.at(i));
            // Chunks follow on without gap or overlap: 1 to 500, 501 to 1000 and 1001 to 1200.
            QCOMPARE(chunk.episodes.front().number, qint64(500 * i + 1));
            QCOMPARE(chunk.episodes.back().number, qint64(500 * i + sizes.at(i)));
            QCOMPARE(chunk.quality, 720);
            // The whole fresh detail, with the merged record and no warning.
            QCOMPARE(chunk.detail.episodes.size(), qsizetype(1210));
            QCOMPARE(chunk.detail.drama.description, f.given.description);
            QCOMPARE(chunk.detail.drama.category, QStringLiteral("都市"));
            QVERIFY(chunk.detail.warning.isEmpty());
        }
        QVERIFY(!f.updater.running());
        QVERIFY(f.updater.error().isEmpty());
        QCOMPARE(f.updater.added(), qint64(980));
        const QString done = QStringLiteral("已加入 980 集；已有完整文件和暂停中的任务保留");
        // Five notifications for the whole run: the read, one before each chunk is answered, and
        // the end. A further one, or a repeated one, fails here.
        QCOMPARE(f.lines, (QStringList{f.reading(), Fixture::checking(500, 1200), Fixture::checking(1000, 1200),
                                       Fixture::checking(1200, 1200), done}));
    }

    void cancelDuringAChunk_data()
    {
        QTest::addColumn<int>("total");
        QTest::newRow("the second of three") << 1200;
        // No chunk would follow this one, and the update still ends as stopped rather than as
        // finished.
        QTest::newRow("the last") << 1000;
    }

    void cancelDuringAChunk()
    {
        QFETCH(int, total);

        Fixture f;
        QCoro::Task<> task = f.updater.update(f.given);
        f.repository.answerDetail(0, f.detail(total));
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        f.repository.answerChunk(0, 500);
        QTRY_COMPARE(f.repository.chunks.size(), 2);
        f.updater.cancel();
        // Cancelling is a request: the updater stays busy until the call in flight has returned.
        QVERIFY(f.updater.running());
        // The chunk in flight still counts; no other is sent.
        f.repository.answerChunk(1, 499);
        test::wait(std::move(task));
        QCOMPARE(f.repository.chunks.size(), qsizetype(2));
        QVERIFY(!f.updater.running());
        QCOMPARE(f.updater.error(), kStopped);
        // 500 from the first chunk and 499 from the one that was out when the cancel came.
        QCOMPARE(f.updater.added(), qint64(999));
        QCOMPARE(f.updater.message(), Fixture::checking(1000, total));
        // The read, two chunks and the end. The cancel itself sends no notification, or there
        // would be five.
        QCOMPARE(f.lines.size(), qsizetype(4));

        // The next update starts clean.
        task = f.updater.update(f.given);
        // Error, count and message are reset before the detail arrives, so nothing of the stopped
        // run shows during the next read.
        QVERIFY(f.updater.error().isEmpty());
        QCOMPARE(f.updater.added(), qint64(0));
        QCOMPARE(f.updater.message(), f.reading());
        f.repository.answerDetail(1, f.detail(3));
        QTRY_COMPARE(f.repository.chunks.size(), 3);
        f.repository.answerChunk(2, 0);
        test::wait(std::move(task));
        QVERIFY(f.updater.error().isEmpty());
    }

    void failuresEndTheUpdate_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        // Whether the merged record was published. That happens after the detail is accepted and
        // before the first chunk, so a failing chunk does not take it back.
        QTest::addColumn<bool>("published");

        const QString reading = QStringLiteral("正在读取 逆袭人生 的最新分集");
        QTest::newRow("another drama") << "other id" << "剧集信息不匹配，请重试" << reading << false;
        QTest::newRow("another source") << "other source" << "剧集信息不匹配，请重试" << reading << false;
        QTest::newRow("no episodes") << "empty" << "暂未取得分集，请更新资料后重试" << reading << false;
        QTest::newRow("detail fails") << "detail fails" << "站源响应超时，请重试" << reading << false;
        // 600 episodes make chunks of 500 and 100; the first one fails, so the message stays at
        // 500/600 and the second is not sent.
        QTest::newRow("a chunk fails") << "chunk fails" << "下载目录不可写" << Fixture::checking(500, 600) << true;
    }

    void failuresEndTheUpdate()
    {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(bool, published);

        Fixture f;
        QCoro::Task<> task = f.updater.update(f.given);
        // Zero episodes stand for a detail that arrives but has nothing in it; the other cases use
        // 600, enough for two chunks.
        DramaDetail detail = f.detail(reply == u"empty" ? 0 : 600);
        if (reply == u"other id")
            detail.drama.id = QStringLiteral("hongguo:8");
        if (reply == u"other source")
            detail.drama.source = QStringLiteral("huangdou");
        if (reply == u"detail fails") {
            Completion<DramaDetail> pending = f.repository.details.at(0);
            pending.fail(AppFailure(QStringLiteral("站源响应超时，请重试")));
        } else {
            f.repository.answerDetail(0, detail);
        }
        if (reply == u"chunk fails") {
            QTRY_COMPARE(f.repository.chunks.size(), 1);
            Completion<qint64> pending = f.repository.chunks.at(0).reply;
            pending.fail(AppFailure(QStringLiteral("下载目录不可写")));
        }
        test::wait(std::move(task));

        QVERIFY(!f.updater.running());
        QCOMPARE(f.updater.error(), error);
        // The failure goes into the error, while the status line keeps the last step reached.
        QCOMPARE(f.updater.message(), message);
        QCOMPARE(f.updater.added(), qint64(0));
        QCOMPARE(f.repository.chunks.size(), qsizetype(published ? 1 : 0));
        QCOMPARE(f.repository.updates()->latest().has_value(), published);
        // The end is announced on failure too: read and end, with the first chunk between them if
        // it got that far.
        QCOMPARE(f.lines.size(), qsizetype(published ? 3 : 2));
    }

    void stopsBeforeTheNextStep_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("profile switch") << "switch";
        QTest::newRow("lock") << "lock";
    }

    void stopsBeforeTheNextStep()
    {
        QFETCH(QString, event);

        Fixture f;
        QCoro::Task<> task = f.updater.update(f.given);
        // Connected after the update has begun, so the notification for the read is not counted
        // and the one expected below is the change of validity.
        QSignalSpy notified(&f.updater, &DownloadCollectionUpdater::changed);
        if (event == u"cancel") {
            f.updater.cancel();
        } else {
            if (event == u"switch")
                test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
            else
                f.store.lock();
            // `valid` announces its change.
            QVERIFY(!f.updater.valid());
            QCOMPARE(notified.size(), 1);
        }
        // The detail arrives intact but after the event. Even so it must be neither published nor
        // used for a chunk, because the check comes after the wait.
        f.repository.answerDetail(0, f.detail(3));
        test::wait(std::move(task));
        QCOMPARE(f.updater.error(), kStopped);
        QCOMPARE(f.updater.message(), f.reading());
        QVERIFY(!f.updater.running());
        QVERIFY(f.repository.chunks.isEmpty());
        QVERIFY(!f.repository.updates()->latest());

        // No further update for another user, and none for a locked store.
        if (event != u"cancel") {
            // An invalid updater returns without asking the repository, so the call count stays at
            // the one made before the event.
            test::wait(f.updater.update(f.given));
            QCOMPARE(f.repository.detailCalls.size(), qsizetype(1));
            QVERIFY(!f.updater.running());
        }
    }

    void sourceNotAllowedReadsNothing()
    {
        Fixture f;
        Drama elsewhere = f.given;
        elsewhere.source = QStringLiteral("huangguoai");
        test::wait(f.updater.update(elsewhere));
        QVERIFY(f.repository.detailCalls.isEmpty());
        QCOMPARE(f.updater.error(), kStopped);
        // The reading line appears twice: once at the start, and again when the update ends with
        // its error and leaves the message alone. No detail is requested in between.
        QCOMPARE(f.lines, (QStringList{f.reading(), f.reading()}));
    }

    void nothingToAdd()
    {
        Fixture f;
        QCoro::Task<> task = f.updater.update(f.given);
        f.repository.answerDetail(0, f.detail(3));
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        // A reply of zero is a success, not an error. It selects a message of its own instead of
        // one saying that 0 were added.
        f.repository.answerChunk(0, 0);
        test::wait(std::move(task));
        QCOMPARE(f.updater.message(), QStringLiteral("本剧暂无需要补充的分集"));
        QVERIFY(f.updater.error().isEmpty());
        QCOMPARE(f.updater.added(), qint64(0));
    }

    void candidates_data()
    {
        QTest::addColumn<bool>("includeVip");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("without VIP") << false << QStringList{"late", "e2", "e3"};
        // VIP episodes are dropped or kept by the stored preference; the fourth is the one VIP
        // episode here.
        QTest::newRow("with VIP") << true << QStringList{"late", "e2", "e3", "e4"};
    }

    void candidates()
    {
        QFETCH(bool, includeVip);
        QFETCH(QStringList, ids);

        Fixture f;
        test::wait(f.store.setDownloadPreferences(DownloadPreferences(0, includeVip)));
        QCoro::Task<> task = f.updater.update(f.given);
        // Number 1 twice: the later episode, at the place of the first.
        DramaDetail detail = f.detail(4, 3);
        Episode late = detail.episodes.front();
        late.id = QStringLiteral("late");
        // The detail now runs e1, e2, late, e3, e4, with "late" also numbered 1. It replaces e1
        // but takes its place, giving late, e2, e3 and perhaps e4.
        detail.episodes.insert(2, late);
        f.repository.answerDetail(0, detail);
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        QCOMPARE(idsOf(f.repository.chunks.at(0).episodes), ids);
        // The total is taken after duplicates and VIP episodes are removed: 3/3 or 4/4, out of
        // five in the detail.
        QCOMPARE(f.updater.message(), Fixture::checking(int(ids.size()), int(ids.size())));
        f.repository.answerChunk(0, 2);
        test::wait(std::move(task));
        QCOMPARE(f.updater.message(), QStringLiteral("已加入 2 集；已有完整文件和暂停中的任务保留"));
        // Filtering applies to the chunk alone; the detail handed along still has its five
        // episodes.
        QCOMPARE(f.repository.chunks.at(0).detail.episodes.size(), qsizetype(5));
    }

    void secondUpdateIgnored()
    {
        Fixture f;
        QCoro::Task<> task = f.updater.update(f.given);
        QCOMPARE(f.lines.size(), qsizetype(1));
        Drama other = makeDrama(QStringLiteral("hongguo:9"), QStringLiteral("另一部"));
        // Finishes while the first update is still waiting, so the second request is dropped, not
        // queued behind it. The later checks confirm that the other drama is not read even then.
        test::wait(f.updater.update(other));
        QCOMPARE(f.repository.detailCalls, QList<Drama>{f.given});
        QCOMPARE(f.lines.size(), qsizetype(1));
        QCOMPARE(f.updater.message(), f.reading());
        f.repository.answerDetail(0, f.detail(2));
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        f.repository.answerChunk(0, 2);
        test::wait(std::move(task));
        QCOMPARE(f.repository.detailCalls.size(), qsizetype(1));
        QCOMPARE(f.updater.added(), qint64(2));
    }

    void silentAfterDispose_data()
    {
        QTest::addColumn<bool>("duringChunk");
        QTest::newRow("while the detail is read") << false;
        QTest::newRow("while a chunk is out") << true;
    }

    void silentAfterDispose()
    {
        QFETCH(bool, duringChunk);

        Fixture f;
        QCoro::Task<> task = f.updater.update(f.given);
        if (duringChunk) {
            f.repository.answerDetail(0, f.detail(1200));
            QTRY_COMPARE(f.repository.chunks.size(), qsizetype(1));
        }
        // Taken before disposing, to be compared at the very end: from here on the list must not
        // grow.
        const QStringList heard = f.lines;
        f.updater.dispose();
        QVERIFY(!f.updater.valid());
        // Connected after the listeners were released: it hears whether anything is still sent at all.
        QSignalSpy late(&f.updater, &DownloadCollectionUpdater::changed);
        if (duringChunk)
            f.repository.answerChunk(0, 500);
        else
            f.repository.answerDetail(0, f.detail(1200));
        // The suspended coroutine still has to finish after disposal; one that gave up without
        // returning would leave this wait hanging.
        test::wait(std::move(task));
        // With 1200 episodes two more chunks would be due, so an unchanged count shows that the
        // update really stopped.
        QCOMPARE(f.repository.chunks.size(), qsizetype(duringChunk ? 1 : 0));
        // During a chunk the record had already been published before disposal, so either result
        // is accepted; during the read it must not appear.
        QVERIFY(!f.repository.updates()->latest() || duringChunk);
        QVERIFY(!f.updater.running());
        // Nothing starts again, and a store change is not announced either.
        test::wait(f.updater.update(f.given));
        test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        QCOMPARE(f.repository.detailCalls.size(), qsizetype(1));
        QCOMPARE(late.size(), 0);
        QCOMPARE(f.lines, heard);
    }

    void destroyedWhileAChunkIsOut()
    {
        CollectionRepository repository;
        LocalStore store{test::administratorRecord(Json::object())};
        // On the heap so that it can be destroyed while its own coroutine is suspended. The
        // repository and the store outlive it.
        auto *updater = new DownloadCollectionUpdater(&repository, &store);
        QCoro::Task<> task = updater->update(makeDrama(QStringLiteral("hongguo:7")));
        repository.answerDetail(0, makeDetail(makeDrama(QStringLiteral("hongguo:7")), 600));
        QTRY_COMPARE(repository.chunks.size(), 1);
        delete updater;
        // Resumes the coroutine after its updater is gone. It may not touch the object again, and
        // the 100 episodes left of the 600 are not sent.
        repository.answerChunk(0, 500);
        test::wait(std::move(task));
        QCOMPARE(repository.chunks.size(), qsizetype(1));
    }

    void publishedRecordReachesOtherListeners()
    {
        Fixture f;
        // Puts a copy of the drama into the library for the update to refresh. Done before the
        // listener is connected, so this change is not recorded below.
        test::wait(f.store.toggleFavorite(f.given));
        QStringList published;
        QObject::connect(f.repository.updates(), &CatalogUpdates::changed, &f.updater, [&] {
            const Drama latest = *f.repository.updates()->latest();
            published << latest.category + u'|' + latest.description;
        });
        QStringList stored;
        QObject::connect(&f.store, &LocalStore::changed, &f.updater, [&](LocalStore::Changes what) {
            // The store reports several kinds of change through one signal; those outside the
            // library say nothing about the favourite.
            if (what & LocalStore::Change::Library)
                stored << f.store.favorites().front().category + u'|' + f.store.favorites().front().description;
        });

        QCoro::Task<> task = f.updater.update(f.given);
        f.repository.answerDetail(0, f.detail(3));
        // Both have heard of the merged record before the first chunk is sent.
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        // The category comes from the fresh record. The synopsis is the one already known, since
        // an empty one does not overwrite it.
        const QString merged = QStringLiteral("都市|她回到十八岁");
        QCOMPARE(published, QStringList{merged});
        QCOMPARE(stored, QStringList{merged});
        // Asking with the old record returns the newer one, so holders of a stale copy can catch
        // up without having heard the signal.
        QCOMPARE(f.repository.updates()->current(f.given).category, QStringLiteral("都市"));
        f.repository.answerChunk(0, 3);
        test::wait(std::move(task));
        QCOMPARE(published.size(), qsizetype(1));
    }
};

// Runs with an event loop but no GUI. The moc include that follows is required because a class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestDownloadCollections)
#include "tst_download_collections.moc"
