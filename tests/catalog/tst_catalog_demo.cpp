/*
 * Drives CatalogBrowser and LibraryUpdater through one NativeRepository that the whole class
 * shares, while DemoCoreControl sets failures, delays and job speed in the core behind it. Served
 * pages stay with that repository from slot to slot, so order matters: the first slot needs an
 * empty cache, and the update job, which adds a drama, comes after the slot that counts exactly
 * 150. Each switch set through apply() for failures or delays is cleared with a null before the
 * next slot loads.
 */
#include "catalog/catalog_browser.h"
#include "catalog/library_updater.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// The catalogue engine and the library updater on the demo core, through the repository and its gate.
namespace {

SourceGroup primaryGroup()
{
    return SourceGroup::fromSources({SourceSite::byId(QStringLiteral("hongguo"))}).first();
}

} // namespace

class TestCatalogDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before writableLocation() is asked: test mode redirects that path, and without
        // it the next line would delete the user's real application data.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        test::wait(m_repository.initialize());
    }

    void cachedThenNetwork()
    {
        CatalogBrowser browser(&m_repository);
        // Holds one item count per onCached call. The callback captures it by reference, so it has
        // to outlive the loads given these options.
        QList<qsizetype> shown;
        CatalogLoad options;
        options.useCache = true;
        options.onCached = [&shown](const CatalogPage &page) { shown << page.items.size(); };
        // Nothing served yet: the cache is empty and the network answers.
        CatalogPage page = test::wait(browser.load(primaryGroup(), options));
        QCOMPARE(page.items.size(), 20);
        QVERIFY(shown.isEmpty());
        CatalogLoad more;
        more.more = true;
        test::wait(browser.load(primaryGroup(), more));
        test::wait(browser.load(primaryGroup(), more));

        // A cache-only or cached reload gives every page served so far, without a network read.
        DemoCoreControl::apply({{"failures", {{"catalog", {{"error", "网络错误"}}}}}});
        // A second browser object, so the 60 items below cannot come from state held in the first
        // one.
        CatalogBrowser reopened(&m_repository);
        page = test::wait(reopened.load(primaryGroup(), options));
        // Cleared before the checks, because a failing QCOMPARE leaves the slot at once and the
        // failure would then reach the slots after it.
        DemoCoreControl::apply({{"failures", {{"catalog", nullptr}}}});
        QCOMPARE(page.items.size(), 60);
        QVERIFY(page.fresh);
        QCOMPARE(page.page, 3);
        // One entry only: the first load found no cache and made no call, and the reopened one
        // reported 20 + 20 + 20 items in a single call.
        QCOMPARE(shown, QList<qsizetype>({60}));
        CatalogLoad cacheOnly;
        cacheOnly.cacheOnly = true;
        QCOMPARE(test::wait(reopened.load(primaryGroup(), cacheOnly)).items.size(), 60);
        // Categories: the native ones, then what only the dramas show.
        QCOMPARE(test::wait(reopened.loadCategories(primaryGroup())), std::optional<QString>());
        const QList<CatalogCategory> chips = reopened.categories(primaryGroup());
        QVERIFY(chips.size() >= 14);
        QCOMPARE(chips.at(1).id, QStringLiteral("category:都市"));
    }

    void moreToTheEnd()
    {
        CatalogBrowser browser(&m_repository);
        CatalogPage page = test::wait(browser.load(primaryGroup(), {}));
        CatalogLoad more;
        more.more = true;
        // Starts at 1 for the load above. With 20 items a page, seven full pages give 140 and the
        // eighth the last 10, hence 8 loads and 150 items; the limit of 20 ends the loop if
        // hasMore never turns false.
        int loads = 1;
        while (page.hasMore && loads < 20) {
            page = test::wait(browser.load(primaryGroup(), more));
            ++loads;
        }
        QCOMPARE(loads, 8);
        QCOMPARE(page.items.size(), 150);
        QCOMPARE(page.page, 8);
        // A set drops repeats, so 150 ids prove that no drama was served on two pages.
        QSet<QString> ids;
        for (const Drama &drama : page.items)
            ids.insert(drama.id);
        QCOMPARE(ids.size(), 150);
        // At the end, "more" asks nothing and keeps the list.
        QCOMPARE(test::wait(browser.load(primaryGroup(), more)).items.size(), 150);
    }

    void heldReadCancelledByTheNextLoad()
    {
        CatalogBrowser browser(&m_repository);
        // Longer than the 6000 ms limit checked below, so a first read that ran its full delay
        // would fail the test.
        DemoCoreControl::apply({{"delays", {{"catalog", 8000}}}});
        QElapsedTimer timer;
        timer.start();
        auto first = browser.load(primaryGroup(), {});
        // Waits until the core has really begun the first read; otherwise the second load could
        // start with nothing to cancel. Applying an empty object changes no switch and just
        // returns the core's state.
        QTRY_COMPARE(DemoCoreControl::apply(Json::object())["activeReads"].get<int>(), 1);
        DemoCoreControl::apply({{"delays", {{"catalog", nullptr}}}});
        const CatalogPage second = test::wait(browser.load(primaryGroup(), {}));
        QCOMPARE(second.items.size(), 20);
        // The first's read was cancelled at once and its result dropped as stale, not raised.
        const CatalogPage stale = test::wait(std::move(first));
        QVERIFY(timer.elapsed() < 6000);
        QCOMPARE(stale.warning, QString());
        QCOMPARE(DemoCoreControl::apply(Json::object())["activeReads"].get<int>(), 0);
    }

    void updateJobReportedOnce()
    {
        DemoCoreControl::apply({{"jobStepMs", 5}});
        LocalStore store(test::administratorRecord(Json::object()));
        m_repository.setStore(&store);
        LibraryUpdater updater(&m_repository, &store);
        // Attached before update() so that a report sent early in the job is counted too.
        QSignalSpy reports(&updater, &LibraryUpdater::updated);
        test::wait(updater.update({SourceSite::byId(QStringLiteral("hongguo"))}));
        // Every poll refreshes first and then asks whether the source is still busy. The extra
        // parentheses keep the comma an operator rather than a separator of macro arguments.
        QTRY_VERIFY_WITH_TIMEOUT((test::wait(updater.refresh()), !updater.busy(QStringLiteral("hongguo"))), 10000);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).at(0).toString(), QStringLiteral("hongguo"));
        // A refresh after the job has ended must not report it a second time.
        test::wait(updater.refresh());
        QCOMPARE(reports.size(), 1);
        // The job published a drama on top.
        CatalogBrowser browser(&m_repository);
        const CatalogPage page = test::wait(browser.load(primaryGroup(), {}));
        QVERIFY(page.items.first().title.contains(QStringLiteral("第三季")));
        // The repository outlives this slot's local store, so it has to let go of the pointer
        // before the store is destroyed.
        m_repository.setStore(nullptr);
    }

private:
    NativeRepository m_repository;
};

QTEST_GUILESS_MAIN(TestCatalogDemo)
#include "tst_catalog_demo.moc"
