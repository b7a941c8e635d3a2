/*
 * Checks the readers for ranking boards and ranking pages, from JSON text to finished values. A
 * board's source is taken from the JSON or, failing that, looked up by board id, and its group is
 * then derived from the source. Missing fields fall back to defaults, while fields of the wrong
 * type throw FormatError.
 */
#include "core/failures.h"
#include "core/ranking.h"
#include "support/record_test_support.h"

#include <QTest>

class TestRanking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Nothing is skipped silently in these readers.
    void readersFail_data()
    {
        // Names the reader a row is meant for; readersFail takes anything other than "ranking" as
        // the board list.
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("ranking item without drama") << "ranking" << QByteArray(R"({"items":[{"rank":1}]})");
        QTest::newRow("ranking drama text") << "ranking" << QByteArray(R"({"items":[{"drama":"d"}]})");
        QTest::newRow("ranking item text") << "ranking" << QByteArray(R"({"items":["x"]})");
        QTest::newRow("ranking metric number") << "ranking" << QByteArray(R"({"items":[{"drama":{},"metric":5}]})");
        QTest::newRow("ranking updated text list") << "ranking" << QByteArray(R"({"updatedText":[]})");
        QTest::newRow("board name number") << "boards" << QByteArray(R"({"items":[{"id":"x","name":1}]})");
        QTest::newRow("board source bool") << "boards" << QByteArray(R"({"items":[{"id":"x","source":true}]})");
        QTest::newRow("board not object") << "boards" << QByteArray(R"({"items":[{},"b"]})");
    }

    void readersFail()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, text);
        const Json data = Json::parse(text.constData());
        // Wraps the choice of reader in one callable, so a single exception check serves both.
        // Parsing stays outside it, and a malformed row could not pass as a reader's refusal.
        const auto read = [&] {
            if (reader == u"ranking")
                (void)RankingPage::fromJson(data);
            else
                (void)RankingBoard::listFromJson(data);
        };
        QVERIFY_THROWS_EXCEPTION(FormatError, read());
    }

    void rankingBoard_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("groupId");
        QTest::newRow("source from table") << QByteArray(R"({"id":"huangdou-search"})") << "huangdou" << "huangdou";
        // An explicit null counts as no source, so the id table still decides.
        QTest::newRow("null source from table") << QByteArray(R"({"id":"hongguo-ai","source":null})") << "hongguo" << "hongguo";
        // Source and group are different names here: the id gives "huangguoai", which belongs to
        // group "huangguo".
        QTest::newRow("huangguo board") << QByteArray(R"({"id":"huangguo-potential"})") << "huangguoai" << "huangguo";
        QTest::newRow("unknown board") << QByteArray(R"({"id":"other"})") << "" << "hongguo";
        // The group follows the source and not the id: "hongguo-hot" alone would give group
        // "hongguo", but "cloudfront" puts the board in "huangguo".
        QTest::newRow("given source wins") << QByteArray(R"({"id":"hongguo-hot","source":"cloudfront"})") << "cloudfront"
                                           << "huangguo";
        // A source outside the known groups is kept as given, and only the group falls back to
        // "hongguo".
        QTest::newRow("unknown source") << QByteArray(R"({"id":"x","source":"nowhere"})") << "nowhere" << "hongguo";
        // Has no id at all, so the group can come from the source alone.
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
        // The last two pairs are the misses: an empty id and an upper-case one both give an empty
        // source, so the lookup is case-sensitive.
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

    void boards()
    {
        const QList<RankingBoard> boards = RankingBoard::listFromJson(
            j(R"({"items":[{"id":"hongguo-hot","name":"热播","description":"近期"},{"id":"dsd-catalog"}]})"));
        // The second board gives only an id: its source comes from the table, and name and
        // description stay empty.
        QCOMPARE(boards, (QList<RankingBoard>{RankingBoard("hongguo-hot", "hongguo", "热播", "近期"),
                                              RankingBoard("dsd-catalog", "dsd", "", "")}));
        QVERIFY(RankingBoard::listFromJson(j("{}")).isEmpty());
    }

    // Rank is accepted as text, so "2" becomes 2. The second item has neither rank nor metric and
    // gets 0 and an empty text.
    void rankingPage()
    {
        const RankingPage page = RankingPage::fromJson(
            j(R"({"items":[{"rank":"2","drama":{"id":"a"},"metric":"9.1万"},{"drama":{"id":"b"}}],"hasMore":true,
                 "warning":"w","updatedText":"今天"})"));
        QCOMPARE(page.page, 0);
        QVERIFY(page.hasMore);
        QCOMPARE(page.warning, QStringLiteral("w"));
        QCOMPARE(page.updatedText, QStringLiteral("今天"));
        QCOMPARE(page.items, (QList<RankingItem>{RankingItem(2, Drama{.id = QStringLiteral("a")}, "9.1万"),
                                                   RankingItem(0, Drama{.id = QStringLiteral("b")}, "")}));
        // A negative page is kept as sent, and an absent one reads as 0 above; neither is raised
        // to 1.
        QCOMPARE(RankingPage::fromJson(j(R"({"page":-4})")).page, -4);
    }
};

QTEST_GUILESS_MAIN(TestRanking)

#include "tst_ranking.moc"
