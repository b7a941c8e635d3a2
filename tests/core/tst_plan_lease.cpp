#include "core/async.h"
#include "core/core_bridge.h"
#include "core/native_repository.h"
#include "core/plan_lease.h"
#include "support/fake_playback_repository.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QPointer>
#include <QTest>

#include <map>
#include <memory>

// Leases against the scripted core: each session a lease held goes back exactly once, counted by the core's log
// of "release" requests.
namespace {

PlaybackPlan planOf(const QString &session)
{
    PlaybackPlan plan;
    plan.url = QStringLiteral("http://media.test/") + session + QStringLiteral(".m3u8");
    plan.session = session;
    return plan;
}

// The sessions the core was asked to take back, in order, once every exchange started so far has ended.
QStringList releaseLog()
{
    if (!QTest::qWaitFor([] { return CoreBridge::unfinishedExchanges() == 0; }, 20000))
        return {QStringLiteral("exchanges still running")};
    QStringList sessions;
    for (const Json &request : ScriptedCore::requests()) {
        if (request.value("action", "") == "release")
            sessions << QString::fromStdString(request.value("session", ""));
    }
    return sessions;
}

// Holds a lease the way a screen does and hands it to a step that outlives the holder: the step waits on the
// core, and only then ends.
class Holder : public QObject
{
public:
    Holder(NativeRepository *repository, PlanLease lease) : m_repository(repository), m_lease(std::move(lease)) {}

    void start(PlanLease handed) { fireAndForget(step(m_repository, std::move(handed))); }

private:
    static QCoro::Task<> step(QPointer<NativeRepository> repository, [[maybe_unused]] PlanLease lease)
    {
        if (repository)
            co_await repository->cancelPlayback();
        // Ends here, after the holder is gone: the lease needs nothing of it.
    }

    QPointer<NativeRepository> m_repository;
    PlanLease m_lease;
};

} // namespace

class TestPlanLease : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ScriptedCore::reset(); }

    void cleanup() { QVERIFY(ScriptedCore::settle()); }

    // A script of steps on named leases ("take a s1": a lease of session s1; "move a b": b made from a, or
    // assigned from it once b exists; "drop a": reset) and the release log after each step, ';' between steps.
    // Whatever is left drops at the end.
    void releasedOnceEach_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("logs");
        QTest::addColumn<QString>("atEnd");
        QTest::newRow("dropped") << "take a s1;drop a" << ";s1" << "s1";
        QTest::newRow("dropped at the end of its scope") << "take a s1" << "" << "s1";
        QTest::newRow("handed on") << "take a s1;move a b;drop a" << ";;" << "s1";
        QTest::newRow("handed on twice") << "take a s1;move a b;move b c;drop b;drop a" << ";;;;" << "s1";
        QTest::newRow("dropped twice after a move")
            << "take a s1;move a b;drop a;drop a;drop b;drop b" << ";;;;s1;s1" << "s1";
        QTest::newRow("assigned over") << "take a s1;take b s2;move b a;drop b" << ";;s1;s1" << "s1,s2";
        QTest::newRow("handed back and forth")
            << "take a s1;move a b;move b a;drop b;drop a" << ";;;;s1" << "s1";
        QTest::newRow("empty lease dropped") << "move a b;drop a;drop b" << ";;" << "";
    }

    void releasedOnceEach()
    {
        QFETCH(QString, steps);
        QFETCH(QString, logs);
        QFETCH(QString, atEnd);
        NativeRepository repository;
        const QStringList expected = logs.split(u';');
        const QStringList script = steps.split(u';');
        QCOMPARE(expected.size(), script.size());
        {
            std::map<QString, PlanLease> leases;
            for (qsizetype i = 0; i < script.size(); ++i) {
                const QStringList words = script.at(i).split(u' ');
                if (words.at(0) == QStringLiteral("take"))
                    leases[words.at(1)] = PlanLease(&repository, planOf(words.at(2)));
                else if (words.at(0) == QStringLiteral("move") && !leases.contains(words.at(2)))
                    leases.emplace(words.at(2), std::move(leases[words.at(1)]));
                else if (words.at(0) == QStringLiteral("move"))
                    leases[words.at(2)] = std::move(leases[words.at(1)]);
                else
                    leases[words.at(1)].reset();
                QCOMPARE(releaseLog().join(u','), expected.at(i));
            }
        }
        QCOMPARE(releaseLog().join(u','), atEnd);
    }

    // The lease a holder keeps goes back when the holder is deleted; the one it handed to a step still waiting
    // on the core goes back when that step ends, after the holder is gone.
    void droppedDuringDisposal()
    {
        NativeRepository repository;
        auto holder = std::make_unique<Holder>(&repository, PlanLease(&repository, planOf(QStringLiteral("s1"))));
        ScriptedCore::Hold cancel(QStringLiteral("cancelPlayback"));
        holder->start(PlanLease(&repository, planOf(QStringLiteral("s2"))));
        QTRY_COMPARE(ScriptedCore::stats().requests, 1);
        holder.reset();
        QTRY_COMPARE(ScriptedCore::stats().requests, 2);
        QCOMPARE(ScriptedCore::requests().back().value("session", ""), std::string("s1"));
        cancel.release();
        QTRY_COMPARE(ScriptedCore::stats().requests, 3);
        QCOMPARE(releaseLog(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    }

    // A lease outliving its repository sends nothing; a plan without a session (a local file) has nothing to give.
    void nothingToGiveBack()
    {
        auto repository = std::make_unique<NativeRepository>();
        PlanLease orphan(repository.get(), planOf(QStringLiteral("s1")));
        PlanLease local(repository.get(), PlaybackPlan::localFile(QStringLiteral("/media/1.mp4")));
        repository.reset();
        orphan.reset();
        QVERIFY(!orphan);
        NativeRepository other;
        PlanLease file(&other, PlaybackPlan::localFile(QStringLiteral("/media/2.mp4")));
        file.reset();
        QCOMPARE(releaseLog(), QStringList());
    }

    // The repository hears of the release only once the lease shows no plan, so a holder reading its lease
    // while the release runs never sees a session that went back.
    void emptiedBeforeTheRelease()
    {
        FakePlaybackRepository repository;
        const PlaybackPlan plan = repository.makePlan(Episode{});
        PlanLease lease(&repository, plan);
        QStringList seen;
        repository.onRelease = [&](const QString &session) {
            seen << session + (lease ? QStringLiteral(" while held") : QStringLiteral(" after"));
        };
        QCOMPARE(lease->session, plan.session);
        lease.reset();
        QCOMPARE(seen, QStringList{plan.session + QStringLiteral(" after")});
        QCOMPARE(repository.unreleased(), QString());
    }
};

QTEST_GUILESS_MAIN(TestPlanLease)
#include "tst_plan_lease.moc"
