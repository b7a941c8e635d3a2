/*
 * Exercises the merge queue's job and record readers and writers through data-driven and plain
 * test slots. Most cases start from one valid job, change it and hand it to
 * MergeQueueJob::fromJson or, wrapped in a schema and a jobs list, to MergeQueueRecord::read. A
 * refusal arrives as a FormatError whose exact text is compared, so changing a message breaks
 * these tests. Write tests go the other way, from a parsed job to JSON or bytes and back. The
 * slots share no state and can run in any order.
 */
#include "core/failures.h"
#include "media/merge_queue.h"
#include "support/test_support.h"

#include <QTest>

#include <functional>

// The merge queue's job record: what the reader refuses, and that what the writer writes reads back the same, in
// the record's key order.
namespace {

// The base that the refusal rows edit. It must itself read as valid, or those rows would pass for
// the wrong reason. Its parts depend on each other: three job ids, three consecutive episodes and
// a version for each id, so an edit to one list can also break its match with the others.
Json validJob()
{
    Json job = Json::object();
    job["id"] = "q1765000000000000-0";
    job["owner"] = "admin-1";
    job["drama"] = Json{{"source", "hongguo"}, {"sourceId", "d42"}, {"title", "重生之我在短剧"}};
    job["jobIds"] = Json::array({"j1", "j2", "j3"});
    job["episodes"] = Json::array({4, 5, 6});
    job["versions"] = Json{{"j1", "v1"}, {"j2", "v2"}, {"j3", "v3"}};
    job["created"] = "2026-12-18T04:30:00.123456";
    job["state"] = "paused";
    job["error"] = "上次处理已中断";
    job["cleanup"] = true;
    return job;
}

using Edit = std::function<void(Json &)>;

// Checks nothing, so broken jobs and other schema numbers can be wrapped on purpose.
QByteArray recordOf(const Json &jobs, int schema = 1)
{
    Json record = Json::object();
    record["schema"] = schema;
    record["jobs"] = jobs;
    return QByteArray::fromStdString(json::dump(record));
}

// Jobs made here differ only in id. They share the same job ids and episodes, which the record
// reader accepts across jobs; only the record ids must differ.
Json jobWithId(const std::string &id)
{
    Json job = validJob();
    job["id"] = id;
    return job;
}

} // namespace

// Lets QTest store an Edit in a data column and fetch it back. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class TestMergeQueueJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAValidJob()
    {
        const MergeQueueJob job = MergeQueueJob::fromJson(validJob());
        QCOMPARE(job.id, QStringLiteral("q1765000000000000-0"));
        QCOMPARE(job.drama.sourceId, QStringLiteral("d42"));
        QCOMPARE(job.jobIds, (QStringList{"j1", "j2", "j3"}));
        QCOMPARE(job.episodes, (QList<qint64>{4, 5, 6}));
        QCOMPARE(job.versions.value(QStringLiteral("j2")), QStringLiteral("v2"));
        // The time text carries no zone and is read as local time. A zone offset is whole seconds,
        // so the remainder is 123,456 microseconds wherever the test runs.
        QCOMPARE(job.created.microsSinceEpoch() % 1'000'000, 123'456);
        QVERIFY(!job.created.isUtc());
        QVERIFY(job.cleanup);
        QVERIFY(!job.active());
        QCOMPARE(job.label(), QStringLiteral("已暂停，可继续"));
        QCOMPARE(job.outputId(), QStringLiteral("merged-q1765000000000000-0"));
    }

    void refusesEveryBreach_data()
    {
        QTest::addColumn<Edit>("edit");
        // The value is captured by copy because the edit runs in the test slot, after this
        // function has returned. The key is kept as a bare pointer, so pass string literals only.
        const auto set = [](const char *key, Json value) -> Edit {
            return [key, value](Json &job) { job[key] = value; };
        };
        QTest::newRow("not an object") << Edit([](Json &job) { job = Json::array(); });
        QTest::newRow("no id") << Edit([](Json &job) { job.erase("id"); });
        QTest::newRow("id a number") << set("id", 7);
        QTest::newRow("id with a slash") << set("id", "q1/../x");
        QTest::newRow("id of 101 characters") << set("id", std::string(101, 'q'));
        QTest::newRow("empty owner") << set("owner", "");
        QTest::newRow("owner of 65 characters") << set("owner", std::string(65, 'a'));
        QTest::newRow("unknown state") << set("state", "waiting");
        QTest::newRow("error a number") << set("error", 3);
        QTest::newRow("drama an array") << set("drama", Json::array());
        QTest::newRow("no created") << Edit([](Json &job) { job.erase("created"); });
        QTest::newRow("created not a time") << set("created", "yesterday");
        QTest::newRow("jobIds an object") << set("jobIds", Json::object());
        // Both lists shrink together, so their lengths still agree and the single episode is what
        // gets refused. The versions left for j2 and j3 are no breach, as extra versions are
        // allowed.
        QTest::newRow("one episode") << Edit([](Json &job) {
            job["jobIds"] = Json::array({"j1"});
            job["episodes"] = Json::array({4});
        });
        QTest::newRow("lengths differ") << set("episodes", Json::array({4, 5}));
        QTest::newRow("a repeated job id") << set("jobIds", Json::array({"j1", "j2", "j1"}));
        QTest::newRow("a job id with a space") << set("jobIds", Json::array({"j1", "j 2", "j3"}));
        // Three ascending numbers, so the length still fits; the step from 4 to 6 is what breaks
        // the run.
        QTest::newRow("a gap") << set("episodes", Json::array({3, 4, 6}));
        QTest::newRow("descending") << set("episodes", Json::array({6, 5, 4}));
        QTest::newRow("episode 0") << set("episodes", Json::array({0, 1, 2}));
        // The numbers are consecutive, so only the last one, past the upper bound, can cause the
        // refusal.
        QTest::newRow("episode past 100,000") << set("episodes", Json::array({99'999, 100'000, 100'001}));
        // Cutting 5.5 down to 5 would give the valid run 4, 5, 6, so the reader has to check the
        // number's type before converting it.
        QTest::newRow("a fractional episode") << set("episodes", Json::array({4, 5.5, 6}));
        QTest::newRow("an episode as text") << set("episodes", Json::array({4, "5", 6}));
        QTest::newRow("versions an array") << set("versions", Json::array());
        QTest::newRow("a version a number") << Edit([](Json &job) { job["versions"]["j2"] = 2; });
        QTest::newRow("a version missing") << Edit([](Json &job) { job["versions"].erase("j3"); });
        // Ids are unique, episodes run from 1 without a gap and within range, and each id gets a
        // version, which leaves the count as the only breach.
        QTest::newRow("10,001 episodes") << Edit([](Json &job) {
            job["jobIds"] = Json::array();
            job["episodes"] = Json::array();
            for (int i = 1; i <= 10'001; ++i) {
                const std::string id = "j" + std::to_string(i);
                job["jobIds"].push_back(id);
                job["episodes"].push_back(i);
                job["versions"][id] = "v";
            }
        });
    }

    void refusesEveryBreach()
    {
        // The row's edit is applied to a fresh job, so rows cannot affect one another. All
        // breaches give the same message; a failing row is identified by its name alone.
        QFETCH(Edit, edit);
        Json job = validJob();
        edit(job);
        try {
            (void)MergeQueueJob::fromJson(job);
            QFAIL("read as valid");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("合并队列记录无效"));
        }
    }

    // "error" may be missing, "cleanup" is true only when it is the JSON true.
    void readsTheLenientFields()
    {
        Json job = validJob();
        // Missing reads as an empty string, but a present error of the wrong type is still
        // refused, as the row "error a number" shows.
        job.erase("error");
        job["cleanup"] = "true";
        const MergeQueueJob read = MergeQueueJob::fromJson(job);
        QCOMPARE(read.error, QString());
        QVERIFY(!read.cleanup);
    }

    void writesTheRecordsKeysAndReadsBack()
    {
        // The versions are deliberately out of order: old, j3, j1, j2 must come out as j1, j2, j3,
        // old, following jobIds first.
        Json source = validJob();
        // A version kept for an id no longer listed stays, after the listed ones.
        source["versions"] = Json{{"old", "v0"}, {"j3", "v3"}, {"j1", "v1"}, {"j2", "v2"}};
        const MergeQueueJob job = MergeQueueJob::fromJson(source);
        const Json written = job.toJson();
        QStringList keys;
        for (auto it = written.begin(); it != written.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The list comparison checks order as well as presence. The order is not alphabetical, so
        // the JSON type has to keep insertion order.
        QCOMPARE(keys, (QStringList{"id", "owner", "drama", "jobIds", "episodes", "versions", "created", "state",
                                    "error", "cleanup"}));
        QStringList versionKeys;
        for (auto it = written["versions"].begin(); it != written["versions"].end(); ++it)
            versionKeys << QString::fromStdString(it.key());
        QCOMPARE(versionKeys, (QStringList{"j1", "j2", "j3", "old"}));
        // All six decimals must survive; a time kept in milliseconds would lose the final 456.
        QCOMPARE(written["created"].get<std::string>(), std::string("2026-12-18T04:30:00.123456"));

        const MergeQueueJob again = MergeQueueJob::fromJson(written);
        QVERIFY(again.toJson() == written);
        QVERIFY(again.created == job.created);
        QCOMPARE(again.versions, job.versions);
    }

    void copyWithChangesOnlyStateAndError()
    {
        const MergeQueueJob job = MergeQueueJob::fromJson(validJob());
        // The error comes first and the state second. Both are strings, so swapped arguments would
        // still compile.
        const MergeQueueJob failed = job.copyWith(QStringLiteral("合并失败"), QStringLiteral("failed"));
        QCOMPARE(failed.state, QStringLiteral("failed"));
        QCOMPARE(failed.error, QStringLiteral("合并失败"));
        QCOMPARE(failed.label(), QStringLiteral("处理失败，可重试"));
        Json expected = job.toJson();
        expected["state"] = "failed";
        expected["error"] = "合并失败";
        QVERIFY(failed.toJson() == expected);
    }

    // The record as a whole: each refusal names it kept; the reader of each job refuses its own breaches.
    void readsTheRecord_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // An empty failure means that the bytes must read; otherwise it is the exact message
        // expected.
        QTest::addColumn<QString>("failure");
        QTest::newRow("empty queue") << recordOf(Json::array()) << QString();
        QTest::newRow("two jobs") << recordOf(Json::array({jobWithId("q1-0"), jobWithId("q1-1")})) << QString();
        QByteArray large = recordOf(Json::array());
        // Trailing spaces are valid JSON whitespace, so the padded record would still parse. It
        // ends up exactly one byte over kMaxBytes, and the size has a message of its own.
        large.append(QByteArray(MergeQueueRecord::kMaxBytes + 1 - large.size(), ' '));
        QTest::newRow("8,388,609 bytes") << large << QStringLiteral("合并队列过大，原记录已保留");
        QTest::newRow("not JSON") << QByteArray("{\"schema\": 1, \"jobs\": [") << QStringLiteral("合并队列无法读取，原记录已保留");
        QTest::newRow("an array") << QByteArray("[]") << QStringLiteral("合并队列无法读取，原记录已保留");
        QTest::newRow("schema 2") << recordOf(Json::array(), 2) << QStringLiteral("合并队列无法读取，原记录已保留");
        QTest::newRow("schema as text") << QByteArray("{\"schema\": \"1\", \"jobs\": []}")
                                        << QStringLiteral("合并队列无法读取，原记录已保留");
        QTest::newRow("jobs an object") << QByteArray("{\"schema\": 1, \"jobs\": {}}")
                                        << QStringLiteral("合并队列无法读取，原记录已保留");
        // The ids run from q1-0 to q1-500 without repeats, so the count is refused and not a
        // duplicate.
        Json many = Json::array();
        for (int i = 0; i < 501; ++i)
            many.push_back(jobWithId("q1-" + std::to_string(i)));
        QTest::newRow("501 jobs") << recordOf(many) << QStringLiteral("合并队列无法读取，原记录已保留");
        QTest::newRow("equal ids") << recordOf(Json::array({jobWithId("q1-0"), jobWithId("q1-0")}))
                                   << QStringLiteral("合并队列编号重复，原记录已保留");
        // The job before this one is valid, yet the read as a whole fails: one bad job refuses the
        // record instead of being dropped.
        Json gap = jobWithId("q1-1");
        gap["episodes"] = Json::array({3, 4, 6});
        QTest::newRow("episodes 3, 4, 6") << recordOf(Json::array({jobWithId("q1-0"), gap}))
                                          << QStringLiteral("合并队列记录无效");
        Json owner = jobWithId("q1-1");
        owner["owner"] = "../admin";
        QTest::newRow("a bad owner") << recordOf(Json::array({owner})) << QStringLiteral("合并队列记录无效");
        QTest::newRow("a job that is text") << recordOf(Json::array({"q1-0"})) << QStringLiteral("合并队列记录无效");
    }

    void readsTheRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        try {
            const QList<MergeQueueJob> jobs = MergeQueueRecord::read(bytes);
            // Catches a row that should have been refused but was read. In the opposite case, an
            // unexpected error, the message is compared with an empty string below and fails
            // there.
            QVERIFY2(failure.isEmpty(), "read as valid");
            QVERIFY(MergeQueueRecord::read(MergeQueueRecord::write(jobs)).size() == jobs.size());
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), failure);
        }
    }

    void writesCompactAndWithinItsBound()
    {
        const MergeQueueJob job = MergeQueueJob::fromJson(validJob());
        const QByteArray bytes = MergeQueueRecord::write({job});
        QVERIFY(bytes.startsWith("{\"schema\":1,\"jobs\":[{\"id\":"));
        QVERIFY(!bytes.contains('\n'));
        MergeQueueJob large = job;
        // This character takes three bytes in UTF-8, so the text alone comes within two bytes of
        // kMaxBytes and the surrounding JSON carries it over. The writer must refuse it, not cut
        // it short.
        large.error = QString(MergeQueueRecord::kMaxBytes / 3, QChar(u'错'));
        try {
            (void)MergeQueueRecord::write({large});
            QFAIL("written past the bound");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("合并队列记录已满，请先清理已结束的任务"));
        }
    }

    // Ids keep their form and never repeat, though the clock stands still or goes back.
    void newIdsNeverRepeat()
    {
        QCOMPARE(MergeQueueRecord::newIds({}, 5'000, 2), (QStringList{"q5000-0", "q5000-1"}));
        QList<MergeQueueJob> jobs;
        // Puts q5000-0 and q5000-1 in the queue, the ids that a clock at 5,000 would otherwise
        // give again.
        for (const QString &id : MergeQueueRecord::newIds({}, 5'000, 2)) {
            MergeQueueJob job = MergeQueueJob::fromJson(validJob());
            job.id = id;
            jobs << job;
        }
        // With the clock still at 5,000, the number moves one past the highest in the queue and
        // the suffix starts again at 0. A clock back at 4,000 gives the same 5001, while one ahead
        // at 9,000 is used as it is.
        QCOMPARE(MergeQueueRecord::newIds(jobs, 5'000, 1), QStringList{"q5001-0"});
        QCOMPARE(MergeQueueRecord::newIds(jobs, 4'000, 1), QStringList{"q5001-0"});
        QCOMPARE(MergeQueueRecord::newIds(jobs, 9'000, 1), QStringList{"q9000-0"});
        // An id of another form must not disturb the numbering. The queue now holds imported_7 and
        // q5000-1, and the second still pushes the next number to 5001.
        jobs.first().id = QStringLiteral("imported_7");
        QCOMPARE(MergeQueueRecord::newIds(jobs, 5'000, 1), QStringList{"q5001-0"});
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMergeQueueJob)
#include "tst_merge_queue_job.moc"
