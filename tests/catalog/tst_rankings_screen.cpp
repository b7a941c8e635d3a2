/*
 * Runs a RankingsScreen over a real repository and store while ScriptedCore plays the core, and
 * checks paging, repeated dramas, retries, board choice and what the user may see. A test queues
 * its replies first, then acts, waits in settle() until no load is running, and compares the
 * screen with the requests the core recorded. make() builds the store, the repository and the
 * screen in that order, and cleanup() takes them down in reverse because the later ones point to
 * the earlier. The tests of the load distance, the row offset and the item filter call those
 * functions directly, without a screen.
 */
#include "catalog/rankings_screen.h"
#include "core/catalog_updates.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/fake_navigator.h"
#include "support/memory_preferences.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"
#include "ui/app_navigator.h"
#include "ui/keyed_list_model.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <vector>

// The rankings controller on the scripted core, where the shape of a reply matters (a repeated drama, a missing
// "page", a failed further page). Board ids come from the board table: the gate refuses the others.
namespace {

Json entry(qint64 rank, const char *id, const char *metric = "")
{
    // The id gets the prefix "hongguo:", eight characters long, which shownText() cuts off again.
    return Json{{"rank", rank},
                {"drama", {{"id", std::string("hongguo:") + id}, {"source", "hongguo"}, {"title", std::string("剧") + id}}},
                {"metric", metric}};
}

Json page(Json items, std::optional<int> number, bool hasMore)
{
    Json data{{"items", std::move(items)}, {"hasMore", hasMore}, {"warning", ""}, {"updatedText", "每小时更新"}};
    // Without a number the key is left out altogether, which is not the same reply as a "page" of
    // 0.
    if (number)
        data["page"] = *number;
    return data;
}

// Both ends are included, so entries(21, 40) gives 20 rows. The id is the rank, so ranges that do
// not overlap hold no repeated drama.
Json entries(qint64 from, qint64 to)
{
    Json items = Json::array();
    for (qint64 rank = from; rank <= to; ++rank)
        items.push_back(entry(rank, std::to_string(rank).c_str()));
    return items;
}

void pushBoards()
{
    // Two boards of one source and one of another. Only the first has a description, which
    // opening() expects joined to the page's update text.
    ScriptedCore::pushOk(QStringLiteral("rankingBoards"),
                         Json{{"items", Json::array({Json{{"id", "hongguo-hot"}, {"name", "热播榜"}, {"description", "全站热度"}},
                                                    Json{{"id", "hongguo-real"}, {"name", "真人剧榜"}},
                                                    Json{{"id", "huangju-hot"}, {"name", "不在本版本"}}})}});
}

// (board, page, force) of every rankings request so far.
QStringList rankingReads()
{
    QStringList reads;
    // The core records every action, the read of the boards too, so the list is filtered. A forced
    // read of the second page appears as "hongguo-hot 2 force".
    for (const Json &request : ScriptedCore::requests()) {
        if (request.value("action", "") == "rankings")
            reads.append(QStringLiteral("%1 %2%3")
                             .arg(QString::fromStdString(request["board"].get<std::string>()))
                             .arg(request["page"].get<qint64>())
                             .arg(request["force"].get<bool>() ? QStringLiteral(" force") : QString()));
    }
    return reads;
}

QString shownText(const RankingsScreen &screen)
{
    QStringList rows;
    // One word for each row: rank, id without its source prefix, metric. Rank 2 of drama "b" with
    // metric "乙2" reads "2:b乙2".
    for (const RankingItem &item : screen.shown())
        rows.append(QStringLiteral("%1:%2%3").arg(item.rank).arg(item.drama.id.mid(8)).arg(item.metric));
    return rows.join(u' ');
}

RankingItem item(const QString &source, Drama::Vip vip, const char *id)
{
    // The rank is the same for all, since the filter test tells items apart by id alone.
    RankingItem ranked;
    ranked.rank = 1;
    ranked.drama.id = QString::fromLatin1(id);
    ranked.drama.source = source;
    ranked.drama.vip = vip;
    return ranked;
}

} // namespace

class TestRankingsScreen : public QObject
{
    Q_OBJECT

    std::optional<LocalStore> m_store;
    // Optional, so that each test builds its own objects and cleanup() can choose the moment each
    // one goes.
    std::optional<NativeRepository> m_repository;
    std::optional<RankingsScreen> m_screen;

    RankingsScreen &screen() { return *m_screen; }

    void make(const QString &initialGroup = QStringLiteral("hongguo"))
    {
        m_store.emplace(test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        m_screen.emplace();
        m_screen->setRepository(&*m_repository);
        m_screen->setStore(&*m_store);
        m_screen->setInitialGroupId(initialGroup);
    }

    // Replies arrive through the event loop, so this keeps it turning until neither a first nor a
    // further page is being read.
    void settle() { QTRY_VERIFY(!m_screen->loading() && !m_screen->loadingMore()); }

    // The boards and the first page of the first one.
    void openWith(const Json &first)
    {
        pushBoards();
        ScriptedCore::pushOk(QStringLiteral("rankings"), first);
        m_screen->open();
        settle();
    }

private Q_SLOTS:
    // Clears what the test before it queued and recorded, so rankingReads() counts from zero.
    void init() { ScriptedCore::reset(); }

    void cleanup()
    {
        // The screen goes first, as it points to the other two. The core then finishes its
        // outstanding work while the repository still exists.
        m_screen.reset();
        QVERIFY(ScriptedCore::settle());
        m_repository.reset();
        m_store.reset();
    }

    void opening()
    {
        make();
        // The screen counts as loading even before open(), so an empty list is not taken for a
        // result. With no board chosen yet the title is the general one.
        QVERIFY(screen().loading());
        QCOMPARE(screen().title(), QStringLiteral("榜单"));
        openWith(page(entries(1, 3), 1, false));
        // The board of a source this build lacks never reaches the page.
        QCOMPARE(screen().boards().size(), 2);
        QCOMPARE(screen().boardId(), QStringLiteral("hongguo-hot"));
        QCOMPARE(screen().title(), QStringLiteral("红果榜单"));
        QCOMPARE(screen().groupList().size(), 1);
        QCOMPARE(screen().groupBoardList().size(), 2);
        QCOMPARE(screen().descriptionText(), QStringLiteral("全站热度 每小时更新"));
        QCOMPARE(screen().body(), QStringLiteral("list"));
        // The reply said there is no more, which the footer shows as the end of the list.
        QCOMPARE(screen().footer(), QStringLiteral("end"));
        QCOMPARE(rankingReads(), QStringList{QStringLiteral("hongguo-hot 1")});
    }

    // A group with no boards ("全部站源" among them) starts with the first board there is.
    void initialGroupWithoutBoards()
    {
        make(QStringLiteral("all"));
        openWith(page(entries(1, 2), 1, false));
        QCOMPARE(screen().boardId(), QStringLiteral("hongguo-hot"));
        QCOMPARE(screen().groupId(), QStringLiteral("hongguo"));
    }

    void repeatsKeepTheirFirstPlace()
    {
        make();
        // Drama "a" is listed at ranks 1 and 4. It is shown once, at rank 4, and the entry at rank
        // 1 drops out.
        Json first = Json::array({entry(1, "a", "甲1"), entry(2, "b", "乙2"), entry(3, "c", "丙3"), entry(4, "a", "甲4")});
        openWith(page(first, 1, true));
        QCOMPARE(shownText(screen()), QStringLiteral("2:b乙2 3:c丙3 4:a甲4"));
        // The same holds across pages: "b" leaves rank 2 of the first page for rank 6 of the
        // second, so four rows remain out of six entries.
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(Json::array({entry(5, "d", "丁5"), entry(6, "b", "乙6")}), 2, false));
        screen().loadMore();
        settle();
        QCOMPARE(shownText(screen()), QStringLiteral("3:c丙3 4:a甲4 5:d丁5 6:b乙6"));
        QCOMPARE(screen().entryModel()->count(), 4);
        // Rows are keyed by the full drama id, which is why a drama may appear only once in the
        // model.
        QCOMPARE(screen().entryModel()->rows().last().key, QStringLiteral("hongguo:b"));
        QCOMPARE(screen().page(), qint64(2));
        QCOMPARE(screen().footer(), QStringLiteral("end"));
    }

    void loadDistance_data()
    {
        QTest::addColumn<qreal>("viewport");
        QTest::addColumn<qreal>("distance");
        // The distance does not simply follow the height: a viewport of 100 gets more than twice
        // its height, one of 900 less than its own.
        QTest::newRow("short viewport") << qreal(100) << qreal(260);
        QTest::newRow("middle") << qreal(500) << qreal(600);
        QTest::newRow("tall viewport") << qreal(900) << qreal(720);
    }

    void loadDistance()
    {
        QFETCH(qreal, viewport);
        QFETCH(qreal, distance);
        QCOMPARE(RankingMetrics::loadDistance(viewport), distance);
    }

    // Near the end once: one further read, none while it runs, none from further off.
    void oneReadPerApproach()
    {
        make();
        openWith(page(entries(1, 20), 1, true));
        // A viewport of 500 has a load distance of 600, so 601 is just too far and 600 below is
        // just near enough.
        screen().scrolled(601, 500);
        QVERIFY(screen().idle());
        QCOMPARE(rankingReads().size(), 1);
        {
            // Keeps the reply back, so the scrolls and the loadMore() below all arrive while the
            // read is still running.
            ScriptedCore::Hold hold(QStringLiteral("rankings"));
            ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(21, 40), 2, true));
            screen().scrolled(600, 500);
            QVERIFY(screen().loadingMore());
            QCOMPARE(screen().footer(), QStringLiteral("loading"));
            screen().scrolled(120, 500);
            screen().scrolled(-30, 500);
            screen().loadMore();
            // The request reaches the core a little later, so the count is waited for. The full
            // list compared further down would show any extra read.
            QTRY_COMPARE(rankingReads().size(), 2);
            // Has to come before settle(), which waits for a load that cannot end while its reply
            // is held.
            hold.release();
            settle();
        }
        QCOMPARE(rankingReads(), (QStringList{QStringLiteral("hongguo-hot 1"), QStringLiteral("hongguo-hot 2")}));
        QCOMPARE(screen().shown().size(), 40);
        // Past the end of the content counts as no distance left.
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(41, 50), 3, false));
        screen().scrolled(-30, 100);
        settle();
        QCOMPARE(rankingReads().last(), QStringLiteral("hongguo-hot 3"));
        // No distance left, yet nothing is read: page 3 said it was the last.
        screen().scrolled(0, 100);
        QCOMPARE(rankingReads().size(), 3);
    }

    void failedFurtherPageIsRetried()
    {
        make();
        openWith(page(entries(1, 20), 1, true));
        ScriptedCore::push(QStringLiteral("rankings"), R"({"ok":false,"error":"榜单服务繁忙","code":"busy"})");
        screen().loadMore();
        settle();
        QCOMPARE(screen().error(), std::optional<QString>(QStringLiteral("榜单服务繁忙")));
        // The failure belongs to a further page, so the 20 rows stay and the error is shown beside
        // them instead of replacing the list.
        QVERIFY(screen().retryMore());
        QVERIFY(screen().errorVisible());
        QCOMPARE(screen().shown().size(), 20);
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(21, 30), 2, false));
        screen().retry();
        settle();
        // The failed read did not move the page on, so the retry asks for page 2 again, this time
        // forced.
        QCOMPARE(rankingReads().last(), QStringLiteral("hongguo-hot 2 force"));
        QCOMPARE(screen().shown().size(), 30);
        QVERIFY(!screen().error());
        QVERIFY(!screen().retryMore());
    }

    void failedFirstPage()
    {
        make();
        pushBoards();
        ScriptedCore::push(QStringLiteral("rankings"), R"({"ok":false,"error":"榜单服务繁忙","code":"busy"})");
        screen().open();
        settle();
        QCOMPARE(screen().body(), QStringLiteral("panel"));
        QCOMPARE(screen().panelTitle(), QStringLiteral("榜单暂时无法加载"));
        QCOMPARE(screen().panelMessage(), QStringLiteral("榜单服务繁忙"));
        // With no rows to keep, the panel carries the message, and the separate error stays hidden
        // so it is not shown twice.
        QVERIFY(!screen().errorVisible());
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(1, 5), 1, false));
        screen().refresh();
        settle();
        // A refresh starts at page 1 and is forced. No second boards reply was queued; the board
        // chosen before the failure is still the one read.
        QCOMPARE(rankingReads().last(), QStringLiteral("hongguo-hot 1 force"));
        QCOMPARE(screen().body(), QStringLiteral("list"));
    }

    // Answers that carry no "page" still move on: the page asked for is the page answered.
    void repliesWithoutPage()
    {
        make();
        openWith(page(entries(1, 3), std::nullopt, true));
        QCOMPARE(screen().page(), qint64(1));
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(4, 6), std::nullopt, true));
        screen().loadMore();
        settle();
        // A page of 0 is treated like a missing one: the screen ends on page 3, the page it asked
        // for.
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(7, 9), 0, false));
        screen().loadMore();
        settle();
        QCOMPARE(rankingReads(), (QStringList{QStringLiteral("hongguo-hot 1"), QStringLiteral("hongguo-hot 2"),
                                              QStringLiteral("hongguo-hot 3")}));
        QCOMPARE(screen().shown().size(), 9);
        QCOMPARE(screen().page(), qint64(3));
    }

    void boards()
    {
        make();
        ScriptedCore::push(QStringLiteral("rankingBoards"), R"({"ok":false,"error":"站源维护中","code":"busy"})");
        screen().open();
        settle();
        QCOMPARE(screen().body(), QStringLiteral("panel"));
        QCOMPARE(screen().panelTitle(), QStringLiteral("榜单暂时无法加载"));
        // The title is the same as for a failed ranking; only the message tells that reading the
        // boards failed.
        QCOMPARE(screen().panelMessage(), QStringLiteral("站源维护中"));
        QVERIFY(!screen().boardSelected());

        // "重试" reads the boards again; none is there.
        ScriptedCore::pushOk(QStringLiteral("rankingBoards"), Json{{"items", Json::array()}});
        screen().refresh();
        settle();
        // An empty answer is not a failure and has its own title and message.
        QCOMPARE(screen().panelTitle(), QStringLiteral("暂无榜单内容"));
        QCOMPARE(screen().panelMessage(), QStringLiteral("当前站源暂无可显示的榜单。"));
        QCOMPARE(screen().title(), QStringLiteral("榜单"));
        // Without a board there is nothing to ask for, so no ranking was requested in either
        // attempt.
        QVERIFY(rankingReads().isEmpty());
    }

    void selectingABoard()
    {
        make();
        openWith(page(entries(1, 20), 1, true));
        QSignalSpy jumps(&screen(), &RankingsScreen::jumpToTop);
        // Queued before select(), which starts reading at once.
        ScriptedCore::pushOk(QStringLiteral("rankings"), page(entries(1, 4), 1, false));
        screen().select(QStringLiteral("hongguo-real"));
        // The old rows and their update text go before the reply comes, so they never stand under
        // the new board's name.
        QVERIFY(screen().shown().isEmpty());
        QCOMPARE(screen().body(), QStringLiteral("loading"));
        QCOMPARE(screen().descriptionText(), QString());
        QCOMPARE(jumps.size(), 1);
        settle();
        QCOMPARE(rankingReads().last(), QStringLiteral("hongguo-real 1"));
        QCOMPARE(screen().shown().size(), 4);
        // Choosing the board already shown does nothing. The group call after it moves to the
        // first board of the group, which makes two jumps in all.
        screen().select(QStringLiteral("hongguo-real"));
        screen().selectGroup(QStringLiteral("hongguo"));
        QCOMPARE(screen().boardId(), QStringLiteral("hongguo-hot"));
        settle();
        QCOMPARE(jumps.size(), 2);
        // The first board is read again on return; its earlier rows are not reused.
        QCOMPARE(rankingReads().size(), 3);
    }

    // An entry shows the freshest record of its drama, in place.
    void publishedRecord()
    {
        make();
        openWith(page(entries(1, 3), 1, false));
        // Counts changes made in place: a published record must touch one row and leave the others
        // alone.
        QSignalSpy changed(screen().entryModel(), &QAbstractItemModel::dataChanged);
        Drama fresher = screen().shown().at(1).drama;
        fresher.title = QStringLiteral("新的片名");
        m_repository->updates()->publish(fresher);
        QCOMPARE(screen().shown().at(1).drama.title, QStringLiteral("新的片名"));
        // items() keeps what the core answered, while shown() puts the published record over it.
        QCOMPARE(screen().items().at(1).drama.title, QStringLiteral("剧2"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rankingReads().size(), 1);
    }

    void rowsOpenTheDetailPage()
    {
        test::FakeNavigator navigator;
        PageNavigator::setInstance(&navigator);
        make();
        openWith(page(entries(1, 3), 1, false));
        screen().openEntry(QStringLiteral("hongguo:2"));
        // A key that matches no row pushes no page, so one push is expected from the two calls.
        screen().openEntry(QStringLiteral("hongguo:none"));
        // The navigator is a local object behind a global pointer. It is taken out before the
        // checks, because a failing check leaves the function early and the pointer would outlive
        // it.
        PageNavigator::setInstance(nullptr);
        QCOMPARE(navigator.pushes.size(), 1);
        const auto &pushed = navigator.pushes.first();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"));
        QCOMPARE(pushed.properties.value(QStringLiteral("drama")).value<Drama>().id, QStringLiteral("hongguo:2"));
        QCOMPARE(pushed.properties.value(QStringLiteral("download")), QVariant(false));
        // The detail page gets the very same repository and store, compared by address.
        QCOMPARE(pushed.properties.value(QStringLiteral("repository")).value<QObject *>(), &*m_repository);
        QCOMPARE(pushed.properties.value(QStringLiteral("store")).value<QObject *>(), &*m_store);
    }

    // The VIP rule of the one source that has it, and the user's rights, on the function that picks what is shown.
    void shownItems_data()
    {
        QTest::addColumn<bool>("hideVip");
        QTest::addColumn<QString>("shown");
        // "y" is missing from both rows because its source is refused, whatever the VIP setting.
        QTest::newRow("VIP shown") << false << "dv du dn g";
        // Only a drama known to be VIP is hidden, so "du" stays. "g" is VIP too, but its source
        // does not have the rule.
        QTest::newRow("VIP hidden") << true << "du dn g";
    }

    void shownItems()
    {
        QFETCH(bool, hideVip);
        QFETCH(QString, shown);
        const QString huangdou = QStringLiteral("huangdou");
        const QList<RankingItem> items{item(huangdou, Drama::Vip::Yes, "dv"), item(huangdou, Drama::Vip::Unknown, "du"),
                                       item(huangdou, Drama::Vip::No, "dn"), item(QStringLiteral("hongguo"), Drama::Vip::Yes, "g"),
                                       item(QStringLiteral("yeguo"), Drama::Vip::No, "y")};
        // Empty at first, so the first pass judges each item by its own record.
        CatalogUpdates updates;
        const auto allows = [](const QString &source) { return source != QLatin1String("yeguo"); };
        QStringList ids;
        for (const RankingItem &kept : shownRankingItems(items, &updates, allows, hideVip))
            ids.append(kept.drama.id);
        QCOMPARE(ids.join(u' '), shown);

        // The published record decides: a drama found to be VIP since it was listed goes.
        Drama marked = items.at(1).drama;
        marked.vip = Drama::Vip::Yes;
        updates.publish(marked);
        const QList<RankingItem> after = shownRankingItems(items, &updates, allows, true);
        // "dv" and the newly marked "du" are hidden and "y" is refused, which leaves "dn" and "g".
        QCOMPARE(after.size(), 2);
        QCOMPARE(after.first().drama.id, QStringLiteral("dn"));
    }

    void rowOffsets()
    {
        // 0.4 of the free space above the row, held to the scrollable range.
        QCOMPARE(RankingMetrics::rowOffset(1000, 132, 600, 3000), qreal(1000 - 0.4 * (600 - 132)));
        // 50 - 0.4 * (600 - 132) is -137.2, above the top of the content, so the offset is held at
        // 0.
        QCOMPARE(RankingMetrics::rowOffset(50, 132, 600, 3000), qreal(0));
        // 2900 - 0.4 * (600 - 100) is 2700, but content of 3000 in a viewport of 600 scrolls no
        // further than 2400.
        QCOMPARE(RankingMetrics::rowOffset(2900, 100, 600, 3000), qreal(2400));
    }
};

QTEST_GUILESS_MAIN(TestRankingsScreen)
#include "tst_rankings_screen.moc"
