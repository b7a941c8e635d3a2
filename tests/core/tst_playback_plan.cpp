/*
 * Checks how a playback plan is read from JSON: conversions and defaults, the rule for having
 * another route, and the shapes that are refused. Scalars are read leniently in places, such as a
 * quality given as text, while a wrong container type throws FormatError.
 */
#include "core/failures.h"
#include "core/playback_plan.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QTest>

class TestPlaybackPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playbackPlan()
    {
        const PlaybackPlan plan = PlaybackPlan::fromJson(
            j(R"({"url":"cdn/v.m3u8","headers":{"Referer":"r","X-N":5,"X-B":true},"decryptionKey":"k",
                 "quality":"720","qualities":[720,"1080",720,null],"session":"s","danmakuId":"dm",
                 "prefetchedBytes":1024,"expiresAt":1700000000000,"routeIndex":1,"routeCount":3,"local":true})"));
        QCOMPARE(plan.url, QStringLiteral("cdn/v.m3u8"));
        // Header values end up as text whatever their JSON type: 5 becomes "5" and true becomes
        // "true".
        const PlaybackPlan::Headers headers{{QStringLiteral("Referer"), QStringLiteral("r")},
                                            {QStringLiteral("X-N"), QStringLiteral("5")},
                                            {QStringLiteral("X-B"), QStringLiteral("true")}};
        QCOMPARE(plan.headers, headers);
        QCOMPARE(plan.decryptionKey, QStringLiteral("k"));
        QCOMPARE(plan.quality, 720);
        // The input 720, "1080", 720, null comes out converted, without the duplicate and from
        // high to low; null counts as 0.
        QCOMPARE(plan.qualities, (QList<qint64>{1080, 720, 0}));
        QCOMPARE(plan.session, QStringLiteral("s"));
        QCOMPARE(plan.danmakuId, QStringLiteral("dm"));
        QCOMPARE(plan.prefetchedBytes, 1024);
        QCOMPARE(plan.expiresAt, Q_INT64_C(1700000000000));
        QCOMPARE(plan.routeIndex, 1);
        QCOMPARE(plan.routeCount, 3);
        QVERIFY(plan.local);
        // Route index 1 of 3 leaves index 2 to try, and the plan has a session.
        QVERIFY(plan.hasAlternative());

        const PlaybackPlan empty = PlaybackPlan::fromJson(j("{}"));
        QCOMPARE(empty, PlaybackPlan());
        QCOMPARE(empty.routeCount, 1);
        // Compares the whole plan, so a local file that set a session or headers as well would
        // fail here.
        QCOMPARE(PlaybackPlan::localFile(QStringLiteral("/m/a.mp4")),
                 (PlaybackPlan{.url = QStringLiteral("/m/a.mp4"), .local = true}));
    }

    // An alternative needs a session and a route after the current one: index 0 of 2 has one,
    // index 1 of 2 is already the last. A count of 0 is raised to 1. The counts are written as
    // qint64 because Qt Test rejects a cell whose type differs from its column.
    void playbackPlanRoutes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("routeCount");
        QTest::addColumn<bool>("hasAlternative");
        QTest::newRow("count 0") << QByteArray(R"({"session":"s","routeCount":0})") << qint64(1) << false;
        QTest::newRow("0 of 1") << QByteArray(R"({"session":"s","routeCount":1})") << qint64(1) << false;
        QTest::newRow("0 of 2") << QByteArray(R"({"session":"s","routeCount":2})") << qint64(2) << true;
        QTest::newRow("1 of 2") << QByteArray(R"({"session":"s","routeIndex":1,"routeCount":2})") << qint64(2) << false;
        QTest::newRow("0 of 2 without session") << QByteArray(R"({"routeCount":2})") << qint64(2) << false;
    }

    void playbackPlanRoutes()
    {
        QFETCH(QByteArray, text);
        const PlaybackPlan plan = PlaybackPlan::fromJson(Json::parse(text.constData()));
        QTEST(plan.routeCount, "routeCount");
        QTEST(plan.hasAlternative(), "hasAlternative");
    }

    void playbackPlanFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("url number") << QByteArray(R"({"url":1})");
        QTest::newRow("session list") << QByteArray(R"({"session":[]})");
        QTest::newRow("headers list") << QByteArray(R"({"headers":["a"]})");
        QTest::newRow("headers text") << QByteArray(R"({"headers":"a: b"})");
        QTest::newRow("qualities object") << QByteArray(R"({"qualities":{"a":720}})");
        QTest::newRow("qualities number") << QByteArray(R"({"qualities":720})");
    }

    // Every text is valid JSON, so the exception comes from the plan's reader and not from the
    // parser.
    void playbackPlanFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)PlaybackPlan::fromJson(Json::parse(text.constData())));
    }
};

RECORD_TEST_MAIN(TestPlaybackPlan)

#include "tst_playback_plan.moc"
