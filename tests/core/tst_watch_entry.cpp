/*
 * Checks the record of how far an episode was watched: reading it from JSON, writing it, comparing
 * it and deciding whether it counts as finished. Reading supplies defaults for absent and null
 * fields but insists on a drama object. The round trip ties the parts together, since an entry
 * written to text and read again must equal the first one.
 */
#include "core/failures.h"
#include "core/watch_entry.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QTest>

#include <string>
#include <vector>

class TestWatchEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void watchEntryFromJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("episode");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("updatedAt");
        // A time in UTC stays in UTC with its microseconds; the default time in the next rows has
        // no Z, so it is local.
        QTest::newRow("full") << QByteArray(R"({"drama":{},"episode":3,"position":12.5,"duration":60,"updatedAt":"2024-03-05T06:07:08.123456Z"})")
                              << qint64(3) << 12.5 << 60.0 << "2024-03-05T06:07:08.123456Z";
        QTest::newRow("defaults") << QByteArray(R"({"drama":{}})") << qint64(0) << 0.0 << 0.0 << "2000-01-01T00:00:00.000";
        QTest::newRow("nulls") << QByteArray(R"({"drama":{},"episode":null,"position":null,"duration":null,"updatedAt":null})")
                               << qint64(0) << 0.0 << 0.0 << "2000-01-01T00:00:00.000";
        // The episode may come as text, "7" giving 7, while position and duration may not: the
        // failing rows hold a text position and a boolean duration.
        QTest::newRow("episode text") << QByteArray(R"({"drama":{},"episode":"7"})") << qint64(7) << 0.0 << 0.0
                                      << "2000-01-01T00:00:00.000";
        // An unreadable date does not fail the entry; it gets the same default as an absent one.
        QTest::newRow("not a date") << QByteArray(R"({"drama":{},"updatedAt":"soon"})") << qint64(0) << 0.0 << 0.0
                                    << "2000-01-01T00:00:00.000";
        QTest::newRow("date by text form") << QByteArray(R"({"drama":{},"updatedAt":20240305})") << qint64(0) << 0.0
                                           << 0.0 << "2024-03-05T00:00:00.000";
    }

    void watchEntryFromJson()
    {
        QFETCH(QByteArray, text);
        const WatchEntry entry = WatchEntry::fromJson(Json::parse(text.constData()));
        QTEST(entry.episode, "episode");
        QTEST(entry.position, "position");
        QTEST(entry.duration, "duration");
        QTEST(QString::fromStdString(entry.updatedAt.toIsoString()), "updatedAt");
    }

    void watchEntryFromJsonFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The drama is the one field without a default: leaving it out fails, and so does a list
        // in its place.
        QTest::newRow("no drama") << QByteArray(R"({"episode":1})");
        QTest::newRow("drama list") << QByteArray(R"({"drama":[]})");
        QTest::newRow("position text") << QByteArray(R"({"drama":{},"position":"12"})");
        QTest::newRow("duration bool") << QByteArray(R"({"drama":{},"duration":true})");
    }

    void watchEntryFromJsonFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)WatchEntry::fromJson(Json::parse(text.constData())));
    }

    void watchEntryRoundTrip()
    {
        // Nine microseconds make a fraction that would be lost if the time were cut to
        // milliseconds anywhere on the way.
        const WatchEntry entry(kBase, 4, 61.25, 120, *DateTime::parse("2024-03-05T06:07:08.000009"));
        const Json written = entry.toJson();
        // The keys are compared in order, so moving one in toJson breaks this check.
        QCOMPARE(keysOf(written), (std::vector<std::string>{"drama", "episode", "position", "duration", "updatedAt"}));
        QCOMPARE(json::dump(written["updatedAt"]), std::string(R"("2024-03-05T06:07:08.000009")"));
        QCOMPARE(json::dump(written["drama"]), json::dump(kBase.toJson()));
        QCOMPARE(WatchEntry::fromJson(json::parse(json::dump(written), {})), entry);
        // Changing the position alone makes the entries differ, and putting it back makes them
        // equal again, so the position takes part in the comparison.
        WatchEntry moved = entry;
        moved.position = 90.0;
        QVERIFY(moved != entry);
        moved.position = 61.25;
        QCOMPARE(moved, entry);
    }

    void watchEntryFinished_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<bool>("finished");
        // Standing at the very end is not enough for so short a duration: 1 of 1 is unfinished,
        // though 130 of 100 is finished.
        QTest::newRow("1 of 1") << 1.0 << 1.0 << false;
        QTest::newRow("99 of 100") << 99.0 << 100.0 << true;
        // The limit for a duration of 100 lies above 98.9 and no higher than 99.
        QTest::newRow("98.9 of 100") << 98.9 << 100.0 << false;
        QTest::newRow("past the end") << 130.0 << 100.0 << true;
        QTest::newRow("unknown duration") << 5.0 << 0.0 << false;
        // A NaN on either side must give false, and so must a zero duration, which stands for an
        // unknown one.
        QTest::newRow("nan position") << qQNaN() << 100.0 << false;
        QTest::newRow("nan duration") << 100.0 << qQNaN() << false;
    }

    void watchEntryFinished()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QTEST(WatchEntry(Drama(), 1, position, duration, DateTime()).finished(), "finished");
    }
};

RECORD_TEST_MAIN(TestWatchEntry)

#include "tst_watch_entry.moc"
