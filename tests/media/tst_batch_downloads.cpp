/*
 * Runs the batch download model against a repository whose replies the tests give by hand, with a
 * real store over preferences in memory. The fake records each detail and enqueue call together
 * with an open reply; a test starts prepare() or submit(), waits until the expected call is
 * recorded, answers it by index and then waits for the task. The model makes its next call only
 * after a reply, so the number of recorded calls tells how far it has come. Stops, user switches,
 * disposal and destruction are placed between a call and its answer.
 */
#include "media/batch_downloads.h"

#include "core/catalog_updates.h"
#include "core/failures.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

// The batch download model over held detail and enqueue replies and a real store in memory: items from the
// picked dramas, chunks of 500 and their counts, stopping and continuing, per-drama failures that stop no other
// drama, a user switch, and what stays fixed once adding has begun.
namespace {

// The lists only grow, so an index is the place of a call in the whole test: after five detail
// calls in a first reading, a second reading starts at index 5.
class BatchRepository final : public FakeRepository
{
public:
    struct Chunk {
        DramaDetail detail;
        QList<Episode> episodes;
        int quality = -1;
        Completion<qint64> reply;
    };

    QList<Drama> detailCalls;
    // Runs in step with `detailCalls`: the same index gives the drama asked for and its reply.
    QList<Completion<DramaDetail>> details;
    QList<Chunk> chunks;

    [[nodiscard]] bool supportsDownloads() const override { return true; }

    QCoro::Task<DramaDetail> detail(Drama drama) override
    {
        detailCalls << drama;
        Completion<DramaDetail> reply;
        // The list keeps one copy of the reply while the coroutine waits on another; settling the
        // kept copy resumes the wait, so copies share one result.
        details << reply;
        co_return co_await reply;
    }

    QCoro::Task<qint64> enqueueDownloads(DramaDetail detail, QList<Episode> episodes, int quality) override
    {
        Completion<qint64> reply;
        // Recorded before the wait, so a longer list means that the request is out and not yet
        // answered.
        chunks << Chunk{std::move(detail), std::move(episodes), quality, reply};
        co_return co_await reply;
    }

    // Copies first: the model resumes inside and may add the next call.
    void answerDetail(int i, DramaDetail detail)
    {
        Completion<DramaDetail> reply = details.at(i);
        reply.resolve(std::move(detail));
    }
    // The message comes back unchanged as the item's error, as readingFailures() checks.
    void failDetail(int i, const QString &message)
    {
        Completion<DramaDetail> reply = details.at(i);
        reply.fail(AppFailure(message));
    }
    // `added` is how many of the chunk were new. The model counts the others as existing: 480 for
    // a chunk of 500 means 20 existing.
    void answerChunk(int i, qint64 added)
    {
        Completion<qint64> reply = chunks.at(i).reply;
        reply.resolve(added);
    }
};

// The id is made of source and number, so a second call with the same arguments names the same
// drama and can serve as the expected value.
Drama dramaNumber(int i, const char *source = "hongguo")
{
    return makeDrama(QStringLiteral("%1:%2").arg(QLatin1String(source)).arg(i), QStringLiteral("短剧 %1").arg(i),
                     QString::fromLatin1(source));
}

QList<qint64> numbersOf(const QList<Episode> &episodes)
{
    QList<qint64> numbers;
    for (const Episode &episode : episodes)
        numbers << episode.number;
    return numbers;
}

// The model holds pointers to the repository and the store, so it is declared last and destroyed
// first. The store needs the preferences above it.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences
        = test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}}));
    BatchRepository repository;
    LocalStore store{preferences};
    std::unique_ptr<BatchDownloads> model;

    // The constructor throws for more than 50 distinct dramas; `model` then keeps what it held
    // before.
    void make(const QList<Drama> &dramas) { model = std::make_unique<BatchDownloads>(&repository, &store, dramas); }
    BatchDownloadItem &item(std::size_t i) const { return *model->items().at(i); }

    // Reads every drama's detail through `prepare`, answering each with `details` in turn.
    void prepareWith(const QList<DramaDetail> &details)
    {
        QCoro::Task<> task = model->prepare();
        for (int i = 0; i < details.size(); ++i) {
            // Counts from an empty list, so this helper serves only the first reading of a
            // fixture. `details` needs one entry for each drama the model asks for, in that order;
            // with fewer, the task below would never end.
            QTRY_COMPARE(repository.details.size(), i + 1);
            repository.answerDetail(i, details.at(i));
        }
        test::wait(std::move(task));
    }
};

} // namespace

class TestBatchDownloads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The limit applies to distinct dramas: 51 different ones are refused, while 51 entries with
    // 50 ids are accepted.
    void items()
    {
        Fixture f;
        QList<Drama> dramas;
        for (int i = 0; i < 51; ++i)
            dramas << dramaNumber(i);
        try {
            f.make(dramas);
            QFAIL("51 dramas made a model");
        } catch (const AppFailure &failure) {
            QCOMPARE(failure.error(), QStringLiteral("一次最多选择 50 部短剧"));
        }
        // 50 distinct with one of them twice: the later record at the first place.
        dramas.removeLast();
        // The same id with another title, appended at the end, so the list again has 51 entries.
        Drama again = dramas.at(3);
        again.title = QStringLiteral("新的标题");
        dramas << again;
        f.make(dramas);
        QCOMPARE(f.model->items().size(), std::size_t(50));
        QCOMPARE(f.item(3).drama.title, QStringLiteral("新的标题"));
        // The next drama keeps its place, so folding the repeat shifted nothing.
        QCOMPARE(f.item(4).drama.id, dramas.at(4).id);
    }

    // 1,234 free episodes with a number repeated and VIP ones left out go as 500, 500 and 234, each chunk counted.
    void chunks()
    {
        Fixture f;
        // The quality of 720 expected in each chunk below comes from here, and so does leaving out
        // VIP episodes.
        test::wait(f.store.setDownloadPreferences(DownloadPreferences(720, false)));
        f.make({dramaNumber(1)});
        DramaDetail detail = makeDetail(dramaNumber(1), 1240, 1234);
        Episode repeat = detail.episodes.at(9);
        repeat.id = QStringLiteral("replacement");
        // Index 9 holds number 10. Its copy goes in at index 20, behind the original, so there are
        // 1,241 records for 1,240 numbers, and the 6 VIP ones among them are left out.
        detail.episodes.insert(20, repeat);
        f.prepareWith({detail});
        QCOMPARE(f.model->pendingEpisodes(), 1234);
        QCOMPARE(f.model->unread(), 0);

        // Made after the reading, so that only the notifications of the submission are counted.
        QSignalSpy notified(f.model.get(), &BatchDownloads::changed);
        QCoro::Task<> task = f.model->submit();
        // submit() runs up to its first open reply before it returns, so the state can be checked
        // without polling.
        QVERIFY(f.model->submitting());
        QCOMPARE(f.model->current(), &f.item(0));
        const QList<qint64> replies{480, 500, 234};
        for (int i = 0; i < 3; ++i) {
            QTRY_COMPARE(f.repository.chunks.size(), i + 1);
            f.repository.answerChunk(i, replies.at(i));
        }
        test::wait(std::move(task));
        const QList<qsizetype> sizes{500, 500, 234};
        for (int i = 0; i < 3; ++i) {
            const BatchRepository::Chunk &chunk = f.repository.chunks.at(i);
            QCOMPARE(chunk.episodes.size(), sizes.at(i));
            // The chunks start at 1, 501 and 1001: the episodes go in the order of their numbers,
            // without gaps.
            QCOMPARE(chunk.episodes.front().number, qint64(500 * i + 1));
            QCOMPARE(chunk.quality, 720);
        }
        // The repeated number once, as its later record.
        QCOMPARE(f.repository.chunks.at(0).episodes.at(9).id, QStringLiteral("replacement"));
        // 480 + 500 + 234 = 1214 were new, and the other 20 of the 1,234 were there already.
        QCOMPARE(f.model->added(), 1214);
        QCOMPARE(f.model->existing(), 20);
        QCOMPARE(f.model->pendingEpisodes(), 0);
        QVERIFY(!f.model->submitting());
        QCOMPARE(f.model->current(), nullptr);
        // Start, the drama, three chunks, the end.
        QCOMPARE(notified.size(), 6);
        // Nothing is left to send.
        test::wait(f.model->submit());
        QCOMPARE(f.repository.chunks.size(), qsizetype(3));
    }

    // A reply that cannot be true, or a failure, marks the drama and leaves its episodes to the next submission;
    // the other dramas go on.
    void aFailedChunkIsSentAgain_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("more added than sent") << false;
        QTest::newRow("the request fails") << true;
    }

    void aFailedChunkIsSentAgain()
    {
        QFETCH(bool, fails);
        Fixture f;
        f.make({dramaNumber(1), dramaNumber(2)});
        // 700 episodes make a chunk of 500 and one of 200; the second one goes wrong.
        f.prepareWith({makeDetail(dramaNumber(1), 700), makeDetail(dramaNumber(2), 3)});
        QCoro::Task<> task = f.model->submit();
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        f.repository.answerChunk(0, 500);
        QTRY_COMPARE(f.repository.chunks.size(), 2);
        if (fails) {
            Completion<qint64> reply = f.repository.chunks.at(1).reply;
            reply.fail(AppFailure(QStringLiteral("下载目录不可写")));
        } else {
            // The chunk holds 200, so 201 added is refused as a whole instead of being cut down to
            // 200.
            f.repository.answerChunk(1, 201);
        }
        QTRY_COMPARE(f.repository.chunks.size(), 3);
        // The third request belongs to the second drama: the failed one is not retried within the
        // same run.
        QCOMPARE(f.repository.chunks.at(2).detail.drama.id, dramaNumber(2).id);
        f.repository.answerChunk(2, 3);
        test::wait(std::move(task));
        QCOMPARE(f.item(0).error, fails ? QStringLiteral("下载目录不可写") : QStringLiteral("未能确认添加数量，请重试"));
        // Only the confirmed first chunk counts; the failed one leaves its 200 episodes pending.
        QCOMPARE(f.item(0).added, 500);
        QCOMPARE(f.model->failures(), 1);
        QCOMPARE(f.model->pendingEpisodes(), 200);

        task = f.model->submit();
        QTRY_COMPARE(f.repository.chunks.size(), 4);
        // The second submission starts after the confirmed 500, so nothing accepted is sent twice.
        QCOMPARE(numbersOf(f.repository.chunks.at(3).episodes).front(), qint64(501));
        QCOMPARE(f.repository.chunks.at(3).episodes.size(), qsizetype(200));
        f.repository.answerChunk(3, 200);
        test::wait(std::move(task));
        // A successful retry clears the error, and the total is 700 + 3 = 703.
        QCOMPARE(f.item(0).error, QString());
        QCOMPARE(f.model->added(), 703);
        QCOMPARE(f.model->pendingEpisodes(), 0);
    }

    // A stop lets the chunk in flight finish and sends nothing more; continuing sends only what was not sent,
    // with the choices of the first submission.
    void stopAndContinue()
    {
        Fixture f;
        f.make({dramaNumber(1), dramaNumber(2)});
        f.prepareWith({makeDetail(dramaNumber(1), 1200, 1000), makeDetail(dramaNumber(2), 4)});
        f.model->setQuality(480);
        // This value is not accepted, so the earlier 480 stays.
        f.model->setQuality(360);
        QCOMPARE(f.model->quality(), 480);
        QCoro::Task<> task = f.model->submit();
        QTRY_COMPARE(f.repository.chunks.size(), 1);
        // The stop comes while the first chunk is out. Its reply is still needed for the task to
        // end, and its count is still recorded.
        f.model->stop();
        QVERIFY(f.model->stopped());
        f.repository.answerChunk(0, 500);
        test::wait(std::move(task));
        QCOMPARE(f.repository.chunks.size(), qsizetype(1));
        // The flag outlasts the run; the next submission clears it at once.
        QVERIFY(f.model->stopped());
        // 1,000 free episodes less the 500 sent, plus the 4 of the second drama, which was not
        // reached.
        QCOMPARE(f.model->pendingEpisodes(), 504);

        // Fixed once adding has begun.
        f.model->setIncludeVip(true);
        f.model->setQuality(1080);
        // Ignored like the two calls above, without an error; the checks below see the old values.
        f.model->select(&f.item(1), false);
        QVERIFY(!f.model->includeVip());
        QCOMPARE(f.model->quality(), 480);
        QVERIFY(f.item(1).selected);

        task = f.model->submit();
        QVERIFY(!f.model->stopped());
        QTRY_COMPARE(f.repository.chunks.size(), 2);
        QCOMPARE(f.repository.chunks.at(1).episodes.size(), qsizetype(500));
        QCOMPARE(f.repository.chunks.at(1).episodes.front().number, qint64(501));
        f.repository.answerChunk(1, 500);
        QTRY_COMPARE(f.repository.chunks.size(), 3);
        QCOMPARE(f.repository.chunks.at(2).episodes.size(), qsizetype(4));
        // Neither the refused 360 nor the late 1080 reaches the repository.
        QCOMPARE(f.repository.chunks.at(2).quality, 480);
        f.repository.answerChunk(2, 4);
        test::wait(std::move(task));
        QCOMPARE(f.model->added(), 1004);
        QCOMPARE(f.model->pendingEpisodes(), 0);
    }

    // Each drama's own failure while reading, with the others read.
    void readingFailures()
    {
        Fixture f;
        // The current user has no permission for this source. It stands second, so the dramas
        // after it show that reading goes on.
        const Drama other = dramaNumber(5, "huangguoai");
        f.make({dramaNumber(1), other, dramaNumber(2), dramaNumber(3), dramaNumber(4), dramaNumber(6)});
        DramaDetail mismatched = makeDetail(dramaNumber(1), 3);
        // The reply names another drama than the one asked for, so its episodes must not be taken.
        mismatched.drama.id = QStringLiteral("hongguo:99");
        DramaDetail numberZero = makeDetail(dramaNumber(3), 3);
        // One number of zero is enough to refuse the whole detail, with the same message as for no
        // episodes at all.
        numberZero.episodes[1].number = 0;

        QCoro::Task<> task = f.model->prepare();
        QTRY_COMPARE(f.repository.details.size(), 1);
        f.repository.answerDetail(0, mismatched);
        QTRY_COMPARE(f.repository.details.size(), 2);
        // The disallowed source is never asked for.
        QCOMPARE(f.repository.detailCalls.at(1).id, dramaNumber(2).id);
        f.repository.answerDetail(1, makeDetail(dramaNumber(2), 0));
        QTRY_COMPARE(f.repository.details.size(), 3);
        f.repository.answerDetail(2, numberZero);
        QTRY_COMPARE(f.repository.details.size(), 4);
        f.repository.failDetail(3, QStringLiteral("站源响应超时，请重试"));
        QTRY_COMPARE(f.repository.details.size(), 5);
        f.repository.answerDetail(4, makeDetail(dramaNumber(6), 2));
        test::wait(std::move(task));

        // In the order of the items, not of the calls: the second item was never asked for, so
        // call 1 belongs to the third item.
        const QStringList errors{QStringLiteral("返回的剧集信息不匹配，请重试"), QStringLiteral("当前用户没有此站源权限"),
                                 QStringLiteral("未取得可下载的分集，请更新资料后重试"),
                                 QStringLiteral("未取得可下载的分集，请更新资料后重试"), QStringLiteral("站源响应超时，请重试"),
                                 QString()};
        for (std::size_t i = 0; i < std::size_t(errors.size()); ++i)
            QCOMPARE(f.item(i).error, errors.at(qsizetype(i)));
        QCOMPARE(f.model->unread(), 5);
        QVERIFY(f.item(5).detail.has_value());
        // The one drama that was read is also passed on through the repository's updates.
        QCOMPARE(f.repository.updates()->latest()->id, dramaNumber(6).id);
        // Failures of single dramas stay in their items; the message of the whole model remains
        // empty.
        QCOMPARE(f.model->message(), QString());

        // Reading again asks only for what is still unread and allowed.
        task = f.model->prepare();
        QTRY_COMPARE(f.repository.details.size(), 6);
        QCOMPARE(f.repository.detailCalls.at(5).id, dramaNumber(1).id);
        f.repository.answerDetail(5, makeDetail(dramaNumber(1), 2));
        QTRY_COMPARE(f.repository.details.size(), 7);
        QCOMPARE(f.repository.detailCalls.at(6).id, dramaNumber(2).id);
        // Stopped with a reply out: that detail is still recorded, but no further drama is asked
        // for. Two of the five unread are now read, which leaves 3.
        f.model->stop();
        f.repository.answerDetail(6, makeDetail(dramaNumber(2), 2));
        test::wait(std::move(task));
        QCOMPARE(f.repository.details.size(), qsizetype(7));
        QCOMPARE(f.model->unread(), 3);
        QVERIFY(f.item(0).error.isEmpty());
    }

    // After a switch of user the reply in flight records nothing and no other drama is read or added.
    void aSwitchStopsEverything_data()
    {
        QTest::addColumn<bool>("submitting");
        QTest::newRow("reading") << false;
        QTest::newRow("adding") << true;
    }

    void aSwitchStopsEverything()
    {
        QFETCH(bool, submitting);
        Fixture f;
        f.make({dramaNumber(1), dramaNumber(2)});
        QCoro::Task<> task;
        if (submitting) {
            // Both dramas are read before the switch, which is why this row expects two detail
            // calls and a detail still in place afterwards.
            f.prepareWith({makeDetail(dramaNumber(1), 3), makeDetail(dramaNumber(2), 3)});
            task = f.model->submit();
            QTRY_COMPARE(f.repository.chunks.size(), 1);
        } else {
            task = f.model->prepare();
            QTRY_COMPARE(f.repository.details.size(), 1);
        }
        test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        if (submitting) {
            // The request fails after the switch, and its message must not show up as the drama's
            // error.
            Completion<qint64> reply = f.repository.chunks.at(0).reply;
            reply.fail(AppFailure(QStringLiteral("用户已切换，请重新操作")));
        } else {
            // A good reply, yet it was asked for by the previous user, so the item must stay
            // without a detail.
            f.repository.answerDetail(0, makeDetail(dramaNumber(1), 3));
        }
        test::wait(std::move(task));
        QCOMPARE(f.repository.details.size(), qsizetype(submitting ? 2 : 1));
        QCOMPARE(f.repository.chunks.size(), qsizetype(submitting ? 1 : 0));
        QCOMPARE(f.item(0).error, QString());
        QCOMPARE(f.item(0).detail.has_value(), submitting);
        QCOMPARE(f.model->added(), 0);
        QVERIFY(!f.model->preparing() && !f.model->submitting());
        // Nothing starts for the other user.
        test::wait(f.model->prepare());
        test::wait(f.model->submit());
        QCOMPARE(f.repository.details.size(), qsizetype(submitting ? 2 : 1));
    }

    // A store that cannot write must not cost the user the episodes just read: the failure goes
    // into the model's message, while the detail stays and its 3 episodes can be submitted.
    void recordsThatCannotBeSaved()
    {
        Fixture f;
        // As a favourite the drama has a saved record, which the changed description below makes
        // out of date.
        test::wait(f.store.toggleFavorite(dramaNumber(1)));
        f.make({dramaNumber(1)});
        QCoro::Task<> task = f.model->prepare();
        QTRY_COMPARE(f.repository.details.size(), 1);
        // Set only now, so that saving the favourite succeeds and the faults meet the write that
        // follows the reply.
        f.preferences->faults = {MemoryPreferences::Fault::Fail, MemoryPreferences::Fault::Fail};
        Drama fresh = dramaNumber(1);
        fresh.description = QStringLiteral("新的简介");
        f.repository.answerDetail(0, makeDetail(fresh, 3));
        test::wait(std::move(task));
        QCOMPARE(f.model->message(), QStringLiteral("分集已读取，但追剧资料未能保存；请检查存储空间后重试。"));
        QVERIFY(f.item(0).detail.has_value());
        QCOMPARE(f.model->pendingEpisodes(), 3);
    }

    // A disposed model sends nothing more and tells nobody.
    void silentAfterDispose()
    {
        Fixture f;
        f.make({dramaNumber(1), dramaNumber(2)});
        QCoro::Task<> task = f.model->prepare();
        QTRY_COMPARE(f.repository.details.size(), 1);
        QSignalSpy notified(f.model.get(), &BatchDownloads::changed);
        // Disposed while the first reply is out. The task still has to end when the reply comes,
        // without keeping the detail, asking for the second drama or sending a signal.
        f.model->dispose();
        f.repository.answerDetail(0, makeDetail(dramaNumber(1), 3));
        test::wait(std::move(task));
        QCOMPARE(notified.size(), 0);
        QCOMPARE(f.repository.details.size(), qsizetype(1));
        QVERIFY(!f.item(0).detail.has_value());
    }

    // The task outlives the model here. There is nothing to compare: the test passes when the
    // resumed coroutine ends without touching the destroyed model.
    void destroyedWhileAReplyIsOut()
    {
        Fixture f;
        f.make({dramaNumber(1)});
        QCoro::Task<> task = f.model->prepare();
        QTRY_COMPARE(f.repository.details.size(), 1);
        f.model.reset();
        f.repository.answerDetail(0, makeDetail(dramaNumber(1), 3));
        test::wait(std::move(task));
    }
};

QTEST_GUILESS_MAIN(TestBatchDownloads)
#include "tst_batch_downloads.moc"
