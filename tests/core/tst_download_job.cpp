/*
 * Checks how DownloadJob reads one job or a list from JSON and what it derives from it: label,
 * state flags, episode and version key. Drama and chapter are required, many other fields may be
 * absent, and a wrong type in fields such as state or progress throws a FormatError. A list skips
 * entries that are not objects but fails as a whole on a malformed one. The last tests compare
 * reading a kept reply with reading one handed over, and read a job from QML.
 */
#include "core/download_job.h"
#include "core/failures.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <optional>

class TestDownloadJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // At most one of the three flags is true for a state. While a job is being removed, or in a
    // state the class does not know, none is, so it can be neither resumed nor treated as
    // finished.
    void downloadJobStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("resumable");
        QTest::addColumn<bool>("completed");
        QTest::newRow("queued") << "queued" << "等待下载" << true << false << false;
        QTest::newRow("downloading") << "downloading" << "正在下载" << true << false << false;
        QTest::newRow("paused") << "paused" << "已暂停" << false << true << false;
        QTest::newRow("failed") << "failed" << "下载失败" << false << true << false;
        QTest::newRow("completed") << "completed" << "已下载" << false << false << true;
        QTest::newRow("removing") << "removing" << "正在取消" << false << false << false;
        // An unknown state gets a neutral label and does not count as a failure, unlike a missing
        // one, which is read as failed and may be resumed.
        QTest::newRow("other") << "merging" << "等待更新" << false << false << false;
        QTest::newRow("missing") << "" << "下载失败" << false << true << false;
    }

    void downloadJobStates()
    {
        QFETCH(QString, state);
        Json object = j(R"({"drama":{},"chapter":{}})");
        // An empty name leaves the key out, so the last row tests a missing state and not an empty
        // string.
        if (!state.isEmpty())
            object["state"] = state.toStdString();
        const DownloadJob job = DownloadJob::fromJson(object);
        QTEST(job.stateLabel(), "label");
        QTEST(job.active(), "active");
        QTEST(job.resumable(), "resumable");
        QTEST(job.completed(), "completed");
    }

    void downloadJob()
    {
        const DownloadJob job = DownloadJob::fromJson(
            j(R"({"id":"j1","drama":{"id":"d1"},"chapter":{"currentEpisode":0,"id":"c3"},"index":3,"state":"completed",
                 "bytes":"10","progress":1.7,"actualQuality":720,"error":"","created":5,"revision":0,"archived":true})"));
        QCOMPARE(job.id, QStringLiteral("j1"));
        QCOMPARE(job.drama.id, QStringLiteral("d1"));
        // The chapter has no title, so one is built from the episode number. That number comes
        // from the job's index of 3, not from the chapter's currentEpisode of 0.
        QCOMPARE(job.episode.title, QStringLiteral("第3集"));
        QCOMPARE(job.episode.number, 3);
        // The chapter is kept as received; the number taken from the index is not written back
        // into it.
        QCOMPARE(json::dump(job.episode.chapter), std::string(R"({"currentEpisode":0,"id":"c3"})"));
        // The reply gives bytes as the text "10", which this field accepts; progress given as text
        // is an error, as downloadJobFails shows.
        QCOMPARE(job.bytes, 10);
        // Progress is clamped to the range from 0 to 1, so 1.7 becomes 1 and the -0.2 further down
        // becomes 0.
        QCOMPARE(job.progress, 1.0);
        QVERIFY(job.archived);
        // The key joins created, bytes and actualQuality. A revision of 0 adds nothing, while 3
        // appends -3, as the last check shows. State is not part of it, so pausing a job leaves
        // its key unchanged.
        QCOMPARE(job.versionKey(), QStringLiteral("5-10-720"));
        DownloadJob paused = job;
        paused.state = QStringLiteral("paused");
        QVERIFY(paused.resumable());
        QCOMPARE(paused.versionKey(), job.versionKey());

        QCOMPARE(DownloadJob::fromJson(j(R"({"drama":{},"chapter":{},"progress":-0.2})")).progress, 0.0);
        QCOMPARE(DownloadJob::fromJson(j(R"({"drama":{},"chapter":{},"created":5,"bytes":10,"actualQuality":720,
                                             "revision":3})")).versionKey(),
                 QStringLiteral("5-10-720-3"));
    }

    void downloadJobFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        // An empty object is enough for drama and chapter, but the key must be present and hold an
        // object.
        QTest::newRow("no drama") << QByteArray(R"({"chapter":{}})");
        QTest::newRow("no chapter") << QByteArray(R"({"drama":{}})");
        QTest::newRow("chapter list") << QByteArray(R"({"drama":{},"chapter":[]})");
        QTest::newRow("progress text") << QByteArray(R"({"drama":{},"chapter":{},"progress":"0.5"})");
        QTest::newRow("state number") << QByteArray(R"({"drama":{},"chapter":{},"state":1})");
        QTest::newRow("id number") << QByteArray(R"({"drama":{},"chapter":{},"id":1})");
    }

    void downloadJobFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)DownloadJob::fromJson(Json::parse(text.constData())));
    }

    void downloadList()
    {
        // The entries 3, null and "x" are skipped, so b moves up to position 1.
        const QList<DownloadJob> jobs = DownloadJob::listFromJson(
            j(R"({"jobs":[{"id":"a","drama":{},"chapter":{}},3,null,"x",{"id":"b","drama":{},"chapter":{}}]})"));
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs[1].id, QStringLiteral("b"));
        // A reply without jobs means an empty list, whereas jobs of the wrong type is an error.
        QVERIFY(DownloadJob::listFromJson(j("{}")).isEmpty());
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)DownloadJob::listFromJson(j(R"({"jobs":{}})")));
        // The valid first entry does not save the list: the second is an object, so it is read and
        // not skipped, and its failure ends the whole call.
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 (void)DownloadJob::listFromJson(j(R"({"jobs":[{"drama":{},"chapter":{},"bytes":1},{"drama":1}]})")));
    }

    // A reply the caller hands over is read to the same records, and fails the same way.
    void movingReaderMatchesCopyingOne_data()
    {
        QTest::addColumn<QByteArray>("jobs");
        QTest::newRow("well formed")
            << QByteArray(R"({"jobs":[{"id":"a","drama":{"id":"d"},"chapter":{"z":0,"id":"c"},"index":2},7,{"drama":{},"chapter":{}}]})");
        QTest::newRow("malformed") << QByteArray(R"({"jobs":[{"drama":{},"chapter":{}},{"drama":{},"chapter":"c"}]})");
        // Here drama and chapter are good and the error comes from another field, so the reader
        // that may already have moved the chapter out must still fail like the other.
        QTest::newRow("malformed after the chapter")
            << QByteArray(R"({"jobs":[{"drama":{},"chapter":{},"progress":"1"}]})");
    }

    void movingReaderMatchesCopyingOne()
    {
        QFETCH(QByteArray, jobs);
        const Json jobsJson = Json::parse(jobs.constData());
        // The named constant can only be read, while Json(jobsJson) below makes a temporary copy
        // that the reader may take apart. jobsJson itself stays whole for both calls.
        const auto copied = outcome([&] { return DownloadJob::listFromJson(jobsJson); });
        const auto moved = outcome([&] { return DownloadJob::listFromJson(Json(jobsJson)); });
        QCOMPARE(moved.has_value(), copied.has_value());
        // When both reads failed there is no list to compare, and the equal has_value results are
        // the whole check.
        if (copied)
            QVERIFY(*moved == *copied);
    }

    void jobIsReadableFromQml()
    {
        // Declared first so that it is destroyed last; the component and the object both depend on
        // the engine.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // QML reads stateLabel as a property, though C++ calls it as a method, and reaches number
        // through the nested episode. If either were not exposed, the typed properties would keep
        // their defaults, an empty string and 0, which is why the job below uses other values.
        component.setData(R"(import QtQml
QtObject {
    property var job
    readonly property string label: job.stateLabel
    readonly property int number: job.episode.number
})",
                          QUrl());
        // The job is passed as an initial property, so it is already set when the two bindings are
        // first evaluated.
        QScopedPointer<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("job"),
              QVariant::fromValue(DownloadJob::fromJson(j(R"({"drama":{},"chapter":{},"index":4,"state":"paused"})")))}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("label").toString(), QStringLiteral("已暂停"));
        QCOMPARE(object->property("number").toInt(), 4);
    }
};

RECORD_TEST_MAIN(TestDownloadJob)

#include "tst_download_job.moc"
