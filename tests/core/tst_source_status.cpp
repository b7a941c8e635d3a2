/*
 * Checks how a source's status is read from JSON: its times, counts, flags and nested health
 * report, and the seconds left before a retry. The free function sourceTime is tested by itself
 * first, since it decides which times count as present. Retry seconds depend on the current time,
 * so that test puts a manual clock in place of the real one. Unfit values take one of two ways:
 * some read as absent or zero, others throw FormatError.
 */
#include "core/clock.h"
#include "core/failures.h"
#include "support/scopes.h"
#include "support/record_test_support.h"
#include "core/source_status.h"

#include <QTest>
#include <QTimeZone>

class TestSourceStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sourceTime_data()
    {
        // An empty "local" stands for an absent time. The other expected texts are local times 8
        // hours ahead of UTC, so the rows hold only in such a zone.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("local");
        QTest::newRow("last second of 1999 utc") << QByteArray(R"("1999-12-31T23:59:59Z")") << "";
        QTest::newRow("first second of 2000 utc") << QByteArray(R"("2000-01-01T00:00:00Z")") << "2000-01-01T08:00:00.000";
        // The year limit looks at the date as written, not as converted. This text is 23:30 UTC in
        // 1999 but says 2000, so it is kept; the next row is 00:30 UTC in 2000 but says 1999, so
        // it is dropped.
        QTest::newRow("2000 in the text's zone") << QByteArray(R"("2000-01-01T00:30:00+01:00")")
                                                  << "2000-01-01T07:30:00.000";
        QTest::newRow("1999 in the text's zone") << QByteArray(R"("1999-12-31T23:30:00-01:00")") << "";
        QTest::newRow("local text") << QByteArray(R"("2024-05-06 07:08:09.5")") << "2024-05-06T07:08:09.500";
        QTest::newRow("microseconds kept") << QByteArray(R"("2024-05-06T07:08:09.123456Z")")
                                           << "2024-05-06T15:08:09.123456";
        QTest::newRow("null") << QByteArray("null") << "";
        QTest::newRow("empty") << QByteArray(R"("")") << "";
        // The number is read through its digits as a compact date, 2024-05-06, and not as a count
        // of seconds.
        QTest::newRow("number by text form") << QByteArray("20240506") << "2024-05-06T00:00:00.000";
        QTest::newRow("garbage") << QByteArray(R"("later")") << "";
    }

    void sourceTime()
    {
        QFETCH(QByteArray, value);
        const Json json = Json::parse(value.constData());
        // The leading :: is needed because the test method of the same name hides the free
        // function.
        const std::optional<DateTime> time = ::sourceTime(&json);
        QFETCH(QString, local);
        QCOMPARE(time.has_value(), !local.isEmpty());
        if (time) {
            QVERIFY(!time->isUtc());
            QCOMPARE(QString::fromStdString(time->toIsoString()), local);
        }
        QVERIFY(!::sourceTime(nullptr));
    }

    void retrySeconds_data()
    {
        QTest::addColumn<QString>("retryAt");
        QTest::addColumn<int>("seconds");
        // Rows are offsets from this moment, so it must be the time at which a fresh ManualClock
        // stands.
        const QDateTime now(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc());
        const auto at = [&now](qint64 ms) { return now.addMSecs(ms).toString(Qt::ISODateWithMs); };
        QTest::newRow("absent") << QString() << 0;
        QTest::newRow("past") << at(-5000) << 0;
        QTest::newRow("now") << at(0) << 0;
        // Part of a second counts as a whole one, so 1 to 1000 ms give 1 and 1001 ms give 2; a
        // retry is thus not announced too early.
        QTest::newRow("1 ms ahead") << at(1) << 1;
        QTest::newRow("1000 ms ahead") << at(1000) << 1;
        QTest::newRow("1001 ms ahead") << at(1001) << 2;
        // The final Z is cut off and put back after the fraction, giving 0.9 ms ahead. That is
        // less than a whole millisecond and counts as now.
        QTest::newRow("sub-millisecond ahead") << now.toString(Qt::ISODate).chopped(1) + ".0009Z" << 0;
        // The wait is capped at an hour: 7200 seconds ahead still give 3600.
        QTest::newRow("two hours ahead") << at(7200000) << 3600;
    }

    void retrySeconds()
    {
        QFETCH(QString, retryAt);
        ManualClock clock;
        // The scope must outlive the retrySeconds call below, which compares retryAt with the
        // clock's time.
        const test::InstanceScope<Clock> clockScope(&clock);
        Json object = j(R"({"source":"hongguo"})");
        // For the absent row the key is left out altogether, not set to an empty text.
        if (!retryAt.isEmpty())
            object["retryAt"] = retryAt.toStdString();
        const SourceStatus status = SourceStatus::fromJson(object);
        const int seconds = status.retrySeconds();
        QTEST(seconds, "seconds");
    }

    void onlySource()
    {
        const SourceStatus status = SourceStatus::fromJson(j(R"({"source":"hongguo"})"));
        // A status read from the source alone must equal the idle one, so the defaults of the
        // reader and of idle have to change together.
        QCOMPARE(status, SourceStatus::idle(QStringLiteral("hongguo")));
        QCOMPARE(status.count + status.page + status.completed + status.total + status.added
                     + status.unknownVip,
                 0);
        QVERIFY(!status.running && !status.hasMore);
        QVERIFY(!status.updatedAt && !status.startedAt && !status.finishedAt && !status.retryAt);
        QVERIFY(!status.health);
        QVERIFY(status.healthValue().isNull());
    }

    void fullStatus()
    {
        // Several values are odd on purpose: "12" reads as 12, 4.8 is cut to 4, "yes" is not true,
        // and a start in 1990 falls under the year limit and becomes absent.
        const SourceStatus status = SourceStatus::fromJson(j(R"({"source":"hongguo","operation":"update","stage":"第 3 页",
            "error":"e","storageError":"s","count":"12","page":3,"completed":4.8,"total":10,"added":2,"unknownVip":1,
            "hasMore":true,"running":"yes","updatedAt":"2024-01-02T03:04:05Z","startedAt":"1990-01-01T00:00:00Z",
            "health":{"checkedAt":"2024-01-02T03:04:05Z","state":"ok","sample":"页","steps":[{"name":"dns","state":"ok",
            "message":"m","host":"h","cfRay":"r","httpStatus":"200","elapsedMs":12.5},{}]}})"));
        QCOMPARE(status.operation, QStringLiteral("update"));
        QCOMPARE(status.stage, QStringLiteral("第 3 页"));
        QCOMPARE(status.count, 12);
        QCOMPARE(status.completed, 4);
        QVERIFY(status.hasMore);
        QVERIFY(!status.running);
        // Comparing in UTC keeps this check free of the local zone.
        QCOMPARE(status.updatedAt->toUtc().toIsoString(), std::string("2024-01-02T03:04:05.000Z"));
        QVERIFY(!status.startedAt);
        QVERIFY(status.health);
        QCOMPARE(status.health->state, QStringLiteral("ok"));
        QCOMPARE(status.health->sample, QStringLiteral("页"));
        QCOMPARE(status.health->steps.size(), 2);
        const SourceHealthStep &step = status.health->steps[0];
        QCOMPARE(step.cfRay, QStringLiteral("r"));
        QCOMPARE(step.httpStatus, 200);
        QCOMPARE(step.elapsedMs, 12);
        // An empty step object is kept as a default step, not skipped, so the list still has two.
        QCOMPARE(status.health->steps[1], SourceHealthStep());
    }

    void healthOfAnotherShapeIsAbsent()
    {
        // A health value that is not an object is treated as absent; wrong types inside a health
        // object throw instead, as the rows below show.
        QVERIFY(!SourceStatus::fromJson(j(R"({"health":"ok"})")).health);
        QVERIFY(!SourceStatus::fromJson(j(R"({"health":[{}]})")).health);
    }

    void readersFail_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("source number") << QByteArray(R"({"source":1})");
        QTest::newRow("stage list") << QByteArray(R"({"stage":[]})");
        QTest::newRow("storage error bool") << QByteArray(R"({"storageError":false})");
        // One bad step after a good one fails the whole status; the list is not filtered.
        QTest::newRow("step not object") << QByteArray(R"({"health":{"steps":[{},"x"]}})");
        QTest::newRow("steps object") << QByteArray(R"({"health":{"steps":{}}})");
        QTest::newRow("step host number") << QByteArray(R"({"health":{"steps":[{"host":1}]}})");
        QTest::newRow("health state number") << QByteArray(R"({"health":{"state":1}})");
    }

    void readersFail()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)SourceStatus::fromJson(Json::parse(text.constData())));
    }
};

RECORD_TEST_MAIN(TestSourceStatus)

#include "tst_source_status.moc"
