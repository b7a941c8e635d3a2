/*
 * Drives a LibraryUpdater over a scripted source and a clock that moves only when a test advances
 * it, and checks when it polls, which replies it drops and which finished jobs it reports. A test
 * builds a Fixture, sets the next reply or a hold or failure flag, then advances the clock or
 * waits for a task. It then compares the repository's poll and start counts with the updater's
 * state and signals. Holding a reply lets another event fall between a request and its answer.
 */
#include "catalog/library_updater.h"
#include "core/json.h"
#include "store/local_store.h"
#include "support/enabled_sources.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

// The updater on a manual clock over a real store, with a repository whose source replies a test scripts.
namespace {

const QString kSource = QStringLiteral("hongguo");
// Enabled by the tests that need a second source.
const QString kSecond = QStringLiteral("hanxiaoquan");

// A status of the primary source; `finishedAt` a minute of 2026-01-01, or none when negative.
SourceStatus status(const char *operation, bool running, int finishedMinute)
{
    Json object{{"source", "hongguo"}, {"operation", operation}, {"running", running}, {"count", 150}};
    if (finishedMinute >= 0) {
        // Padded to two digits, so minute 5 gives "2026-01-01T09:05:00". A larger minute stands
        // for a job that finished later.
        const QString minute = QString::number(finishedMinute).rightJustified(2, u'0');
        object["finishedAt"] = "2026-01-01T09:" + minute.toStdString() + ":00";
    }
    return SourceStatus::fromJson(object);
}

class ScriptedSources final : public FakeRepository
{
public:
    SourceStatus current = SourceStatus::idle(QStringLiteral("hongguo"));
    std::optional<SourceStatus> startReply;
    // Looked at before `failPolls`, so a held poll never throws by itself; it waits until a test
    // resolves it.
    bool holdPolls = false;
    bool holdStarts = false;
    bool failPolls = false;
    // Holds the same pending reply that the suspended call awaits, so resolving the entry taken
    // from this list resumes that call.
    QList<Completion<SourceStatus>> heldPolls;
    QList<Completion<SourceStatus>> heldStarts;
    int polls = 0;
    int starts = 0;

    QCoro::Task<SourceStatus> sourceStatus(QString) override
    {
        // Counted on entry, so a poll that is held or fails counts too.
        ++polls;
        if (holdPolls) {
            Completion<SourceStatus> reply;
            heldPolls << reply;
            co_return co_await reply;
        }
        if (failPolls)
            throw AppFailure(QStringLiteral("网络错误"));
        co_return current;
    }

    QCoro::Task<SourceStatus> startSourceJob(QString, QString command, std::optional<Drama>) override
    {
        ++starts;
        // A start with another command fails, so the tests that expect a busy source also check
        // which command was sent.
        if (command != QStringLiteral("update"))
            throw AppFailure(QStringLiteral("unexpected command"));
        if (holdStarts) {
            Completion<SourceStatus> reply;
            heldStarts << reply;
            co_return co_await reply;
        }
        // Unless a test scripts a reply, a start answers with a running job that has no finish
        // time, which leaves the source busy.
        co_return startReply.value_or(status("update", true, -1));
    }
};

struct Fixture {
    // The order of the members matters: they are destroyed in reverse, so the updater goes before
    // the store and repository it points to, and the clock goes last.
    test::ManualClockScope clock;
    ScriptedSources repository;
    LocalStore store;
    LibraryUpdater updater{&repository, &store};
    QSignalSpy reports{&updater, &LibraryUpdater::updated};

    explicit Fixture(const std::string &profiles = test::twoUsers())
        : store(test::storedRecord(Json::object({{"profiles", profiles}, {"forceLogin", false}})))
    {
    }
};

} // namespace

class TestLibraryUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void watchCadence()
    {
        Fixture f;
        QVERIFY(!f.store.locked());
        f.updater.startWatching();
        // A second call is harmless: the poll count below stays at 1, where a second watch would
        // have polled again.
        f.updater.startWatching();
        QCOMPARE(f.repository.polls, 1);
        // Idle: every fifth tick of 2 s.
        f.clock->advance(8000);
        QCOMPARE(f.repository.polls, 1);
        f.clock->advance(2000);
        QCOMPARE(f.repository.polls, 2);
        f.repository.current = status("update", true, -1);
        // The watch still keeps the idle pace here, so the new job is only seen after the full 10
        // s.
        f.clock->advance(10000);
        QCOMPARE(f.repository.polls, 3);
        QVERIFY(f.updater.busy(kSource));
        // Running: every tick.
        f.clock->advance(2000);
        QCOMPARE(f.repository.polls, 4);
        f.repository.current = status("update", false, 5);
        f.clock->advance(2000);
        QCOMPARE(f.repository.polls, 5);
        QVERIFY(!f.updater.busy(kSource));
        // Two idle ticks after the job ended, too few for a poll. The 6 s below complete the five.
        f.clock->advance(4000);
        QCOMPARE(f.repository.polls, 5);
        // Failed polls show nothing and the watch goes on.
        f.repository.failPolls = true;
        f.clock->advance(6000);
        QCOMPARE(f.repository.polls, 6);
        f.clock->advance(10000);
        QCOMPARE(f.repository.polls, 7);
        // The single report is the job that finished at minute 5; the two failed polls added none.
        QCOMPARE(f.reports.size(), 1);

        f.updater.dispose();
        f.clock->advance(20000);
        QCOMPARE(f.repository.polls, 7);
    }

    void pollOlderThanAStartIsDropped()
    {
        Fixture f;
        f.repository.holdPolls = true;
        f.updater.startWatching();
        QCOMPARE(f.repository.heldPolls.size(), 1);
        // The start overtakes the poll that is still held, so that poll's answer is already out of
        // date when it comes.
        test::wait(f.updater.update({SourceSite::byId(kSource)}));
        QCOMPARE(f.repository.starts, 1);
        QVERIFY(f.updater.busy(kSource));
        // Busy: pressing again starts nothing.
        test::wait(f.updater.update({SourceSite::byId(kSource)}));
        QCOMPARE(f.repository.starts, 1);
        // The poll read before the start answers with the previous, finished job: dropped.
        f.repository.heldPolls.takeFirst().resolve(status("update", false, 1));
        QVERIFY(f.updater.statuses().value(kSource).running);
        QCOMPARE(f.reports.size(), 0);
        // A later poll is taken.
        f.repository.holdPolls = false;
        f.repository.current = status("update", false, 2);
        test::wait(f.updater.refresh());
        QVERIFY(!f.updater.busy(kSource));
        QCOMPARE(f.reports.size(), 1);
    }

    void onceForEachFinishedJob()
    {
        Fixture f;
        // The first poll reports the last job that finished before the screen opened.
        f.repository.current = status("metadata", false, 1);
        f.updater.startWatching();
        QCOMPARE(f.reports.size(), 1);
        QCOMPARE(f.reports.at(0).at(0).toString(), kSource);
        // The same job read again is not reported again.
        f.clock->advance(20000);
        // One poll at the start and one for each 10 s of idle time.
        QCOMPARE(f.repository.polls, 3);
        QCOMPARE(f.reports.size(), 1);
        // A new job is; one that changes no catalogue is not.
        f.repository.current = status("check", false, 3);
        f.clock->advance(10000);
        QCOMPARE(f.reports.size(), 1);
        f.repository.current = status("update", false, 4);
        f.clock->advance(10000);
        QCOMPARE(f.reports.size(), 2);
    }

    void directRepliesWithoutFinishTime_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<int>("reports");
        QTest::newRow("the reply to the start") << true << 1;
        QTest::newRow("a poll") << false << 0;
    }

    void directRepliesWithoutFinishTime()
    {
        QFETCH(bool, direct);
        QFETCH(int, reports);
        Fixture f;
        // Neither running nor stamped with a finish time, so nothing tells this job from an
        // earlier one. Only as the direct reply to a start does it count as a job just done.
        const SourceStatus idle = status("update", false, -1);
        if (direct) {
            f.repository.startReply = idle;
            test::wait(f.updater.update({SourceSite::byId(kSource)}));
        } else {
            f.repository.current = idle;
            test::wait(f.updater.refresh());
        }
        QCOMPARE(f.reports.size(), reports);
        QCOMPARE(f.updater.statuses().value(kSource), idle);
        QVERIFY(!f.updater.busy(kSource));
    }

    // Two sources, both open to the user switched to: the switch during the first stops the second too.
    void userSwitchStopsAnUpdate()
    {
        const test::EnabledSourcesScope enabled({kSource, kSecond});
        Json list = Json::array();
        list.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
        Json kid = test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false);
        // The second user may use both sources, so a missing right cannot be what stops the second
        // start.
        kid["sources"] = Json::array({kSource.toStdString(), kSecond.toStdString()});
        list.push_back(kid);
        Fixture f(json::dump(list));
        QVERIFY(f.store.allowsSource(kSecond));
        QSignalSpy changes(&f.updater, &LibraryUpdater::changed);
        f.repository.holdStarts = true;
        auto running = f.updater.update({SourceSite::byId(kSource), SourceSite::byId(kSecond)});
        // Sources are started one after another: the second waits for the first one's reply.
        QCOMPARE(f.repository.heldStarts.size(), 1);
        QVERIFY(f.updater.busy(kSource));
        // Taken after the first source turned busy, so only signals sent from the switch onwards
        // would raise the count.
        const qsizetype before = changes.size();
        test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        // A finished job with a time would normally be reported; here the reply arrives after the
        // switch and must be ignored.
        f.repository.heldStarts.takeFirst().resolve(status("update", false, 7));
        test::wait(std::move(running));
        QCOMPARE(f.reports.size(), 0);
        QCOMPARE(changes.size(), before);
        QCOMPARE(f.repository.starts, 1);
        // Nothing more for this updater: no polls, no starts.
        test::wait(f.updater.refresh());
        test::wait(f.updater.update({SourceSite::byId(kSource)}));
        QCOMPARE(f.repository.polls, 0);
        QCOMPARE(f.repository.starts, 1);
    }
};

QTEST_GUILESS_MAIN(TestLibraryUpdater)
#include "tst_library_updater.moc"
