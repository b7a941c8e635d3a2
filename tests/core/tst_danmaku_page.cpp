/*
 * Exercises DanmakuPage::fromJson, which turns one reply into a page of timed items for a given
 * episode, start and duration. Errors fall into two levels: a wrong envelope throws a FormatError
 * for the whole page, whereas a bad element is dropped and the others are kept. The helpers wrap
 * chosen items in a valid envelope and flatten the parsed page to one string, so that a row can
 * compare content and order at once.
 */
#include "core/danmaku_page.h"
#include "core/failures.h"
#include "support/record_test_support.h"

#include <QTest>

namespace {

// Serves both as the start written into a reply and as the start the parser is told to expect. The
// rows of pageChecks_data spell out this value and the duration as literals, so a change here must
// be repeated there.
constexpr qint64 kStart = 10000;
constexpr qint64 kDuration = 60000;

// The defaults pass the envelope checks, since 20000 lies after kStart and within kDuration; tests
// that use this helper therefore see only the handling of items.
Json page(Json items, qint64 next = 20000)
{
    Json reply = Json::object();
    reply["episodeId"] = "dm1";
    reply["startMs"] = kStart;
    reply["nextMs"] = next;
    reply["items"] = std::move(items);
    return reply;
}

Json item(const std::string &id, const std::string &text, qint64 timeMs)
{
    Json value = Json::object();
    value["id"] = id;
    value["text"] = text;
    value["timeMs"] = timeMs;
    return value;
}

// Keeps page order, and an empty page gives an empty string. The chained arg calls would also fill
// a percent marker inside an id, so ids in the rows must not contain one.
QString describe(const DanmakuPage &page)
{
    QStringList parts;
    for (const DanmakuItem &item : page.items)
        parts.append(QStringLiteral("%1@%2:%3").arg(item.id).arg(item.timeMs).arg(item.text));
    return parts.join(QLatin1Char('|'));
}

} // namespace

class TestDanmakuPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageChecks_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("window ok") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":20000,"items":[]})") << true;
        // The next position may equal the duration but not exceed it: 60000 passes and 60001
        // fails.
        QTest::newRow("next at duration") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":60000,"items":[]})") << true;
        QTest::newRow("next past duration") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":60001,"items":[]})") << false;
        // The next position must lie strictly after the start, so with a start of 10000 both 10000
        // and 9000 are refused.
        QTest::newRow("next equals start") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":10000,"items":[]})") << false;
        QTest::newRow("next before start") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":9000,"items":[]})") << false;
        // 20000.0 is parsed as a floating-point number and refused, although its value is whole.
        QTest::newRow("next real") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":20000.0,"items":[]})") << false;
        QTest::newRow("next text") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":"20000","items":[]})") << false;
        QTest::newRow("other episode") << QByteArray(R"({"episodeId":"dm2","startMs":10000,"nextMs":20000,"items":[]})") << false;
        QTest::newRow("episode id number") << QByteArray(R"({"episodeId":1,"startMs":10000,"nextMs":20000,"items":[]})") << false;
        QTest::newRow("other start") << QByteArray(R"({"episodeId":"dm1","startMs":0,"nextMs":20000,"items":[]})") << false;
        QTest::newRow("start text") << QByteArray(R"({"episodeId":"dm1","startMs":"10000","nextMs":20000,"items":[]})") << false;
        QTest::newRow("no items") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":20000})") << false;
        QTest::newRow("items object") << QByteArray(R"({"episodeId":"dm1","startMs":10000,"nextMs":20000,"items":{}})") << false;
        QTest::newRow("not an object") << QByteArray("[]") << false;
    }

    // Both ways out of fromJson check the flag, so a row fails when a bad reply is accepted as
    // well as when a good one is refused. Each refused row must carry the same message, even the
    // reply that is not an object.
    void pageChecks()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        try {
            const DanmakuPage page = DanmakuPage::fromJson(Json::parse(text.constData()), kDuration,
                                                           QStringLiteral("dm1"), kStart);
            QVERIFY(accepted);
            QCOMPARE(page.danmakuId, QStringLiteral("dm1"));
            QCOMPARE(page.startMs, kStart);
        } catch (const FormatError &error) {
            QVERIFY(!accepted);
            QCOMPARE(error.message(), QStringLiteral("弹幕分集或时间范围不符"));
        }
    }

    void items_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QString>("expected");
        // The sort has to be stable: c and b share 15000, and c stays first because it came first
        // in the reply.
        QTest::newRow("sorted by time, ties in order")
            << QByteArray(R"([{"id":"c","text":"三","timeMs":15000},{"id":"a","text":"一","timeMs":11000},
                             {"id":"b","text":"二","timeMs":15000}])")
            << "a@11000:一|c@15000:三|b@15000:二";
        // The window is half open. 10000 and 19999 are kept, while 9999 and 20000 are not; an item
        // at exactly nextMs belongs to the page that starts there.
        QTest::newRow("window bounds")
            << QByteArray(R"([{"id":"s","text":"x","timeMs":10000},{"id":"n","text":"x","timeMs":20000},
                             {"id":"e","text":"x","timeMs":19999},{"id":"b","text":"x","timeMs":9999}])")
            << "s@10000:x|e@19999:x";
        // Only the last element has a non-empty string id, a string text and an integer time; one
        // wrong type drops the element without failing the page.
        QTest::newRow("malformed elements skipped")
            << QByteArray(R"([1,null,"x",{"id":"a","text":"t"},{"id":"b","text":"t","timeMs":12000.0},
                             {"id":"c","text":"t","timeMs":"12000"},{"id":7,"text":"t","timeMs":12000},
                             {"id":"d","text":["t"],"timeMs":12000},{"id":"","text":"t","timeMs":12000},
                             {"id":"ok","text":"t","timeMs":12000}])")
            << "ok@12000:t";
        // First means first in the reply, not earliest in time: the second entry is dropped
        // although its 11000 would sort before 12000.
        QTest::newRow("duplicate id: first accepted")
            << QByteArray(R"([{"id":"a","text":"一","timeMs":12000},{"id":"a","text":"二","timeMs":11000}])")
            << "a@12000:一";
        // The first text is empty once cleaned, so that element is dropped before its id counts as
        // used, and the second one with the same id is kept.
        QTest::newRow("empty text does not reserve its id")
            << QByteArray(R"([{"id":"a","text":" \n\u0001 ","timeMs":12000},{"id":"a","text":"二","timeMs":11000}])")
            << "a@11000:二";
        // Line breaks, the line separator and U+0085 each end up as one space between the
        // characters, while the byte order mark and the blanks at both ends disappear.
        QTest::newRow("cleaning")
            << QByteArray(R"([{"id":"a","text":"\ufeff 上\n下\u2028左\u0085右\t \u3000","timeMs":12000}])")
            << "a@12000:上 下 左 右";
        // The raw literal holds the escapes as plain text and the JSON parser decodes them, so the
        // NUL reaches the cleaning step instead of ending the byte array.
        QTest::newRow("only blanks and controls skipped")
            << QByteArray(R"([{"id":"a","text":"\u0000\u001f\u007f\u009f \u2029\ufeff","timeMs":12000}])") << "";
    }

    void items()
    {
        QFETCH(QByteArray, items);
        const DanmakuPage result =
            DanmakuPage::fromJson(page(Json::parse(items.constData())), kDuration, QStringLiteral("dm1"), kStart);
        QTEST(describe(result), "expected");
        QCOMPARE(result.nextMs, 20000);
    }

    void limits()
    {
        // Only the first 90 elements count, even when all of them are skipped.
        Json skipped = Json::array();
        // Time 1 lies before the window start of 10000, so these 90 are all dropped. The valid
        // item added next is the 91st and must not be reached.
        for (int i = 0; i < 90; ++i)
            skipped.push_back(item(std::string("s").append(std::to_string(i)), "t", 1));
        skipped.push_back(item("late", "t", 12000));
        QVERIFY(DanmakuPage::fromJson(page(skipped), kDuration, QStringLiteral("dm1"), kStart).items.isEmpty());

        Json many = Json::array();
        for (int i = 0; i < 100; ++i)
            many.push_back(item(std::string("i").append(std::to_string(i)), "t", 12000 + i));
        const DanmakuPage full = DanmakuPage::fromJson(page(many), kDuration, QStringLiteral("dm1"), kStart);
        // Of 100 valid items, i0 to i89 remain.
        QCOMPARE(full.items.size(), 90);
        QCOMPARE(full.items.last().id, QStringLiteral("i89"));

        // An id may be 120 characters long but not 121, so the y item is dropped and three of the
        // four remain.
        const std::string id120(120, 'x');
        const std::string id121(121, 'y');
        const std::string longText = std::string(199, 'a') + "\xF0\x9F\x98\x80";  // 200 code points
        const Json ids = Json::array({item(id120, "t", 12000), item(id121, "t", 12000), item("long", longText, 12000),
                                      item("emoji", std::string(180, 'b') + "\xF0\x9F\x98\x80" + "c", 12000)});
        const DanmakuPage bounded = DanmakuPage::fromJson(page(ids), kDuration, QStringLiteral("dm1"), kStart);
        QCOMPARE(bounded.items.size(), 3);
        QCOMPARE(bounded.items[0].id, QString::fromStdString(id120));
        // Text is cut to 181 code points rather than refused. The 200 of the long text shrink to
        // 181 letters; in the next item 180 letters and the emoji fill the limit, so only the
        // final c is lost, although the kept text takes 182 UTF-16 units.
        QCOMPARE(bounded.items[1].text, QString(181, QLatin1Char('a')));
        // A character outside the basic plane counts once.
        QCOMPARE(bounded.items[2].text, QString(180, QLatin1Char('b')) + QString::fromUtf8("\xF0\x9F\x98\x80"));
    }
};

QTEST_GUILESS_MAIN(TestDanmakuPage)

#include "tst_danmaku_page.moc"
