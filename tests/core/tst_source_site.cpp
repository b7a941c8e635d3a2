/*
 * Pins the built-in table of source sites and the rules around it: lookup by id, the order of the
 * list, which sites are visible, and how sites gather into groups. The table test asks both the
 * static questions, which take an id, and the SourceSite found by that id. The other tests cover
 * what a row can't show, such as the fallback for an unknown id and the order of groups made from
 * a mixed list.
 */
#include "core/source_site.h"

#include <QTest>

class TestSourceSite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void table_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("groupName");
        QTest::addColumn<bool>("paged");
        QTest::addColumn<bool>("online");
        // Primary and available are separate marks: four ids are primary, but of these rows just
        // this one is available.
        QTest::newRow("hongguo") << "hongguo" << true << true << "hongguo" << "红果" << false << true;
        QTest::newRow("hanxiaoquan") << "hanxiaoquan" << true << false << "hanxiaoquan" << "韩小圈" << true << true;
        QTest::newRow("guipian") << "guipian" << true << false << "guipian" << "鬼片" << true << true;
        QTest::newRow("sorani") << "sorani" << true << false << "sorani" << "青空" << true << true;
        QTest::newRow("huangdou") << "huangdou" << false << false << "huangdou" << "黄豆" << false << false;
        QTest::newRow("huangju") << "huangju" << false << false << "huangju" << "剧果" << true << true;
        QTest::newRow("yeguo") << "yeguo" << false << false << "yeguo" << "野果" << true << true;
        QTest::newRow("dsd") << "dsd" << false << false << "dsd" << "帝果" << true << true;
        // For these last three ids the group differs from the id: they share the key huangguo and
        // one group name, so groupKey can't be replaced by the id.
        QTest::newRow("huangguo-video") << "huangguo-video" << false << false << "huangguo" << "黄果" << false << false;
        QTest::newRow("huangguoai") << "huangguoai" << false << false << "huangguo" << "黄果" << false << false;
        QTest::newRow("cloudfront") << "cloudfront" << false << false << "huangguo" << "黄果" << false << false;
    }

    void table()
    {
        QFETCH(QString, id);
        QFETCH(bool, primary);
        QFETCH(bool, available);
        QFETCH(QString, group);
        QFETCH(QString, groupName);
        QFETCH(bool, paged);
        QFETCH(bool, online);
        QVERIFY(SourceSite::isKnown(id));
        QCOMPARE(SourceSite::isPrimary(id), primary);
        QCOMPARE(SourceSite::isAvailable(id), available);
        const SourceSite site = SourceSite::byId(id);
        QCOMPARE(site.id, id);
        QCOMPARE(site.groupKey(), group);
        QCOMPARE(site.groupName(), groupName);
        QCOMPARE(site.pagedSearch(), paged);
        QCOMPARE(site.onlineSearch(), online);
    }

    void knownOrder()
    {
        QStringList ids;
        for (const SourceSite &site : SourceSite::known())
            ids << site.id;
        // The order is part of the contract here, so a new site changes this list as well as the
        // table rows.
        QCOMPARE(ids, QStringList({"hongguo", "hanxiaoquan", "guipian", "sorani", "huangdou", "huangju", "yeguo", "dsd",
                                   "huangguo-video", "huangguoai", "cloudfront"}));
        QCOMPARE(SourceSite::byId("huangguoai").description, QStringLiteral("AI 短剧"));
    }

    void unknownIds()
    {
        QVERIFY(!SourceSite::isAvailable(QString()));
        QVERIFY(!SourceSite::isKnown(QStringLiteral("nowhere")));
        // An unknown or empty id still yields a site, the hongguo one, so a caller that must tell
        // them apart has to ask isKnown first.
        QCOMPARE(SourceSite::byId(QStringLiteral("nowhere")).id, QStringLiteral("hongguo"));
        QCOMPARE(SourceSite::byId(QString()).id, QStringLiteral("hongguo"));
    }

    void visibleValues()
    {
        // Unlocking makes no difference to the result: hongguo, the one available id of the table,
        // is visible either way.
        for (bool unlocked : {false, true}) {
            const QList<SourceSite> visible = SourceSite::visibleValues(unlocked);
            QCOMPARE(visible.size(), 1);
            QCOMPARE(visible.front().id, QStringLiteral("hongguo"));
        }
    }

    void groups()
    {
        // A group stands where its first site stood, and its sites keep their given order. The
        // hongguo site between the two huangguo ones does not split their group: the result is
        // huangguo with huangguoai and cloudfront, then hongguo.
        const auto groups = SourceGroup::fromSources(
            {SourceSite::byId("huangguoai"), SourceSite::byId("hongguo"), SourceSite::byId("cloudfront")});
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].id, QStringLiteral("huangguo"));
        QCOMPARE(groups[0].name, QStringLiteral("黄果"));
        QCOMPARE(groups[0].sites.size(), 2);
        QCOMPARE(groups[0].sites[0].id, QStringLiteral("huangguoai"));
        QCOMPARE(groups[0].sites[1].id, QStringLiteral("cloudfront"));
        QCOMPARE(groups[1].id, QStringLiteral("hongguo"));
        QCOMPARE(groups[1].name, QStringLiteral("红果"));
        QVERIFY(SourceGroup::fromSources({}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSourceSite)
#include "tst_source_site.moc"
