/*
 * Feeds byte strings to LanJson::parse, compares what lanJSON and compact write back, and then
 * exercises the helpers that work on such values: hashing, UTF-16 text order, the text and map
 * guards, and replica ids. A method ending in _data fills a table, and Qt Test runs the method of
 * the same name without the suffix once per row, which fetches the columns by name and type.
 * Rejected input must surface as FormatError. The test methods share no state, so each can run
 * alone.
 */
#include "core/failures.h"
#include "data/lan/lan_json.h"
#include "support/test_support.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

// Only a pointer arrives here, so the text ends at its first NUL, also when a caller passes a
// QByteArray. The second argument becomes the message of the FormatError if parsing fails.
LanJson read(const char *text)
{
    return LanJson::parse(QByteArrayView(text), QStringLiteral("坏"));
}

// Takes raw UTF-16 units so that a text can hold a lone surrogate or an embedded NUL, neither of
// which survives a plain string literal.
QString fromUnits(std::initializer_list<char16_t> units)
{
    QString text;
    for (char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

} // namespace

class TestLanJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void goldenVectors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("canonical");
        QTest::addColumn<QString>("hash");
        // Sorting reaches into the object inside the list: b,a becomes a,b and d,c becomes c,d.
        // The 2.0 must not shrink to 2, since that would change the hash.
        QTest::newRow("keys sorted at every depth, double kept")
            << QByteArray(R"({"b":1,"a":[{"d":2.0,"c":null}]})")
            << QByteArray(R"({"a":[{"c":null,"d":2.0}],"b":1})")
            << "5387e6a3b98e9ef527d1cb88ddead7c7818880dac90f20cb97d8e0de5244edaa";
        QTest::newRow("integer") << QByteArray(R"({ "position" : 12 })") << QByteArray(R"({"position":12})")
                                 << "937cfe1efef0e3f007521a82b1a341babe427ddf6736e1f51a67d1e5ec247e92";
        QTest::newRow("whole double") << QByteArray(R"({"position":12.0})") << QByteArray(R"({"position":12.0})")
                                      << "1418de5baf233995c427a34edf41c8b80c5b6d3774b1d46ddc7cbfe7b39c8d65";
        // The escape ends after four hex digits, so the b is an ordinary letter. A lone surrogate
        // has no UTF-8 form and is written back as an escape, in lower case.
        QTest::newRow("lone surrogate") << QByteArray(R"("a\uD83Db")") << QByteArray(R"("a\ud83db")")
                                        << "aa66e57af21bd72a3817856a89da4d97cb5ee4a473394907264f3135f1a10a97";
        // U+1F600 is a surrogate pair in UTF-16 and sorts before U+FF61, though its UTF-8 bytes sort after.
        QTest::newRow("UTF-16 key order") << QByteArray("{\"\xEF\xBD\xA1\":2,\"\\ud83d\\ude00\":1}")
                                          << QByteArray("{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBD\xA1\":2}")
                                          << "88954a1c73177a8dd8c59046f982693fbcfb908d08fbe5b06e82868052487feb";
        // The first character arrives as an escape and the second as raw bytes. Both leave as raw
        // UTF-8, and the escaped surrogate pair becomes one four-byte sequence.
        QTest::newRow("non-ASCII raw") << QByteArray("\"\\u77ed\xE5\x89\xA7 \\uD83D\\uDE00\"")
                                       << QByteArray("\"\xE7\x9F\xAD\xE5\x89\xA7 \xF0\x9F\x98\x80\"")
                                       << "74b6e000a8b9dbb88197c8d45c26ab78ee8eb8bf1c5ffd00c2bf55e8185878f3";
        QTest::newRow("empty list") << QByteArray(" [ ] ") << QByteArray("[]")
                                    << "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";
    }

    void goldenVectors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, canonical);
        QFETCH(QString, hash);
        const LanJson value = LanJson::parse(input, QStringLiteral("坏"));
        // QCOMPARE returns on failure, so a wrong canonical text is reported as such before the
        // hash is looked at.
        QCOMPARE(QByteArray::fromStdString(lanJSON(value)), canonical);
        QCOMPARE(lanHash(value), hash);
    }

    void integerAndDoubleHashDifferently()
    {
        QVERIFY(read("12").isInteger());
        QVERIFY(read("12.0").isDouble());
        // An exponent makes a number a double even when its value, here 100, is whole.
        QVERIFY(read("1E2").isDouble());
        QVERIFY(lanHash(read("12")) != lanHash(read("12.0")));
        QVERIFY(read("12") != read("12.0"));
    }

    void stringEscapes()
    {
        const QString text = fromUnits({0x01, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1F, u'"', u'\\', u'/', 0x7F,
                                        0x2028, 0xDE00, u'x', 0xD83D});
        QCOMPARE(lanJSON(LanJson(text)), std::string("\"\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\\\"\\\\/\x7F"
                                                     "\xE2\x80\xA8\\ude00x\\ud83d\""));
        // Read back unit for unit.
        QCOMPARE(LanJson::parse(QByteArray::fromStdString(lanJSON(LanJson(text))), {}).string(), text);
    }

    void doubles_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 12.0 << QByteArray("12.0");
        QTest::newRow("fraction") << 12.345 << QByteArray("12.345");
        QTest::newRow("small") << 0.001 << QByteArray("0.001");
        // The sum is not the double nearest to 0.3, so it takes 17 significant digits to read back
        // the same value.
        QTest::newRow("shortest") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
        QTest::newRow("negative") << -1.5 << QByteArray("-1.5");
        QTest::newRow("zero") << 0.0 << QByteArray("0.0");
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        // Plain notation holds for this value near 1.2e20, with .0 added to mark it as a double;
        // from 1e21 on the exponent form takes over and needs no .0.
        QTest::newRow("large whole") << 123456789012345680000.0 << QByteArray("123456789012345680000.0");
        QTest::newRow("exponent above") << 1e21 << QByteArray("1e+21");
        QTest::newRow("exponent above with digits") << 1.5e300 << QByteArray("1.5e+300");
        // The lower switch lies between this value, still plain, and 1e-7, which gets an exponent.
        QTest::newRow("last plain below") << 0.000001 << QByteArray("0.000001");
        QTest::newRow("exponent below") << 1e-7 << QByteArray("1e-7");
        QTest::newRow("exponent below with digits") << 1.25e-7 << QByteArray("1.25e-7");
    }

    void doubles()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(lanJSON(LanJson(value))), text);
        const LanJson back = LanJson::parse(text, {});
        QVERIFY(back.isDouble());
        QCOMPARE(back.number(), value);
        // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign.
        QCOMPARE(std::signbit(back.number()), std::signbit(value));
    }

    void readerRejects_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("trailing text") << QByteArray("{} x");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("leading zero") << QByteArray("01");
        QTest::newRow("bare fraction") << QByteArray(".5");
        QTest::newRow("empty fraction") << QByteArray("1.");
        QTest::newRow("plus sign") << QByteArray("+1");
        QTest::newRow("empty exponent") << QByteArray("1e");
        // Overflow is an error instead of infinity, whereas 1e-400 in readerAccepts underflows
        // quietly to zero.
        QTest::newRow("double out of range") << QByteArray("1e400");
        QTest::newRow("raw control in string") << QByteArray("\"a\tb\"");
        QTest::newRow("unknown escape") << QByteArray(R"("\x")");
        QTest::newRow("short unicode escape") << QByteArray(R"("\u12")");
        // C0 80 spells U+0000 in two bytes where one is enough. The next rows hold U+D800 coded
        // directly, U+110000, and a three-byte sequence that lacks its last byte.
        QTest::newRow("overlong UTF-8") << QByteArray("\"\xC0\x80\"");
        QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"");
        QTest::newRow("truncated UTF-8") << QByteArray("\"\xE7\x9F\"");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{}");
        QTest::newRow("unquoted key") << QByteArray("{a:1}");
        QTest::newRow("single quotes") << QByteArray("['a']");
        QTest::newRow("NaN") << QByteArray("NaN");
        // One level more than readerAccepts lets through, so the two tests pin the limit from both
        // sides.
        QTest::newRow("too deep") << QByteArray(json::kMaxDepth + 1, '[') + QByteArray(json::kMaxDepth + 1, ']');
        QTest::newRow("200 KB deep with a member after it")
            << QByteArray::fromStdString(test::deeplyNested(R"({"a":)", R"(,"b":1})"));
    }

    void readerRejects()
    {
        QFETCH(QByteArray, text);
        try {
            (void)LanJson::parse(text, QStringLiteral("同步记录无效"));
            // QFAIL records the failure and returns without throwing, so the handler below sees
            // only what parse throws.
            QFAIL("accepted");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("同步记录无效"));
        }
    }

    void readerAccepts()
    {
        QCOMPARE(read(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n").compact(), std::string(R"({"a":[1,2]})"));
        QCOMPARE(read(QByteArray(json::kMaxDepth, '[') + QByteArray(json::kMaxDepth, ']')).compact().size(),
                 size_t(2 * json::kMaxDepth));
        // A repeated key keeps its first place and its last value.
        QCOMPARE(read(R"({"a":1,"b":2,"a":3})").compact(), std::string(R"({"a":3,"b":2})"));
        // The magnitude 2^63 fits qint64 only with the minus sign. Without it, as on the next
        // line, the number exceeds the maximum and is read as a double.
        QCOMPARE(read("-9223372036854775808").integer(), std::numeric_limits<qint64>::min());
        QVERIFY(read("9223372036854775808").isDouble());
        QCOMPARE(read("1e-400").number(), 0.0);
        QCOMPARE(read(R"("\/")").string(), QStringLiteral("/"));
    }

    void compactIsAFixedPoint()
    {
        // The keys stand in the order z, a, 短 and must stay so, because compact keeps the order of
        // the input while lanJSON sorts.
        const QByteArray text = "{\"z\":[true,false,null,-3,0.5,\"\\ud800\"],\"a\":{\"y\":{},\"x\":[]},\"\xE7\x9F\xAD\":1e+21}";
        const std::string once = read(text).compact();
        QCOMPARE(QByteArray::fromStdString(once), text);
        QCOMPARE(read(QByteArray::fromStdString(once)).compact(), once);
        // The size counts UTF-8 bytes: the key 短 adds three, and the escaped surrogate six.
        QCOMPARE(read(text).compactSize(), qsizetype(once.size()));
    }

    void dataLayerConversion()
    {
        const LanJson value(LanJson::Object{{QStringLiteral("t"), LanJson(fromUnits({u'a', 0xD83D}))},
                                            {QStringLiteral("n"), LanJson(12.0)},
                                            {QStringLiteral("i"), LanJson(12)}});
        // This conversion loses data: UTF-8 cannot hold the lone surrogate, so it turns into
        // U+FFFD (EF BF BD) and stays that way on the way back. Number kinds and member order
        // survive.
        const Json data = value.toJson();
        QCOMPARE(data["t"].get<std::string>(), std::string("a\xEF\xBF\xBD"));
        QVERIFY(data["n"].is_number_float());
        QVERIFY(data["i"].is_number_integer());
        QCOMPARE(LanJson::fromJson(data).compact(), std::string("{\"t\":\"a\xEF\xBF\xBD\",\"n\":12.0,\"i\":12}"));
    }

    void utf16OrderOfUtf8Texts()
    {
        // Random texts drawn from the ranges where byte order and UTF-16 order disagree.
        QRandomGenerator random(11);
        // U+FFFF is EF BF BF and U+10000 is F0 90 80 80, so bytes put U+FFFF first. In UTF-16
        // U+10000 starts with D800 and comes before it.
        const char32_t pool[] = {U'a', U'~', 0x7FF, 0xD7FF, 0xE000, 0xFF61, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
        for (int round = 0; round < 2000; ++round) {
            QString texts[2];
            for (QString &text : texts) {
                // Lengths run from 0 to 3, so empty, equal and prefix texts turn up as well.
                const int length = random.bounded(4);
                for (int i = 0; i < length; ++i) {
                    const char32_t point = pool[random.bounded(int(std::size(pool)))];
                    text.append(QString::fromUcs4(&point, 1));
                }
            }
            const std::string a = texts[0].toStdString();
            const std::string b = texts[1].toStdString();
            // QString compares by UTF-16 unit and serves as the reference for lanTextLess, which
            // is given UTF-8.
            QCOMPARE(lanTextLess(a, b), texts[0] < texts[1]);
        }
    }

    void textGuard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("accepted");
        // The limit counts UTF-16 units: these two characters fit a maximum of 2 although they
        // take six UTF-8 bytes.
        QTest::newRow("plain") << "短剧" << 2 << false << true;
        QTest::newRow("one unit too long") << "短剧" << 1 << false << false;
        QTest::newRow("pair counts two units") << QString::fromUcs4(U"\U0001F600") << 1 << false << false;
        // Text made only of white space counts as empty, even though a tab is allowed inside other
        // text.
        QTest::newRow("blank") << " \t" << 10 << false << false;
        QTest::newRow("blank allowed") << " " << 10 << true << true;
        QTest::newRow("empty allowed") << "" << 10 << true << true;
        QTest::newRow("tab, line feed, return") << "a\tb\nc\r" << 10 << false << true;
        // With empty allowed and the length within the limit, the control character is the only
        // reason left to refuse this row and the three after it.
        QTest::newRow("NUL") << fromUnits({u'a', 0x00}) << 10 << true << false;
        QTest::newRow("vertical tab") << "a\x0B" << 10 << true << false;
        QTest::newRow("form feed") << "a\x0C" << 10 << true << false;
        QTest::newRow("unit separator") << "a\x1F" << 10 << true << false;
        QTest::newRow("delete is allowed") << "a\x7F" << 10 << false << true;
    }

    void textGuard()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(bool, empty);
        QFETCH(bool, accepted);
        try {
            // Accepted text comes back unchanged; the row with a single blank shows that nothing
            // is trimmed.
            QCOMPARE(lanText(LanJson(text), max, {.empty = empty}), text);
            QVERIFY(accepted);
        } catch (const FormatError &error) {
            QVERIFY(!accepted);
            QCOMPARE(error.message(), QStringLiteral("设备返回的文字字段无效"));
        }
    }

    void textGuardWantsText()
    {
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)lanText(LanJson(12), 10));
        // Null is not an empty text, so allowing empty does not let it through.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)lanText(LanJson(), 10, {.empty = true}));
    }

    void mapGuard()
    {
        QCOMPARE(lanMap(read(R"({"b":1,"a":2})")).size(), size_t(2));
        // The third entry is a JSON string whose content looks like an object; it must not be
        // parsed a second time.
        for (const char *other : {"[]", "null", "\"{}\"", "1"}) {
            try {
                (void)lanMap(read(other));
                QFAIL(other);
            } catch (const FormatError &error) {
                QCOMPARE(error.message(), QStringLiteral("设备返回的记录格式无效"));
            }
        }
    }

    void identifiers()
    {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = lanID();
            QVERIFY2(isLanReplica(id), qPrintable(id));
            seen.insert(id);
        }
        // A set drops duplicates, so 200 entries mean that no id was repeated.
        QCOMPARE(seen.size(), 200);
        // The length of 32 is right but the first half has upper-case digits. The next id is lower
        // case throughout but has only 31 digits.
        QVERIFY(!isLanReplica(QStringLiteral("0123456789ABCDEF0123456789abcdef")));
        QVERIFY(!isLanReplica(QStringLiteral("0123456789abcdef0123456789abcde")));
    }
};

// Runs the tests without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLanJson)
#include "tst_lan_json.moc"
