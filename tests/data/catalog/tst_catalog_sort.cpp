/*
 * Checks the parts that order and search the catalogue: sort names, the stored view, text
 * normalisation, reading figures such as "1.2万", natural comparison of titles, and the sorting,
 * filtering and query matching built on them. The small functions are tested first, then
 * sortCatalog and matchesDramaQuery with whole records. Dramas are made with just the fields a row
 * needs, and results are compared as lists of ids or titles, which shows both order and what was
 * dropped. Ties keep the delivered order throughout, and many rows rely on that.
 */
#include "data/catalog/catalog_sort.h"
#include "data/catalog/catalog_view.h"
#include "core/drama.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

// `fields` with that id and title.
Drama drama(const QString &id, const QString &title, Drama fields = {})
{
    fields.id = id;
    fields.title = title;
    return fields;
}

QStringList idsOf(const QList<Drama> &dramas)
{
    QStringList ids;
    for (const Drama &d : dramas)
        ids.append(d.id);
    return ids;
}

// Reduces a comparison result to -1, 0 or 1, so that tests depend on its sign alone and can negate
// it for the reversed pair.
int signOf(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

QString repeated(const QString &text, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

class TestCatalogSort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortNamesAndLabels()
    {
        QStringList names;
        for (const CatalogSort sort : kCatalogSorts) {
            names.append(catalogSortName(sort));
            // Each name must lead back to its own sort; the list below then fixes the spelling and
            // order of all six.
            QCOMPARE(catalogSortFromName(catalogSortName(sort)), sort);
        }
        QCOMPARE(names, QStringList({"source", "name", "season", "date", "heat", "views"}));
        QCOMPARE(catalogSortLabel(CatalogSort::Season), QStringLiteral("自然季号"));
        QCOMPARE(catalogSortLabel(CatalogSort::Views), QStringLiteral("播放量"));
        // Names are matched exactly: a capital letter or an empty text gives no sort, and choosing
        // a default is left to the caller.
        QCOMPARE(catalogSortFromName(u"Heat"), std::nullopt);
        QCOMPARE(catalogSortFromName(u""), std::nullopt);
    }

    void viewFromJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored") << R"({"sort":"heat","release":"ongoing","allSources":true})"
                                << R"({"sort":"heat","release":"ongoing","allSources":true})";
        // Each field falls back by itself to its default, and the text "true" is not accepted as
        // the boolean. Nothing here throws, so a damaged stored view still opens.
        QTest::newRow("unknown values") << R"({"sort":"Heat","release":"done","allSources":"true"})"
                                        << R"({"sort":"source","release":"","allSources":false})";
        QTest::newRow("wrong types") << R"({"sort":3,"release":null,"allSources":1})"
                                     << R"({"sort":"source","release":"","allSources":false})";
        QTest::newRow("empty") << "{}" << R"({"sort":"source","release":"","allSources":false})";
        // Keys are written in a fixed order, whatever order they were read in.
        QTest::newRow("key order") << R"({"allSources":true,"release":"unknown","sort":"season"})"
                                   << R"({"sort":"season","release":"unknown","allSources":true})";
    }

    void viewFromJson()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const CatalogView view = CatalogView::fromJson(json::parse(text.toStdString(), {}));
        QCOMPARE(QString::fromStdString(json::dump(view.toJson())), expected);
        QVERIFY(CatalogView::fromJson(view.toJson()) == view);
        CatalogView flipped = view;
        // Flipping the flag makes both of its values go through writing and reading in every row.
        flipped.allSources = !view.allSources;
        QCOMPARE(CatalogView::fromJson(flipped.toJson()).allSources, flipped.allSources);
    }

    void normalizedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Full-width forms are folded to ASCII before the rest, so the full-width comma and
        // exclamation mark are dropped like their plain forms.
        QTest::newRow("full-width letters and punctuation") << "Ｈｅｌｌｏ， 世界！" << "hello世界";
        QTest::newRow("full-width digits") << "第２季" << "第2季";
        QTest::newRow("ideographic and no-break space") << u"甜宠\u3000总裁\u00a0归来\u2003了"_qs << "甜宠总裁归来了";
        QTest::newRow("tabs and line breaks") << "a\tb\nc\r\nd" << "abcd";
        QTest::newRow("chinese punctuation") << "《霸道总裁》：「爱」·【完结】（上）“好”‘坏’、。？；" << "霸道总裁爱完结上好坏";
        QTest::newRow("ascii punctuation") << "a.b,c!d?e:f;g-h_i/j(k)l[m]n{o}p" << "abcdefghijklmnop";
        // Only separators and the listed punctuation go; these symbols remain and so can tell two
        // titles apart.
        QTest::newRow("other symbols stay") << "a+b&c#d'e\"f~" << "a+b&c#d'e\"f~";
        // The last sigma becomes the ordinary small one, not the form used at the end of a word,
        // so a letter's result does not depend on its place.
        QTest::newRow("non-ascii lower case") << "ÄÖÜ ΣΑΣ Привет" << "äöüσασпривет";
        QTest::newRow("full-width capitals") << "ＡＢＣｄｅｆ" << "abcdef";
        // Characters outside the basic plane take two code units and must be lowered as one:
        // U+10400 becomes U+10428, and the emoji stays intact.
        QTest::newRow("outside the basic plane") << u"\U0001F600Ab\U00010400"_qs << u"\U0001F600ab\U00010428"_qs;
        QTest::newRow("only separators") << " ，。 !? " << "";
        QTest::newRow("empty") << "" << "";
    }

    void normalizedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(normalizedSearchText(text), expected);
    }

    // Han, kana and hangul skip the case pass; that must change nothing.
    void normalizedTextOfCaselessScripts()
    {
        // The range starts at U+3040, above the ideographic space and marks such as 、 and 。, which
        // normalisation would remove. Comparing with toLower shows that no character in it had a
        // lower case to miss.
        QString text;
        for (char16_t c = 0x3040; c <= 0x9FFF; ++c)
            text += QChar(c);
        for (char16_t c = 0xAC00; c <= 0xD7A3; ++c)
            text += QChar(c);
        QCOMPARE(normalizedSearchText(text), text.toLower());
        QCOMPARE(normalizedSearchText(text), text);
    }

    void metric_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("expected");
        const std::optional<double> none;
        // The unit multiplies the number: 1.2 times 10,000 gives 12,000. In the next row 亿 is
        // 100,000,000, so 3.5 gives 350,000,000, and the words after the unit are ignored.
        QTest::newRow("wan") << "1.2万" << std::optional(12000.0);
        QTest::newRow("yi with plays") << "3.5亿次播放" << std::optional(350000000.0);
        QTest::newRow("capital w and plus") << "12W+" << std::optional(120000.0);
        // Commas between digits are dropped, plain or full-width, and a blank may stand before the
        // suffix.
        QTest::newRow("comma and blank") << "1,234 人看过" << std::optional(1234.0);
        QTest::newRow("full-width comma") << "1，234，567次" << std::optional(1234567.0);
        QTest::newRow("k") << "9.9k" << std::optional(9900.0);
        // U+212A is a separate character that becomes a plain k when lowered, so it counts as a
        // thousand like the row above.
        QTest::newRow("kelvin sign lower-cases to k") << u"9.9\u212A"_qs << std::optional(9900.0);
        QTest::newRow("m") << "2M" << std::optional(2000000.0);
        QTest::newRow("b") << "1.5b观看" << std::optional(1500000000.0);
        QTest::newRow("qian") << "3千热度" << std::optional(3000.0);
        QTest::newRow("plus before and after suffix") << "5万+播放+" << std::optional(50000.0);
        QTest::newRow("plain integer") << "15000" << std::optional(15000.0);
        QTest::newRow("surrounding white space") << u"\u3000 42 \t"_qs << std::optional(42.0);
        // The figure must open the text: a word before it leaves no value at all, even though 9.9万
        // would be readable.
        QTest::newRow("prefix word") << "热度9.9万" << none;
        QTest::newRow("empty") << "" << none;
        // A dot needs a digit after it, and the next row shows that two units in a row are
        // refused, not multiplied.
        QTest::newRow("dot without fraction") << "1.万" << none;
        QTest::newRow("two units") << "1万亿" << none;
        // One plus is allowed before the suffix and one after it. With no suffix the two stand
        // side by side, so "1++" is 1, while a third plus has no place.
        QTest::newRow("plus on both sides of no suffix") << "1++" << std::optional(1.0);
        QTest::newRow("three plus") << "1+++" << none;
        // Full-width digits are refused here, although title comparison accepts them as digits.
        QTest::newRow("full-width digits are not digits") << "１２万" << none;
        QTest::newRow("other digits are not digits") << "١٢" << none;
        // 400 nines are beyond the range of a double, so the result would be infinite; such a
        // figure counts as none.
        QTest::newRow("too large to be finite") << repeated("9", 400) << none;
    }

    void metric()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, expected);
        QCOMPARE(catalogMetric(text), expected);
    }

    void naturalCompare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // The numeral before 季 is read as a number, so this compares 2 with 10. By plain code
        // units the digit 1 would come before 二.
        QTest::newRow("chinese season before digits") << "剧名第二季" << "剧名第10季" << -1;
        QTest::newRow("episode numbers") << "第2集" << "第10集" << -1;
        QTest::newRow("fewer runs first") << "abc" << "abc1" << -1;
        // Leading zeros do not count, so 02 and 2 are equal; such titles then keep their delivered
        // order in a sort.
        QTest::newRow("leading zeros") << "ep02" << "ep2" << 0;
        QTest::newRow("twelve") << "某剧第十二季" << "某剧第12季" << 0;
        QTest::newRow("twenty") << "某剧第二十季" << "某剧第20季" << 0;
        // Digits and units add up: 一百 is 100, 零 only fills the gap, and 五 makes 105.
        QTest::newRow("hundred and five") << "某剧第一百零五部" << "某剧第105部" << 0;
        QTest::newRow("liang and traditional liang") << "第两季" << "第兩季" << 0;
        // Numerals without a unit character are read place by place, 1 then 0, which equals 十.
        QTest::newRow("ling and circle zero") << "第一〇季" << "第十季" << 0;
        QTest::newRow("season nine before ten") << "第九季" << "第十季" << -1;
        // The numbers are equal, so the characters after them decide; the expected sign is
        // computed from their code units.
        QTest::newRow("unit decides") << "第2季" << "第2部" << signOf(QStringView(u"季").compare(QStringView(u"部")));
        // A numeral is converted only when 季 or a unit like it follows. Left as text, 二 is a Han
        // character and sorts after the digit 2.
        QTest::newRow("numeral without unit stays text") << "第二" << "第2" << 1;
        // 集 does not turn Chinese numerals into numbers, so 二 stays text and sorts after 10.
        // Ordinary digits before 集 still compare by value, as the second row shows.
        QTest::newRow("episode numerals stay text") << "第二集" << "第10集" << 1;
        QTest::newRow("full-width digits") << "第２季" << "第10季" << -1;
        QTest::newRow("padded ascii season") << "第0002季" << "第2季" << 0;
        QTest::newRow("case and punctuation ignored") << "Love Story: Part 2" << "lovestorypart2" << 0;
        QTest::newRow("long run above a short one") << "100000000000000000000" << "2" << 1;
        // Thirty digits that differ in the last one must still be told apart, which a 64-bit
        // integer or a double could not do.
        QTest::newRow("long runs by value") << "x123456789012345678901234567890" << "x123456789012345678901234567891" << -1;
        QTest::newRow("long run with zeros") << "00000000000000000000000000001" << "1" << 0;
        // The first number is 2 to the power 64, with 20 digits against 19; wrapped to 64 bits it
        // would be 0 and sort first.
        QTest::newRow("beyond 64 bits by length") << "18446744073709551616" << "9223372036854775807" << 1;
        QTest::newRow("digits before letters") << "9" << "a" << -1;
        // The symbol # has a lower code than the digits, so it comes first even though both titles
        // hold the number 1.
        QTest::newRow("digits after punctuation-like symbols") << "#1" << "1" << -1;
        QTest::newRow("latin before han") << "abc" << "中文" << -1;
        QTest::newRow("han by code unit") << "一剧" << "丁剧" << signOf(QStringView(u"一").compare(QStringView(u"丁")));
        QTest::newRow("mixed scripts with numbers") << "Love在2号" << "Love在10号" << -1;
        QTest::newRow("empty first") << "" << "a" << -1;
        // A title of separators alone normalises to nothing and equals the empty one.
        QTest::newRow("empty equal") << "" << " 。" << 0;
    }

    void naturalCompare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(signOf(naturalTitleCompare(a, b)), expected);
        // Each pair is also compared the other way round and must give the opposite sign.
        QCOMPARE(signOf(naturalTitleCompare(b, a)), -expected);
    }

    // A season numeral too large for 64 bits is left as written instead of wrapping around.
    void naturalCompareHugeNumerals()
    {
        // Twenty-five nines are far above the 64-bit limit of about 1.8 times 10 to the power 19,
        // both as numerals and as digits.
        const QString huge = "第" + repeated("九", 25) + "季";
        const QString hugeDigits = "第" + repeated("9", 25) + "季";
        QCOMPARE(naturalTitleCompare(huge, huge), 0);
        QVERIFY(naturalTitleCompare(huge, "第一季") > 0);
        // Left as text, the numeral sorts among han characters, not as a small or negative number.
        QCOMPARE(signOf(naturalTitleCompare(huge, "第1季")), 1);
        // Written in digits the number is not given up: runs are compared by length and then digit
        // by digit, so 25 nines beat 99.
        QVERIFY(naturalTitleCompare(hugeDigits, "第99季") > 0);
        QCOMPARE(naturalTitleCompare("第" + repeated("0", 30) + "7季", "第七季"), 0);
        const QString manyHundreds = "第" + repeated("九百", 40) + "季";
        QCOMPARE(naturalTitleCompare(manyHundreds, manyHundreds), 0);
        // Repeated pairs are added up: forty times 900 is 36,000.
        QCOMPARE(naturalTitleCompare(manyHundreds, "第36000季"), 0);
        // Sixteen nines times 100 is just under 10 to the power 18 and still fits, so both titles
        // are equal.
        QCOMPARE(naturalTitleCompare("第" + repeated("九", 16) + "百季", "第" + repeated("9", 16) + "00季"), 0);
        // Eighteen nines fit by themselves, but times 100 they come near 10 to the power 20 and
        // overflow. The numeral then stays text and sorts after the digits.
        QCOMPARE(signOf(naturalTitleCompare("第" + repeated("九", 18) + "百季", "第" + repeated("9", 18) + "00季")), 1);
    }

    // Sorting needs a strict weak order; check it on every triple of a varied set of titles.
    void naturalCompareIsStrictWeakOrder()
    {
        const QStringList pieces = {"2", "10", "02", "007", "100000000000000000000", "99999999999999999999",
                                    "18446744073709551616", "9223372036854775807", "0", "00", "0a", "第二季", "第10季",
                                    "第十季", "第一百零五部", "第" + repeated("九", 22) + "季", "ep", "EP",
                                    "剧", "a", "#", "~", "Ａ", "１", " ", "。", "ж", u"\U0001F600"_qs};
        // The fixed seed gives the same titles on each run, so a failure can be repeated.
        QRandomGenerator random(20240607);
        QStringList titles = pieces;
        for (int i = 0; i < 90; ++i) {
            QString title;
            // The upper bound is excluded, so a title joins one to four pieces. Joining can also
            // form new digit runs, such as "10" and "02" giving "1002".
            const int count = random.bounded(1, 5);
            for (int k = 0; k < count; ++k)
                title += pieces[random.bounded(pieces.size())];
            titles.append(title);
        }
        const qsizetype n = titles.size();
        // The signs are computed once for each pair and then looked up. With 28 pieces and 90
        // random titles, that is 13,924 comparisons instead of several for each of some 1.6
        // million triples.
        QList<QList<int>> c(n, QList<int>(n));
        for (qsizetype i = 0; i < n; ++i)
            for (qsizetype j = 0; j < n; ++j)
                c[i][j] = signOf(naturalTitleCompare(titles[i], titles[j]));
        for (qsizetype i = 0; i < n; ++i) {
            QCOMPARE(c[i][i], 0);
            for (qsizetype j = 0; j < n; ++j) {
                // Sorting one pair must not depend on which side is asked first; the message names
                // both titles, as their positions alone would tell nothing.
                if (c[i][j] != -c[j][i])
                    QFAIL(qPrintable(u"not antisymmetric: %1 | %2"_qs.arg(titles[i], titles[j])));
                for (qsizetype k = 0; k < n; ++k) {
                    // Both "less than" and "equivalent" must be transitive.
                    if (c[i][j] < 0 && c[j][k] < 0 && c[i][k] >= 0)
                        QFAIL(qPrintable(u"not transitive: %1 < %2 < %3"_qs.arg(titles[i], titles[j], titles[k])));
                    // Equal titles must form groups: if the first equals the second and the second
                    // the third, the first and third can't differ.
                    if (c[i][j] == 0 && c[j][k] == 0 && c[i][k] != 0)
                        QFAIL(qPrintable(u"equivalence not transitive: %1 %2 %3"_qs.arg(titles[i], titles[j], titles[k])));
                }
            }
        }
    }

    void sortByMetrics_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<QList<Drama>>("dramas");
        QTest::addColumn<QStringList>("expected");
        // Figures are compared by value, largest first: 20,000, then 15,000, then the drama
        // without one.
        QTest::newRow("heat") << int(CatalogSort::Heat)
                              << QList<Drama>{drama("a", "A", {.heat = "2万"}), drama("b", "B"),
                                              drama("c", "C", {.heat = "15000"})}
                              << QStringList{"a", "c", "b"};
        // The texts 1万, 10000 and 10k all mean 10,000, so a, b and d keep their order. Those
        // without a readable figure, c and e, follow in theirs.
        QTest::newRow("heat ties keep delivered order")
            << int(CatalogSort::Heat)
            << QList<Drama>{drama("a", "A", {.heat = "1万"}), drama("b", "B", {.heat = "10000"}),
                            drama("c", "C", {.heat = "热度"}), drama("d", "D", {.heat = "10k"}),
                            drama("e", "E", {.heat = ""})}
            << QStringList{"a", "b", "d", "c", "e"};
        // Only the views count here: a has by far the largest heat but a single view, and comes
        // last.
        QTest::newRow("views") << int(CatalogSort::Views)
                               << QList<Drama>{drama("a", "A", {.heat = "9亿", .views = "1次"}),
                                               drama("b", "B", {.views = "3.5亿次播放"}),
                                               drama("c", "C", {.views = "12W+"})}
                               << QStringList{"b", "c", "a"};
        // A date without a time means local midnight, so a and d are the same moment and stay in
        // order. The text 昨天 is not a date and goes to the end.
        QTest::newRow("date newest first, undated last")
            << int(CatalogSort::Date)
            << QList<Drama>{drama("a", "A", {.onlineDate = "2024-01-05"}), drama("b", "B", {.onlineDate = "昨天"}),
                            drama("c", "C", {.onlineDate = "2024-03-01T08:00:00"}),
                            drama("d", "D", {.onlineDate = "2024-01-05 00:00:00"}),
                            drama("e", "E", {.onlineDate = "2023-12-31T23:59:59.999Z"})}
            << QStringList{"c", "a", "d", "e", "b"};
        // A repeated id takes its last record's figure and position, so both copies move together.
        QTest::newRow("repeated id counts at its last position")
            << int(CatalogSort::Heat)
            << QList<Drama>{drama("x", "X1", {.heat = "1"}), drama("y", "Y", {.heat = "5"}),
                            drama("z", "Z", {.heat = "5"}), drama("x", "X2", {.heat = "9"}),
                            drama("w", "W", {.heat = "5"})}
            << QStringList{"x", "x", "y", "z", "w"};
    }

    void sortByMetrics()
    {
        QFETCH(int, sort);
        QFETCH(QList<Drama>, dramas);
        QFETCH(QStringList, expected);
        // The empty release text means no filter, so all the records come back.
        QCOMPARE(idsOf(sortCatalog(dramas, CatalogSort(sort), QString())), expected);
    }

    void sortDateReadsLocalAndUtc()
    {
        // 00:30 UTC is later than 00:00 local only where local time is not ahead of UTC; compute the truth here.
        const qint64 local = QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        const qint64 utc = QDateTime(QDate(2024, 6, 1), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch();
        const QList<Drama> dramas{drama("local", "L", {.onlineDate = "2024-06-01"}),
                                  drama("utc", "U", {.onlineDate = "2024-06-01T00:30:00Z"})};
        // In a zone 8 hours ahead, local midnight is 16:00 UTC of the day before, so the UTC
        // record is newer and leads. In one 5 hours behind, it is 05:00 UTC and the local record
        // leads.
        const QStringList expected = utc > local ? QStringList{"utc", "local"} : QStringList{"local", "utc"};
        QCOMPARE(idsOf(sortCatalog(dramas, CatalogSort::Date, QString())), expected);
    }

    void sortByTitle_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("expected");
        const QStringList titles{"某剧第10季", "某剧第二季", "Beta", "alpha", "某剧第2季", "《某剧》第1季", "ＡＬＰＨＡ"};
        QTest::newRow("source keeps order") << int(CatalogSort::Source) << titles << titles;
        // Plain code units put 第10季 before 第1季, since the digit 0 comes before 季, and leave 二
        // after all digits. The season sort below exists for titles like these.
        QTest::newRow("name by normalised code units")
            << int(CatalogSort::Name) << titles
            << QStringList{"alpha", "ＡＬＰＨＡ", "Beta", "某剧第10季", "《某剧》第1季", "某剧第2季", "某剧第二季"};
        // Here 第二季 and 第2季 both count as 2 and keep their delivered order, and 10 follows them.
        QTest::newRow("season")
            << int(CatalogSort::Season) << titles
            << QStringList{"alpha", "ＡＬＰＨＡ", "Beta", "《某剧》第1季", "某剧第二季", "某剧第2季", "某剧第10季"};
        // The number with 20 digits comes before the one with 21, and 2 and 02 tie and stay as
        // delivered.
        QTest::newRow("season with long digit runs")
            << int(CatalogSort::Season)
            << QStringList{"第100000000000000000000集", "第2集", "第10集", "第99999999999999999999集", "第02集"}
            << QStringList{"第2集", "第02集", "第10集", "第99999999999999999999集", "第100000000000000000000集"};
    }

    void sortByTitle()
    {
        QFETCH(int, sort);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, expected);
        QList<Drama> dramas;
        // The index serves as the id. Ids must differ, because records with a repeated id would be
        // sorted together at one place.
        for (const QString &title : titles)
            dramas.append(drama(QString::number(dramas.size()), title));
        QStringList sorted;
        for (const Drama &d : sortCatalog(dramas, CatalogSort(sort), QString()))
            sorted.append(d.title);
        QCOMPARE(sorted, expected);
    }

    void releaseFilter_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << "" << QStringList{"empty", "unknown", "finished", "completed", "ongoing", "other"};
        // An empty status counts as unknown, and completed counts as finished in the next row. A
        // status of another kind, such as "other", shows up only without a filter.
        QTest::newRow("unknown") << "unknown" << QStringList{"empty", "unknown"};
        QTest::newRow("finished") << "finished" << QStringList{"finished", "completed"};
        QTest::newRow("ongoing") << "ongoing" << QStringList{"ongoing"};
    }

    void releaseFilter()
    {
        QFETCH(QString, release);
        QFETCH(QStringList, expected);
        QList<Drama> dramas;
        for (const QString &status : QStringList{"", "unknown", "finished", "completed", "ongoing", "other"})
            dramas.append(drama(status.isEmpty() ? "empty" : status, "T", {.releaseStatus = status}));
        QCOMPARE(idsOf(sortCatalog(dramas, CatalogSort::Source, release)), expected);
        // The filter comes first and the sort then orders what is left.
        std::reverse(expected.begin(), expected.end());
        // No record has a heat figure, so all of them tie and the heat sort keeps the delivered
        // order. With both lists reversed, the result must be reversed too.
        std::reverse(dramas.begin(), dramas.end());
        QCOMPARE(idsOf(sortCatalog(dramas, CatalogSort::Heat, release)), expected);
    }

    void query_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        // A query that normalises to no words, whether empty, blank or pure punctuation, matches
        // every drama.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks") << u" \t\u3000 "_qs << true;
        QTest::newRow("only punctuation") << "。，！" << true;
        QTest::newRow("both words") << "甜宠 总裁" << true;
        // All words must occur; one that matches does not make up for one that is missing.
        QTest::newRow("one word missing") << "甜宠 武侠" << false;
        QTest::newRow("word from tags") << "重生" << true;
        QTest::newRow("word from description") << "豪门" << true;
        QTest::newRow("full-width and case") << "ＣＥＯ" << true;
        // Words are split at white space, the ideographic one included, before normalisation
        // removes it; otherwise both words would run together and not be found.
        QTest::newRow("ideographic space separates") << u"霸道\u3000逆袭"_qs << true;
        // The dot is dropped without splitting the word, so this looks for 霸道总裁 in one piece.
        QTest::newRow("punctuation inside a word") << "霸道·总裁" << true;
        // Title, description and tags are searched as one joined text. The title ends in 归来 and
        // the description starts with 豪门, so a word across the seam is found.
        QTest::newRow("spans title and description") << "归来豪门" << true;
        QTest::newRow("spans description and tags") << "故事甜宠" << true;
        QTest::newRow("not present") << "穿越" << false;
        // A paste is made ready once: its repeated words count once, and every one must still occur.
        QTest::newRow("a long paste of present words") << QStringLiteral("甜宠 总裁 ").repeated(16'667) << true;
        // The paste has 100,002 characters before the last word but just two different words; the
        // third is absent and must still be noticed.
        QTest::newRow("a long paste with one absent word")
            << QStringLiteral("甜宠 总裁 ").repeated(16'667) + QStringLiteral("武侠") << false;
        QTest::newRow("one long word") << QString(100'000, u'甜') << false;
    }

    void query()
    {
        QFETCH(QString, query);
        QFETCH(bool, matches);
        const Drama subject = drama("d", "霸道总裁CEO归来", {.description = "豪门逆袭的故事", .tags = QStringList{"甜宠", "重生"}});
        const DramaQuery prepared(query);
        QCOMPARE(matchesDramaQuery(subject, prepared), matches);
        // No row has more than three different words, so a larger number means that repeated words
        // were kept and each would be searched again for every drama.
        QVERIFY(prepared.words().size() <= 3);
    }
};

QTEST_GUILESS_MAIN(TestCatalogSort)
#include "tst_catalog_sort.moc"
