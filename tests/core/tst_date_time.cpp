/*
 * Checks how DateTime reads ISO-style text, keeps microseconds and writes them back, how UTC and
 * local values compare and convert, and how holdLocalZone settles the zone of the process. The
 * local expectations hold only in a zone eight hours ahead of UTC, and the zone test needs TZ to
 * be set before it starts. That test changes TZ for the whole process, so it has to put the old
 * value back.
 */
#include "core/date_time.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <limits>
#include <optional>
#include <string>

class TestDateTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty second column marks text that parse must refuse; dateTime derives the expected
    // success from it.
    void dateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("utc with microseconds") << "2024-03-05T06:07:08.123456Z" << "2024-03-05T06:07:08.123456Z";
        QTest::newRow("utc milliseconds") << "2024-03-05T06:07:08.120Z" << "2024-03-05T06:07:08.120Z";
        // Six fraction digits are written only when the last three are not all zero: .123000
        // becomes .123, while .123456 stays.
        QTest::newRow("zero microseconds dropped") << "2024-03-05T06:07:08.123000Z" << "2024-03-05T06:07:08.123Z";
        // The seventh digit is cut off, not rounded: .1234567 gives .123456, not .123457.
        QTest::newRow("finer digits dropped") << "2024-03-05T06:07:08.1234567Z" << "2024-03-05T06:07:08.123456Z";
        QTest::newRow("space for T") << "2024-03-05 06:07:08z" << "2024-03-05T06:07:08.000Z";
        // The offset is subtracted to reach UTC: 06:07 less eight hours is 22:07 on the day
        // before.
        QTest::newRow("offset makes utc") << "2024-03-05T06:07:08+08:00" << "2024-03-04T22:07:08.000Z";
        // Subtracting a negative offset adds it, so 06:07 becomes 07:37. The single fraction digit
        // 5 means 500 milliseconds.
        QTest::newRow("negative compact offset") << "2024-03-05T06:07:08.5-0130" << "2024-03-05T07:37:08.500Z";
        // Without a zone the value is local, and it is written without the Z.
        QTest::newRow("local date-time") << "2024-03-05T06:07:08.000001" << "2024-03-05T06:07:08.000001";
        QTest::newRow("local date only") << "2024-03-05" << "2024-03-05T00:00:00.000";
        QTest::newRow("hours and minutes") << "2024-03-05T06:07Z" << "2024-03-05T06:07:00.000Z";
        QTest::newRow("compact") << "20240305T060708Z" << "2024-03-05T06:07:08.000Z";
        QTest::newRow("comma fraction") << "2024-03-05T06:07:08,25Z" << "2024-03-05T06:07:08.250Z";
        // Fields out of range are refused, not carried over: February 30 does not turn into March
        // 1.
        QTest::newRow("month 13") << "2024-13-05T06:07:08Z" << "";
        QTest::newRow("february 30") << "2024-02-30" << "";
        QTest::newRow("hour 24") << "2024-03-05T24:00:00Z" << "";
        QTest::newRow("offset hour 24") << "2024-03-05T06:00:00+24:00" << "";
        QTest::newRow("trailing text") << "2024-03-05T06:07:08Zx" << "";
        QTest::newRow("not a date") << "yesterday" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("year only") << "2024" << "";
        // Beyond 64 bits of microseconds (about 292,277 years either way): impossible, not wrapped around.
        QTest::newRow("year 999999") << "+999999-01-01T00:00:00Z" << "";
        QTest::newRow("year -999999") << "-999999-01-01T00:00:00Z" << "";
        QTest::newRow("year 300000 local") << "+300000-01-01" << "";
        QTest::newRow("year 200000") << "+200000-01-01T00:00:00Z" << "+200000-01-01T00:00:00.000Z";
    }

    void dateTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const std::optional<DateTime> parsed = DateTime::parse(text.toStdString());
        QCOMPARE(parsed.has_value(), !written.isEmpty());
        if (parsed)
            QCOMPARE(QString::fromStdString(parsed->toIsoString()), written);
    }

    void dateTimeZones()
    {
        const DateTime local = *DateTime::parse("2024-03-05T08:00:00.000250");
        const DateTime utc = *DateTime::parse("2024-03-05T00:00:00.000250Z");
        QVERIFY(!local.isUtc());
        QVERIFY(utc.isUtc());
        QCOMPARE(local.microsSinceEpoch(), utc.microsSinceEpoch());
        // Equality takes the UTC flag into account as well as the instant, so two values for the
        // same moment differ until one is converted.
        QVERIFY(local != utc);
        QCOMPARE(local.toUtc(), utc);
        QCOMPARE(utc.toLocal().toIsoString(), std::string("2024-03-05T08:00:00.000250"));
        // QDateTime holds whole milliseconds, so the 250 microseconds are lost in this conversion.
        QCOMPARE(local.toQDateTime(), QDateTime(QDate(2024, 3, 5), QTime(0, 0), QTimeZone::utc()));
        QCOMPARE(DateTime::localMillennium().toIsoString(), std::string("2000-01-01T00:00:00.000"));
        // One microsecond before the epoch must borrow from the previous day; division that rounds
        // toward zero would leave a negative fraction instead.
        QCOMPARE(DateTime::fromMicrosSinceEpoch(-1, true).toIsoString(), std::string("1969-12-31T23:59:59.999999Z"));
        // The extremes the record holds are written as text the parser reads back.
        for (const qint64 micros : {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min() + 1}) {
            const DateTime extreme = DateTime::fromMicrosSinceEpoch(micros, true);
            const std::optional<DateTime> back = DateTime::parse(extreme.toIsoString());
            QVERIFY2(back.has_value(), extreme.toIsoString().c_str());
            QCOMPARE(back->microsSinceEpoch(), micros);
        }
        // The out-parameter gives the year as written. In UTC this moment is 1999-12-31T23:30, yet
        // 2000 is expected.
        int year = 0;
        QVERIFY(DateTime::parse("2000-01-01T00:30:00+01:00", &year));
        QCOMPARE(year, 2000);
    }

    void holdLocalZoneKeepsAChosenZone()
    {
        const QByteArray chosen = qgetenv("TZ");
        QVERIFY(!chosen.isEmpty());
        DateTime::holdLocalZone();
        QCOMPARE(qgetenv("TZ"), chosen);
        QCOMPARE(DateTime::parse("2024-03-05T08:00:00")->toUtc(), *DateTime::parse("2024-03-05T00:00:00Z"));

        // Unset, the system's zone file is named once; local times read as the system's zone reads them.
        if (!QFileInfo::exists(QStringLiteral("/etc/localtime")))
            QSKIP("no /etc/localtime on this machine");
        // After each change of TZ, tzset makes the C library read it again; without that,
        // conversions could go on using the previous zone.
        qunsetenv("TZ");
        tzset();
        const qint64 before = DateTime::parse("2024-07-01T12:00:00")->microsSinceEpoch();
        DateTime::holdLocalZone();
        const QByteArray held = qgetenv("TZ");
        // The chosen zone is restored before the comparison because a failing QCOMPARE returns at
        // once and would leave the process in the wrong zone. The second half below keeps the same
        // order.
        qputenv("TZ", chosen);
        tzset();
        QCOMPARE(held, QByteArray(":/etc/localtime"));
        qputenv("TZ", held);
        tzset();
        const qint64 after = DateTime::parse("2024-07-01T12:00:00")->microsSinceEpoch();
        qputenv("TZ", chosen);
        tzset();
        QCOMPARE(after, before);
    }
};

RECORD_TEST_MAIN(TestDateTime)

#include "tst_date_time.moc"
