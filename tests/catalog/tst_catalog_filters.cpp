/*
 * Checks the two sizing functions of CatalogFilterMetrics against tables of numbers, then edits a
 * CatalogViewDraft and compares the whole result. Qt Test pairs each slot with the one of the same
 * name ending in _data and runs it once per row, so the column names and types there must match
 * the QFETCH lines.
 */
#include "catalog/catalog_filters.h"

#include <QTest>

// The category strip's geometry, and the sheet's working copy.
class TestCatalogFilters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stripHeight_data()
    {
        QTest::addColumn<bool>("television");
        QTest::addColumn<qreal>("textScale");
        QTest::addColumn<qreal>("height");
        QTest::newRow("usual scale: the floor") << false << qreal(1) << qreal(52);
        QTest::newRow("small scale: the floor") << false << qreal(0.8) << qreal(52);
        // The usual-size rows agree with 28 + 14 * scale, never under 52. At 24/14 the sum is 28 +
        // 24 = 52, exactly the floor; scale 2 gives 56 and scale 3 gives 70, while scale 1 would
        // give 42 and is raised.
        QTest::newRow("scale where the floor ends") << false << qreal(24.0 / 14) << qreal(52);
        QTest::newRow("large scale grows") << false << qreal(2) << qreal(56);
        QTest::newRow("huge scale grows") << false << qreal(3) << qreal(70);
        // Television keeps 64 at both scales, so the text scale has no effect there.
        QTest::newRow("television") << true << qreal(1) << qreal(64);
        QTest::newRow("television, large scale") << true << qreal(3) << qreal(64);
    }

    void stripHeight()
    {
        QFETCH(bool, television);
        QFETCH(qreal, textScale);
        QFETCH(qreal, height);
        QCOMPARE(CatalogFilterMetrics::stripHeight(television, textScale), height);
    }

    // A row 400 wide holding 1000 of chips.
    void chipOffset_data()
    {
        QTest::addColumn<qreal>("start");
        QTest::addColumn<qreal>("extent");
        QTest::addColumn<qreal>("content");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("first chip stays at the start") << qreal(0) << qreal(60) << qreal(1000) << qreal(0);
        // 80 - (400 - 60) * 0.4 = -56, which is raised to 0.
        QTest::newRow("a chip near the start cannot go back") << qreal(80) << qreal(60) << qreal(1000) << qreal(0);
        // 500 - (400 - 60) * 0.4 = 364: the chip's start at 136 of the row.
        QTest::newRow("middle chip at 0.4") << qreal(500) << qreal(60) << qreal(1000) << qreal(364);
        // The share is taken of the free space, not of the row: 500 - (400 - 100) * 0.4 = 380.
        QTest::newRow("wider chip at 0.4") << qreal(500) << qreal(100) << qreal(1000) << qreal(380);
        // 940 - 136 = 804, but the row can scroll by no more than 1000 - 400 = 600.
        QTest::newRow("last chip held to the end") << qreal(940) << qreal(60) << qreal(1000) << qreal(600);
        // The content is 20 narrower than the row, so the furthest offset would be -20; the result
        // must still be 0, not negative.
        QTest::newRow("a row that fits never scrolls") << qreal(300) << qreal(60) << qreal(380) << qreal(0);
    }

    void chipOffset()
    {
        QFETCH(qreal, start);
        QFETCH(qreal, extent);
        QFETCH(qreal, content);
        QFETCH(qreal, offset);
        QCOMPARE(CatalogFilterMetrics::chipOffset(start, extent, 400, content), offset);
    }

    // Each chip replaces the copy; what the sheet does not show passes through.
    void draftChangesOnlyWhatAChipSets()
    {
        CatalogView view;
        view.sort = CatalogSort::Heat;
        view.release = QStringLiteral("unknown");
        // No call below touches this field, so it must come out of the draft as it went in.
        view.allSources = true;
        CatalogViewDraft draft;
        draft.setView(QVariant::fromValue(view));
        QCOMPARE(draft.sort(), QStringLiteral("heat"));
        QCOMPARE(draft.release(), QStringLiteral("unknown"));

        draft.chooseSort(QStringLiteral("date"));
        draft.chooseRelease(QString());
        // Not values of the sheet: ignored.
        draft.chooseSort(QStringLiteral("rating"));
        draft.chooseRelease(QStringLiteral("paused"));
        // Built from the original view, so comparing whole values also proves that the untouched
        // fields survived and that the two refused values did not undo the earlier choices.
        CatalogView expected = view;
        expected.sort = CatalogSort::Date;
        expected.release = QString();
        QCOMPARE(draft.view().value<CatalogView>(), expected);
    }
};

QTEST_GUILESS_MAIN(TestCatalogFilters)
#include "tst_catalog_filters.moc"
