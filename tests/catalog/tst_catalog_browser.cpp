/*
 * Drives CatalogBrowser through a fake reader that answers at once or, for the operations named in
 * holding, parks the call until the test releases or fails it. That lets a case put loads, cancels
 * and late replies in an exact order without timers. The engine cases are rows of one table, each
 * a function given a fresh Fixture; the cases on category names and on an engine deleted in the
 * middle of a load stand apart. Expectations are mostly lists of short drama names plus the calls
 * the reader recorded.
 */
#include "catalog/catalog_browser.h"
#include "support/drama_builder.h"
#include "support/fake_catalog_reader.h"
#include "support/test_support.h"

#include <QTest>

#include <functional>

// The engine against an in-process reader of several sources, whose replies a test holds and releases.
namespace {

// Three known sources: two with paged search, the primary one without.
const QString kA = QStringLiteral("huangju");
const QString kB = QStringLiteral("yeguo");
const QString kC = QStringLiteral("hongguo");

// The same ids in the same order give equal groups, so a case can load, page and take a snapshot
// with separately built groups and still meet the same session. The order also decides which
// source leads when results are interleaved.
SourceGroup groupOf(const QStringList &ids)
{
    SourceGroup group{ids.join(u','), ids.join(u','), {}};
    for (const QString &id : ids)
        group.sites << SourceSite::byId(id);
    return group;
}

// For kA and "a2" the id is "huangju:a2" and the title "A2". Merging goes by id, so cases that
// change a record change its title and keep the id.
Drama dramaOf(const QString &source, const QString &name, const QString &category = {})
{
    Drama drama = makeDrama(source + u':' + name, name.toUpper(), source);
    drama.category = category;
    return drama;
}

// Cuts off the source: "huangju:a1" becomes "a1". Names therefore have to differ between sources
// wherever a case cares which one answered.
QStringList idsOf(const CatalogPage &page)
{
    QStringList ids;
    for (const Drama &drama : page.items)
        ids << drama.id.section(u':', 1);
    return ids;
}

// The browser owns the reader, and the raw pointer is kept to script it; it is valid as long as
// the browser is. The reader must be declared first, because the browser's initialiser uses it.
struct Fixture {
    FakeCatalogReader *reader = new FakeCatalogReader;
    CatalogBrowser browser{std::unique_ptr<CatalogReader>(reader)};

    void give(const QString &source, const QStringList &names, const QString &category = {})
    {
        // Appends to what the source already has, so repeated calls build up one list, which the
        // reader cuts into pages of pageSize.
        for (const QString &name : names)
            reader->dramas[source] << dramaOf(source, name, category);
    }
    CatalogPage load(const QStringList &ids, CatalogLoad options = {})
    {
        return test::wait(browser.load(groupOf(ids), std::move(options)));
    }
    // For loads that are expected to fail: gives the error's text instead of a page.
    QString failure(const QStringList &ids, CatalogLoad options = {})
    {
        return test::failureOf(browser.load(groupOf(ids), std::move(options)));
    }
};

using Scenario = void (*)(Fixture &);

// Reads through a reader the test keeps, so that the engine can go while its calls are held.
class ForwardingReader final : public CatalogReader
{
public:
    // Holds a reference, so the target must outlive the browser that owns this object.
    explicit ForwardingReader(FakeCatalogReader &target) : m_target(target) {}
    // Hands on the target's own task instead of awaiting it here. A parked call therefore belongs
    // to the target and does not touch this object again after the browser has destroyed it.
    QCoro::Task<CatalogPage> catalog(QString source, QString category, bool force, qint64 page, QString query) override
    {
        return m_target.catalog(source, category, force, page, query);
    }
    QCoro::Task<CatalogPage> cached(QString source, QString category) override { return m_target.cached(source, category); }
    QCoro::Task<QList<CatalogCategory>> categories(QString source, bool force) override
    {
        return m_target.categories(source, force);
    }
    QCoro::Task<> cancelCatalog() override { return m_target.cancelCatalog(); }

private:
    FakeCatalogReader &m_target;
};

} // namespace

// Lets addColumn and QFETCH carry the function pointer as test data. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Scenario)

class TestCatalogBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // Scenario; whatever a row needs comes from its Fixture or the constants above.
    void edgeCases_data()
    {
        QTest::addColumn<Scenario>("scenario");

        QTest::newRow("interleave and dedupe") << Scenario([](Fixture &f) {
            f.give(kA, {"a1", "a2", "a3"});
            f.give(kB, {"b1"});
            // One drama is taken from each source in turn: a1, b1, then a2 and a3 once B has run
            // out.
            QCOMPARE(idsOf(f.load({kA, kB})), QStringList({"a1", "b1", "a2", "a3"}));

            // B's only drama is A's second: it takes B's place and A's record, which came later.
            Fixture shared;
            shared.give(kA, {"a1", "a2", "a3"});
            Drama copy = dramaOf(kA, "a2");
            copy.title = QStringLiteral("B 的副本");
            shared.reader->dramas[kB] << copy;
            // Taking turns gives a1, B's copy of a2, A's own a2, a3. The repeated id keeps its
            // first position but takes the later record, hence the title A2.
            const CatalogPage page = shared.load({kA, kB});
            QCOMPARE(idsOf(page), QStringList({"a1", "a2", "a3"}));
            QCOMPARE(page.items.at(1).title, QStringLiteral("A2"));
        });

        QTest::newRow("calls in flight") << Scenario([](Fixture &f) {
            f.reader->holding = {QStringLiteral("catalog")};
            for (const QString &source : {kA, kB, kC})
                f.give(source, {"x"});
            auto one = f.browser.load(groupOf({kA}), {});
            // The task runs as far as its first parked call before load() returns, so this can be
            // checked without waiting.
            QCOMPARE(f.reader->held.size(), 1);
            f.reader->release();
            QCOMPARE(test::wait(std::move(one)).items.size(), 1);
            QCOMPARE(f.reader->maxInFlight, 1);

            auto three = f.browser.load(groupOf({kA, kB, kC}), {});
            // Two workers serve three sources, so the third is not asked until one of the first
            // two answers.
            QCOMPARE(f.reader->held.size(), 2);
            f.reader->release();
            QCOMPARE(f.reader->held.size(), 2); // the freed worker took the third source
            f.reader->release();
            f.reader->release();
            QCOMPARE(test::wait(std::move(three)).items.size(), 3);
            // The peak is 2 although three sources were read. It was still 1 after the first load,
            // so this value comes from the second.
            QCOMPARE(f.reader->maxInFlight, 2);
        });

        QTest::newRow("cacheOnly refuses search and paging before any cancel") << Scenario([](Fixture &f) {
            CatalogLoad more;
            more.cacheOnly = more.more = true;
            CatalogLoad search;
            search.cacheOnly = true;
            search.query = QStringLiteral("总裁");
            // Forcing a refresh contradicts reading from the cache as well, and gets the same
            // message although the text does not mention it.
            CatalogLoad force;
            force.cacheOnly = force.force = true;
            for (const CatalogLoad &options : {more, search, force})
                QCOMPARE(f.failure({kA}, options), QStringLiteral("缓存读取不能同时请求搜索或续页"));
            // A load normally starts by cancelling the one before it. No cancel here means the
            // options are checked first, so a refused request leaves a running load alone.
            QCOMPARE(f.reader->cancels, 0);
            QVERIFY(f.reader->calls.isEmpty());
        });

        QTest::newRow("back to back: the first still cancelling fails") << Scenario([](Fixture &f) {
            f.give(kA, {"a1"});
            // Parks the cancel that each load awaits before it asks any source, so both loads
            // stand at that point together.
            f.reader->holding = {QStringLiteral("cancelCatalog")};
            auto first = f.browser.load(groupOf({kA}), {});
            auto second = f.browser.load(groupOf({kA}), {});
            // Resumes the first load, which finds that a newer one has started and gives up before
            // reading anything. That is why the catalog is asked once in total.
            f.reader->releaseCancel();
            QCOMPARE(test::failureOf(std::move(first)), QStringLiteral("已取消加载"));
            f.reader->releaseCancel();
            QCOMPARE(idsOf(test::wait(std::move(second))), QStringList({"a1"}));
            QCOMPARE(f.reader->count(QStringLiteral("catalog")), 1);
        });

        QTest::newRow("back to back: the first's late replies are dropped") << Scenario([](Fixture &f) {
            f.give(kA, {"a1"});
            f.give(kB, {"b1"});
            f.reader->holding = {QStringLiteral("catalog")};
            auto first = f.browser.load(groupOf({kA, kB}), {});
            QCOMPARE(f.reader->held.size(), 2);
            auto second = f.browser.load(groupOf({kA, kB}), {});
            // The queue now holds the first load's A and B calls, followed by the second's A and
            // B.
            QCOMPARE(f.reader->held.size(), 4);
            // The first's answer and failure land after the second started: neither touches the session.
            f.reader->release(0);
            // Releasing index 0 took out the first load's A call, so index 0 is now its B call.
            f.reader->fail(0, QStringLiteral("网络错误"));
            // Unlike a load overtaken while still cancelling, one overtaken after asking its
            // sources ends normally, with an empty page and no warning.
            const CatalogPage stale = test::wait(std::move(first));
            QVERIFY(stale.items.isEmpty());
            QCOMPARE(stale.warning, QString());
            f.reader->release();
            f.reader->release();
            const CatalogPage current = test::wait(std::move(second));
            QCOMPARE(idsOf(current), QStringList({"a1", "b1"}));
            QCOMPARE(current.warning, QString());
        });

        QTest::newRow("a fresh cached page is the answer") << Scenario([](Fixture &f) {
            f.give(kA, {"n1"});
            CatalogPage cached;
            cached.items = {dramaOf(kA, "c1"), dramaOf(kA, "c2")};
            cached.fresh = true;
            cached.page = 2;
            // Cached pages are keyed by source, a bar and the category; nothing after the bar
            // means no category.
            f.reader->cachedPages[kA + u'|'] = cached;
            QList<QStringList> shown;
            CatalogLoad options;
            options.useCache = true;
            // Captures the list by reference, which works because each load is awaited before the
            // list goes out of scope.
            options.onCached = [&shown](const CatalogPage &page) { shown << idsOf(page); };
            const CatalogPage page = f.load({kA}, options);
            QCOMPARE(idsOf(page), QStringList({"c1", "c2"}));
            QCOMPARE(page.page, 2);
            // The callback runs for a fresh page too, even though that page is also the result.
            QCOMPARE(shown, QList<QStringList>({{"c1", "c2"}}));
            QCOMPARE(f.reader->count(QStringLiteral("catalog")), 0);

            // Not fresh: shown first, then the network answers.
            cached.fresh = false;
            f.reader->cachedPages[kA + u'|'] = cached;
            shown.clear();
            QCOMPARE(idsOf(f.load({kA}, options)), QStringList({"n1"}));
            QCOMPARE(shown, QList<QStringList>({{"c1", "c2"}}));
            QCOMPARE(f.reader->count(QStringLiteral("catalog")), 1);
        });

        QTest::newRow("query paths") << Scenario([](Fixture &f) {
            // With one drama a page, both sources have a second match left, so whether page 2 is
            // requested tells paged search from unpaged.
            f.reader->pageSize = 1;
            f.give(kA, {"总裁1", "总裁2"}, QStringLiteral("都市"));
            f.give(kC, {"总裁3", "总裁4"}, QStringLiteral("古装"));
            CatalogLoad options;
            options.query = QStringLiteral("总裁");
            options.useCache = true;
            const CatalogPage page = f.load({kA, kC}, options);
            // A search skips the cache even with useCache set.
            QCOMPARE(f.reader->count(QStringLiteral("cached")), 0);
            QCOMPARE(page.items.size(), 2);
            QVERIFY(page.hasMore); // the paged source has more
            // Nothing remembered: no local category appears.
            QCOMPARE(f.browser.categories(groupOf({kA, kC})).size(), 1);
            options.more = true;
            options.useCache = false;
            f.load({kA, kC}, options);
            // Continuing asks the paged source for page 2 and leaves the other at its single
            // request, since its search has no further pages.
            QCOMPARE(f.reader->pagesAsked(kA), QList<qint64>({1, 2}));
            QCOMPARE(f.reader->pagesAsked(kC), QList<qint64>({1}));
        });

        QTest::newRow("a failed page is asked again") << Scenario([](Fixture &f) {
            f.reader->pageSize = 2;
            f.give(kA, {"a1", "a2", "a3", "a4", "a5"});
            f.load({kA});
            f.reader->failures[QStringLiteral("catalog:") + kA] = QStringLiteral("网络超时");
            CatalogLoad more;
            more.more = true;
            const CatalogPage failed = f.load({kA}, more);
            // A failed continuation is a warning on the page already shown, not an error: the
            // items stay and hasMore remains true so that it can be tried again.
            QCOMPARE(idsOf(failed), QStringList({"a1", "a2"}));
            QCOMPARE(failed.warning, QStringLiteral("网络超时"));
            QVERIFY(failed.hasMore);
            f.reader->failures.clear();
            QCOMPARE(idsOf(f.load({kA}, more)), QStringList({"a1", "a2", "a3", "a4"}));
            // The page number moves on only after a success, so the retry asks for page 2 again;
            // going to 3 would have lost a3 and a4.
            QCOMPARE(f.reader->pagesAsked(kA), QList<qint64>({1, 2, 2}));
        });

        QTest::newRow("warnings joined once each") << Scenario([](Fixture &f) {
            for (const QString &source : {kA, kB})
                f.reader->failures[QStringLiteral("catalog:") + source] = QStringLiteral("网络错误");
            // A load fails as a whole when all its sources fail. Two equal messages become one
            // here, and different ones are joined in source order below.
            QCOMPARE(f.failure({kA, kB}), QStringLiteral("网络错误"));
            f.reader->failures[QStringLiteral("catalog:") + kC] = QStringLiteral("站源维护中");
            QCOMPARE(f.failure({kA, kB, kC}), QStringLiteral("网络错误；站源维护中"));
            // One source answering makes it a page with the others' warning.
            f.reader->failures.remove(QStringLiteral("catalog:") + kB);
            f.give(kB, {"b1"});
            const CatalogPage page = f.load({kA, kB, kC});
            QCOMPARE(idsOf(page), QStringList({"b1"}));
            QCOMPARE(page.warning, QStringLiteral("网络错误；站源维护中"));
            // Neither failing nor giving anything is an empty page.
            f.reader->failures.clear();
            QVERIFY(f.load({kA}).items.isEmpty());
        });

        QTest::newRow("category fill-up") << Scenario([](Fixture &f) {
            // With two dramas a page, a3 and a4 are on A's second page, while b1 and b2 fill B's
            // first. Both loads below are needed before all six are remembered.
            f.reader->pageSize = 2;
            f.give(kA, {"a1", "a2"}, QStringLiteral("都市"));
            f.give(kA, {"a3", "a4"}, QStringLiteral("古装"));
            f.give(kB, {"b1"}, QStringLiteral("都市"));
            f.give(kB, {"b2"});
            f.reader->categoryLists[kA] = {CatalogCategory{QStringLiteral("c7"), QStringLiteral("都市"), false}};
            const SourceGroup group = groupOf({kA, kB});
            CatalogLoad more;
            more.more = true;
            f.load({kA, kB});
            f.load({kA, kB}, more);
            QCOMPARE(test::wait(f.browser.loadCategories(group)), std::optional<QString>());
            QStringList chips;
            for (const CatalogCategory &category : f.browser.categories(group))
                chips << category.id;
            // First the choice for everything, then the category a source lists itself, then local
            // ones for names found only on remembered dramas. b2 has no category and gives the
            // last entry.
            QCOMPARE(chips, QStringList({"", "category:都市", "local:古装", "local:未分类"}));

            // A local category loads page 1 of every source and ends with every remembered drama of the group.
            CatalogLoad local;
            local.category = QStringLiteral("local:古装");
            // The first four are page 1 of both sources, interleaved; a3 and a4 come from memory.
            // The result is not narrowed to the chosen category.
            QCOMPARE(idsOf(f.load({kA, kB}, local)), QStringList({"a1", "b1", "a2", "b2", "a3", "a4"}));
            // A native one asks only its sources and adds the remembered dramas of that name, of any source.
            CatalogLoad native;
            native.category = QStringLiteral("category:都市");
            // a1 and a2 come from A, the one source that lists this category. b1 is added from
            // memory because its category has the same name.
            QCOMPARE(idsOf(f.load({kA, kB}, native)), QStringList({"a1", "a2", "b1"}));
            // The source is asked with its own id, c7, not with the id of the choice on the page.
            QCOMPARE(f.reader->calls.last().category, QStringLiteral("c7"));
            QCOMPARE(f.reader->calls.last().source, kA);
        });

        QTest::newRow("cancel, and a load resuming after sessions were added") << Scenario([](Fixture &f) {
            f.give(kA, {"a1"});
            f.reader->holding = {QStringLiteral("catalog")};
            auto held = f.browser.load(groupOf({kA}), {});
            test::wait(f.browser.cancel());
            // One cancel comes from the load's own start and one from the explicit call.
            QCOMPARE(f.reader->cancels, 2);
            // Other searches add sessions (the table grows) while the first waits.
            f.reader->holding.clear();
            // Each number is a different query and so a session of its own. Growing the table can
            // move its entries, so a load that resumes must look its session up again instead of
            // using a reference taken before it waited.
            for (int i = 0; i < 40; ++i) {
                CatalogLoad search;
                search.query = QString::number(i);
                f.load({kA}, search);
            }
            f.reader->release();
            const CatalogPage stale = test::wait(std::move(held));
            QVERIFY(stale.items.isEmpty());
            // The late reply was dropped, yet the group can be loaded again afterwards as usual.
            QCOMPARE(idsOf(f.load({kA})), QStringList({"a1"}));
        });

        QTest::newRow("categories that cannot be read") << Scenario([](Fixture &f) {
            const SourceGroup group = groupOf({kA, kB});
            // The two spellings differ in spacing but come to the same name, so they must merge
            // into one choice. B's own entry for everything must not add a second one.
            f.reader->categoryLists[kA] = {CatalogCategory{QStringLiteral("c1"), QStringLiteral(" AI短剧 "), false}};
            f.reader->categoryLists[kB] = {CatalogCategory{QStringLiteral("d1"), QStringLiteral("AI 短剧"), false},
                                           CatalogCategory{QString(), QStringLiteral("全部"), false}};
            QCOMPARE(test::wait(f.browser.loadCategories(group)), std::optional<QString>());
            // Only B fails on this second read. The call reports a partial result, but the
            // categories read before stay in use.
            f.reader->failures[QStringLiteral("categories:") + kB] = QStringLiteral("网络错误");
            QCOMPARE(test::wait(f.browser.loadCategories(group)),
                     std::optional<QString>(QStringLiteral("部分分类暂未加载，点击重试")));
            // One choice for both sources' spelling, kept from the earlier read; cache-only asks no categories.
            const QList<CatalogCategory> chips = f.browser.categories(group);
            // The choice for everything plus the merged one.
            QCOMPARE(chips.size(), 2);
            QCOMPARE(chips.at(1).id, QStringLiteral("category:AI 短剧"));
            const int asked = f.reader->count(QStringLiteral("categories"));
            // The argument asks for cached data only: B would still fail if it were asked, so
            // getting no message shows that it was not.
            QCOMPARE(test::wait(f.browser.loadCategories(group, true)), std::optional<QString>());
            QCOMPARE(f.reader->count(QStringLiteral("categories")), asked);
            f.give(kA, {"a1"});
            f.give(kB, {"b1"});
            CatalogLoad chosen;
            chosen.category = chips.at(1).id;
            f.load({kA, kB}, chosen);
            // Choosing the merged entry sends each source its own id for it, c1 to A and d1 to B,
            // in source order.
            QCOMPARE(f.reader->calls.at(f.reader->calls.size() - 2).category, QStringLiteral("c1"));
            QCOMPARE(f.reader->calls.last().category, QStringLiteral("d1"));
        });

        QTest::newRow("updated records") << Scenario([](Fixture &f) {
            f.give(kA, {"a1", "a2"});
            f.load({kA});
            const SourceGroup group = groupOf({kA});
            const CatalogPage before = f.browser.snapshot(group);
            Drama unseen = dramaOf(kA, "z9");
            unseen.title = QStringLiteral("新剧");
            f.browser.updateDrama(unseen);
            // An update changes records that are already held and adds none, so a drama no load
            // has returned leaves the page as it was.
            QCOMPARE(f.browser.snapshot(group), before);

            Drama renamed = dramaOf(kA, "a2");
            renamed.title = QStringLiteral("改名");
            // The unknown record in the batch is skipped without keeping the known one from being
            // applied.
            f.browser.updateDramas({unseen, renamed});
            const CatalogPage after = f.browser.snapshot(group);
            QCOMPARE(idsOf(after), QStringList({"a1", "a2"}));
            QCOMPARE(after.items.at(1).title, QStringLiteral("改名"));
            // The remembered copy took it too: a local category's fill-up shows the new title.
            CatalogLoad local;
            local.category = QStringLiteral("local:未分类");
            // Empties the source, so the new title can only come from the remembered copy and not
            // from a fresh reply.
            f.reader->dramas[kA].clear();
            QCOMPARE(f.load({kA}, local).items.at(1).title, QStringLiteral("改名"));
        });
    }

    void edgeCases()
    {
        QFETCH(Scenario, scenario);
        // Each row gets its own browser and reader, so sessions, remembered dramas and recorded
        // calls do not carry over.
        Fixture fixture;
        scenario(fixture);
    }

    // Known names are recognised whatever spaces they contain and get one set spelling. Other
    // names are only trimmed at the ends, and a name with nothing left becomes the uncategorised
    // label.
    void categoryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("mapped, spaces around") << QStringLiteral("  AI 短剧 ") << QStringLiteral("AI 短剧");
        QTest::newRow("mapped, compact") << QStringLiteral("AI成人漫剧") << QStringLiteral("AI 漫剧");
        QTest::newRow("mapped, spaces inside") << QStringLiteral("AI 换 脸") << QStringLiteral("AI 换脸");
        QTest::newRow("empty") << QString() << QStringLiteral("未分类");
        QTest::newRow("blank") << QStringLiteral(" \t ") << QStringLiteral("未分类");
        QTest::newRow("unknown keeps inner space") << QStringLiteral(" 都市 情感 ") << QStringLiteral("都市 情感");
    }

    void categoryNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(categoryName(name), shown);
    }

    // The home closed while a load waited: its replies land on nothing and the load ends as cancelled.
    void engineGoneMidLoad()
    {
        // Lives on the stack and outside the browser, because the parked calls have to be answered
        // after the browser is gone. Fixture would not do: its browser destroys the reader with
        // itself.
        FakeCatalogReader reader;
        reader.holding = {QStringLiteral("catalog")};
        reader.dramas[kA] << dramaOf(kA, "a1");
        for (const QString &source : {kA, kB, kC})
            reader.dramas[source] << dramaOf(source, "x");
        // Created with new so that it can be deleted while the load is still waiting.
        auto *browser = new CatalogBrowser(std::make_unique<ForwardingReader>(reader));
        auto load = browser->load(groupOf({kA, kB, kC}), {});
        // Two calls are parked and the third source is still waiting for a free worker.
        QCOMPARE(reader.held.size(), 2);
        delete browser;
        // Both replies arrive after the deletion, one as an answer and one as a failure. The
        // resumed code must notice that the engine is gone before using any of its state.
        reader.release();
        reader.fail(0, QStringLiteral("网络错误"));
        QVERIFY(reader.held.isEmpty()); // no worker took the third source
        // The caller's task outlives the browser and still has to finish. It ends as an error,
        // whereas a load overtaken by another after asking its sources returns an empty page.
        QCOMPARE(test::failureOf(std::move(load)), QStringLiteral("已取消加载"));
    }
};

QTEST_GUILESS_MAIN(TestCatalogBrowser)
#include "tst_catalog_browser.moc"
