/*
 * Exercises the reading, limits, hashing and writing of LAN sync data, from single versions and
 * cells up to whole documents. Most inputs start from one valid JSON record; a test swaps a part
 * of it, passes it to a fromJson reader and compares the failure text, where an empty text means
 * it was accepted. The expected messages therefore also pin the order in which the readers run
 * their checks. Other tests build values in C++ and follow them through compaction, writing,
 * hashing and reading back, because two devices agree only if both get the same bytes. The tests
 * share nothing but constants, so they can run in any order.
 */
#include "support/lan_test_support.h"

#include <QTest>

using namespace lantest;

namespace {

// JSON written with single quotes; @a and @b stand for the replica ids of 32 a's and 32 b's.
QByteArray j(const char *text)
{
    QByteArray json(text);
    json.replace('\'', '"');
    json.replace("@a", QByteArray(32, 'a'));
    json.replace("@b", QByteArray(32, 'b'));
    json.replace("@A", QByteArray(32, 'A'));
    return json;
}

// The valid baseline. recordRoundTrip compares the written record with these bytes, so the key
// order and the lack of spaces matter. The three cells carry counters 1, 2 and 3 of replica a;
// tests that expect a document counter of 3 rely on that highest value.
const QByteArray kRecord = j("{'drama':{'metadataSchema':1,'id':'hongguo:42','source':'hongguo','sourceId':'42',"
                             "'title':'重生之我在短剧','description':'','cover':'','episodes':10,'category':'','vip':null,"
                             "'heat':'','views':'','onlineDate':'','tags':[],'releaseStatus':''},"
                             "'member':[{'v':{'@a':1},'value':true}],"
                             "'status':[{'v':{'@a':2},'value':{'status':'watching','manual':false}}],"
                             "'progress':[{'v':{'@a':3},'value':null}],"
                             "'known':10,'read':5}");

// Counts UTF-16 code units, not bytes. The default character is one unit but three bytes in UTF-8,
// so a text of 4000 units takes 12000 bytes and a limit counted in bytes would show up in the rows
// that use it.
QString units(qsizetype count, QChar unit = u'字')
{
    return QString(count, unit);
}

// Makes a version with one entry per replica, all at the same counter. The ids are the index as 32
// zero-padded lower-case hex digits, and `first` shifts the range: versionOf(40) covers 0 to 39
// and versionOf(40, 1, 40) covers 40 to 79, so the two have no replica in common.
LanJson versionOf(qsizetype replicas, qint64 counter = 1, qsizetype first = 0)
{
    LanJson::Object members;
    for (qsizetype i = first; i < first + replicas; ++i)
        members.emplace_back(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), LanJson(counter));
    return LanJson(std::move(members));
}

// Builds the JSON form of a cell, a list of objects with "v" and "value", in the order given. It
// checks nothing, so it can also describe cells that the reader must refuse.
LanJson cellOf(std::initializer_list<std::pair<LanJson, LanJson>> candidates)
{
    LanJson::List items;
    for (const auto &[v, value] : candidates)
        items.emplace_back(LanJson::Object{{QStringLiteral("v"), v}, {QStringLiteral("value"), value}});
    return LanJson(std::move(items));
}

// Wraps records in a valid envelope owned by replica a. The counter passed here is just the stored
// one; a document read from this may report a higher counter when its records hold newer versions
// of replica a.
LanJson documentOf(const LanJson::List &records, qint64 counter = 0)
{
    return LanJson(LanJson::Object{{QStringLiteral("schema"), LanJson(1)},
                                   {QStringLiteral("replica"), LanJson(replica('a'))},
                                   {QStringLiteral("counter"), LanJson(counter)},
                                   {QStringLiteral("records"), LanJson(records)}});
}

// Changes id and sourceId together, because the reader refuses a record whose id disagrees with
// its sourceId. The baseline is parsed once and kept, and withPath returns a changed value without
// touching it.
LanJson recordWithId(int i)
{
    static const LanJson base = read(kRecord);
    const QString sourceId = QString::number(i);
    LanJson record = withPath(base, {"drama", "id"}, LanJson(QStringLiteral("hongguo:") + sourceId));
    return withPath(record, {"drama", "sourceId"}, LanJson(sourceId));
}

} // namespace

// Qt Test runs each private slot as a test, apart from the slots ending in _data, which supply the
// rows for the slot of the same name.
class TestLanRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row replaces the value at one path of the baseline record and names the message
    // expected from the reader. Since the rest of the record stays valid, the message can be
    // traced to that one change.
    void recordReader_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        // A marker for removing the key. It is not valid JSON, so it cannot be confused with a
        // real value; recordReader tests for it before parsing.
        const QByteArray absent = "<absent>";
        const QString ok;
        // Converts the literals to the exact column types. Qt Test checks the type and the order
        // of streamed values against addColumn, so a bare string literal streamed for a QByteArray
        // column would not match.
        auto row = [](const char *name, QStringList path, QByteArray value, QString message) {
            QTest::newRow(name) << path << value << message;
        };
        row("valid", {"known"}, "10", ok);
        // An empty path stands for the whole record, so the value is read in place of the
        // baseline.
        row("not an object", {}, "[]", "设备返回的记录格式无效");
        row("drama missing", {"drama"}, absent, "设备返回的记录格式无效");
        row("source unknown", {"drama", "source"}, j("'nosuch'"), "记录站源无效");
        // Type and length are checked before the source is looked up: a number and a text of 33
        // characters both give the text message, not the unknown-source one.
        row("source not text", {"drama", "source"}, "1", "设备返回的文字字段无效");
        row("source too long", {"drama", "source"}, "\"" + QByteArray(33, 'h') + "\"", "设备返回的文字字段无效");
        row("id is the source and a colon", {"drama", "id"}, j("'hongguo:'"), "剧目身份不一致");
        row("id of another source", {"drama", "id"}, j("'huangdou:42'"), "剧目身份不一致");
        row("id disagrees with sourceId", {"drama", "sourceId"}, j("'43'"), "剧目身份不一致");
        // An empty sourceId is accepted although the id still ends in 42, so the comparison of the
        // two applies to a sourceId with content. The key itself is still required, as the next
        // row shows.
        row("empty sourceId", {"drama", "sourceId"}, j("''"), ok);
        row("sourceId missing", {"drama", "sourceId"}, absent, "设备返回的文字字段无效");
        row("episodes negative", {"drama", "episodes"}, "-1", "剧目集数无效");
        row("episodes too many", {"drama", "episodes"}, "1000001", "剧目集数无效");
        row("episodes most", {"drama", "episodes"}, "1000000", ok);
        // Counts must be written as integers. 10.0 equals 10 in value but is refused, so the JSON
        // type has to keep integers and doubles apart.
        row("episodes double", {"drama", "episodes"}, "10.0", "剧目集数无效");
        row("episodes text", {"drama", "episodes"}, j("'10'"), "剧目集数无效");
        row("description longest", {"drama", "description"}, "\"" + units(4000).toUtf8() + "\"", ok);
        row("description too long", {"drama", "description"}, "\"" + units(4001).toUtf8() + "\"", "设备返回的文字字段无效");
        // Null and a missing key are both accepted for the description, unlike sourceId, where a
        // missing key is an error.
        row("description null", {"drama", "description"}, "null", ok);
        row("description missing", {"drama", "description"}, absent, ok);
        // The JSON parser turns the escape into the control character U+0001, so the text check
        // sees the decoded character and not the six characters of the escape.
        row("description control", {"drama", "description"}, j("'a\\u0001'"), "设备返回的文字字段无效");
        row("category longest", {"drama", "category"}, "\"" + units(2048).toUtf8() + "\"", ok);
        row("category too long", {"drama", "category"}, "\"" + units(2049).toUtf8() + "\"", "设备返回的文字字段无效");
        row("heat number", {"drama", "heat"}, "12000", "设备返回的文字字段无效");
        row("title blank", {"drama", "title"}, j("' '"), "设备返回的文字字段无效");
        row("title too long", {"drama", "title"}, "\"" + units(301).toUtf8() + "\"", "设备返回的文字字段无效");
        row("tags null", {"drama", "tags"}, "null", ok);
        row("tags not a list", {"drama", "tags"}, j("'a'"), "剧目标签无效");
        // 32 tags followed by one more make 33, one above the 32 that lanCompactDrama keeps.
        row("tags too many", {"drama", "tags"}, "[" + QByteArray(j("'t',")).repeated(32) + j("'t']"), "剧目标签无效");
        row("tag blank", {"drama", "tags"}, j("[' ']"), "设备返回的文字字段无效");
        row("tag too long", {"drama", "tags"}, "[\"" + QByteArray(101, 't') + "\"]", "设备返回的文字字段无效");
        row("tag not text", {"drama", "tags"}, "[1]", "设备返回的文字字段无效");
        row("cover https", {"drama", "cover"}, j("'https://img.example.com/a.jpg'"), ok);
        row("cover ftp", {"drama", "cover"}, j("'ftp://img.example.com/a.jpg'"), "剧目封面地址无效");
        row("cover with user info", {"drama", "cover"}, j("'http://u:p@img.example.com/a.jpg'"), "剧目封面地址无效");
        row("cover not a URI", {"drama", "cover"}, j("'http://a b/c'"), "剧目封面地址无效");
        row("member not a list", {"member"}, "true", "同步字段无效");
        // An empty list is no cell: a field has to carry at least one candidate, even when its
        // value is null as in the baseline progress.
        row("member empty", {"member"}, "[]", "同步字段无效");
        row("member missing", {"member"}, absent, "同步字段无效");
        row("member value not boolean", {"member"}, j("[{'v':{'@a':1},'value':1}]"),
            "追剧成员字段无效");
        row("candidate not an object", {"member"}, "[true]", "设备返回的记录格式无效");
        row("version empty", {"member"}, j("[{'v':{},'value':true}]"), "同步版本数量无效");
        row("version not an object", {"member"}, j("[{'v':[],'value':true}]"), "设备返回的记录格式无效");
        row("replica id upper case", {"member"}, j("[{'v':{'@A':1},'value':true}]"),
            "同步版本无效");
        // Version counters start at 1. The counter of a document may be 0, as
        // documentEnvelope_data shows.
        row("counter zero", {"member"}, j("[{'v':{'@a':0},'value':true}]"), "同步版本无效");
        row("counter double", {"member"}, j("[{'v':{'@a':1.0},'value':true}]"),
            "同步版本无效");
        // The highest counter is inclusive, and the next value is refused. Both numbers are below
        // 2^53, so a double could hold either exactly and the refusal comes from the limit itself.
        row("counter largest", {"member"},
            j("[{'v':{'@a':9007199254739999},'value':true}]"), ok);
        row("counter too large", {"member"},
            j("[{'v':{'@a':9007199254740000},'value':true}]"), "同步版本无效");
        // The candidates of a cell must be truly concurrent: no version may equal or include
        // another. In the next row {a:1} lies within {a:2, b:1}, since 1 is at most 2, so that
        // candidate is out of date.
        row("equal versions", {"member"},
            j("[{'v':{'@a':1},'value':true},{'v':{'@a':1},'value':false}]"),
            "同步冲突候选重复或包含过期版本");
        row("one version includes the other", {"member"},
            j("[{'v':{'@a':1},'value':true},{'v':{'@a':2,'@b':1},'value':false}]"),
            "同步冲突候选重复或包含过期版本");
        // Neither {a:1} nor {b:1} includes the other, but the values agree, so there is no
        // conflict to keep and the second candidate counts as a repeat.
        row("concurrent with equal values", {"member"},
            j("[{'v':{'@a':1},'value':true},{'v':{'@b':1},'value':true}]"),
            "同步冲突候选重复或包含过期版本");
        // Concurrent versions with different values are the one form of several candidates that is
        // accepted.
        row("concurrent with distinct values", {"member"},
            j("[{'v':{'@a':1},'value':true},{'v':{'@b':1},'value':false}]"),
            ok);
        row("status not an object", {"status"}, j("[{'v':{'@a':2},'value':'watched'}]"),
            "设备返回的记录格式无效");
        // The manual flag is refused with watching but accepted with watched, so the two keys are
        // checked together and not one by one.
        row("manual while watching", {"status"},
            j("[{'v':{'@a':2},'value':{'status':'watching','manual':true}}]"), "追剧状态无效");
        row("manual when watched", {"status"},
            j("[{'v':{'@a':2},'value':{'status':'watched','manual':true}}]"), ok);
        row("status with a third key", {"status"},
            j("[{'v':{'@a':2},'value':{'status':'planned','manual':false,'x':1}}]"),
            "追剧状态无效");
        row("status unknown", {"status"},
            j("[{'v':{'@a':2},'value':{'status':'paused','manual':false}}]"), "追剧状态无效");
        row("manual not boolean", {"status"},
            j("[{'v':{'@a':2},'value':{'status':'planned','manual':0}}]"), "追剧状态无效");
        // Puts the value into a complete cell with the version {a:3}, so that the version checks
        // pass and the progress value decides the result.
        auto progressRow = [&](const char *name, const QByteArray &value, const QString &message) {
            row(name, {"progress"}, j("[{'v':{'@a':3},'value':") + value + "}]", message);
        };
        // Position and duration may be integers or doubles, as 12 and 60.5 show, whereas counts
        // such as episodes must be integers.
        progressRow("progress", j("{'episode':3,'position':12,'duration':60.5,'updatedAt':'2024-01-02T03:04:05.678Z'}"), ok);
        progressRow("progress as date only", j("{'episode':3,'position':0,'duration':0,'updatedAt':'2024-01-02'}"), ok);
        progressRow("progress not an object", "[]", "设备返回的记录格式无效");
        progressRow("episode zero", j("{'episode':0,'position':1,'duration':1,'updatedAt':'2024-01-02'}"), "续播进度无效");
        progressRow("episode too high", j("{'episode':1000001,'position':1,'duration':1,'updatedAt':'2024-01-02'}"),
                    "续播进度无效");
        progressRow("position negative", j("{'episode':1,'position':-0.5,'duration':1,'updatedAt':'2024-01-02'}"),
                    "续播进度无效");
        // 7 × 24 × 3600 = 604800 seconds is still accepted; one millisecond more is not.
        progressRow("duration a week", j("{'episode':1,'position':1,'duration':604800,'updatedAt':'2024-01-02'}"), ok);
        progressRow("duration beyond a week",
                    j("{'episode':1,'position':1,'duration':604800.001,'updatedAt':'2024-01-02'}"), "续播进度无效");
        progressRow("position text", j("{'episode':1,'position':'1','duration':1,'updatedAt':'2024-01-02'}"), "续播进度无效");
        progressRow("updatedAt not a date", j("{'episode':1,'position':1,'duration':1,'updatedAt':'yesterday'}"),
                    "续播进度无效");
        // The date and time up to the point take 20 characters; 27 digits and the Z bring it to
        // 48. With 28 digits it is 49 and refused, so the length is what fails and not the number
        // of decimals as such.
        progressRow("updatedAt of 48 characters",
                    j("{'episode':1,'position':1,'duration':1,'updatedAt':'2024-01-02T03:04:05.") + QByteArray(27, '1') + j("Z'}"),
                    ok);
        progressRow("updatedAt of 49 characters",
                    j("{'episode':1,'position':1,'duration':1,'updatedAt':'2024-01-02T03:04:05.") + QByteArray(28, '1') + j("Z'}"),
                    "续播进度无效");
        progressRow("progress with a fifth key",
                    j("{'episode':1,'position':1,'duration':1,'updatedAt':'2024-01-02','x':1}"), "续播进度无效");
        row("known negative", {"known"}, "-1", "新集已读基准无效");
        row("known too high", {"known"}, "1000001", "新集已读基准无效");
        row("known double", {"known"}, "10.0", "新集已读基准无效");
        // The baseline has known 10, so read may be at most 10. Equality is allowed, as the next
        // row shows.
        row("read above known", {"read"}, "11", "新集已读基准无效");
        row("read equal to known", {"read"}, "10", ok);
        // Null is a valid value for read, but the key must be there: leaving it out is an error in
        // the row that follows.
        row("read null", {"read"}, "null", ok);
        row("read missing", {"read"}, absent, "新集已读基准无效");
        row("read text", {"read"}, j("'5'"), "新集已读基准无效");
        // The first fault in reading order decides the message.
        row("drama before cells", {"drama", "source"}, j("'nosuch'"), "记录站源无效");
    }

    void recordReader()
    {
        QFETCH(QStringList, path);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        // Only the chosen branch of each conditional is evaluated, so the marker for a removed key
        // never reaches the JSON parser. The nullopt tells withPath to drop the key.
        const LanJson record = path.isEmpty() ? read(value)
            : withPath(read(kRecord), path, value == "<absent>" ? std::nullopt : std::optional(read(value)));
        // failureOf gives the message of the exception, or an empty text when nothing was thrown,
        // so the one comparison serves accepted and refused rows alike.
        QCOMPARE(failureOf([&] { (void)LanRecord::fromJson(record); }), message);
    }

    void readingOrderAcrossCells()
    {
        // Every cell is read before any is checked: a status that is no cell wins over a bad member value.
        LanJson record = withPath(read(kRecord), {"member"},
                                  read(j("[{'v':{'@a':1},'value':1}]")));
        record = withPath(record, {"status"}, read("{}"));
        QCOMPARE(failureOf([&] { (void)LanRecord::fromJson(record); }), QStringLiteral("同步字段无效"));
        // The record now has three faults. The drama is read ahead of the cells, so its message
        // replaces the one from the status cell.
        record = withPath(record, {"drama", "episodes"}, read("-1"));
        QCOMPARE(failureOf([&] { (void)LanRecord::fromJson(record); }), QStringLiteral("剧目集数无效"));
    }

    // A version holds at most 64 replicas, and the limit applies both when reading one and when
    // joining two. The exception type differs: bad input is a FormatError, a join that grows too
    // large is a StateError.
    void versionLimits()
    {
        QVERIFY(failureOf([] { (void)LanVersion::fromJson(versionOf(64)); }).isEmpty());
        QCOMPARE(failureOf([] { (void)LanVersion::fromJson(versionOf(65)); }), QStringLiteral("同步版本数量无效"));
        QCOMPARE(LanVersion::fromJson(versionOf(1, kLanMaxCounter)).counters().first().second, kLanMaxCounter);
        QCOMPARE(failureOf([] { (void)LanVersion::fromJson(versionOf(1, kLanMaxCounter + 1)); }),
                 QStringLiteral("同步版本无效"));
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)LanVersion::fromJson(versionOf(1, 0)));
        // Joining past 64 replicas is a limit reached, not bad data.
        QVERIFY_THROWS_EXCEPTION(StateError, (void)LanVersion::fromJson(versionOf(40)).join(
                                                 LanVersion::fromJson(versionOf(40, 1, 40))));
        // Each version of 40 replicas is valid alone, and the two are concurrent with different
        // values. Reading the cell still fails, because it joins its versions and 80 replicas
        // exceed 64.
        const LanJson wide = cellOf({{versionOf(40), LanJson(true)}, {versionOf(40, 1, 40), LanJson(false)}});
        QVERIFY_THROWS_EXCEPTION(StateError, (void)LanCell::fromJson(wide));
        // 32 and 32 disjoint replicas join to exactly 64, the largest version a cell can have.
        const LanJson full = cellOf({{versionOf(32), LanJson(true)}, {versionOf(32, 1, 32), LanJson(false)}});
        QCOMPARE(LanCell::fromJson(full).version().counters().size(), qsizetype(64));
    }

    void candidateLimits()
    {
        // Each candidate gets its own replica and its own episode, so the versions are concurrent
        // and the values differ. Otherwise the check for repeated candidates could fail first and
        // hide the limit on their number.
        LanJson::List items;
        for (int i = 0; i < 33; ++i)
            items.emplace_back(LanJson::Object{{QStringLiteral("v"), versionOf(1, 1, i)},
                                               {QStringLiteral("value"), progress(i + 1)}});
        // Must copy the list before pop_back: this one keeps 33 candidates, the next one is left
        // with 32.
        const LanJson over(items);
        items.pop_back();
        const LanJson most(items);
        QCOMPARE(failureOf([&] { (void)LanCell::fromJson(over); }), QStringLiteral("同步字段无效"));
        QCOMPARE(LanCell::fromJson(most).candidates().size(), qsizetype(32));
        // The values are valid progress, so the full cell also has to pass the checks that the
        // record makes on its progress field.
        QVERIFY(failureOf([&] { (void)LanRecord::fromJson(withPath(read(kRecord), {"progress"}, most)); }).isEmpty());
    }

    void candidatesAreSortedByTheirCanonicalText()
    {
        // Counters compare as digit text: 12 sorts before 9.
        const LanCell cell({candidate({{'a', 9}}, LanJson(true)), candidate({{'a', 12}, {'b', 1}}, LanJson(false)),
                            candidate({{'b', 2}}, LanJson(true))});
        // The constructor keeps {a:9} although {a:12, b:1} includes it, a pair that fromJson would
        // refuse. Sorting puts {a:12, b:1} first, then {a:9}, then {b:2}.
        QCOMPARE(cell.candidates().at(0).v(), version({{'a', 12}, {'b', 1}}));
        QCOMPARE(cell.candidates().at(1).v(), version({{'a', 9}}));
        // The value of a cell is that of its first candidate after sorting. A stable order thus
        // lets two devices holding the same candidates show the same value.
        QCOMPARE(cell.value(), LanJson(false));
        // The joined version takes the highest counter per replica: a is max(9, 12) = 12 and b is
        // max(1, 2) = 2.
        QCOMPARE(cell.version(), version({{'a', 12}, {'b', 2}}));
        // The input lists b before a, and the value of a comes out, so reading sorts the
        // candidates as well.
        const LanCell read = LanCell::fromJson(cellOf({{version({{'b', 1}}).toJson(), LanJson(true)},
                                                       {version({{'a', 1}}).toJson(), LanJson(false)}}));
        QCOMPARE(read.value(), LanJson(false));
    }

    void recordBytes()
    {
        const LanJson base = read(kRecord);
        // Measures the record with an empty pad first, so the key, quotes and comma are already
        // counted. Each x then adds one byte, which makes the size land exactly on the limit. The
        // unknown key is accepted in a record and counts towards its size.
        const qsizetype padding = kLanMaxRecordBytes - withPath(base, {"pad"}, LanJson("")).compactSize();
        const LanJson exact = withPath(base, {"pad"}, LanJson(QString(padding, u'x')));
        QCOMPARE(exact.compactSize(), kLanMaxRecordBytes);
        QVERIFY(failureOf([&] { (void)LanRecord::fromJson(exact); }).isEmpty());
        const LanJson over = withPath(base, {"pad"}, LanJson(QString(padding + 1, u'x')));
        QCOMPARE(failureOf([&] { (void)LanRecord::fromJson(over); }), QStringLiteral("单条同步记录超过保存上限"));
        // The size comes first, before any other check.
        QCOMPARE(failureOf([&] { (void)LanRecord::fromJson(withPath(over, {"known"}, LanJson(-1))); }),
                 QStringLiteral("单条同步记录超过保存上限"));
    }

    void recordRoundTrip()
    {
        // Writing gives back the input byte for byte, and the hash equals that of the input JSON.
        // Without this a peer would compute a different hash for the same record.
        const LanRecord record = LanRecord::fromJson(read(kRecord));
        QCOMPARE(QByteArray::fromStdString(record.toJson().compact()), kRecord);
        QCOMPARE(record.hash(), lanHash(read(kRecord)));
        QVERIFY(record.followed());
        QCOMPARE(record.conflicts(), 0);
        // Combines the status cell (watching, not manual) with known 10 and read 5, which lie
        // outside the cells.
        QCOMPARE(record.following(), (FollowState(FollowStatus::Watching, false, 10, 5)));
        QCOMPARE(FollowState::fromJson(record.following().toJson()), record.following());
        // The progress value is null, so there is no watch entry even though the cell and its
        // version exist.
        QVERIFY(!record.watch());
        QCOMPARE(record.fields().size(), qsizetype(3));
        QCOMPARE(record.fields().at(1).first, QStringLiteral("status"));
        QVERIFY(record.field(u"other") == nullptr);
    }

    void conflictingMemberIsNotFollowed()
    {
        const LanRecord record = LanRecord::fromJson(withPath(
            read(kRecord), {"member"},
            read(j("[{'v':{'@a':1},'value':true},{'v':{'@b':1},'value':false}]"))));
        // Candidate {a:1} sorts first and holds true, so value() alone would say followed. The
        // open conflict makes followed() return false.
        QVERIFY(!record.followed());
        QCOMPARE(record.conflicts(), 1);
    }

    void watchAndWithField()
    {
        const LanRecord record = LanRecord::fromJson(read(kRecord));
        // withField returns a changed record and leaves the original as it was, so both hashes can
        // be compared. The new counter 4 is above the 3 in the baseline.
        const LanRecord watched = record.withField(u"progress", LanCell({candidate({{'a', 4}}, progress(3))}));
        QVERIFY(watched.hash() != record.hash());
        const std::optional<WatchEntry> entry = watched.watch();
        QVERIFY(entry);
        QCOMPARE(entry->episode, qint64(3));
        QCOMPARE(entry->position, 12.5);
        QCOMPARE(entry->drama, record.drama());
        QCOMPARE(entry->updatedAt.toIsoString(), std::string("2024-05-06T07:08:09.010Z"));
        // An unknown field name changes nothing: the result has the hash of the original.
        QCOMPARE(record.withField(u"other", watched.progress()).hash(), record.hash());
    }

    void dramaCompaction()
    {
        // 299 units plus a surrogate pair make 301, one over the title limit of 300, so the cut
        // falls between the two halves.
        QString title = units(299, u'剧') + QString::fromUcs4(U"\U0001F600");
        Drama drama = lantest::drama(QStringLiteral("42"), title);
        drama.description = units(4001);
        drama.cover = QStringLiteral("ftp://img.example.com/a.jpg");
        drama.tags = QStringList(33, QString(101, u't'));
        const Drama compact = lanCompactDrama(drama);
        QCOMPARE(compact.description.size(), qsizetype(4000));
        // The cut separates the pair; the lone half stays.
        QCOMPARE(compact.title, units(299, u'剧') + QChar(0xD83D));
        // A cover with an unsupported scheme is dropped and does not fail the drama. User
        // information in the address is treated differently and raises an error further down.
        QCOMPARE(compact.cover, QString());
        QCOMPARE(compact.tags, QStringList(32, QString(100, u't')));
        // The same drama is refused when it has not been compacted, so lanCompactDrama has to run
        // before a local drama goes into a record.
        QCOMPARE(failureOf([&] { (void)lanDrama(LanJson::fromJson(drama.toJson())); }),
                 QStringLiteral("设备返回的文字字段无效"));
        Drama overlong = drama;
        // Category is not shortened: 2049 units fail, whereas an overlong title, description or
        // tag is cut.
        overlong.category = units(2049);
        QCOMPARE(failureOf([&] { (void)lanCompactDrama(overlong); }), QStringLiteral("设备返回的文字字段无效"));
        Drama credentialed = drama;
        credentialed.cover = QStringLiteral("https://u@img.example.com/a");
        QCOMPARE(failureOf([&] { (void)lanCompactDrama(credentialed); }), QStringLiteral("剧目封面地址无效"));
        Drama blank = drama;
        blank.title = QStringLiteral(" ");
        QCOMPARE(failureOf([&] { (void)lanCompactDrama(blank); }), QStringLiteral("设备返回的文字字段无效"));
        Drama longCover = drama;
        // The address has 24 + 2048 = 2072 characters. A cover that is too long is dropped, since
        // a shortened address would point elsewhere.
        longCover.cover = QStringLiteral("https://img.example.com/") + QString(2048, u'a');
        QCOMPARE(lanCompactDrama(longCover).cover, QString());
    }

    void recordDramaIsTheDramasJson()
    {
        const Drama plain = lantest::drama(QStringLiteral("42"));
        Drama tagged = plain;
        tagged.vip = Drama::Vip::Yes;
        tagged.tags = QStringList{QStringLiteral("甜宠"), QStringLiteral("逆袭")};
        Drama heated = plain;
        heated.vip = Drama::Vip::No;
        heated.heat = QStringLiteral("12万");
        // Covers vip set to yes, set to no and left unset. The last drama has no title and gives
        // heat as a number, so whatever Drama::fromJson makes of those must reach the record
        // unchanged.
        const QList<Drama> dramas{
            plain,
            tagged,
            heated,
            Drama::fromJson(Json{{"id", "hongguo:7"}, {"source", "hongguo"}, {"heat", 12000}, {"episodes", 80}}),
        };
        for (const Drama &drama : dramas) {
            const LanRecord record(drama, LanCell({candidate({{'a', 1}}, LanJson(true))}),
                                   LanCell({candidate({{'a', 2}}, status("planned"))}),
                                   LanCell({candidate({{'a', 3}}, LanJson())}), 0, std::nullopt);
            QCOMPARE(*record.toJson().find(u"drama"), LanJson::fromJson(drama.toJson()));
        }
    }

    void loneSurrogateFromAPeer()
    {
        const LanJson record = withPath(read(kRecord), {"drama", "title"}, read(j("'a\\ud800b'")));
        const LanRecord parsed = LanRecord::fromJson(record);
        QCOMPARE(parsed.drama().title, QStringLiteral("a") + QChar(0xD800) + QLatin1Char('b'));
        // UTF-8 has no encoding for a lone surrogate, so the writer has to use the escape again.
        // Replacing it with another character would change the hash.
        QVERIFY(parsed.toJson().compact().find("a\\ud800b") != std::string::npos);
        // The same hash as the peer's, so a sync with it settles.
        QCOMPARE(parsed.hash(), lanHash(record));
    }

    void cutInsideAPairKeepsItsHalf_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("limit");
        QTest::newRow("title") << "title" << 300;
        QTest::newRow("description") << "description" << 4000;
        QTest::newRow("tag") << "tag" << 100;
    }

    // A text cut by code units inside a surrogate pair keeps the lone half, written as a \u escape; the record's
    // hash is the hash of that text, and a peer reading it computes the same.
    void cutInsideAPairKeepsItsHalf()
    {
        QFETCH(QString, field);
        QFETCH(int, limit);
        // limit - 1 units and a pair make limit + 1 units, so cutting to the limit keeps the high
        // half 0xD83D and loses the low one.
        const QString text = units(limit - 1, u'剧') + QString::fromUcs4(U"\U0001F600");
        const Drama plain = lantest::drama(QStringLiteral("42"));
        Drama drama = plain;
        if (field == u"title")
            drama.title = text;
        else if (field == u"description")
            drama.description = text;
        else
            drama.tags = QStringList{text};
        const LanRecord record(lanCompactDrama(drama), LanCell({candidate({{'a', 1}}, LanJson(true))}),
                               LanCell({candidate({{'a', 2}}, status("planned"))}),
                               LanCell({candidate({{'a', 3}}, LanJson())}), 0, std::nullopt);
        // The closing quote is part of the searched text, which proves that the text ends right
        // after the lone half.
        const std::string cut = json::toStd(units(limit - 1, u'剧')) + "\\ud83d\"";
        const std::string compact = record.toJson().compact();
        QVERIFY(compact.find(cut) != std::string::npos);
        // The hash is taken over this canonical text and not over the compact one, so the escape
        // has to be right in both.
        const std::string canonical = lanJSON(record.toJson());
        QVERIFY(canonical.find(cut) != std::string::npos);
        QCOMPARE(record.hash(), lanSha256(canonical));
        const LanRecord peer = LanRecord::fromJson(LanJson::parse(QByteArray::fromStdString(compact), QStringLiteral("坏")));
        QCOMPARE(peer.hash(), record.hash());
        QCOMPARE(peer.toJson().compact(), compact);
    }

    void progressValue()
    {
        // Without an entry the progress is JSON null, the value a record uses for a drama that has
        // no saved position.
        QCOMPARE(lanProgress(nullptr), LanJson());
        // 15:08 at +08:00 is 07:08 in UTC, and the expected text shows that times are written in
        // UTC.
        const DateTime at = *DateTime::parse("2024-05-06T15:08:09.010+08:00");
        const WatchEntry entry(lantest::drama(QStringLiteral("42")), 3, 12.3455, 12, at);
        // 12.3455 is written with three decimals as 12.346. The whole duration 12 appears as 12.0,
        // so it stays a double, which matters for a hash taken over text.
        QCOMPARE(lanProgress(&entry).compact(),
                 std::string(j("{'episode':3,'position':12.346,'duration':12.0,'updatedAt':'2024-05-06T07:08:09.010Z'}")));
        // -1.0625 is exact in binary and lies midway between two results; -1.063 shows that halves
        // round away from zero. The time needs microseconds, so six decimals are written where the
        // first entry had three.
        const WatchEntry fine(lantest::drama(QStringLiteral("42")), 1, -1.0625, 0,
                              DateTime::fromMicrosSinceEpoch(1'000'000'123'456, false));
        QCOMPARE(lanProgress(&fine).compact(),
                 std::string(j("{'episode':1,'position':-1.063,'duration':0.0,'updatedAt':'1970-01-12T13:46:40.123456Z'}")));
    }

    // Rows replace one top-level key of a document. Most faults in the envelope give the general
    // message about damaged data, while faults in text fields and in records keep their own
    // messages.
    void documentEnvelope_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        const QString damaged = QStringLiteral("局域网同步记录损坏，原记录已保留");
        QTest::newRow("valid") << "counter" << QByteArray("0") << QString();
        QTest::newRow("counter largest") << "counter" << QByteArray("9007199254739999") << QString();
        QTest::newRow("counter too large") << "counter" << QByteArray("9007199254740000") << damaged;
        QTest::newRow("counter negative") << "counter" << QByteArray("-1") << damaged;
        QTest::newRow("counter double") << "counter" << QByteArray("0.0") << damaged;
        QTest::newRow("schema 2") << "schema" << QByteArray("2") << damaged;
        QTest::newRow("schema text") << "schema" << QByteArray(j("'1'")) << damaged;
        QTest::newRow("replica upper case") << "replica" << QByteArray(j("'@A'")) << damaged;
        QTest::newRow("replica short") << "replica" << QByteArray(j("'aaaa'")) << damaged;
        QTest::newRow("replica not text") << "replica" << QByteArray("1") << QStringLiteral("设备返回的文字字段无效");
        // 33 characters fail the length check of the text reader. Shorter or upper-case ids pass
        // that check and fail later on the form of the id, hence the different message.
        QTest::newRow("replica too long") << "replica" << QByteArray("\"" + QByteArray(33, 'a') + "\"")
                                          << QStringLiteral("设备返回的文字字段无效");
        QTest::newRow("records not a list") << "records" << QByteArray("{}") << damaged;
        QTest::newRow("bad record") << "records" << QByteArray("[1]") << QStringLiteral("设备返回的记录格式无效");
        // The same id twice is an error; the reader does not merge the two records or pick one.
        QTest::newRow("twice the same drama") << "records" << QByteArray("[" + kRecord + "," + kRecord + "]")
                                              << QStringLiteral("同步记录重复");
    }

    void documentEnvelope()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        // The envelope holds one valid record, so a row that changes another key also passes
        // through the record reader.
        const LanJson document = withPath(documentOf({read(kRecord)}), {key}, read(value));
        QCOMPARE(failureOf([&] { (void)LanDocument::fromJson(document); }), message);
        QCOMPARE(failureOf([] { (void)LanDocument::fromText("{"); }), QStringLiteral("局域网同步记录损坏，原记录已保留"));
        QCOMPARE(failureOf([] { (void)LanDocument::fromJson(LanJson(1)); }),
                 QStringLiteral("局域网同步记录损坏，原记录已保留"));
    }

    void documentRecordCount()
    {
        QByteArray text = j("{'schema':1,'replica':'@a','counter':0,'records':[");
        for (int i = 0; i < kLanMaxRecords; ++i) {
            QByteArray record = kRecord;
            // The ids must differ, because a repeated drama is refused, and sourceId has to change
            // with the id to keep them consistent.
            record.replace("hongguo:42", "hongguo:" + QByteArray::number(i));
            record.replace(j("'sourceId':'42'"), j("'sourceId':'") + QByteArray::number(i) + "\"");
            text += record;
            text += ',';
        }
        // Removes the comma after the last record, which would make the JSON invalid.
        text.chop(1);
        QCOMPARE(LanDocument::fromText(text + "]}").records().size(), kLanMaxRecords);
        // Too many fails before any record is read.
        QByteArray nulls = j("{'schema':1,'replica':'@a','counter':0,'records':[") + QByteArray("null,").repeated(kLanMaxRecords);
        QCOMPARE(failureOf([&] { (void)LanDocument::fromText(nulls + "null]}"); }),
                 QStringLiteral("局域网同步记录损坏，原记录已保留"));
    }

    void counterRisesToTheReplicasOwnVersions()
    {
        const LanJson record = withPath(read(kRecord), {"status"},
                                        read(j("[{'v':{'@a':9},'value':{'status':'planned','manual':false}}]")));
        // The stored counter is 5, but replica a already used 9 in the status cell. The counter
        // rises to 9, because counting on from 5 would hand out versions that replica a has used
        // before.
        const LanDocument document = LanDocument::fromJson(documentOf({record}, 5));
        QCOMPARE(document.counter(), qint64(9));
        // Another replica's versions do not count.
        LanDocument other(replica('b'), 5, document.records());
        QCOMPARE(other.counter(), qint64(5));
    }

    void documentTextIsAFixedPoint()
    {
        LanDocument document = LanDocument::empty();
        OrderedMap<Drama> favorites;
        OrderedMap<WatchEntry> history;
        for (int i = 0; i < 5; ++i) {
            // The titles have 301 units, which the reader refuses, so fromText succeeds only if
            // reconcile stored them compacted, with the lone half at the end.
            const Drama d = lantest::drama(QString::number(i), units(299, u'剧') + QString::fromUcs4(U"\U0001F600"));
            favorites.insert(d.id, d);
            // Steps of 1001 microseconds give fractions finer than a millisecond from the second
            // entry on, so a loss of precision would change the text.
            history.insert(d.id, WatchEntry(d, i + 1, 10.0 * i, 60, DateTime::fromMicrosSinceEpoch(i * 1001, true)));
        }
        document.reconcile(favorites, history, {}, {}, {});
        const std::string text = document.text();
        const LanDocument back = LanDocument::fromText(QByteArray::fromStdString(text));
        QCOMPARE(back.text(), text);
        QCOMPARE(back.counter(), document.counter());
        QCOMPARE(back.replica(), document.replica());
        QCOMPARE(back.hashFor({QStringLiteral("hongguo")}), document.hashFor({QStringLiteral("hongguo")}));
    }

    void scopeDigest()
    {
        // The records are out of order on purpose, so the digest matches only if it sorts them
        // itself.
        LanJson::List records{recordWithId(2), recordWithId(10), recordWithId(1)};
        const LanDocument document = LanDocument::fromJson(documentOf(records));
        // An empty scope and a source without records both give the digest of an empty list.
        QCOMPARE(document.hashFor({}), lanHash(LanJson(LanJson::List{})));
        QCOMPARE(document.hashFor({QStringLiteral("huangdou")}), lanHash(LanJson(LanJson::List{})));
        // Sorted by id as text: hongguo:1, hongguo:10, hongguo:2.
        LanJson::List pairs;
        for (const char *id : {"hongguo:1", "hongguo:10", "hongguo:2"})
            pairs.emplace_back(LanJson::List{LanJson(id), LanJson(document.record(QString::fromUtf8(id))->hash())});
        // The digest is the hash of a list of pairs, id and record hash. Adding a source that has
        // no records to the scope does not change it.
        QCOMPARE(document.hashFor({QStringLiteral("hongguo"), QStringLiteral("huangdou")}), lanHash(LanJson(pairs)));
        // A record of a source outside the scope leaves the digest alone.
        LanJson other = withPath(recordWithId(3), {"drama", "source"}, LanJson("huangdou"));
        // The id must follow the new source, or the reader would refuse the record for its
        // inconsistent identity.
        other = withPath(other, {"drama", "id"}, LanJson("huangdou:3"));
        records.push_back(other);
        QCOMPARE(LanDocument::fromJson(documentOf(records)).hashFor({QStringLiteral("hongguo")}),
                 document.hashFor({QStringLiteral("hongguo")}));
    }

    void copiesShareRecords()
    {
        LanDocument document = LanDocument::fromJson(documentOf({recordWithId(1), recordWithId(2)}));
        LanDocument copy = document.copy();
        // Copying the document does not duplicate its records; both sides hold the same one until
        // it is replaced.
        QVERIFY(copy.records().at(0).second.isSameAs(document.records().at(0).second));
        // cell() stamps the value with the next counter of the copy. The stored counter was 0, but
        // the records hold {a:3}, so the document starts at 3 and the copy moves to 4.
        const LanRecord changed = copy.records().at(0).second.withField(u"member", copy.cell(LanJson(false)));
        copy.setRecord(changed);
        QVERIFY(!document.record(QStringLiteral("hongguo:1"))->isSameAs(changed));
        QCOMPARE(document.counter(), qint64(3));
        QCOMPARE(copy.counter(), qint64(4));
        // Replacing a record keeps its place in the list, and the original document still has its
        // own record and counter.
        QCOMPARE(copy.records().at(0).first, QStringLiteral("hongguo:1"));
    }
};

// Runs the tests without a GUI application. The moc file is included after it because a class with
// Q_OBJECT declared in a .cpp file needs its generated code in the same translation unit.
QTEST_GUILESS_MAIN(TestLanRecords)
#include "tst_lan_records.moc"
