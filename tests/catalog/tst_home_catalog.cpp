/*
 * Calls the static functions of `HomeCatalog` with literal inputs and compares what comes back,
 * then drives one `HomeCatalogModel` through a run of updates. Qt Test pairs each slot with the
 * `_data` slot of the same name and runs it once per row, so a rule's edge cases stand in its
 * table and the slot below only fetches and compares. The helpers at the top build sites and
 * dramas from short ids and flatten results to id lists, so an expectation covers both membership
 * and order. The slots share no state. Within the model test the steps do build on each other,
 * because its signal counts run on from one step to the next.
 */
#include "catalog/home_catalog.h"
#include "support/drama_builder.h"
#include "ui/widgets.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The home catalogue's rules on their own: the endless-scroll threshold, the swipe, the television grid, the
// source groups (several sources are reachable only here), the visible list and the no-match panel; and the
// grid's model, which must keep its rows while the list grows or the badges change.
namespace {

SourceSite site(const char *id)
{
    return SourceSite::byId(QString::fromLatin1(id));
}

QStringList groupIds(const QList<SourceGroup> &groups)
{
    QStringList ids;
    for (const SourceGroup &group : groups)
        ids.append(group.id);
    return ids;
}

QStringList idsOf(const QList<Drama> &dramas)
{
    QStringList ids;
    for (const Drama &drama : dramas)
        ids.append(drama.id);
    return ids;
}

// The id doubles as the title, so the tests below can search by text and sort by name with
// one-letter ids. The category goes through `fromUtf8` because the rows pass Han characters, while
// the other arguments are plain ASCII.
Drama drama(const char *id, const char *source = "hongguo", const char *category = "", Drama::Vip vip = Drama::Vip::No)
{
    Drama made = makeDrama(QString::fromLatin1(id), QString::fromLatin1(id), QString::fromLatin1(source));
    made.category = QString::fromUtf8(category);
    made.vip = vip;
    return made;
}

} // namespace

class TestHomeCatalog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The threshold is one and a half viewports, held between 320 and 900: 100 gives 150 and is
    // raised to 320, 400 gives 600 unchanged, 800 gives 1200 and is cut to 900.
    void scrollThreshold_data()
    {
        QTest::addColumn<qreal>("viewport");
        QTest::addColumn<qreal>("threshold");
        QTest::newRow("lower clamp") << 100.0 << 320.0;
        QTest::newRow("one and a half") << 400.0 << 600.0;
        QTest::newRow("upper clamp") << 800.0 << 900.0;
    }
    void scrollThreshold()
    {
        QFETCH(qreal, viewport);
        QFETCH(qreal, threshold);
        QCOMPARE(HomeCatalog::scrollThreshold(viewport), threshold);
    }

    // A negative velocity is a drag to the left and moves to the next category, a positive one to
    // the right goes back. The pair 239 and 240 pins the limit: 240 already counts. With the five
    // categories passed below, index 4 is the last, so a left swipe there has nowhere to go.
    void swipeTarget_data()
    {
        QTest::addColumn<double>("velocity");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("target");
        // -1: no change.
        QTest::newRow("too slow") << -239.0 << 0 << -1;
        QTest::newRow("left from all") << -240.0 << 0 << 1;
        QTest::newRow("right from all") << 240.0 << 0 << -1;
        QTest::newRow("right goes back") << 300.0 << 2 << 1;
        QTest::newRow("left past the end") << -300.0 << 4 << -1;
        // Index -1 stands for a category that is not in the list. A left swipe from it enters at
        // the first entry, since -1 + 1 is 0, and a right swipe finds nothing before it.
        QTest::newRow("unlisted, left") << -300.0 << -1 << 0;
        QTest::newRow("unlisted, right") << 300.0 << -1 << -1;
        QTest::newRow("no velocity") << 0.0 << 1 << -1;
        // Comparisons with NaN are false, so a rule written only as "slower than the limit: stay"
        // would let it through. This row holds that it changes nothing.
        QTest::newRow("not a number") << std::nan("") << 1 << -1;
    }
    void swipeTarget()
    {
        QFETCH(double, velocity);
        QFETCH(int, index);
        QFETCH(int, target);
        // The function returns an empty optional for no change. Mapping that to -1 lets one
        // integer column carry both outcomes, as -1 is never a real target.
        QCOMPARE(HomeCatalog::swipeTarget(velocity, index, 5).value_or(-1), target);
    }

    // The column counts agree with one column per full 150 of the width left after 36: 1236 leaves
    // 1200 and gives 8, 1230 leaves 1194 and gives 7, 186 leaves exactly 150 and gives 1. The
    // count stays between 1 and 8, so a width of 100 still has a column and 3000 gets wider tiles
    // instead of more of them.
    void televisionGrid_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("eight") << 1236.0 << 8;
        QTest::newRow("clamped to eight") << 3000.0 << 8;
        QTest::newRow("one") << 186.0 << 1;
        QTest::newRow("lower clamp") << 100.0 << 1;
        QTest::newRow("seven") << 1230.0 << 7;
    }
    void televisionGrid()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        const HomeCatalog::TelevisionGrid grid = HomeCatalog::televisionGrid(width);
        QCOMPARE(grid.columns, columns);
        // Takes off 36 and the gaps of 14 between columns, divides the rest, then takes 14 more
        // from each cell. For 1236 and 8 columns: 1236 - 36 - 98 = 1102, divided by 8 is 137.75,
        // and the tile is 123.75 wide.
        QCOMPARE(grid.tileWidth, (width - 36 - 14 * (columns - 1)) / columns - 14);
        // The row height follows from the tile's width, so a change to the width formula moves the
        // rows too. The 14 added here is the same amount taken from the cell's width above.
        QCOMPARE(grid.rowExtent, DramaTileMetrics::extentFor(grid.tileWidth, true) + 14);
    }

    // Sites are merged by group, so three sites can still yield a single entry. The "all" entry
    // comes first and only when at least two groups remain; with one group it would offer the same
    // sites twice. The groups follow the order in which their first site appears in the input.
    void sourceGroups_data()
    {
        QTest::addColumn<QList<SourceSite>>("visible");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("one source") << QList<SourceSite>{site("hongguo")} << QStringList{"hongguo"};
        QTest::newRow("one group of three")
            << QList<SourceSite>{site("huangguo-video"), site("huangguoai"), site("cloudfront")} << QStringList{"huangguo"};
        QTest::newRow("two groups, all first")
            << QList<SourceSite>{site("hongguo"), site("huangguoai"), site("huangdou"), site("cloudfront")}
            << QStringList{"all", "hongguo", "huangguo", "huangdou"};
        QTest::newRow("none") << QList<SourceSite>{} << QStringList{};
    }
    void sourceGroups()
    {
        QFETCH(QList<SourceSite>, visible);
        QFETCH(QStringList, ids);
        const QList<SourceGroup> groups = HomeCatalog::sourceGroups(visible);
        QCOMPARE(groupIds(groups), ids);
        // Only rows with several groups have an "all" entry to inspect. The condition also keeps
        // `first()` away from the empty list of the last row. The entry must carry the visible
        // sites themselves, in their given order, not the groups.
        if (ids.size() > 1) {
            QCOMPARE(groups.first().name, QStringLiteral("全部站源"));
            QCOMPARE(groups.first().sites, visible);
        }
    }

    // The "huangguo" group holds 2 sites in the first row because just two of its members are
    // passed in below. A source outside the given groups still gets a usable group of one, so the
    // caller never has to handle a missing result.
    void group_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("allSources");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("sites");
        QTest::newRow("the source's group") << "cloudfront" << false << "huangguo" << 2;
        QTest::newRow("all sources") << "hongguo" << true << "all" << 3;
        QTest::newRow("not among the groups: alone") << "dsd" << false << "dsd" << 1;
    }
    void group()
    {
        QFETCH(QString, source);
        QFETCH(bool, allSources);
        QFETCH(QString, id);
        QFETCH(int, sites);
        const QList<SourceGroup> groups =
            HomeCatalog::sourceGroups({site("hongguo"), site("huangguoai"), site("cloudfront")});
        const SourceGroup chosen = HomeCatalog::group(groups, SourceSite::byId(source), allSources);
        QCOMPARE(chosen.id, id);
        QCOMPARE(chosen.sites.size(), sites);
        // Holds only for the "dsd" row, where the group is made from the source alone and takes
        // its name from the site. In the other rows the group's id differs from the source's.
        if (id == source)
            QCOMPARE(chosen.name, SourceSite::byId(source).groupName());
    }

    void displayCategories()
    {
        // The first id is a null `QString`; Qt compares it equal to the empty string expected
        // below.
        const QList<CatalogCategory> engine{{QString(), QStringLiteral("全部"), false},
                                            {QStringLiteral("category:都市"), QStringLiteral("都市"), false},
                                            {QStringLiteral("local:逆袭"), QStringLiteral("逆袭"), true}};
        const auto ids = [](const QList<CatalogCategory> &list) {
            QStringList result;
            for (const CatalogCategory &category : list)
                result.append(category.id);
            return result;
        };
        // For "hongguo" the recommendations entry is inserted at index 1, straight after the entry
        // for everything. "huangguo" gets the engine's list as it is. The engine's own entries
        // keep their order in both cases.
        QCOMPARE(ids(HomeCatalog::displayCategories(QStringLiteral("hongguo"), engine)),
                 (QStringList{"", "app:recommendations", "category:都市", "local:逆袭"}));
        QCOMPARE(HomeCatalog::displayCategories(QStringLiteral("hongguo"), engine).at(1).name, QStringLiteral("推荐"));
        QCOMPARE(ids(HomeCatalog::displayCategories(QStringLiteral("huangguo"), engine)),
                 (QStringList{"", "category:都市", "local:逆袭"}));
    }

    void visible_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("hideVip");
        QTest::addColumn<bool>("onlineSearch");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // The drama "x" appears in no expected list, because its source "dsd" is refused by the
        // `allows` function below whatever the other inputs are.
        QTest::newRow("everything allowed") << "" << false << false << "" << QStringList{"a", "b", "v", "c"};
        // "c" has its category padded with spaces and still matches, so the comparison has to
        // trim. The part after "local:" is the category's name.
        QTest::newRow("local category by name") << "local:都市" << false << false << "" << QStringList{"a", "c"};
        QTest::newRow("huangdou VIP hidden") << "" << true << false << "" << QStringList{"a", "b", "c"};
        QTest::newRow("text narrows") << "" << false << false << "c" << QStringList{"c"};
        // With online search the query has already been answered by the source, so the list is
        // shown whole; filtering again would drop results whose title lacks the text.
        QTest::newRow("online search does not narrow") << "" << false << true << "c" << QStringList{"a", "b", "v", "c"};
        // "c " repeated 50,000 times is 100,000 characters. The row expects the same answer as the
        // short query "c", so an oversized paste must neither empty the list nor be treated as one
        // long phrase.
        QTest::newRow("a 100,000-character paste") << "" << false << false << QStringLiteral("c ").repeated(50'000)
                                                   << QStringList{"c"};
    }
    void visible()
    {
        QFETCH(QString, category);
        QFETCH(bool, hideVip);
        QFETCH(bool, onlineSearch);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        const QList<Drama> items{drama("a", "hongguo", "都市"), drama("b", "huangdou", "古装"),
                                 drama("x", "dsd", "都市"), drama("v", "huangdou", "古装", Drama::Vip::Yes),
                                 drama("c", "hongguo", " 都市 ")};
        HomeCatalog::VisibleInputs inputs;
        inputs.category = category;
        inputs.hideVip = hideVip;
        inputs.onlineSearch = onlineSearch;
        inputs.query = query;
        const auto allows = [](const QString &source) { return source != u"dsd"; };
        QCOMPARE(idsOf(HomeCatalog::visible(items, inputs, allows)), shown);
    }

    // The input order b, a, c is neither sorted nor reversed, so a function that returned its
    // input or its mirror image would not pass.
    void visibleIsSortedByTheView()
    {
        QList<Drama> items{drama("b"), drama("a"), drama("c")};
        HomeCatalog::VisibleInputs inputs;
        inputs.view.sort = CatalogSort::Name;
        QCOMPARE(idsOf(HomeCatalog::visible(items, inputs, [](const QString &) { return true; })),
                 (QStringList{"a", "b", "c"}));
    }

    // Hidden VIP dramas take precedence: that row has 3 sources, yet the message suggests showing
    // VIP content, not switching source. Only without that filter does the number of sources
    // decide, with one source leading to a refresh and two or more to a switch.
    void noMatch_data()
    {
        QTest::addColumn<bool>("hideVip");
        QTest::addColumn<int>("sources");
        QTest::addColumn<QString>("message");
        QTest::newRow("VIP hidden") << true << 3 << QStringLiteral("可以换个搜索词，或显示 VIP 内容。");
        QTest::newRow("one source") << false << 1 << QStringLiteral("可以换个搜索词，或刷新后重试。");
        QTest::newRow("several") << false << 2 << QStringLiteral("可以换个搜索词或切换站源。");
    }
    void noMatch()
    {
        QFETCH(bool, hideVip);
        QFETCH(int, sources);
        QFETCH(QString, message);
        QCOMPARE(HomeCatalog::noMatchMessage(hideVip, sources), message);
    }

    // More is offered when the list has a next page and none is on its way, unless an online
    // search is showing results from a source that does not page them. Two spaces count as no
    // search, so that row pages the plain catalogue. "dsd" pages its search results and "hongguo"
    // does not.
    void noMatchOffersMore_data()
    {
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<bool>("loadingMore");
        QTest::addColumn<bool>("onlineSearch");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("offered");
        QTest::newRow("more to come") << true << false << false << "" << "hongguo" << true;
        QTest::newRow("nothing more") << false << false << false << "" << "hongguo" << false;
        QTest::newRow("already loading") << true << true << false << "" << "hongguo" << false;
        QTest::newRow("online search without paging") << true << false << true << "龙王" << "hongguo" << false;
        QTest::newRow("blank online search") << true << false << true << "  " << "hongguo" << true;
        QTest::newRow("paged search") << true << false << true << "龙王" << "dsd" << true;
    }
    void noMatchOffersMore()
    {
        QFETCH(bool, hasMore);
        QFETCH(bool, loadingMore);
        QFETCH(bool, onlineSearch);
        QFETCH(QString, text);
        QFETCH(QString, source);
        QFETCH(bool, offered);
        const SourceGroup group{source, source, {SourceSite::byId(source)}};
        QCOMPARE(HomeCatalog::noMatchOffersMore(hasMore, loadingMore, onlineSearch, text, group), offered);
    }

    // The hint names the sources a submit searches online, and says when the loaded list is only narrowed; the
    // television dialog's title says the same in short.
    void searchTexts_data()
    {
        // The hint depends on the sites in the group and the title on the group's own id and name.
        // Hence "yeguo" with "dsd" beside it names both in the hint but just one in the title, and
        // "all" keeps its title even when each of its sites is local.
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("title");
        QTest::newRow("online alone") << "hongguo" << QStringList{"hongguo"} << "搜索红果" << "搜索红果短剧";
        QTest::newRow("local alone") << "huangdou" << QStringList{"huangdou"} << "筛选本机已更新剧库"
                                     << "筛选当前已加载短剧";
        QTest::newRow("all online") << "yeguo" << QStringList{"yeguo", "dsd"} << "搜索野果、帝果" << "搜索野果短剧";
        QTest::newRow("mixed") << "all" << QStringList{"huangdou", "hongguo", "dsd"} << "搜索红果、帝果及本机剧库"
                               << "搜索已开放站源";
        QTest::newRow("all local") << "all" << QStringList{"huangdou", "cloudfront"} << "筛选本机已更新剧库"
                                   << "搜索已开放站源";
    }
    void searchTexts()
    {
        QFETCH(QString, group);
        QFETCH(QStringList, sources);
        QFETCH(QString, hint);
        QFETCH(QString, title);
        // The group is put together by hand instead of through `sourceGroups`, so a row can
        // combine any id with any sites.
        SourceGroup chosen{group, group == u"all" ? QStringLiteral("全部站源") : SourceSite::byId(group).name, {}};
        for (const QString &source : sources)
            chosen.sites.append(SourceSite::byId(source));
        QCOMPARE(HomeCatalog::searchHint(chosen), hint);
        QCOMPARE(HomeCatalog::televisionSearchTitle(chosen), title);
    }

    // Growing at the end appends rows, equal dramas in place change by dataChanged, and only an other order resets.
    void modelKeepsItsRows()
    {
        HomeCatalogModel model;
        // The tester listens to the model's signals and fails the test when a row count or index
        // disagrees with them, so each update below is checked for consistency beyond the counts
        // compared here.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QHash<QString, QString> badges;
        // The map is captured by reference: a badge inserted later is seen at the next call
        // without a new function.
        const auto badgeOf = [&badges](const Drama &d) { return badges.value(d.id); };
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        // Going from empty to two dramas already counts as growing at the end, so it is one
        // insertion and no reset.
        model.setDramas({drama("a"), drama("b")}, badgeOf);
        QCOMPARE(inserts.size(), 1);
        model.setDramas({drama("a"), drama("b"), drama("c")}, badgeOf);
        QCOMPARE(inserts.size(), 2);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model.rowCount(), 3);

        // The same id with another title is the same row with new content. Only row 1 may be
        // reported, as its neighbours compare equal.
        Drama renamed = drama("b");
        renamed.title = QStringLiteral("改名");
        model.setDramas({drama("a"), renamed, drama("c")}, badgeOf);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), HomeCatalogModel::DramaRole).value<Drama>().title, QStringLiteral("改名"));

        // Inserting into the map tells the model nothing; the new badge arrives with
        // `refreshBadges`, which names only the changed row and only the badge role, so a view
        // need not rebuild the tile.
        badges.insert(QStringLiteral("c"), QStringLiteral("在看"));
        model.refreshBadges(badgeOf);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.last().at(0).toModelIndex().row(), 2);
        QCOMPARE(changes.last().at(2).value<QList<int>>(), QList<int>{HomeCatalogModel::BadgeRole});
        QCOMPARE(model.data(model.index(2), HomeCatalogModel::BadgeRole).toString(), QStringLiteral("在看"));
        // A refresh with nothing new stays silent, which keeps the count at 2.
        model.refreshBadges(badgeOf);
        QCOMPARE(changes.size(), 2);

        // "c, a" is not the old "a, b, c" with rows added, so the model resets. The badge must
        // follow its drama: "c" was in row 2 and has to show it in row 0.
        model.setDramas({drama("c"), drama("a")}, badgeOf);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.data(model.index(0), HomeCatalogModel::KeyRole).toString(), QStringLiteral("c"));
        QCOMPARE(model.data(model.index(0), HomeCatalogModel::BadgeRole).toString(), QStringLiteral("在看"));
    }
};

// Nothing here draws, so the guiless main runs it without a display.
QTEST_GUILESS_MAIN(TestHomeCatalog)
#include "tst_home_catalog.moc"
