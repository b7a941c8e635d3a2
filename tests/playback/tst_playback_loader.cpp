/*
 * Checks which repository calls a PlaybackLoader makes and what a caller gets back, using a fake
 * repository that logs calls, injects failures and holds replies. A table covers single requests:
 * each row runs one request to its end and compares its outcome, reduced to a string, with the
 * joined call log. Two further tests overlap requests by holding replies, then settle them in a
 * chosen order to see which request gets a plan, a failure or nothing. Leases are parked in locals
 * of the test, because dropping one gives its plan back and would change the log and release
 * counts being compared.
 */
#include "playback/playback_loader.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/test_support.h"

#include <QTest>

// The loader against a repository that logs its calls and can hold its replies.
namespace {

// Only id and number are filled in. The number is what the call log shows, so episode(3) appears
// there as "resolve 3 q480".
Episode episode(qint64 number)
{
    Episode episode;
    episode.id = QStringLiteral("e%1").arg(number);
    episode.number = number;
    return episode;
}

// Passing false for `local` keeps the url but clears the flag, giving an answer to a local request
// that the loader must refuse.
PlaybackPlan localPlan(QString url, bool local = true)
{
    PlaybackPlan plan = PlaybackPlan::localFile(std::move(url));
    plan.local = local;
    return plan;
}

// A plan without a session is described by its url, which is how a local file yields "plan
// /media/3.mp4" while a resolved one yields "plan s1".
QString describe(const PlanLease &plan)
{
    return plan ? QStringLiteral("plan ") + (plan->session.isEmpty() ? plan->url : plan->session) : QStringLiteral("none");
}

// "plan <session>", "none" or "fail <code>:<message>"; the plan stays in `kept`, so that it is not given back yet.
QString outcome(QCoro::Task<PlanLease> task, PlanLease *kept)
{
    // The wait rethrows what the task threw, so an AppFailure becomes text here. Other exceptions
    // pass through and fail the test.
    try {
        *kept = test::wait(std::move(task));
        return describe(*kept);
    } catch (const AppFailure &failure) {
        return QStringLiteral("fail ") + failure.code() + u':' + failure.error();
    }
}

// The outcome of a request that is still waiting, once it settles; the plan stays in `kept`.
QCoro::Task<> settleInto(QCoro::Task<PlanLease> task, std::optional<QString> *into, PlanLease *kept)
{
    // The task is taken by value so that it lives in the coroutine frame across the suspension.
    // `into` and `kept` are only pointers, so their targets must outlive the returned task; the
    // tests wait for it before those locals go out of scope.
    try {
        *kept = co_await std::move(task);
        *into = describe(*kept);
    } catch (const AppFailure &failure) {
        *into = QStringLiteral("fail ") + failure.code() + u':' + failure.error();
    }
}

} // namespace

class TestPlaybackLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // `request` steers requests() by its prefix and suffix, `localAnswer` is what the fake replies
    // to a local lookup, and `calls` is the exact log in order. Every row logs cancelPlayback
    // first, so running playback is cancelled before a plan is sought.
    void requests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("localAnswer");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("result");

        // Shared by the three unusable local answers: no plan, a plan with an empty url, and a
        // plan not flagged local. In none of them does the log show a resolve, so a local request
        // does not silently go online.
        const QString missing = QStringLiteral("fail local_media:本地视频不可用，请重新下载或选择在线播放。");
        QTest::newRow("resolve") << "load" << "" << "cancelPlayback|resolve 3 q480" << "plan s1";
        QTest::newRow("online override") << "online" << "" << "cancelPlayback|resolveOnline 3 q480" << "plan s1";
        QTest::newRow("local file") << "local" << "/media/3.mp4" << "cancelPlayback|localPlayback 3"
                                    << "plan /media/3.mp4";
        QTest::newRow("local none") << "local" << "none" << "cancelPlayback|localPlayback 3" << missing;
        QTest::newRow("local empty url") << "local" << "" << "cancelPlayback|localPlayback 3" << missing;
        QTest::newRow("local plan not local") << "local" << "online:/media/3.mp4" << "cancelPlayback|localPlayback 3"
                                              << missing;
        // The fake would offer a usable file here, yet localPlayback is missing from the expected
        // log: the online flag is decided before the file is looked up.
        QTest::newRow("online beats local") << "local+online" << "/media/3.mp4"
                                            << "cancelPlayback|resolveOnline 3 q480" << "plan s1";
        QTest::newRow("use") << "use" << "" << "cancelPlayback" << "plan s1";
        QTest::newRow("fallback") << "fallback" << "" << "cancelPlayback|fallback s1" << "plan s2";
        // The closed loader drops the plan it was handed.
        QTest::newRow("use after close") << "close+use" << "" << "cancelPlayback|release s1" << "none";
        // The one cancelPlayback comes from close() itself; the load that follows reaches the
        // repository with nothing.
        QTest::newRow("load after close") << "close+load" << "" << "cancelPlayback" << "none";
        QTest::newRow("resolve fails") << "fail" << "" << "cancelPlayback|resolve 3 q480"
                                       << "fail gone:该集暂不可播放";
        // A failed cancel ends the request: no resolve follows and the caller receives the
        // cancel's failure.
        QTest::newRow("cancel fails") << "cancelFails" << "" << "cancelPlayback" << "fail busy:核心繁忙";
    }

    void requests()
    {
        QFETCH(QString, request);
        QFETCH(QString, localAnswer);
        QFETCH(QString, calls);
        QFETCH(QString, result);

        FakePlaybackRepository repository;
        // "online:/media/3.mp4" loses its 7-character prefix and becomes a plan for /media/3.mp4
        // with the local flag off.
        repository.local = [localAnswer](const Episode &) -> std::optional<PlaybackPlan> {
            if (localAnswer == QStringLiteral("none"))
                return std::nullopt;
            if (localAnswer.startsWith(QStringLiteral("online:")))
                return localPlan(localAnswer.mid(7), false);
            return localPlan(localAnswer);
        };
        PlaybackLoader loader(&repository);
        const Drama drama = makeDrama(QStringLiteral("hongguo:1"), QStringLiteral("剧"));
        PlaybackPlan ready;
        // Made directly on the fake, this plan takes session s1 without a log entry. That is why
        // the fallback row expects s2 as its result.
        if (request == QStringLiteral("use") || request == QStringLiteral("fallback")
            || request == QStringLiteral("close+use"))
            ready = repository.makePlan(episode(3));
        // Closing comes before the request is issued, so the log starts with the cancel made by
        // close().
        if (request.startsWith(QStringLiteral("close+"))) {
            test::wait(loader.close());
            QVERIFY(loader.closed());
        }
        if (request == QStringLiteral("fail"))
            repository.planFailure =
                std::make_exception_ptr(AppFailure(QStringLiteral("该集暂不可播放"), QStringLiteral("gone")));
        if (request == QStringLiteral("cancelFails"))
            repository.cancelFailure = AppFailure(QStringLiteral("核心繁忙"), QStringLiteral("busy"));

        QString got;
        PlanLease kept;
        // The flags are read from the text: "local+online" sets both, "online" only the second,
        // and "load", "fail", "cancelFails" and "close+load" neither. The final 480 is what the
        // log shows as q480.
        if (request == QStringLiteral("use") || request == QStringLiteral("close+use"))
            got = outcome(loader.use(PlanLease(&repository, ready)), &kept);
        else if (request == QStringLiteral("fallback"))
            got = outcome(loader.fallback(ready), &kept);
        else
            got = outcome(loader.load(drama, episode(3), request.startsWith(QStringLiteral("local")),
                                      request.endsWith(QStringLiteral("online")), 480),
                          &kept);
        QCOMPARE(got, result);
        // `kept` still holds the lease at this point, so a release in the log can only come from
        // the loader, as in the "use after close" row.
        QCOMPARE(repository.calls.join(u'|'), calls);
    }

    // The first of two quick requests yields none even when its plan arrives last, and that plan goes back.
    void aSupersededPlanIsReleased()
    {
        FakePlaybackRepository repository;
        repository.holdPlans = true;
        PlaybackLoader loader(&repository);
        const Drama drama = makeDrama(QStringLiteral("hongguo:1"), QStringLiteral("剧"));
        std::optional<QString> first;
        std::optional<QString> second;
        PlanLease firstPlan;
        PlanLease secondPlan;
        auto a = settleInto(loader.load(drama, episode(1), false, false, 0), &first, &firstPlan);
        // Waiting until the first request is parked on its plan fixes the order of heldPlans,
        // which the swap below relies on.
        QTRY_COMPARE(repository.heldPlans.size(), 1);
        auto b = settleInto(loader.load(drama, episode(2), false, false, 0), &second, &secondPlan);
        QTRY_COMPARE(repository.heldPlans.size(), 2);
        // The second answers first.
        repository.heldPlans.swapItemsAt(0, 1);
        repository.answerNext();
        repository.answerNext();
        test::wait(std::move(b));
        test::wait(std::move(a));
        // Sessions are numbered as plans are answered, not as they are requested: the second
        // request, answered first, gets s1, and the superseded first one gets s2.
        QCOMPARE(second, QStringLiteral("plan s1"));
        QCOMPARE(first, QStringLiteral("none"));
        QCOMPARE(repository.released.value(QStringLiteral("s2")), 1);
        // s1 is not released because secondPlan still holds its lease.
        QCOMPARE(repository.released.value(QStringLiteral("s1")), 0);
    }

    // Failures of superseded requests are swallowed; only the newest request hears of one. A close also
    // supersedes, and the plan that arrives afterwards goes back.
    void onlyTheNewestRequestHearsOfAFailure()
    {
        FakePlaybackRepository repository;
        repository.holdCancels = true;
        repository.cancelFailure = AppFailure(QStringLiteral("核心繁忙"), QStringLiteral("busy"));
        PlaybackLoader loader(&repository);
        const Drama drama = makeDrama(QStringLiteral("hongguo:1"), QStringLiteral("剧"));
        std::optional<QString> first;
        std::optional<QString> second;
        PlanLease firstPlan;
        PlanLease secondPlan;
        auto a = settleInto(loader.load(drama, episode(1), false, false, 0), &first, &firstPlan);
        auto b = settleInto(loader.load(drama, episode(2), false, false, 0), &second, &secondPlan);
        // Both requests are now stopped at their cancel, so the second has already superseded the
        // first when the failures arrive.
        QTRY_COMPARE(repository.heldCancels.size(), 2);
        repository.heldCancels.takeFirst().resolve();
        repository.heldCancels.takeFirst().resolve();
        test::wait(std::move(a));
        test::wait(std::move(b));
        QCOMPARE(first, QStringLiteral("none"));
        QCOMPARE(second, QStringLiteral("fail busy:核心繁忙"));

        // A resolve failure after close() is swallowed too; a plan arriving after it is released.
        repository.holdCancels = false;
        // With the failure left in place, the third load would end at its cancel and never reach a
        // held plan.
        repository.cancelFailure.reset();
        repository.holdPlans = true;
        std::optional<QString> third;
        PlanLease thirdPlan;
        auto c = settleInto(loader.load(drama, episode(3), false, false, 0), &third, &thirdPlan);
        QTRY_COMPARE(repository.heldPlans.size(), 1);
        // The close happens while the plan is still held, so the answer below reaches a loader
        // that is already closed.
        test::wait(loader.close());
        repository.answerNext();
        test::wait(std::move(c));
        QCOMPARE(third, QStringLiteral("none"));
        // None of the three requests handed a lease to the test, so a plan still out here would be
        // one the loader had lost.
        QCOMPARE(repository.unreleased(), QString());
    }
};

// Runs on a QCoreApplication without a GUI, which still provides the event loop that the waits and
// QTRY checks depend on.
QTEST_GUILESS_MAIN(TestPlaybackLoader)
#include "tst_playback_loader.moc"
