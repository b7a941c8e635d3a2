/*
 * Checks the readers that turn catalog, ranking, category and suggestion answers into values. The
 * tables pair JSON text with expected fields or with a reader that must throw FormatError. An
 * absent list reads as empty, but a list of the wrong shape is an error. Suggestions are the
 * exception among the entries: theirs are filtered where the other readers fail.
 */
#include "core/failures.h"
#include "core/ranking_models.h"
#include "support/record_test_support.h"

#include <QTest>

class TestRankingModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The page column is qint64, so its cells are written with that type: Qt Test rejects a cell
    // whose type differs from its column.
    void catalogPage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<qint64>("page");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("empty") << QByteArray("{}") << 0 << false << "" << qint64(1) << false;
        // Page 0 is raised to 1, the same value an absent page gets.
        QTest::newRow("page 0") << QByteArray(R"({"page":0})") << 0 << false << "" << qint64(1) << false;
        // A page number sent as text is still read as a number.
        QTest::newRow("page text") << QByteArray(R"({"page":"3"})") << 0 << false << "" << qint64(3) << false;
        QTest::newRow("full") << QByteArray(R"({"items":[{"id":"a"},{"id":"b"}],"hasMore":true,"warning":"慢","page":2,"fresh":true})")
                              << 2 << true << "慢" << qint64(2) << true;
        // Only a JSON true sets a flag: the text "true" and the number 1 both leave it off. A null
        // list counts as empty, unlike an object, which readersFail expects to be refused.
        QTest::newRow("flags only for true") << QByteArray(R"({"items":null,"hasMore":"true","fresh":1})") << 0 << false
                                             << "" << qint64(1) << false;
    }

    void catalogPage()
    {
        QFETCH(QByteArray, text);
        const CatalogPage page = CatalogPage::fromJson(Json::parse(text.constData()));
        // The cast matches the int column; size() returns a wider type, and QTEST compares values
        // of one type only.
        QTEST(int(page.items.size()), "items");
        QTEST(page.hasMore, "hasMore");
        QTEST(page.warning, "warning");
        QTEST(page.page, "page");
        QTEST(page.fresh, "fresh");
    }

    // The ids arrive as b, a, so a reader that sorted them would be caught.
    void catalogPageKeepsOrder()
    {
        const CatalogPage page = CatalogPage::fromJson(j(R"({"items":[{"id":"b"},{"id":"a","title":"甲"}]})"));
        QCOMPARE(page.items[0].id, QStringLiteral("b"));
        QCOMPARE(page.items[1], (Drama{.id = QStringLiteral("a"), .title = QStringLiteral("甲")}));
    }

    // Nothing is skipped silently in these readers.
    void readersFail_data()
    {
        // Picks the branch in readersFail. A misspelt name would fall through to the suggestions
        // reader, so a new reader needs its own branch there.
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("text");
        // The first entry is an object and the second is not, so a reader that looked only at the
        // first would be caught.
        QTest::newRow("catalog item number") << "catalog" << QByteArray(R"({"items":[{},1]})");
        // Null is accepted in place of the whole list but not as an entry in it.
        QTest::newRow("catalog item null") << "catalog" << QByteArray(R"({"items":[null]})");
        QTest::newRow("catalog items object") << "catalog" << QByteArray(R"({"items":{}})");
        QTest::newRow("catalog bad drama") << "catalog" << QByteArray(R"({"items":[{"title":1}]})");
        QTest::newRow("catalog warning number") << "catalog" << QByteArray(R"({"warning":1})");
        QTest::newRow("ranking item without drama") << "ranking" << QByteArray(R"({"items":[{"rank":1}]})");
        QTest::newRow("ranking drama text") << "ranking" << QByteArray(R"({"items":[{"drama":"d"}]})");
        QTest::newRow("ranking item text") << "ranking" << QByteArray(R"({"items":["x"]})");
        QTest::newRow("ranking metric number") << "ranking" << QByteArray(R"({"items":[{"drama":{},"metric":5}]})");
        QTest::newRow("ranking updated text list") << "ranking" << QByteArray(R"({"updatedText":[]})");
        QTest::newRow("board name number") << "boards" << QByteArray(R"({"items":[{"id":"x","name":1}]})");
        QTest::newRow("board source bool") << "boards" << QByteArray(R"({"items":[{"id":"x","source":true}]})");
        QTest::newRow("board not object") << "boards" << QByteArray(R"({"items":[{},"b"]})");
        QTest::newRow("category not object") << "categories" << QByteArray(R"({"items":[{"id":"1"},2]})");
        QTest::newRow("category id number") << "categories" << QByteArray(R"({"items":[{"id":1}]})");
        // For suggestions only the container can be wrong; odd entries inside a proper list are
        // dropped, as suggestionsKeepTextsOnly shows.
        QTest::newRow("suggestions object") << "suggestions" << QByteArray(R"({"items":{"a":"b"}})");
    }

    void readersFail()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, text);
        // Parsed ahead of the checked call, so that only the reader's own exception can satisfy
        // the check.
        const Json data = Json::parse(text.constData());
        // Gives readers with different return types one callable that returns nothing; the results
        // are discarded because only the exception matters.
        const auto read = [&] {
            if (reader == u"catalog")
                (void)CatalogPage::fromJson(data);
            else if (reader == u"ranking")
                (void)RankingPage::fromJson(data);
            else if (reader == u"boards")
                (void)RankingBoard::listFromJson(data);
            else if (reader == u"categories")
                (void)CatalogCategory::listFromJson(data);
            else
                (void)searchSuggestions(data);
        };
        QVERIFY_THROWS_EXCEPTION(FormatError, read());
    }

    // Follows a board in two steps: the source is the given one or the table's answer for the id,
    // and the group is worked out from that source.
    void rankingBoard_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("groupId");
        QTest::newRow("source from table") << QByteArray(R"({"id":"huangdou-search"})") << "huangdou" << "huangdou";
        QTest::newRow("null source from table") << QByteArray(R"({"id":"hongguo-ai","source":null})") << "hongguo" << "hongguo";
        QTest::newRow("huangguo board") << QByteArray(R"({"id":"huangguo-potential"})") << "huangguoai" << "huangguo";
        // An id missing from the table leaves the source empty, and the group still falls back to
        // "hongguo".
        QTest::newRow("unknown board") << QByteArray(R"({"id":"other"})") << "" << "hongguo";
        // Shows which field wins: the id points to "hongguo", yet the given "cloudfront" decides
        // both the source and the group "huangguo".
        QTest::newRow("given source wins") << QByteArray(R"({"id":"hongguo-hot","source":"cloudfront"})") << "cloudfront"
                                           << "huangguo";
        QTest::newRow("unknown source") << QByteArray(R"({"id":"x","source":"nowhere"})") << "nowhere" << "hongguo";
        QTest::newRow("video source") << QByteArray(R"({"source":"huangguo-video"})") << "huangguo-video" << "huangguo";
    }

    void rankingBoard()
    {
        QFETCH(QByteArray, text);
        const RankingBoard board = RankingBoard::fromJson(Json::parse(text.constData()));
        QTEST(board.source, "source");
        QTEST(board.groupId(), "groupId");
    }

    void sourceForIdTable()
    {
        // Ids are matched exactly. "HONGGUO-HOT" finds nothing although its lower-case form is
        // listed, and an empty id gives an empty source instead of an error.
        const QList<std::pair<QString, QString>> table{
            {"hongguo-hot", "hongguo"},          {"hongguo-real", "hongguo"},        {"hongguo-comic", "hongguo"},
            {"hongguo-ai", "hongguo"},           {"huangdou-all", "huangdou"},       {"huangdou-mogai", "huangdou"},
            {"huangdou-search", "huangdou"},     {"huangdou-favorite", "huangdou"},  {"huangdou-finish", "huangdou"},
            {"huangguo-hot", "huangguoai"},      {"huangguo-recommend", "huangguoai"},
            {"huangguo-potential", "huangguoai"}, {"huangju-hot", "huangju"},         {"huangju-new", "huangju"},
            {"yeguo-recommend", "yeguo"},        {"dsd-catalog", "dsd"},             {"", ""},
            {"HONGGUO-HOT", ""},
        };
        for (const auto &[board, source] : table)
            QCOMPARE(RankingBoard::sourceForID(board), source);
    }

    void boardsAndCategories()
    {
        const QList<RankingBoard> boards = RankingBoard::listFromJson(
            j(R"({"items":[{"id":"hongguo-hot","name":"热播","description":"近期"},{"id":"dsd-catalog"}]})"));
        // "dsd-catalog" arrives with an id only, so "dsd" can come from nowhere but the table.
        QCOMPARE(boards, (QList<RankingBoard>{RankingBoard("hongguo-hot", "hongguo", "热播", "近期"),
                                              RankingBoard("dsd-catalog", "dsd", "", "")}));
        QVERIFY(RankingBoard::listFromJson(j("{}")).isEmpty());
        const QList<CatalogCategory> categories =
            CatalogCategory::listFromJson(j(R"({"items":[{"id":"7","name":"都市"},{}]})"));
        // An empty object is a valid category: its id is empty and its name falls back to "全部".
        QCOMPARE(categories, (QList<CatalogCategory>{CatalogCategory("7", "都市"), CatalogCategory("", "全部")}));
        // A local category gets its id from its name behind "local:", which sets it apart from ids
        // such as "7", and the flag is set as well.
        QCOMPARE(CatalogCategory::localNamed(QStringLiteral("甜宠")), CatalogCategory("local:甜宠", "甜宠", true));
    }

    void rankingPage()
    {
        const RankingPage page = RankingPage::fromJson(
            j(R"({"items":[{"rank":"2","drama":{"id":"a"},"metric":"9.1万"},{"drama":{"id":"b"}}],"hasMore":true,
                 "warning":"w","updatedText":"今天"})"));
        QCOMPARE(page.page, 0);
        QVERIFY(page.hasMore);
        QCOMPARE(page.warning, QStringLiteral("w"));
        QCOMPARE(page.updatedText, QStringLiteral("今天"));
        // The text rank "2" becomes the number 2, and items without a rank get 0 instead of their
        // position in the list.
        QCOMPARE(page.items, (QList<RankingItem>{RankingItem(2, Drama{.id = QStringLiteral("a")}, "9.1万"),
                                                   RankingItem(0, Drama{.id = QStringLiteral("b")}, "")}));
        // Unlike CatalogPage, which turns 0 into 1, this reader passes the page through unchanged,
        // even when it is negative.
        QCOMPARE(RankingPage::fromJson(j(R"({"page":-4})")).page, -4);
    }

    // Of five entries the number, the null and the object are dropped without an error, and the
    // two texts keep their order.
    void suggestionsKeepTextsOnly()
    {
        QCOMPARE(searchSuggestions(j(R"({"items":["甲",1,null,{"a":1},"乙"]})")),
                 (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
        QVERIFY(searchSuggestions(j("{}")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRankingModels)

#include "tst_ranking_models.moc"
