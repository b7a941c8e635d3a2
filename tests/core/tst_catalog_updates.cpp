/*
 * Checks how updated drama records are shared. Publishing merges a record into the one held under
 * the same id, makes the result the latest and emits a signal; a lookup then lays the held record
 * over the copy the caller brings. A separate count per drama rises only when a publish says that
 * the cover changed.
 */
#include "core/catalog_updates.h"
#include "support/drama_builder.h"
#include "support/record_test_support.h"

#include <QSignalSpy>
#include <QTest>

namespace {

Drama drama(const char *id, const char *title, const char *cover = "")
{
    Drama drama = makeDrama(QString::fromUtf8(id), QString::fromUtf8(title));
    drama.cover = QString::fromUtf8(cover);
    return drama;
}

} // namespace

class TestCatalogUpdates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void currentOfAnUnpublishedDrama()
    {
        CatalogUpdates updates;
        const Drama given = drama("d1", "甲", "c.jpg");
        QCOMPARE(updates.current(given), given);
        updates.publish(drama("d2", "乙"));
        // Records are matched by id, so publishing d2 leaves the given d1 as it was.
        QCOMPARE(updates.current(given), given);
        QVERIFY(!CatalogUpdates().latest());
    }

    void publishMergesTheNewcomerOverTheStoredRecord()
    {
        CatalogUpdates updates;
        updates.publish(drama("d1", "甲", "old.jpg"));
        updates.publish(drama("d1", "乙"));
        // The newer title wins, but the second publish brought no cover, so the stored one stays.
        const Drama expected = drama("d1", "乙", "old.jpg");
        QCOMPARE(*updates.latest(), expected);
        QCOMPARE(updates.current(drama("d1", "短剧")), expected);
    }

    void currentMergesThePublishedRecordOverTheGivenOne()
    {
        CatalogUpdates updates;
        updates.publish(drama("d1", "新"));
        // The published title wins over the given copy's, whatever it is; a value the published record lacks is
        // kept from the given copy.
        QCOMPARE(updates.current(drama("d1", "短剧")), drama("d1", "新"));
        QCOMPARE(updates.current(drama("d1", "旧", "c.jpg")), drama("d1", "新", "c.jpg"));
    }

    void coverRevisions()
    {
        CatalogUpdates updates;
        QCOMPARE(updates.coverRevision(QStringLiteral("d1")), 0);
        updates.publish(drama("d1", "甲"), true);
        updates.publish(drama("d1", "甲"));
        updates.publish(drama("d1", "甲"), true);
        updates.publish(drama("d2", "乙"));
        // Of the three publishes of d1 only the two flagged ones count, and d2 has a count of its
        // own.
        QCOMPARE(updates.coverRevision(QStringLiteral("d1")), 2);
        QCOMPARE(updates.coverRevision(QStringLiteral("d2")), 0);
    }

    void everyPublishNotifiesSynchronously()
    {
        CatalogUpdates updates;
        QList<std::pair<Drama, qint64>> seen;
        // Reads the state inside the handler, so the merged record and its cover revision must
        // both be in place before the signal goes out.
        connect(&updates, &CatalogUpdates::changed, this, [&] {
            seen.append({*updates.latest(), updates.coverRevision(updates.latest()->id)});
        });
        const Drama record = drama("d1", "甲", "c.jpg");
        updates.publish(record, true);
        QCOMPARE(seen.size(), 1);
        updates.publish(record);
        // A record titled 短剧 does not replace the stored title 甲, though 乙 did so in the merge
        // test above. The record stays the same, yet the publish is still announced.
        updates.publish(drama("d1", "短剧"));
        QCOMPARE(seen.size(), 3);
        for (const auto &[latest, revision] : seen) {
            QCOMPARE(latest, record);
            // Only the first publish was flagged, so the revision stays at 1 in the three
            // notifications.
            QCOMPARE(revision, 1);
        }
        updates.publish(drama("d2", "乙"));
        QCOMPARE(seen.last().first.id, QStringLiteral("d2"));
    }
};

QTEST_GUILESS_MAIN(TestCatalogUpdates)

#include "tst_catalog_updates.moc"
