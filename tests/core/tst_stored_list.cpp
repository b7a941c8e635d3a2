/*
 * Checks that readJsonList turns stored text into its list of JSON objects and falls back to an
 * empty list when the text is absent, broken or of another shape. The objects are gathered into an
 * array again, so one dump compares their number, order and keys.
 */
#include "core/stored_list.h"
#include "support/record_test_support.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

class TestStoredList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readJsonList_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("absent") << std::optional<QString>() << QByteArray("[]");
        QTest::newRow("objects in order") << std::optional<QString>(R"([{"b":1,"a":2},{"x":"中"}])")
                                          << QByteArray(R"([{"b":1,"a":2},{"x":"中"}])");
        // The inner list is skipped as a whole: the object inside it is not lifted out.
        QTest::newRow("skips non-objects") << std::optional<QString>(R"([1,{"a":1},"t",null,[{}]])")
                                           << QByteArray(R"([{"a":1}])");
        QTest::newRow("an object") << std::optional<QString>(R"({"a":1})") << QByteArray("[]");
        QTest::newRow("not json") << std::optional<QString>("[{") << QByteArray("[]");
        QTest::newRow("empty text") << std::optional<QString>("") << QByteArray("[]");
        // Text nested too deeply gives up the entire list, without throwing.
        QTest::newRow("nested too deep")
            << std::optional<QString>(QString::fromStdString(test::deeplyNested(R"([{"a":)", R"(,"b":1}])")))
            << QByteArray("[]");
    }

    void readJsonList()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QByteArray, expected);
        // Starting from an explicit array makes an empty result dump as "[]" and not as null.
        Json list = Json::array();
        for (const Json &object : ::readJsonList(text))
            list.push_back(object);
        QCOMPARE(QByteArray(json::dump(list).c_str()), expected);
    }
};

RECORD_TEST_MAIN(TestStoredList)

#include "tst_stored_list.moc"
