/*
 * Checks how catalog pages and category lists are read from JSON. Absent fields take defaults,
 * while a badly formed entry fails the whole read with FormatError instead of being dropped. A few
 * fields are read more loosely, such as a page number given as text. Each table row is one small
 * reply, parsed and passed to the reader under test.
 */
#include "core/catalog_page.h"
#include "core/failures.h"
#include "support/record_test_support.h"

#include <QTest>

class TestCatalogPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogPage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<qint64>("page");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("empty") << QByteArray("{}") << 0 << false << "" << qint64(1) << false;
        // Page numbers start at 1, so a 0 is raised to 1, the same value an absent page gets.
        QTest::newRow("page 0") << QByteArray(R"({"page":0})") << 0 << false << "" << qint64(1) << false;
        QTest::newRow("page text") << QByteArray(R"({"page":"3"})") << 0 << false << "" << qint64(3) << false;
        QTest::newRow("full") << QByteArray(R"({"items":[{"id":"a"},{"id":"b"}],"hasMore":true,"warning":"慢","page":2,"fresh":true})")
                              << 2 << true << "慢" << qint64(2) << true;
        // Flags are set only by the JSON value true; the text "true" and the number 1 read as
        // false and do not fail. Null items count as an empty list.
        QTest::newRow("flags only for true") << QByteArray(R"({"items":null,"hasMore":"true","fresh":1})") << 0 << false
                                             << "" << qint64(1) << false;
    }

    void catalogPage()
    {
        // Only the input is fetched here; QTEST looks up each expected value by its column name.
        QFETCH(QByteArray, text);
        const CatalogPage page = CatalogPage::fromJson(Json::parse(text.constData()));
        QTEST(int(page.items.size()), "items");
        QTEST(page.hasMore, "hasMore");
        QTEST(page.warning, "warning");
        QTEST(page.page, "page");
        QTEST(page.fresh, "fresh");
    }

    void catalogPageKeepsOrder()
    {
        const CatalogPage page = CatalogPage::fromJson(j(R"({"items":[{"id":"b"},{"id":"a","title":"甲"}]})"));
        QCOMPARE(page.items[0].id, QStringLiteral("b"));
        // Fields left out of the expected record keep their defaults, so the comparison also shows
        // that the reader filled in nothing else.
        QCOMPARE(page.items[1], (Drama{.id = QStringLiteral("a"), .title = QStringLiteral("甲")}));
    }

    // Nothing is skipped silently in these readers.
    void readersFail_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("text");
        // The empty object before the number is acceptable by itself, as the categories test shows
        // for its own reader, so a reader that merely skipped bad entries would pass over the 1
        // and be caught here.
        QTest::newRow("catalog item number") << "catalog" << QByteArray(R"({"items":[{},1]})");
        QTest::newRow("catalog item null") << "catalog" << QByteArray(R"({"items":[null]})");
        QTest::newRow("catalog items object") << "catalog" << QByteArray(R"({"items":{}})");
        QTest::newRow("catalog bad drama") << "catalog" << QByteArray(R"({"items":[{"title":1}]})");
        QTest::newRow("catalog warning number") << "catalog" << QByteArray(R"({"warning":1})");
        QTest::newRow("category not object") << "categories" << QByteArray(R"({"items":[{"id":"1"},2]})");
        QTest::newRow("category id number") << "categories" << QByteArray(R"({"items":[{"id":1}]})");
    }

    void readersFail()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, text);
        const Json data = Json::parse(text.constData());
        // Wraps both readers in one call for the macro below. A reader name other than "catalog"
        // goes to the category list, so a new kind of row needs a branch of its own.
        const auto read = [&] {
            if (reader == u"catalog")
                (void)CatalogPage::fromJson(data);
            else
                (void)CatalogCategory::listFromJson(data);
        };
        QVERIFY_THROWS_EXCEPTION(FormatError, read());
    }

    void categories()
    {
        const QList<CatalogCategory> categories =
            CatalogCategory::listFromJson(j(R"({"items":[{"id":"7","name":"都市"},{}]})"));
        // The entry without fields is kept, with an empty id and the name 全部.
        QCOMPARE(categories, (QList<CatalogCategory>{CatalogCategory("7", "都市"), CatalogCategory("", "全部")}));
        // A local category gets its id from its name, 甜宠 becoming local:甜宠, which keeps it apart
        // from ids such as 7 in the list above.
        QCOMPARE(CatalogCategory::localNamed(QStringLiteral("甜宠")), CatalogCategory("local:甜宠", "甜宠", true));
    }
};

QTEST_GUILESS_MAIN(TestCatalogPage)

#include "tst_catalog_page.moc"
