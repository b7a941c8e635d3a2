/*
 * Checks how Drama, Episode and DramaDetail are read from JSON, how a Drama is written back, and
 * how two records of one drama merge. Table rows carry JSON as bytes, the slots parse them, and
 * the result is compared as a whole record or must fail with FormatError. kBase is the shared
 * filled record: the writer and merge rows copy it and alter a field or two, so a mismatch points
 * at those fields. The last slots compare the two ways of handing a reply to the detail reader and
 * read a detail through QML bindings.
 */
#include "core/drama.h"
#include "core/failures.h"
#include "support/record_test_support.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

using Vip = Drama::Vip;

// Qt Test pairs a slot with its table by name: dramaFromJson runs once for each row that
// dramaFromJson_data adds. Renaming one without the other breaks the pair. Values in a row must
// follow the order and types of the columns.
class TestDrama : public QObject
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
        // The input comes from toJson, so a key renamed in reader and writer alike would still
        // pass here. The key list in dramaWritesKeysInOrderAndRoundTrips is what pins the names.
        QTest::newRow("full record") << QByteArray(json::dump(kBase.toJson()).c_str()) << kBase;
        QTest::newRow("episodes numeric text") << QByteArray(R"({"episodes":"12"})") << Drama{.episodes = 12};
        // Reals are cut, not rounded: 12.9 gives 12. Numeric text is accepted too, but a bool is
        // not taken as 1 and leaves the default count.
        QTest::newRow("episodes real truncated") << QByteArray(R"({"episodes":12.9})") << Drama{.episodes = 12};
        QTest::newRow("episodes bool") << QByteArray(R"({"episodes":true})") << empty;
        // Counters such as heat and views are kept as text, so a JSON number becomes its written
        // form: 12000 gives "12000" and 1.5 gives "1.5".
        QTest::newRow("heat number") << QByteArray(R"({"heat":12000,"views":1.5})")
                                     << Drama{.heat = QStringLiteral("12000"), .views = QStringLiteral("1.5")};
        QTest::newRow("heat bool") << QByteArray(R"({"heat":false})") << Drama{.heat = QStringLiteral("false")};
        // Entries that are not text are dropped without failing the record and without being
        // turned into text: of five entries only "a" and "b" remain. A tags value that is no list
        // at all is an error instead, see dramaFromJsonFails_data.
        QTest::newRow("tags keep texts only")
            << QByteArray(R"({"tags":["a",1,null,"b",{}]})")
            << Drama{.tags = QStringList{QStringLiteral("a"), QStringLiteral("b")}};
        QTest::newRow("vip true") << QByteArray(R"({"vip":true})") << Drama{.vip = Vip::Yes};
        QTest::newRow("vip false") << QByteArray(R"({"vip":false})") << Drama{.vip = Vip::No};
        // Only a JSON bool sets vip. The text "true" and the number 1 leave it at its default, so
        // neither may be read as a yes.
        QTest::newRow("vip text") << QByteArray(R"({"vip":"true"})") << empty;
        QTest::newRow("vip number") << QByteArray(R"({"vip":1})") << empty;
        // For this source a false vip counts only when the record carries metadataSchema 1, as a
        // number or as the text "1". With the schema absent or 0 the false is dropped and vip
        // stays at its default. A true vip needs no schema.
        const Drama huangdou{.source = QStringLiteral("huangdou")};
        const Drama huangdouNo{.source = QStringLiteral("huangdou"), .vip = Vip::No};
        QTest::newRow("huangdou false without schema")
            << QByteArray(R"({"source":"huangdou","vip":false})") << huangdou;
        QTest::newRow("huangdou false schema 0")
            << QByteArray(R"({"source":"huangdou","vip":false,"metadataSchema":0})") << huangdou;
        QTest::newRow("huangdou false schema 1")
            << QByteArray(R"({"source":"huangdou","vip":false,"metadataSchema":1})") << huangdouNo;
        QTest::newRow("huangdou false schema text 1")
            << QByteArray(R"({"source":"huangdou","vip":false,"metadataSchema":"1"})")
            << huangdouNo;
        QTest::newRow("huangdou true without schema")
            << QByteArray(R"({"source":"huangdou","vip":true})") << Drama{.source = QStringLiteral("huangdou"), .vip = Vip::Yes};
    }

    void dramaFromJson()
    {
        QFETCH(QByteArray, text);
        QFETCH(Drama, expected);
        QCOMPARE(Drama::fromJson(Json::parse(text.constData())), expected);
    }

    // Null is accepted as a missing value, but a value of the wrong kind in a text field or in
    // tags must throw. The number 5 as an id is refused, although the number 12000 as heat is
    // converted.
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
        Drama vipNo = kBase;
        vipNo.vip = Vip::No;
        // An unknown vip and an empty tag list must survive the trip as they are, without turning
        // into false or losing a key.
        Drama bare = kBase;
        bare.vip = Vip::Unknown;
        bare.tags.clear();
        Drama long64 = kBase;
        // 1 shifted by 40 is 1,099,511,627,776, which does not fit in 32 bits. The row fails if
        // the count passes through an int on the way out or back in.
        long64.episodes = qint64(1) << 40;
        QTest::newRow("defaults") << Drama();
        QTest::newRow("full") << kBase;
        QTest::newRow("vip no") << vipNo;
        QTest::newRow("vip unknown, no tags") << bare;
        QTest::newRow("64-bit episodes") << long64;
    }

    void dramaWritesKeysInOrderAndRoundTrips()
    {
        QFETCH(Drama, drama);
        const Json written = drama.toJson();
        // Comparing vectors checks the names, their order and that no key is left out, even for a
        // default record. A new field in toJson needs its place in this list.
        const std::vector<std::string> expectedKeys{"metadataSchema", "id", "source", "sourceId", "title",
                                                    "description", "cover", "episodes", "category", "vip",
                                                    "heat", "views", "onlineDate", "tags", "releaseStatus"};
        QCOMPARE(keysOf(written), expectedKeys);
        // This marker is what lets a false vip from "huangdou" be believed when the record is read
        // again. Without it, Vip::No would come back as the default for that source.
        QCOMPARE(json::dump(written["metadataSchema"]), std::string("1"));
        QVERIFY(written["episodes"].is_number_integer());
        // The record goes through text and back, so number formatting and escaping are covered as
        // well as the in-memory conversion.
        const Json reread = json::parse(json::dump(written), {});
        QCOMPARE(Drama::fromJson(reread), drama);
    }

    void dramaVipIsWrittenAsJson()
    {
        QCOMPARE(json::dump(kBase.toJson()["vip"]), std::string("true"));
        Drama vipNo = kBase;
        vipNo.vip = Vip::No;
        QCOMPARE(json::dump(vipNo.toJson()["vip"]), std::string("false"));
        // A default record writes null, which keeps "not known" apart from a definite false.
        QCOMPARE(json::dump(Drama().toJson()["vip"]), std::string("null"));
    }

    void dramaMerge_data()
    {
        QTest::addColumn<Drama>("older");
        QTest::addColumn<Drama>("newer");
        QTest::addColumn<Drama>("expected");
        // An empty field, the title "短剧" and the release status "unknown" must all count as
        // missing here, since the expected result is kBase unchanged.
        const Drama blank{.id = QStringLiteral("d1"), .source = QString(), .title = QStringLiteral("短剧"),
                          .releaseStatus = QStringLiteral("unknown")};
        Drama untitled = kBase;
        untitled.title = QString();
        // A negative count carries no information, so it must not replace the older one.
        Drama negative = kBase;
        negative.episodes = -1;
        // Every field is filled, so the result must equal the newer record entirely. Vip::No is a
        // present value and replaces the true held by kBase.
        const Drama present{.id = QStringLiteral("d1"), .source = QStringLiteral("huangdou"),
                            .sourceId = QStringLiteral("s2"), .title = QStringLiteral("新"),
                            .description = QStringLiteral("新简介"), .cover = QStringLiteral("n.jpg"), .episodes = 1,
                            .category = QStringLiteral("都市"), .vip = Vip::No, .heat = QStringLiteral("1"),
                            .views = QStringLiteral("2"), .onlineDate = QStringLiteral("2025"),
                            .tags = QStringList{QStringLiteral("x")}, .releaseStatus = QStringLiteral("ongoing")};
        // With different ids nothing is mixed: the newer record comes back whole and none of
        // kBase's fields fill its gaps.
        QTest::newRow("another id gives the newer record")
            << kBase << Drama{.id = QStringLiteral("d2")} << Drama{.id = QStringLiteral("d2")};
        QTest::newRow("missing values keep every older one") << kBase << blank << kBase;
        QTest::newRow("empty title keeps") << kBase << untitled << kBase;
        QTest::newRow("negative episodes keep") << kBase << negative << kBase;
        QTest::newRow("present values win") << kBase << present << present;
        // The three records differ only in category, so a failing row can only concern the
        // category rule or an unwanted change to another field.
        const auto category = [](const char *older, const char *newer, const char *expected) {
            Drama base = kBase;
            base.category = QString::fromUtf8(older);
            Drama later = base;
            later.category = QString::fromUtf8(newer);
            Drama merged = base;
            merged.category = QString::fromUtf8(expected);
            QTest::addRow("category %s + %s", older, newer) << base << later << merged;
        };
        // A generic form such as "短剧" or "AI 漫剧" does not displace a more telling older category,
        // so "古装" stays. It does fill an empty one, and "AI 短剧" replaces plain "短剧". Between two
        // specific values the newer wins: "古装" with "甜宠" gives "甜宠".
        category("AI 换脸", "短剧", "AI 换脸");
        category("古装", "AI 漫剧", "古装");
        category("短剧", "AI 短剧", "AI 短剧");
        category("", "真人剧", "真人剧");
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
        // The direction matters: the receiver is the older record and the argument the newer one.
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
        QTest::newRow("full") << QByteArray(R"({"title":"开端","id":"c9","currentEpisode":4,"vip":true})") << qint64(2)
                              << "c9" << "开端" << qint64(4) << true;
        QTest::newRow("empty: position") << QByteArray("{}") << qint64(3) << "" << "第3集" << qint64(3) << false;
        // Title and number fall back separately. At position 3 with currentEpisode 5 the title is
        // made from the position, "第3集", while the number is 5.
        QTest::newRow("title from position, number from chapter")
            << QByteArray(R"({"currentEpisode":5})") << qint64(3) << "" << "第3集" << qint64(5) << false;
        // The text "0" is read as a number, but a number must be positive to count, so position 7
        // is used. The value -2 below falls back the same way.
        QTest::newRow("currentEpisode text 0") << QByteArray(R"({"currentEpisode":"0"})") << qint64(7) << ""
                                              << "第7集" << qint64(7) << false;
        QTest::newRow("currentEpisode real") << QByteArray(R"({"currentEpisode":12.9})") << qint64(1) << ""
                                            << "第1集" << qint64(12) << false;
        QTest::newRow("currentEpisode negative") << QByteArray(R"({"currentEpisode":-2})") << qint64(6) << ""
                                                << "第6集" << qint64(6) << false;
        QTest::newRow("vip text") << QByteArray(R"({"vip":"true"})") << qint64(1) << "" << "第1集" << qint64(1) << false;
    }

    void episode()
    {
        // The chapter bytes are also compared with the dumped JSON, so rows must be written
        // compactly, without spaces between members.
        QFETCH(QByteArray, chapter);
        QFETCH(qint64, position);
        const Episode episode = Episode::fromJson(Json::parse(chapter.constData()), position);
        QTEST(episode.id, "id");
        QTEST(episode.title, "title");
        QTEST(episode.number, "number");
        QTEST(episode.vip, "vip");
        // Sent back to the core exactly as it came, member order included.
        QCOMPARE(QByteArray(json::dump(episode.chapter).c_str()), chapter);
    }

    void episodeRejectsNonTextFields()
    {
        QVERIFY_THROWS_EXCEPTION(FormatError, Episode::fromJson(j(R"({"id":12})"), 1));
        QVERIFY_THROWS_EXCEPTION(FormatError, Episode::fromJson(j(R"({"title":["a"]})"), 1));
    }

    // Positions start at 1: the first chapter has no currentEpisode and gets number 1, and the
    // second gets the title "第2集". The members b's id, z, a keep their order in the stored
    // chapter.
    void dramaDetail()
    {
        const DramaDetail detail = DramaDetail::fromJson(
            j(R"({"drama":{"id":"d1","title":"剧"},"chapters":[{"id":"b","z":1,"a":2},{"id":"a"}],"warning":"注意"})"));
        QCOMPARE(detail.drama, (Drama{.id = QStringLiteral("d1"), .title = QStringLiteral("剧")}));
        QCOMPARE(detail.episodes.size(), 2);
        QCOMPARE(detail.episodes[0].id, QStringLiteral("b"));
        QCOMPARE(detail.episodes[0].number, 1);
        QCOMPARE(json::dump(detail.episodes[0].chapter), std::string(R"({"id":"b","z":1,"a":2})"));
        QCOMPARE(detail.episodes[1].title, QStringLiteral("第2集"));
        QCOMPARE(detail.warning, QStringLiteral("注意"));
        // A null chapter list reads as no episodes and an absent warning as empty text, while the
        // drama object itself is required.
        const DramaDetail bare = DramaDetail::fromJson(j(R"({"drama":{},"chapters":null})"));
        QVERIFY(bare.episodes.isEmpty());
        QCOMPARE(bare.warning, QString());
    }

    void dramaDetailFails_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no drama") << QByteArray(R"({"chapters":[]})");
        QTest::newRow("drama text") << QByteArray(R"({"drama":"d1"})");
        QTest::newRow("chapters object") << QByteArray(R"({"drama":{},"chapters":{}})");
        QTest::newRow("chapter number") << QByteArray(R"({"drama":{},"chapters":[{},3]})");
        // Null is allowed for the whole list but not for an entry in it. One bad chapter fails the
        // whole detail, even after a good one.
        QTest::newRow("chapter null") << QByteArray(R"({"drama":{},"chapters":[null]})");
        QTest::newRow("warning number") << QByteArray(R"({"drama":{},"warning":1})");
        QTest::newRow("bad drama field") << QByteArray(R"({"drama":{"id":1}})");
    }

    void dramaDetailFails()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)DramaDetail::fromJson(Json::parse(text.constData())));
    }

    // A reply the caller hands over is read to the same records, and fails the same way.
    void movingReaderMatchesCopyingOne_data()
    {
        QTest::addColumn<QByteArray>("detail");
        QTest::newRow("well formed")
            << QByteArray(R"({"drama":{"id":"d"},"chapters":[{"b":1,"id":"x"},{"title":"尾"}],"warning":"w"})");
        QTest::newRow("malformed") << QByteArray(R"({"drama":{},"chapters":[{},1]})");
        QTest::newRow("malformed after the chapter") << QByteArray(R"({"drama":{"id":1},"chapters":[{}]})");
    }

    void movingReaderMatchesCopyingOne()
    {
        QFETCH(QByteArray, detail);
        // A const value cannot be moved from, so the first call has to read by copying. The second
        // call gets a temporary copy, which leaves this value intact.
        const Json detailJson = Json::parse(detail.constData());
        const auto copied = outcome([&] { return DramaDetail::fromJson(detailJson); });
        const auto moved = outcome([&] { return DramaDetail::fromJson(Json(detailJson)); });
        // Whether both calls succeeded is compared first. A mismatch ends the slot here, so the
        // dereferences below never touch an empty result.
        QCOMPARE(moved.has_value(), copied.has_value());
        if (copied)
            QVERIFY(*moved == *copied);
    }

    void detailIsReadableFromQml()
    {
        // Locals are destroyed in reverse order, so the engine, declared first, outlives the
        // component and the created object.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(import QtQml
QtObject {
    property var detail
    readonly property string title: detail.drama.title
    readonly property var vip: detail.drama.vip
    readonly property string tag: detail.drama.tags[0]
    readonly property int count: detail.episodes.length
    readonly property string second: detail.episodes[1].title
})",
                          QUrl());
        // The detail is set before the bindings are first evaluated. Setting it after creation
        // would let them read members of an undefined value.
        QScopedPointer<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("detail"),
              QVariant::fromValue(DramaDetail::fromJson(j(R"({"drama":{"title":"剧","vip":false,"tags":["甜宠"]},"chapters":[{},{}]})")))}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("title").toString(), QStringLiteral("剧"));
        // The QML side must see a plain bool for Vip::No, not an enum number.
        QCOMPARE(object->property("vip"), QVariant(false));
        QCOMPARE(object->property("tag").toString(), QStringLiteral("甜宠"));
        QCOMPARE(object->property("count").toInt(), 2);
        QCOMPARE(object->property("second").toString(), QStringLiteral("第2集"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc must be included after it, or
// its meta-object code is missing at link time.
RECORD_TEST_MAIN(TestDrama)

#include "tst_drama.moc"
