/*
 * Feeds a KeyedListModel one list after another and checks both the rows it ends up with and the
 * signals it sent on the way. Small strings stand for lists, one character per row, so the model's
 * contents can be read back as strings and compared directly. The table-driven test counts
 * structural signals, while the other two cover changed values and duplicate keys.
 */
#include "ui/keyed_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// A new list reaches the model as removals, moves, insertions and changed values, never as a reset, so that a
// view keeps the delegates (and the focus) of the rows that stay. The tester checks every signal the model sends.
namespace {

// Pairs keys and values by position, so a non-empty values string must be at least as long as
// keys. Without values, each key serves as its own entry.
QList<KeyedListModel::Row> rowsOf(const QString &keys, const QString &values = {})
{
    QList<KeyedListModel::Row> rows;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString key(keys.at(i));
        rows.append({key, values.isEmpty() ? key : QString(values.at(i))});
    }
    return rows;
}

QString keysOf(const KeyedListModel &model)
{
    QString keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys += model.data(model.index(i), KeyedListModel::KeyRole).toString();
    return keys;
}

QString entriesOf(const KeyedListModel &model)
{
    QString entries;
    for (int i = 0; i < model.rowCount(); ++i)
        entries += model.data(model.index(i), KeyedListModel::EntryRole).toString();
    return entries;
}

} // namespace

class TestKeyedListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before replace() and calls that once per row. The numbers count signals,
    // not rows: a contiguous run is one signal, so "appended page" adds three rows with one
    // insertion.
    void replace_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("moved");
        QTest::newRow("first fill") << "" << "abc" << 0 << 1 << 0;
        QTest::newRow("appended page") << "abc" << "abcdef" << 0 << 1 << 0;
        QTest::newRow("emptied") << "abc" << "" << 1 << 0 << 0;
        QTest::newRow("new set") << "abc" << "xyz" << 1 << 1 << 0;
        QTest::newRow("same") << "abc" << "abc" << 0 << 0 << 0;
        QTest::newRow("gaps removed") << "abcde" << "bd" << 3 << 0 << 0;
        // One row can stay put while the other three each move once.
        QTest::newRow("re-sorted") << "abcd" << "dcba" << 0 << 0 << 3;
        // Dropping b and d takes two removals as they are not adjacent, leaving "ace"; moving e to
        // the front gives "eac"; x and y then go in at separate places.
        QTest::newRow("mixed") << "abcde" << "eaxcy" << 2 << 2 << 1;
    }

    void replace()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, moved);
        KeyedListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Filled before the spies exist, so that only the second replace() is counted.
        model.replace(rowsOf(before));
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&model, &KeyedListModel::countChanged);
        model.replace(rowsOf(after));
        QCOMPARE(keysOf(model), after);
        QCOMPARE(entriesOf(model), after);
        QCOMPARE(removals.size(), removed);
        QCOMPARE(insertions.size(), inserted);
        QCOMPARE(moves.size(), moved);
        QCOMPARE(resets.size(), 0);
        // Equal sizes expect no countChanged even when rows are swapped out, as in "abc" to "xyz".
        QCOMPARE(counts.size(), before.size() == after.size() ? 0 : 1);
    }

    // A row whose value changed stays where it is and says so; the others are left alone.
    void changedValues()
    {
        KeyedListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.replace(rowsOf(QStringLiteral("abc"), QStringLiteral("123")));
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        model.replace(rowsOf(QStringLiteral("abc"), QStringLiteral("193")));
        QCOMPARE(entriesOf(model), QStringLiteral("193"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        // Argument 2 of dataChanged is the list of roles; the key is unchanged, so only EntryRole
        // may appear.
        QCOMPARE(changes.first().at(2).value<QList<int>>(), QList<int>{KeyedListModel::EntryRole});
        QCOMPARE(insertions.size(), 0);
    }

    // A key given twice keeps its first row.
    void repeatedKeys()
    {
        KeyedListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The later a and b, with values 3 and 4, are dropped, leaving 1 and 2.
        model.replace(rowsOf(QStringLiteral("abab"), QStringLiteral("1234")));
        QCOMPARE(keysOf(model), QStringLiteral("ab"));
        QCOMPARE(entriesOf(model), QStringLiteral("12"));
    }
};

QTEST_GUILESS_MAIN(TestKeyedListModel)
#include "tst_keyed_list_model.moc"
