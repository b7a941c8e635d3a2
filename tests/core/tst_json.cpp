/*
 * Exercises the JSON helpers through Qt Test: lenient integer reading, typed text access,
 * depth-limited parsing, strict UTF-8 checks and locating a member's raw text, plus exceptions
 * that keep their type when cloned and rethrown. A slot ending in _data fills a table, and Qt Test
 * runs the slot of the matching name once per row, so column names and types must agree with what
 * QFETCH asks for. Bad input shows in two ways: tryParse returns a discarded value, while parse
 * throws a FormatError with the caller's message. The tests share no state, so their order does
 * not matter.
 */
#include "core/failures.h"
#include "core/json.h"
#include "support/test_support.h"

#include <QTest>

class TestJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Numbers are truncated toward zero, but text must be a whole decimal integer with an optional
    // sign: 12.7 gives 12, while "12.7" gives 0. Other kinds of value give 0 instead of an error.
    void intValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << "42" << qint64(42);
        QTest::newRow("negative integer") << "-7" << qint64(-7);
        QTest::newRow("double truncates") << "12.7" << qint64(12);
        QTest::newRow("negative double toward zero") << "-3.9" << qint64(-3);
        QTest::newRow("numeric text") << "\"42\"" << qint64(42);
        QTest::newRow("signed text") << "\"+5\"" << qint64(5);
        QTest::newRow("negative text") << "\"-5\"" << qint64(-5);
        QTest::newRow("decimal text") << "\"12.7\"" << qint64(0);
        QTest::newRow("text with space") << "\" 4\"" << qint64(0);
        QTest::newRow("hex text") << "\"0x10\"" << qint64(0);
        QTest::newRow("empty text") << "\"\"" << qint64(0);
        QTest::newRow("sign only") << "\"-\"" << qint64(0);
        // Text beyond the 64-bit range counts as unreadable and gives 0, unlike an oversized
        // number, which is clamped. The two rows after this one pin the exact limits as still
        // readable.
        QTest::newRow("overflowing text") << "\"99999999999999999999\"" << qint64(0);
        QTest::newRow("largest text") << "\"9223372036854775807\"" << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest text") << "\"-9223372036854775808\"" << std::numeric_limits<qint64>::min();
        // This is 2^64 - 1, which a plain cast to qint64 would turn into -1, so unsigned values
        // need their own clamp.
        QTest::newRow("huge unsigned") << "18446744073709551615" << std::numeric_limits<qint64>::max();
        // Converting a double this large directly to qint64 is undefined in C++, so the range has
        // to be tested before the conversion.
        QTest::newRow("huge double") << "1e300" << std::numeric_limits<qint64>::max();
        QTest::newRow("null") << "null" << qint64(0);
        QTest::newRow("true") << "true" << qint64(0);
        QTest::newRow("list") << "[1]" << qint64(0);
        QTest::newRow("object") << "{}" << qint64(0);
    }

    void intValue()
    {
        QFETCH(QString, value);
        QFETCH(qint64, expected);
        QCOMPARE(json::intValue(Json::parse(value.toStdString())), expected);
    }

    void isTrueOnlyForJsonTrue()
    {
        QVERIFY(json::isTrue(Json(true)));
        for (const char *other : {"false", "\"true\"", "1", "null", "[true]"})
            QVERIFY2(!json::isTrue(Json::parse(other)), other);
    }

    void textReader()
    {
        const Json object = Json::parse(R"({"a":"x","n":null,"b":3})");
        QCOMPARE(json::text(object, "a"), QStringLiteral("x"));
        // Null and a missing key both give the fallback, but a present value of another type
        // throws, as "b" does below.
        QCOMPARE(json::text(object, "n", QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(json::text(object, "missing", QStringLiteral("d")), QStringLiteral("d"));
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)json::text(object, "b"));
        // The exception macro checks the type alone, so comparing the caller's message needs a
        // catch block. QFAIL is reached when text() returns normally.
        try {
            (void)json::text(object, "b", {}, QStringLiteral("用户配置无效"));
            QFAIL("expected a format error");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("用户配置无效"));
        }
    }

    void keepsOrderAndNumberKinds()
    {
        const std::string text = R"({"z":1,"a":1080.0,"m":[1080,"\u4e2d"]})";
        const Json value = json::parse(text, {});
        QCOMPARE(json::dump(value), std::string("{\"z\":1,\"a\":1080.0,\"m\":[1080,\"中\"]}"));
        QVERIFY(value["a"].is_number_float());
        QVERIFY(value["m"][0].is_number_integer());
    }

    void parseRejectsBadText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("truncated") << QByteArray("{\"a\":");
        QTest::newRow("invalid utf-8 in string") << QByteArray("{\"a\":\"\xff\"}");
        QTest::newRow("empty") << QByteArray();
    }

    void parseRejectsBadText()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)json::parse(text.toStdString(), QStringLiteral("坏")));
    }

    void nestingIsBounded_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // Builds exactly the given number of nested levels, so kMaxDepth and kMaxDepth + 1 probe
        // both sides of the limit.
        const auto lists = [](int levels) {
            return QByteArray(levels, '[') + QByteArray(levels, ']');
        };
        const auto objects = [](int levels) {
            QByteArray text;
            for (int i = 0; i < levels; ++i)
                text += "{\"a\":";
            return text + "null" + QByteArray(levels, '}');
        };
        QTest::newRow("lists at the limit") << lists(json::kMaxDepth) << true;
        QTest::newRow("lists past the limit") << lists(json::kMaxDepth + 1) << false;
        QTest::newRow("objects at the limit") << objects(json::kMaxDepth) << true;
        QTest::newRow("objects past the limit") << objects(json::kMaxDepth + 1) << false;
        // Dropping the last bracket makes the text both too deep and incomplete; whichever is
        // noticed first, it must be rejected.
        QTest::newRow("past the limit, then malformed") << lists(json::kMaxDepth + 1).chopped(1) << false;
        QTest::newRow("200 KB with a member after it")
            << QByteArray::fromStdString(test::deeplyNested(R"({"a":)", R"(,"b":1})")) << false;
    }

    void nestingIsBounded()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        // The view borrows the bytes of text, which must stay alive and unchanged until both parse
        // calls are done.
        const std::string_view view(text.constData(), size_t(text.size()));
        const Json value = json::tryParse(view);
        QCOMPARE(!value.is_discarded(), accepted);
        if (accepted) {
            // Writing the value back also shows that dump copes with the deepest nesting that
            // parsing admits.
            QCOMPARE(QByteArray::fromStdString(json::dump(value)), text);
            return;
        }
        try {
            (void)json::parse(view, QStringLiteral("坏"));
            QFAIL("parse accepted it");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("坏"));
        }
    }

    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc") << true;
        QTest::newRow("chinese") << QString::fromUtf8("红果").toUtf8() << true;
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x8e\xac") << true;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("truncated sequence") << QByteArray("\xe7\xba") << false;
        // This row and the two below use well-shaped lead and continuation bytes, so a check of
        // bit patterns alone would accept them; the encoded value has to be checked too.
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("beyond unicode") << QByteArray("\xf4\x90\x80\x80") << false;
    }

    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(json::isValidUtf8(bytes), valid);
    }

    void memberSpan_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("value"); // "-" when none is found
        QTest::newRow("first") << QByteArray("{\"data\":{\"a\":1},\"ok\":true}") << QByteArray("{\"a\":1}");
        QTest::newRow("after others, spaced") << QByteArray("{ \"ok\" : true ,\n\"data\" :\t[1, {\"x\":2}] }")
                                              << QByteArray("[1, {\"x\":2}]");
        // A lone surrogate escape and the fraction in 12.0 must come back character for character,
        // so the span has to point into the source instead of being written out from a parsed
        // value.
        QTest::newRow("kept as written") << QByteArray("{\"data\":{\"t\":\"\\ud800\",\"n\":12.0}}")
                                         << QByteArray("{\"t\":\"\\ud800\",\"n\":12.0}");
        // Braces, brackets and escaped quotes inside strings must not affect the nesting count,
        // nor may the word data inside the first string be taken for the key.
        QTest::newRow("brackets and quotes in strings")
            << QByteArray("{\"s\":\"}\\\",\\\"data\\\":1\",\"data\":{\"k\":\"]}\\\"{\"}}") << QByteArray("{\"k\":\"]}\\\"{\"}");
        QTest::newRow("the key only nested") << QByteArray("{\"x\":{\"data\":1}}") << QByteArray("-");
        QTest::newRow("a scalar") << QByteArray("{\"data\":12.50,\"ok\":true}") << QByteArray("12.50");
        QTest::newRow("missing") << QByteArray("{\"ok\":true}") << QByteArray("-");
        QTest::newRow("no object") << QByteArray("[\"data\",1]") << QByteArray("-");
        // The list is never closed, so the value has no known end and no partial span may be
        // returned.
        QTest::newRow("cut short") << QByteArray("{\"data\":{\"a\":[1,2}") << QByteArray("-");
        QTest::newRow("unclosed string") << QByteArray("{\"data\":\"abc") << QByteArray("-");
    }

    // A member's value is found by the text's structure, whatever strings hold, and handed back as written.
    void memberSpan()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, value);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        const auto span = json::memberSpan(view, "data");
        // The span holds a byte offset and a length. A lone "-" is not valid JSON, so it cannot be
        // confused with a value that was found.
        QCOMPARE(span ? QByteArray(text.constData() + span->first, qsizetype(span->second)) : QByteArray("-"), value);
    }

    void byteOrderMarkIsKept()
    {
        const auto text = json::decodeUtf8(QByteArray("\xef\xbb\xbfx"));
        QVERIFY(text.has_value());
        // Three mark bytes plus "x" become two UTF-16 units; a decoder that dropped the mark would
        // give one.
        QCOMPARE(text->size(), 2);
    }

    void failuresCrossThreadsAsThemselves()
    {
        const AppFailure failure(QStringLiteral("读取失败，请重试"), QStringLiteral("local_media"));
        QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("读取失败，请重试"));
        // clone() hands back a heap copy that the caller owns. Qt carries a QException to another
        // thread by cloning it there and calling raise().
        std::unique_ptr<QException> copy(failure.clone());
        try {
            copy->raise();
            QFAIL("raise must throw");
        } catch (const AppFailure &e) {
            // Catching AppFailure shows that neither step sliced the object down to its base
            // class, which would lose the code.
            QCOMPARE(e.error(), failure.error());
            QCOMPARE(e.code(), QStringLiteral("local_media"));
        }
        QCOMPARE(failureText(std::make_exception_ptr(StateError(QStringLiteral("当前用户已变更，请重试")))),
                 QStringLiteral("当前用户已变更，请重试"));
    }
};

// No GUI application is created, so the test runs without a display. The moc include below is
// needed because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
