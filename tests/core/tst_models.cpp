/*
 * Pins how dramas, episodes, watch entries, playback plans and download jobs are read from JSON,
 * written back, merged and shown to QML. Most readers are tested by a pair of tables: one with the
 * values expected from odd but tolerated input, the other with input that must raise FormatError.
 * The shared rule is that null or missing optional fields take defaults while a wrong container or
 * text type throws, though some numeric and display fields also accept other kinds. Records are
 * compared as whole values, and JSON is compared as dumped text where member order matters.
 * Several date tests depend on the local time zone being eight hours ahead of UTC.
 */
#include "core/failures.h"
#include "core/models.h"
#include "support/test_support.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QTimeZone>

namespace {

using Vip = Drama::Vip;

// Sets each of the fields that toJson writes besides metadataSchema, so a field lost in a round
// trip or a merge shows up as a difference. A field added to Drama should be given a value here as
// well, or these tests will not notice its loss.
const Drama kBase = Drama().copyWith({.id = QStringLiteral("d1"), .source = QStringLiteral("hongguo"),
                                      .sourceId = QStringLiteral("s1"), .title = QStringLiteral("逆袭"),
                                      .description = QStringLiteral("简介"), .cover = QStringLiteral("c.jpg"),
                                      .episodes = 80, .category = QStringLiteral("古装"), .vip = Vip::Yes,
                                      .heat = QStringLiteral("12万"), .views = QStringLiteral("300"),
                                      .onlineDate = QStringLiteral("2024-01-02"),
                                      .tags = QStringList{QStringLiteral("甜宠")},
                                      .releaseStatus = QStringLiteral("finished")});

// Returns the keys in the order the object yields them, so comparing the result checks member
// order as well as presence.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

} // namespace

class TestModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dramaFromJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Drama>("expected");
        const Drama empty;
        QTest::newRow("empty object: defaults") << QByteArray("{}") << empty;
        QTest::newRow("nulls take defaults")
            << QByteArray(R"({"id":null,"source":null,"title":null,"episodes":null,"heat":null,"tags":null,"vip":null})")
            << empty;
        // The input comes from toJson itself, so this row checks that the reader and the writer
        // agree on key names and value forms.
        QTest::newRow("full record") << QByteArray(json::dump(kBase.toJson()).c_str()) << kBase;
        QTest::newRow("episodes numeric text") << QByteArray(R"({"episodes":"12"})") << empty.copyWith({.episodes = 12});
        QTest::newRow("episodes real truncated") << QByteArray(R"({"episodes":12.9})") << empty.copyWith({.episodes = 12});
        // A boolean is not counted as 1; it leaves the count at its default, as a missing value
        // does.
        QTest::newRow("episodes bool") << QByteArray(R"({"episodes":true})") << empty;
        // Display counts are kept as text, so numbers and booleans are converted instead of
        // rejected. Compare the id field, where a number is an error.
        QTest::newRow("heat number") << QByteArray(R"({"heat":12000,"views":1.5})")
                                     << empty.copyWith({.heat = QStringLiteral("12000"), .views = QStringLiteral("1.5")});
        QTest::newRow("heat bool") << QByteArray(R"({"heat":false})") << empty.copyWith({.heat = QStringLiteral("false")});
        // Entries that are not text are dropped, not converted: 1, null and {} vanish while "a"
        // and "b" keep their order. The container itself must still be a list.
        QTest::newRow("tags keep texts only")
            << QByteArray(R"({"tags":["a",1,null,"b",{}]})")
            << empty.copyWith({.tags = QStringList{QStringLiteral("a"), QStringLiteral("b")}});
        QTest::newRow("vip true") << QByteArray(R"({"vip":true})") << empty.copyWith({.vip = Vip::Yes});
        QTest::newRow("vip false") << QByteArray(R"({"vip":false})") << empty.copyWith({.vip = Vip::No});
        // Only a JSON boolean settles the vip state; the text "true" and the number 1 both leave
        // it unknown.
        QTest::newRow("vip text") << QByteArray(R"({"vip":"true"})") << empty;
        QTest::newRow("vip number") << QByteArray(R"({"vip":1})") << empty;
        const Drama huangdou = empty.copyWith({.source = QStringLiteral("huangdou")});
        // For this source a false without a schema mark is read as unknown, not as No. With
        // metadataSchema 1 the same false counts as No, and true counts as Yes even without the
        // mark.
        QTest::newRow("huangdou false without schema")
            << QByteArray(R"({"source":"huangdou","vip":false})") << huangdou;
        QTest::newRow("huangdou false schema 0")
            << QByteArray(R"({"source":"huangdou","vip":false,"metadataSchema":0})") << huangdou;
        QTest::newRow("huangdou false schema 1")
            << QByteArray(R"({"source":"huangdou","vip":false,"metadataSchema":1})") << huangdou.copyWith({.vip = Vip::No});
        // The schema number is read leniently too, so the text "1" has the same effect as the
        // number.
        QTest::newRow("huangdou false schema text 1")
            << QByteArray(R"({"source":"huangdou","vip":false,"metadataSchema":"1"})")
            << huangdou.copyWith({.vip = Vip::No});
        QTest::newRow("huangdou true without schema")
            << QByteArray(R"({"source":"huangdou","vip":true})") << huangdou.copyWith({.vip = Vip::Yes});
    }

    void dramaFromJson()
    {
        QFETCH(QByteArray, text);
        QFETCH(Drama, expected);
        // A malformed row would make Json::parse throw here and fail the test before fromJson ran,
        // so the rows must hold valid JSON.
        QCOMPARE(Drama::fromJson(Json::parse(text.constData())), expected);
    }

    // The counterpart to the nulls row above: a field that may be null still may not have the
    // wrong type. The tags rows show that text is not split at commas and an object is not taken
    // for a list.
    void dramaFromJsonFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not an object") << QByteArray(R"(["id"])");
        QTest::newRow("number id") << QByteArray(R"({"id":5})");
        QTest::newRow("bool title") << QByteArray(R"({"title":true})");
        QTest::newRow("list cover") << QByteArray(R"({"cover":[]})");
        QTest::newRow("number category") << QByteArray(R"({"category":1})");
        QTest::newRow("number release status") << QByteArray(R"({"releaseStatus":2})");
        QTest::newRow("tags text") << QByteArray(R"({"tags":"a,b"})");
        QTest::newRow("tags object") << QByteArray(R"({"tags":{}})");
    }

    void dramaFromJsonFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)Drama::fromJson(Json::parse(text.constData())));
    }

    void dramaWritesKeysInOrderAndRoundTrips_data()
    {
        QTest::addColumn<Drama>("drama");
        QTest::newRow("defaults") << Drama();
        QTest::newRow("full") << kBase;
        QTest::newRow("vip no") << kBase.copyWith({.vip = Vip::No});
        QTest::newRow("vip unknown, no tags") << kBase.copyWith({.vip = Vip::Unknown, .tags = QStringList{}});
        // 2^40 is 1099511627776, which does not fit in 32 bits, so a narrowing anywhere between
        // writing and reading would change it.
        QTest::newRow("64-bit episodes") << kBase.copyWith({.episodes = qint64(1) << 40});
    }

    void dramaWritesKeysInOrderAndRoundTrips()
    {
        QFETCH(Drama, drama);
        const Json written = drama.toJson();
        // The order is part of the written format: moving a field in toJson fails this test even
        // though the parsed content would be equal.
        const std::vector<std::string> expectedKeys{"metadataSchema", "id", "source", "sourceId", "title",
                                                    "description", "cover", "episodes", "category", "vip",
                                                    "heat", "views", "onlineDate", "tags", "releaseStatus"};
        QCOMPARE(keysOf(written), expectedKeys);
        QCOMPARE(json::dump(written["metadataSchema"]), std::string("1"));
        QVERIFY(written["episodes"].is_number_integer());
        // Going through text, not just the Json object, also covers escaping and the way numbers
        // are printed.
        const Json reread = json::parse(json::dump(written), {});
        QCOMPARE(Drama::fromJson(reread), drama);
    }

    void dramaVipIsWrittenAsJson()
    {
        QCOMPARE(json::dump(kBase.toJson()["vip"]), std::string("true"));
        QCOMPARE(json::dump(kBase.copyWith({.vip = Vip::No}).toJson()["vip"]), std::string("false"));
        // Unknown is written as null, not left out, so the three states stay distinct and the key
        // list does not depend on the value.
        QCOMPARE(json::dump(Drama().toJson()["vip"]), std::string("null"));
    }

    void dramaMerge_data()
    {
        QTest::addColumn<Drama>("older");
        QTest::addColumn<Drama>("newer");
        QTest::addColumn<Drama>("expected");
        // Shares the id with kBase so that the merge goes field by field. Source is cleared
        // explicitly, which keeps the row independent of whatever source a default Drama has.
        const Drama blank = Drama().copyWith({.id = QStringLiteral("d1"), .source = QString()});
        // Different ids mean different dramas, so nothing is carried over from the older record,
        // not even fields the newer one lacks.
        QTest::newRow("another id gives the newer record")
            << kBase << Drama().copyWith({.id = QStringLiteral("d2")}) << Drama().copyWith({.id = QStringLiteral("d2")});
        // The title 短剧 and the status "unknown" are placeholders that count as missing, so they
        // must not replace 逆袭 and "finished".
        QTest::newRow("missing values keep every older one")
            << kBase << blank.copyWith({.title = QStringLiteral("短剧"), .releaseStatus = QStringLiteral("unknown")})
            << kBase;
        QTest::newRow("empty title keeps") << kBase << kBase.copyWith({.title = QString()}) << kBase;
        // A count of -1 carries no information, so the known 80 stays.
        QTest::newRow("negative episodes keep") << kBase << kBase.copyWith({.episodes = -1}) << kBase;
        // Real values replace older ones even when they look like less: 1 episode replaces 80, and
        // a definite No replaces Yes. Source and sourceId are replaced along with the rest.
        QTest::newRow("present values win")
            << kBase
            << Drama().copyWith({.id = QStringLiteral("d1"), .source = QStringLiteral("huangdou"),
                                 .sourceId = QStringLiteral("s2"), .title = QStringLiteral("新"),
                                 .description = QStringLiteral("新简介"), .cover = QStringLiteral("n.jpg"),
                                 .episodes = 1, .category = QStringLiteral("都市"), .vip = Vip::No,
                                 .heat = QStringLiteral("1"), .views = QStringLiteral("2"),
                                 .onlineDate = QStringLiteral("2025"), .tags = QStringList{QStringLiteral("x")},
                                 .releaseStatus = QStringLiteral("ongoing")})
            << Drama().copyWith({.id = QStringLiteral("d1"), .source = QStringLiteral("huangdou"),
                                 .sourceId = QStringLiteral("s2"), .title = QStringLiteral("新"),
                                 .description = QStringLiteral("新简介"), .cover = QStringLiteral("n.jpg"),
                                 .episodes = 1, .category = QStringLiteral("都市"), .vip = Vip::No,
                                 .heat = QStringLiteral("1"), .views = QStringLiteral("2"),
                                 .onlineDate = QStringLiteral("2025"), .tags = QStringList{QStringLiteral("x")},
                                 .releaseStatus = QStringLiteral("ongoing")});
        // Adds a row whose two records differ in category alone, so a failure points at the
        // category rule. The row name is built from the two labels.
        const auto category = [](const char *older, const char *newer, const char *expected) {
            const Drama base = kBase.copyWith({.category = QString::fromUtf8(older)});
            QTest::addRow("category %s + %s", older, newer)
                << base << base.copyWith({.category = QString::fromUtf8(newer)})
                << base.copyWith({.category = QString::fromUtf8(expected)});
        };
        // AI 换脸 counts as a real genre despite its prefix, so the general label 短剧 does not
        // displace it.
        category("AI 换脸", "短剧", "AI 换脸");
        // A label that names just the kind of production does not replace a genre: 古装 stays. The
        // next row shows the same sort of label replacing another general one, where no genre
        // would be lost.
        category("古装", "AI 漫剧", "古装");
        category("短剧", "AI 短剧", "AI 短剧");
        category("", "真人剧", "真人剧");
        // Between two genres the newer one wins, while in the next two rows an empty category
        // replaces neither a genre nor a general label.
        category("古装", "甜宠", "甜宠");
        category("古装", "", "古装");
        category("漫剧", "", "漫剧");
        category("AI短剧", "AI剧", "AI剧");
    }

    void dramaMerge()
    {
        QFETCH(Drama, older);
        QFETCH(Drama, newer);
        QFETCH(Drama, expected);
        QCOMPARE(older.merge(newer), expected);
    }

    void episode_data()
    {
        QTest::addColumn<QByteArray>("chapter");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<bool>("vip");
        // Values must be streamed in the order the columns were added. Qt Test converts plain
        // string literals for the QString columns, but the qint64 columns need the explicit type.
        QTest::newRow("full") << QByteArray(R"({"title":"开端","id":"c9","currentEpisode":4,"vip":true})") << qint64(2)
                              << "c9" << "开端" << qint64(4) << true;
        QTest::newRow("empty: position") << QByteArray("{}") << qint64(3) << "" << "第3集" << qint64(3) << false;
        // The two fallbacks are independent: the title is made from the position (3) while the
        // number comes from the chapter (5), so they can disagree.
        QTest::newRow("title from position, number from chapter")
            << QByteArray(R"({"currentEpisode":5})") << qint64(3) << "" << "第3集" << qint64(5) << false;
        // A number below 1 is treated as absent: both "0" and -2 give way to the position. The
        // text form is converted first, so "0" is not mistaken for a present value.
        QTest::newRow("currentEpisode text 0") << QByteArray(R"({"currentEpisode":"0"})") << qint64(7) << ""
                                              << "第7集" << qint64(7) << false;
        // The fraction is cut, not rounded: 12.9 gives episode 12.
        QTest::newRow("currentEpisode real") << QByteArray(R"({"currentEpisode":12.9})") << qint64(1) << ""
                                            << "第1集" << qint64(12) << false;
        QTest::newRow("currentEpisode negative") << QByteArray(R"({"currentEpisode":-2})") << qint64(6) << ""
                                                << "第6集" << qint64(6) << false;
        QTest::newRow("vip text") << QByteArray(R"({"vip":"true"})") << qint64(1) << "" << "第1集" << qint64(1) << false;
    }

    void episode()
    {
        QFETCH(QByteArray, chapter);
        QFETCH(qint64, position);
        const Episode episode(Json::parse(chapter.constData()), position);
        QTEST(episode.id(), "id");
        QTEST(episode.title(), "title");
        QTEST(episode.number(), "number");
        QTEST(episode.vip(), "vip");
        // Sent back to the core exactly as it came, member order included.
        QCOMPARE(QByteArray(json::dump(episode.chapter()).c_str()), chapter);
    }

    void episodeRejectsNonTextFields()
    {
        // The constructor itself validates, so an Episode with an unusable id or title cannot be
        // created.
        QVERIFY_THROWS_EXCEPTION(FormatError, Episode(j(R"({"id":12})"), 1));
        QVERIFY_THROWS_EXCEPTION(FormatError, Episode(j(R"({"title":["a"]})"), 1));
    }

    void dramaDetail()
    {
        // The ids are out of alphabetical order and the first chapter has extra members out of
        // order, which shows that neither the list nor a chapter's content is sorted.
        const DramaDetail detail = DramaDetail::fromJson(
            j(R"({"drama":{"id":"d1","title":"剧"},"chapters":[{"id":"b","z":1,"a":2},{"id":"a"}],"warning":"注意"})"));
        QCOMPARE(detail.drama(), Drama().copyWith({.id = QStringLiteral("d1"), .title = QStringLiteral("剧")}));
        QCOMPARE(detail.episodes().size(), 2);
        QCOMPARE(detail.episodes()[0].id(), QStringLiteral("b"));
        // Positions passed to the episodes count from 1, so the first chapter without a number
        // becomes 1 and the second is titled 第2集.
        QCOMPARE(detail.episodes()[0].number(), 1);
        QCOMPARE(json::dump(detail.episodes()[0].chapter()), std::string(R"({"id":"b","z":1,"a":2})"));
        QCOMPARE(detail.episodes()[1].title(), QStringLiteral("第2集"));
        QCOMPARE(detail.warning(), QStringLiteral("注意"));
        // A null chapter list means no episodes, while the drama object is required even if it is
        // empty.
        const DramaDetail bare = DramaDetail::fromJson(j(R"({"drama":{},"chapters":null})"));
        QVERIFY(bare.episodes().isEmpty());
        QCOMPARE(bare.warning(), QString());
    }

    void dramaDetailFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no drama") << QByteArray(R"({"chapters":[]})");
        QTest::newRow("drama text") << QByteArray(R"({"drama":"d1"})");
        QTest::newRow("chapters object") << QByteArray(R"({"drama":{},"chapters":{}})");
        // A single bad chapter rejects the whole detail. Skipping it would shift the positions,
        // and with them the fallback numbers, of the chapters after it. Download lists behave
        // differently and skip entries that are not objects.
        QTest::newRow("chapter number") << QByteArray(R"({"drama":{},"chapters":[{},3]})");
        QTest::newRow("chapter null") << QByteArray(R"({"drama":{},"chapters":[null]})");
        QTest::newRow("warning number") << QByteArray(R"({"drama":{},"warning":1})");
        QTest::newRow("bad drama field") << QByteArray(R"({"drama":{"id":1}})");
    }

    void dramaDetailFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)DramaDetail::fromJson(Json::parse(text.constData())));
    }

    void dateTime_data()
    {
        QTest::addColumn<QString>("text");
        // An empty string here means that parsing must fail; otherwise it is the exact text
        // toIsoString must give.
        QTest::addColumn<QString>("written");
        QTest::newRow("utc with microseconds") << "2024-03-05T06:07:08.123456Z" << "2024-03-05T06:07:08.123456Z";
        QTest::newRow("utc milliseconds") << "2024-03-05T06:07:08.120Z" << "2024-03-05T06:07:08.120Z";
        // Output has three fraction digits when the microseconds end in 000, and six otherwise.
        QTest::newRow("zero microseconds dropped") << "2024-03-05T06:07:08.123000Z" << "2024-03-05T06:07:08.123Z";
        // The seventh digit is cut off: rounding .1234567 would give .123457 instead of .123456.
        QTest::newRow("finer digits dropped") << "2024-03-05T06:07:08.1234567Z" << "2024-03-05T06:07:08.123456Z";
        QTest::newRow("space for T") << "2024-03-05 06:07:08z" << "2024-03-05T06:07:08.000Z";
        // The offset is subtracted to reach UTC: 06:07:08 minus 8 hours is 22:07:08 on the
        // previous day. The negative offset in the next row is added, turning 06:07 into 07:37.
        // The original offset is not kept.
        QTest::newRow("offset makes utc") << "2024-03-05T06:07:08+08:00" << "2024-03-04T22:07:08.000Z";
        QTest::newRow("negative compact offset") << "2024-03-05T06:07:08.5-0130" << "2024-03-05T07:37:08.500Z";
        // Without a zone the time stays local and is written without Z, so reading the text back
        // gives the same kind of value.
        QTest::newRow("local date-time") << "2024-03-05T06:07:08.000001" << "2024-03-05T06:07:08.000001";
        QTest::newRow("local date only") << "2024-03-05" << "2024-03-05T00:00:00.000";
        QTest::newRow("hours and minutes") << "2024-03-05T06:07Z" << "2024-03-05T06:07:00.000Z";
        QTest::newRow("compact") << "20240305T060708Z" << "2024-03-05T06:07:08.000Z";
        QTest::newRow("comma fraction") << "2024-03-05T06:07:08,25Z" << "2024-03-05T06:07:08.250Z";
        QTest::newRow("month 13") << "2024-13-05T06:07:08Z" << "";
        // Out-of-range parts are refused, not carried over: February 30 does not become March 1,
        // and hour 24 does not become midnight of the next day.
        QTest::newRow("february 30") << "2024-02-30" << "";
        QTest::newRow("hour 24") << "2024-03-05T24:00:00Z" << "";
        QTest::newRow("offset hour 24") << "2024-03-05T06:00:00+24:00" << "";
        QTest::newRow("trailing text") << "2024-03-05T06:07:08Zx" << "";
        QTest::newRow("not a date") << "yesterday" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("year only") << "2024" << "";
    }

    void dateTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const std::optional<DateTime> parsed = DateTime::parse(text.toStdString());
        QCOMPARE(parsed.has_value(), !written.isEmpty());
        // When parsing is expected to fail the optional is empty, so it must be tested before it
        // is dereferenced.
        if (parsed)
            QCOMPARE(QString::fromStdString(parsed->toIsoString()), written);
    }

    void dateTimeZones()
    {
        // Both texts name the same instant only where local time is UTC+8; in any other zone the
        // comparisons below fail. The 250 microseconds show whether a conversion loses precision.
        const DateTime local = *DateTime::parse("2024-03-05T08:00:00.000250");
        const DateTime utc = *DateTime::parse("2024-03-05T00:00:00.000250Z");
        QVERIFY(!local.isUtc());
        QVERIFY(utc.isUtc());
        QCOMPARE(local.microsSinceEpoch(), utc.microsSinceEpoch());
        // Equality includes the UTC flag, so the same instant in two forms is unequal. Compare
        // microsSinceEpoch, or convert with toUtc first, when only the instant matters.
        QVERIFY(local != utc);
        QCOMPARE(local.toUtc(), utc);
        QCOMPARE(utc.toLocal().toIsoString(), std::string("2024-03-05T08:00:00.000250"));
        // QDateTime stops at milliseconds, so the 250 microseconds are gone and the expected time
        // is exactly midnight UTC.
        QCOMPARE(local.toQDateTime(), QDateTime(QDate(2024, 3, 5), QTime(0, 0), QTimeZone::utc()));
        QCOMPARE(DateTime::localMillennium().toIsoString(), std::string("2000-01-01T00:00:00.000"));
        // One microsecond before the epoch must borrow from the previous second. Division that
        // truncates toward zero would leave a negative fraction here.
        QCOMPARE(DateTime::fromMicrosSinceEpoch(-1, true).toIsoString(), std::string("1969-12-31T23:59:59.999999Z"));
        int year = 0;
        // The year is reported as written. In UTC this instant is 1999-12-31T23:30, so taking the
        // year after conversion would give 1999.
        QVERIFY(DateTime::parse("2000-01-01T00:30:00+01:00", &year));
        QCOMPARE(year, 2000);
    }

    void watchEntryFromJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("episode");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("updatedAt");
        QTest::newRow("full") << QByteArray(R"({"drama":{},"episode":3,"position":12.5,"duration":60,"updatedAt":"2024-03-05T06:07:08.123456Z"})")
                              << qint64(3) << 12.5 << 60.0 << "2024-03-05T06:07:08.123456Z";
        // Without a date the entry gets the local start of 2000, a fixed old value instead of the
        // current time. Unreadable date text has the same result and is not an error.
        QTest::newRow("defaults") << QByteArray(R"({"drama":{}})") << qint64(0) << 0.0 << 0.0 << "2000-01-01T00:00:00.000";
        QTest::newRow("nulls") << QByteArray(R"({"drama":{},"episode":null,"position":null,"duration":null,"updatedAt":null})")
                               << qint64(0) << 0.0 << 0.0 << "2000-01-01T00:00:00.000";
        QTest::newRow("episode text") << QByteArray(R"({"drama":{},"episode":"7"})") << qint64(7) << 0.0 << 0.0
                                      << "2000-01-01T00:00:00.000";
        QTest::newRow("not a date") << QByteArray(R"({"drama":{},"updatedAt":"soon"})") << qint64(0) << 0.0 << 0.0
                                    << "2000-01-01T00:00:00.000";
        // The value is turned into text before parsing, so the number 20240305 is read as a
        // compact date and not as a timestamp.
        QTest::newRow("date by text form") << QByteArray(R"({"drama":{},"updatedAt":20240305})") << qint64(0) << 0.0
                                           << 0.0 << "2024-03-05T00:00:00.000";
    }

    void watchEntryFromJson()
    {
        QFETCH(QByteArray, text);
        const WatchEntry entry = WatchEntry::fromJson(Json::parse(text.constData()));
        QTEST(entry.episode(), "episode");
        QTEST(entry.position(), "position");
        QTEST(entry.duration(), "duration");
        QTEST(QString::fromStdString(entry.updatedAt().toIsoString()), "updatedAt");
    }

    void watchEntryFromJsonFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no drama") << QByteArray(R"({"episode":1})");
        QTest::newRow("drama list") << QByteArray(R"({"drama":[]})");
        // Position and duration take numbers alone; the episode field is more lenient and accepts
        // "7".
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
        // Nine microseconds would be lost if the time passed through a millisecond type on its way
        // to text and back.
        const WatchEntry entry(kBase, 4, 61.25, 120, *DateTime::parse("2024-03-05T06:07:08.000009"));
        const Json written = entry.toJson();
        QCOMPARE(keysOf(written), (std::vector<std::string>{"drama", "episode", "position", "duration", "updatedAt"}));
        // The dumped value is a JSON string, so its quotes are part of the comparison.
        QCOMPARE(json::dump(written["updatedAt"]), std::string(R"("2024-03-05T06:07:08.000009")"));
        QCOMPARE(json::dump(written["drama"]), json::dump(kBase.toJson()));
        QCOMPARE(WatchEntry::fromJson(json::parse(json::dump(written), {})), entry);
        const WatchEntry moved = entry.copyWith({.position = 90.0});
        QCOMPARE(moved.position(), 90.0);
        // Putting the old position back must restore an equal entry, which proves that copyWith
        // changed nothing else.
        QCOMPARE(moved.copyWith({.position = 61.25}), entry);
    }

    void watchEntryFinished_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<bool>("finished");
        // Playing a one-second item to its end does not count as finished, so reaching the
        // duration is not enough by itself.
        QTest::newRow("1 of 1") << 1.0 << 1.0 << false;
        QTest::newRow("99 of 100") << 99.0 << 100.0 << true;
        // Together with the row above this places the boundary for 100 seconds: 99 is finished,
        // 98.9 is not.
        QTest::newRow("98.9 of 100") << 98.9 << 100.0 << false;
        QTest::newRow("past the end") << 130.0 << 100.0 << true;
        // With a duration of 0 the length is unknown. A bare comparison of 5 with 0 would call the
        // entry finished.
        QTest::newRow("unknown duration") << 5.0 << 0.0 << false;
        // Comparisons with NaN are false, so a check written as "not below the limit" would
        // wrongly succeed in these two rows.
        QTest::newRow("nan position") << qQNaN() << 100.0 << false;
        QTest::newRow("nan duration") << 100.0 << qQNaN() << false;
    }

    void watchEntryFinished()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QTEST(WatchEntry(Drama(), 1, position, duration, DateTime()).finished(), "finished");
    }

    void readJsonList_data()
    {
        // Separates absent text from empty text; both give an empty list.
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("absent") << std::optional<QString>() << QByteArray("[]");
        QTest::newRow("objects in order") << std::optional<QString>(R"([{"b":1,"a":2},{"x":"中"}])")
                                          << QByteArray(R"([{"b":1,"a":2},{"x":"中"}])");
        // Filtering works on the top level alone: the object inside the nested list is not lifted
        // out.
        QTest::newRow("skips non-objects") << std::optional<QString>(R"([1,{"a":1},"t",null,[{}]])")
                                           << QByteArray(R"([{"a":1}])");
        QTest::newRow("an object") << std::optional<QString>(R"({"a":1})") << QByteArray("[]");
        QTest::newRow("not json") << std::optional<QString>("[{") << QByteArray("[]");
        QTest::newRow("empty text") << std::optional<QString>("") << QByteArray("[]");
        // Text past the nesting limit is handled like any unreadable text, so the caller gets an
        // empty list and no exception.
        QTest::newRow("nested too deep")
            << std::optional<QString>(QString::fromStdString(test::deeplyNested(R"([{"a":)", R"(,"b":1}])")))
            << QByteArray("[]");
    }

    void readJsonList()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QByteArray, expected);
        Json list = Json::array();
        // The leading :: is required: inside the class the plain name finds this test slot, which
        // takes no argument and hides the function being tested.
        for (const Json &object : ::readJsonList(text))
            list.push_back(object);
        QCOMPARE(QByteArray(json::dump(list).c_str()), expected);
    }

    void playbackPlan()
    {
        // Mixes numbers, numeric text and null on purpose, so one plan covers the conversions of
        // several fields.
        const PlaybackPlan plan = PlaybackPlan::fromJson(
            j(R"({"url":"cdn/v.m3u8","headers":{"Referer":"r","X-N":5,"X-B":true},"decryptionKey":"k",
                 "quality":"720","qualities":[720,"1080",720,null],"session":"s","danmakuId":"dm",
                 "prefetchedBytes":1024,"expiresAt":1700000000000,"routeIndex":1,"routeCount":3,"local":true})"));
        QCOMPARE(plan.url(), QStringLiteral("cdn/v.m3u8"));
        // Header values that are numbers or booleans become text: 5 turns into "5" and true into
        // "true".
        const PlaybackPlan::Headers headers{{QStringLiteral("Referer"), QStringLiteral("r")},
                                            {QStringLiteral("X-N"), QStringLiteral("5")},
                                            {QStringLiteral("X-B"), QStringLiteral("true")}};
        QCOMPARE(plan.headers(), headers);
        QCOMPARE(plan.decryptionKey(), QStringLiteral("k"));
        QCOMPARE(plan.quality(), 720);
        // The list is converted, stripped of duplicates and sorted from high to low: 720, "1080",
        // 720, null becomes 1080, 720, 0. The null stays as 0 instead of being dropped.
        QCOMPARE(plan.qualities(), (QList<qint64>{1080, 720, 0}));
        QCOMPARE(plan.session(), QStringLiteral("s"));
        QCOMPARE(plan.danmakuId(), QStringLiteral("dm"));
        QCOMPARE(plan.prefetchedBytes(), 1024);
        // 1700000000000 is larger than 32 bits can hold, so the field has to stay 64-bit all the
        // way through.
        QCOMPARE(plan.expiresAt(), Q_INT64_C(1700000000000));
        QCOMPARE(plan.routeIndex(), 1);
        QCOMPARE(plan.routeCount(), 3);
        QVERIFY(plan.local());
        QVERIFY(plan.hasAlternative());

        const PlaybackPlan empty = PlaybackPlan::fromJson(j("{}"));
        QCOMPARE(empty, PlaybackPlan());
        // A plan that says nothing about routes has one, the route it describes itself.
        QCOMPARE(empty.routeCount(), 1);
        // A local plan differs from a default one in its url and its local flag alone.
        QCOMPARE(PlaybackPlan::localFile(QStringLiteral("/m/a.mp4")),
                 PlaybackPlan().copyWith({.url = QStringLiteral("/m/a.mp4"), .local = true}));
    }

    void playbackPlanRoutes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("routeCount");
        QTest::addColumn<bool>("hasAlternative");
        // A count below 1 is raised to 1, so the current route is still counted.
        QTest::newRow("count 0") << QByteArray(R"({"session":"s","routeCount":0})") << qint64(1) << false;
        QTest::newRow("0 of 1") << QByteArray(R"({"session":"s","routeCount":1})") << qint64(1) << false;
        QTest::newRow("0 of 2") << QByteArray(R"({"session":"s","routeCount":2})") << qint64(2) << true;
        // An alternative means a later route, not just another one: index 1 of 2 is the last, and
        // there is no wrap back to 0.
        QTest::newRow("1 of 2") << QByteArray(R"({"session":"s","routeIndex":1,"routeCount":2})") << qint64(2) << false;
        // Without a session no alternative is offered, even though a second route is counted.
        QTest::newRow("0 of 2 without session") << QByteArray(R"({"routeCount":2})") << qint64(2) << false;
    }

    void playbackPlanRoutes()
    {
        QFETCH(QByteArray, text);
        const PlaybackPlan plan = PlaybackPlan::fromJson(Json::parse(text.constData()));
        QTEST(plan.routeCount(), "routeCount");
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

    void playbackPlanFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)PlaybackPlan::fromJson(Json::parse(text.constData())));
    }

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
        // Removal is neither active nor resumable nor completed, so code that sorts jobs by these
        // three flags must allow for a job that matches none of them.
        QTest::newRow("removing") << "removing" << "正在取消" << false << false << false;
        // An unfamiliar state is not an error: it gets a neutral label and no flags.
        QTest::newRow("other") << "merging" << "等待更新" << false << false << false;
        QTest::newRow("missing") << "" << "下载失败" << false << true << false;
    }

    void downloadJobStates()
    {
        QFETCH(QString, state);
        Json object = j(R"({"drama":{},"chapter":{}})");
        // The empty string stands for a missing key here, so the last row tests an absent state,
        // which is read as failed and can be resumed.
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
        QCOMPARE(job.id(), QStringLiteral("j1"));
        QCOMPARE(job.drama().id(), QStringLiteral("d1"));
        // The job's index serves as the episode's position. Since currentEpisode is 0, both title
        // and number fall back to 3, while the stored chapter still holds the 0 it came with.
        QCOMPARE(job.episode().title(), QStringLiteral("第3集"));
        QCOMPARE(job.episode().number(), 3);
        QCOMPARE(json::dump(job.episode().chapter()), std::string(R"({"currentEpisode":0,"id":"c3"})"));
        QCOMPARE(job.bytes(), 10);
        // Progress is limited to the range 0 to 1: 1.7 becomes 1.0 here, and -0.2 becomes 0.0
        // below.
        QCOMPARE(job.progress(), 1.0);
        QVERIFY(job.archived());
        // The key joins created, bytes and quality: 5, 10 and 720. A revision of 0 is left out,
        // whereas revision 3 below is appended as a fourth part, so changing any of these numbers
        // gives a different key.
        QCOMPARE(job.versionKey(), QStringLiteral("5-10-720"));
        QCOMPARE(job.copyWith({.state = QStringLiteral("paused")}).state(), QStringLiteral("paused"));

        QCOMPARE(DownloadJob::fromJson(j(R"({"drama":{},"chapter":{},"progress":-0.2})")).progress(), 0.0);
        QCOMPARE(DownloadJob::fromJson(j(R"({"drama":{},"chapter":{},"created":5,"bytes":10,"actualQuality":720,
                                             "revision":3})")).versionKey(),
                 QStringLiteral("5-10-720-3"));
    }

    void downloadJobFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no drama") << QByteArray(R"({"chapter":{}})");
        QTest::newRow("no chapter") << QByteArray(R"({"drama":{}})");
        QTest::newRow("chapter list") << QByteArray(R"({"drama":{},"chapter":[]})");
        // Progress must be a number, although the byte count accepts the text "10".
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
        // Entries that are not objects (3, null and "x") are skipped, so the second job is the one
        // with id "b".
        const QList<DownloadJob> jobs = DownloadJob::listFromJson(
            j(R"({"jobs":[{"id":"a","drama":{},"chapter":{}},3,null,"x",{"id":"b","drama":{},"chapter":{}}]})"));
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs[1].id(), QStringLiteral("b"));
        QVERIFY(DownloadJob::listFromJson(j("{}")).isEmpty());
        // A missing list means no jobs, but a container of the wrong type is an error.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)DownloadJob::listFromJson(j(R"({"jobs":{}})")));
        // Skipping covers entries that are not objects. An object that is not a valid job fails
        // the whole call, even after a good job has been read.
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 (void)DownloadJob::listFromJson(j(R"({"jobs":[{"drama":{},"chapter":{},"bytes":1},{"drama":1}]})")));
    }

    // A reply the caller hands over is read to the same records, and fails the same way.
    void movingReadersMatchCopyingOnes_data()
    {
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QByteArray>("jobs");
        QTest::newRow("well formed")
            << QByteArray(R"({"drama":{"id":"d"},"chapters":[{"b":1,"id":"x"},{"title":"尾"}],"warning":"w"})")
            << QByteArray(R"({"jobs":[{"id":"a","drama":{"id":"d"},"chapter":{"z":0,"id":"c"},"index":2},7,{"drama":{},"chapter":{}}]})");
        QTest::newRow("malformed") << QByteArray(R"({"drama":{},"chapters":[{},1]})")
                                   << QByteArray(R"({"jobs":[{"drama":{},"chapter":{}},{"drama":{},"chapter":"c"}]})");
        // In the second column the fault is in progress, beside a valid chapter. A reader that
        // takes the chapter out of its input first must still report the failure as FormatError.
        QTest::newRow("malformed after the chapter") << QByteArray(R"({"drama":{"id":1},"chapters":[{}]})")
                                                     << QByteArray(R"({"jobs":[{"drama":{},"chapter":{},"progress":"1"}]})");
    }

    void movingReadersMatchCopyingOnes()
    {
        QFETCH(QByteArray, detail);
        QFETCH(QByteArray, jobs);
        // Turns a read into a comparable result: the record, or nothing when it raised
        // FormatError. Other exceptions pass through and fail the test, so a different kind of
        // failure is not counted as a match.
        const auto outcome = [](auto read) -> std::optional<decltype(read())> {
            try {
                return read();
            } catch (const FormatError &) {
                return std::nullopt;
            }
        };
        const Json detailJson = Json::parse(detail.constData());
        const Json jobsJson = Json::parse(jobs.constData());
        const auto copiedDetail = outcome([&] { return DramaDetail::fromJson(detailJson); });
        // The temporary copy can be emptied by the reader, while detailJson stays whole for other
        // reads.
        const auto movedDetail = outcome([&] { return DramaDetail::fromJson(Json(detailJson)); });
        // Success is compared first, because both optionals are dereferenced below on the strength
        // of the copied one alone.
        QCOMPARE(movedDetail.has_value(), copiedDetail.has_value());
        if (copiedDetail)
            QVERIFY(*movedDetail == *copiedDetail);
        const auto copiedJobs = outcome([&] { return DownloadJob::listFromJson(jobsJson); });
        const auto movedJobs = outcome([&] { return DownloadJob::listFromJson(Json(jobsJson)); });
        QCOMPARE(movedJobs.has_value(), copiedJobs.has_value());
        if (copiedJobs)
            QVERIFY(*movedJobs == *copiedJobs);
    }

    void recordsAreReadableFromQml()
    {
        // Declared before the component and the object so that it is destroyed after both of them.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(import QtQml
QtObject {
    property var detail
    property var job
    readonly property string title: detail.drama.title
    readonly property var vip: detail.drama.vip
    readonly property string tag: detail.drama.tags[0]
    readonly property int count: detail.episodes.length
    readonly property string second: detail.episodes[1].title
    readonly property string label: job.stateLabel
    readonly property int number: job.episode.number
})",
                          QUrl());
        // Initial properties are set before the bindings are first evaluated; setting them after
        // creation would let detail.drama run on an undefined value first.
        QScopedPointer<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("detail"),
              QVariant::fromValue(DramaDetail::fromJson(j(R"({"drama":{"title":"剧","vip":false,"tags":["甜宠"]},"chapters":[{},{}]})")))},
             {QStringLiteral("job"),
              QVariant::fromValue(DownloadJob::fromJson(j(R"({"drama":{},"chapter":{},"index":4,"state":"paused"})")))}}));
        // Creation returns null when the QML does not compile or a required step fails, so this
        // must come before the property reads, and it prints the QML error.
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("title").toString(), QStringLiteral("剧"));
        // QML sees the vip state as a plain boolean, not as an enum number, so a script can test
        // it directly.
        QCOMPARE(object->property("vip"), QVariant(false));
        QCOMPARE(object->property("tag").toString(), QStringLiteral("甜宠"));
        QCOMPARE(object->property("count").toInt(), 2);
        QCOMPARE(object->property("second").toString(), QStringLiteral("第2集"));
        QCOMPARE(object->property("label").toString(), QStringLiteral("已暂停"));
        // The empty chapter gives no number, so QML shows the job's index, 4, through the same
        // fallback the C++ reader uses.
        QCOMPARE(object->property("number").toInt(), 4);
    }
};

RECORD_TEST_MAIN(TestModels)

#include "tst_models.moc"
