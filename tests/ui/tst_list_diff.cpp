/*
 * Asks ListDiff for the steps between two small lists and replays them one by one to see that each
 * is legal and that the end result is the new list. Rows are built from strings by rowsOf, stepsOf
 * gets the steps for a given hint, and faultOf replays them and words the first broken rule. The
 * table also fixes how many steps of each kind are allowed, a brute-force test covers small lists
 * in pairs, and a last test compares exact steps for the index form.
 */
#include "ui/list_diff.h"

#include <QSet>
#include <QTest>

#include <algorithm>

// Each case applies the steps to the old list as a model would and must end with the new one: every step within
// the list as it stands then, moves only upwards, changed values announced at their final place (so a model may
// hold them back until the other steps are done), and a key that repeats matched row for row.
namespace {

struct Row {
    QString key;
    QString value;

    friend bool operator==(const Row &, const Row &) = default;
};

// Makes one row per character, so "ab" with "12" gives a=1 b=2. Without values each row gets "0";
// values that are given must be at least as long as the keys, since they are read by the same
// index.
QList<Row> rowsOf(const QString &keys, const QString &values = {})
{
    QList<Row> rows;
    for (qsizetype i = 0; i < keys.size(); ++i)
        rows.append({QString(keys.at(i)), values.isEmpty() ? QStringLiteral("0") : QString(values.at(i))});
    return rows;
}

QString describe(const QList<Row> &rows)
{
    QStringList parts;
    for (const Row &row : rows)
        parts.append(row.key + u'=' + row.value);
    return parts.join(u' ');
}

// What is wrong with `steps` from `before` to `after`; empty when nothing is.
QString faultOf(QList<Row> before, const QList<Row> &after, const QList<ListDiff::Step> &steps)
{
    // A second copy that gets the structural steps only, standing for a model that delays its
    // changes.
    QList<Row> held = before;
    QList<ListDiff::Step> changes;
    // Set by the first insertion, move or change. A removal after that is a fault, so removals
    // must all come first.
    bool structureDone = false;
    for (const ListDiff::Step &step : steps) {
        // Taken anew for each step, because the bounds are those of the list as the earlier steps
        // left it.
        const auto size = int(before.size());
        const QString where = QStringLiteral(" (%1..%2 of %3)").arg(step.first).arg(step.last).arg(size);
        switch (step.kind) {
        case ListDiff::Kind::Remove:
            if (structureDone)
                return QStringLiteral("a removal after the walk began") + where;
            if (step.first < 0 || step.first > step.last || step.last >= size)
                return QStringLiteral("removal out of the list") + where;
            break;
        case ListDiff::Kind::Insert:
            structureDone = true;
            // The first index may equal the size, which appends. The last is bounded by the new
            // list because the run can reach past the current end: filling an empty list with
            // "abc" inserts 0..2 while the size is 0.
            if (step.first < 0 || step.first > step.last || step.first > size || step.last >= after.size())
                return QStringLiteral("insertion out of the list") + where;
            break;
        case ListDiff::Kind::Move:
            structureDone = true;
            // For a move, first is where the row is and last is where it goes, so last must be the
            // smaller: {Move, 1, 0} takes row 1 to the top.
            if (step.last < 0 || step.last >= step.first || step.first >= size)
                return QStringLiteral("move not upwards within the list") + where;
            break;
        case ListDiff::Kind::Change:
            structureDone = true;
            if (step.first < 0 || step.first > step.last || step.last >= size)
                return QStringLiteral("change out of the list") + where;
            for (int j = step.first; j <= step.last; ++j) {
                // Equal keys at the same index in both lists show that the row has already reached
                // its final place.
                if (before.at(j).key != after.at(j).key)
                    return QStringLiteral("change of a row not in its place") + where;
                // A run of changes may not cover a row that is already equal, so two changed rows
                // with an equal one between them need two steps.
                if (before.at(j) == after.at(j))
                    return QStringLiteral("change of an equal row") + where;
            }
            changes.append(step);
            break;
        }
        // Applied only after the checks above, so that a step with bad indexes is reported and
        // never replayed.
        ListDiff::apply(before, step, after);
        if (step.kind != ListDiff::Kind::Change)
            ListDiff::apply(held, step, after);
    }
    if (before != after)
        return QStringLiteral("ends with ") + describe(before);
    // Every row left unchanged must hold its new value already.
    for (const ListDiff::Step &step : std::as_const(changes))
        ListDiff::apply(held, step, after);
    // The changes were replayed here with the indexes they were announced with. If a later step
    // had shifted a changed row, its change would now miss it and this comparison would show the
    // old value.
    if (held != after)
        return QStringLiteral("with the changes held back, ends with ") + describe(held);
    return {};
}

// Counts steps, not rows: three neighbouring rows removed in one run count as one.
int countOf(const QList<ListDiff::Step> &steps, ListDiff::Kind kind)
{
    return int(std::count_if(steps.cbegin(), steps.cend(), [kind](const ListDiff::Step &step) { return step.kind == kind; }));
}

// A set keeps one of each character, so it is smaller than the string exactly when a key occurs
// twice.
bool keysRepeat(const QString &keys)
{
    return QSet<QChar>(keys.cbegin(), keys.cend()).size() != keys.size();
}

QList<ListDiff::Step> stepsOf(const QList<Row> &before, const QList<Row> &after, ListDiff::Hint hint)
{
    return ListDiff::steps(before, after, &Row::key, hint);
}

} // namespace

class TestListDiff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_data()
    {
        QTest::addColumn<QString>("beforeKeys");
        QTest::addColumn<QString>("beforeValues");
        QTest::addColumn<QString>("afterKeys");
        QTest::addColumn<QString>("afterValues");
        // The general walk's steps of each kind: removed runs, inserted runs, moves, changed rows.
        QTest::addColumn<QList<int>>("counts");
        QTest::newRow("first fill") << "" << "" << "abc" << "" << QList<int>{0, 1, 0, 0};
        QTest::newRow("emptied") << "abc" << "" << "" << "" << QList<int>{1, 0, 0, 0};
        QTest::newRow("same") << "abc" << "" << "abc" << "" << QList<int>{0, 0, 0, 0};
        QTest::newRow("appended page") << "abc" << "" << "abcdef" << "" << QList<int>{0, 1, 0, 0};
        // The rows a, c and e are not neighbours and need three removals, while b, c and d in the
        // next row form a single run.
        QTest::newRow("narrowed in gaps") << "abcde" << "" << "bd" << "" << QList<int>{3, 0, 0, 0};
        QTest::newRow("narrowed in a run") << "abcde" << "" << "ae" << "" << QList<int>{1, 0, 0, 0};
        QTest::newRow("widened in gaps") << "bd" << "" << "abcde" << "" << QList<int>{0, 3, 0, 0};
        QTest::newRow("new set") << "abc" << "" << "xyz" << "" << QList<int>{1, 1, 0, 0};
        QTest::newRow("moved to the top") << "abcde" << "" << "cabde" << "" << QList<int>{0, 0, 1, 0};
        // Since moves only go upwards, a cannot be sent down in one step; b, c, d and e each move
        // up past it, which makes four.
        QTest::newRow("moved to the end") << "abcde" << "" << "bcdea" << "" << QList<int>{0, 0, 4, 0};
        // The rows d, c and b move up in turn, and a is then last without a move of its own.
        QTest::newRow("re-sorted") << "abcd" << "" << "dcba" << "" << QList<int>{0, 0, 3, 0};
        // Removing b and d takes two runs and leaves "ace", one move makes it "eac", and x and y
        // go in at separate places.
        QTest::newRow("mixed") << "abcde" << "" << "eaxcy" << "" << QList<int>{2, 2, 1, 0};
        QTest::newRow("changed values") << "abc" << "123" << "abc" << "193" << QList<int>{0, 0, 0, 1};
        QTest::newRow("changed and moved") << "abc" << "123" << "cab" << "912" << QList<int>{0, 0, 1, 1};
        QTest::newRow("changed while narrowed") << "abcd" << "1234" << "bd" << "25" << QList<int>{2, 0, 0, 1};
        QTest::newRow("changed while appended") << "ab" << "12" << "abc" << "323" << QList<int>{0, 1, 0, 1};
        QTest::newRow("repeated, same") << "abab" << "1234" << "abab" << "1234" << QList<int>{0, 0, 0, 0};
        QTest::newRow("repeated, one more") << "aba" << "123" << "abaa" << "1234" << QList<int>{0, 1, 0, 0};
        // Equal keys pair up in order: the first a stays and the second is removed, leaving a=1
        // b=2 b=4. Then b=2 moves to the top, and a changes from 1 to 3.
        QTest::newRow("repeated, one less") << "abab" << "1234" << "bab" << "234" << QList<int>{1, 0, 1, 1};
        // The two a rows keep their order, so only b moves, from place 2 to 1, and no value
        // changes.
        QTest::newRow("repeated, swapped") << "aab" << "123" << "aba" << "132" << QList<int>{0, 0, 1, 0};
        QTest::newRow("repeated, all one key") << "aaa" << "123" << "aa" << "12" << QList<int>{1, 0, 0, 0};
    }

    // Both walks end with the new list; on distinct keys the one for a kept order takes the general one's steps.
    void steps()
    {
        QFETCH(QString, beforeKeys);
        QFETCH(QString, beforeValues);
        QFETCH(QString, afterKeys);
        QFETCH(QString, afterValues);
        QFETCH(QList<int>, counts);
        const QList<Row> before = rowsOf(beforeKeys, beforeValues);
        const QList<Row> after = rowsOf(afterKeys, afterValues);

        const QList<ListDiff::Step> general = stepsOf(before, after, ListDiff::Hint::None);
        const QString fault = faultOf(before, after, general);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const QList<int> found{countOf(general, ListDiff::Kind::Remove), countOf(general, ListDiff::Kind::Insert),
                               countOf(general, ListDiff::Kind::Move), countOf(general, ListDiff::Kind::Change)};
        // The order is that of the counts column: removed, inserted, moved, changed.
        QCOMPARE(found, counts);

        const QList<ListDiff::Step> kept = stepsOf(before, after, ListDiff::Hint::KeptOrder);
        const QString keptFault = faultOf(before, after, kept);
        QVERIFY2(keptFault.isEmpty(), qPrintable(keptFault));
        // With repeated keys the two walks may pair rows differently, so there each is judged by
        // its own replay alone.
        if (!keysRepeat(beforeKeys) && !keysRepeat(afterKeys))
            QCOMPARE(kept, general);
    }

    // Every pair of lists of up to three rows over three keys or four over two, values changing with the new place.
    void everySmallPair()
    {
        QStringList lists{QString()};
        // The list grows while it is walked: each entry appends its own extensions, which are
        // visited later. An index stays usable across the appends, where an iterator would not.
        for (qsizetype from = 0; from < lists.size(); ++from) {
            const QString list = lists.at(from);
            const QString keys = list.size() < 3 ? QStringLiteral("abc") : QStringLiteral("ab");
            // A fourth row is added only to lists of three without c, which keeps the four-row
            // lists to the keys a and b.
            if (list.size() < 4 && !(list.size() == 3 && list.contains(u'c'))) {
                for (const QChar key : keys)
                    lists.append(list + key);
            }
        }
        // That is 1 + 3 + 9 + 27 lists of up to three rows, and 8 times 2 of four rows.
        QCOMPARE(lists.size(), 56);
        for (const QString &beforeKeys : std::as_const(lists)) {
            const QList<Row> before = rowsOf(beforeKeys);
            for (const QString &afterKeys : std::as_const(lists)) {
                QList<Row> after = rowsOf(afterKeys);
                // The old values are all "0", so a kept row needs a change at places 1 and 3 and
                // none at 0 and 2.
                for (qsizetype j = 0; j < after.size(); ++j)
                    after[j].value = QString::number(j % 2);
                for (const ListDiff::Hint hint : {ListDiff::Hint::None, ListDiff::Hint::KeptOrder}) {
                    const QString fault = faultOf(before, after, stepsOf(before, after, hint));
                    QVERIFY2(fault.isEmpty(), qPrintable(beforeKeys + QStringLiteral(" -> ") + afterKeys + u' ' + fault));
                }
            }
        }
    }

    // Lists held apart (a value in one list and a label in another): the index form compares what it is told.
    void byIndex()
    {
        const QStringList beforeKeys{QStringLiteral("x"), QStringLiteral("y")};
        const QStringList beforeLabels{QStringLiteral("1"), QStringLiteral("2")};
        const QStringList afterKeys{QStringLiteral("y"), QStringLiteral("x"), QStringLiteral("z")};
        const QStringList afterLabels{QStringLiteral("2"), QStringLiteral("9"), QStringLiteral("3")};
        // The comparison gets the old index first and the new one second, and looks at labels
        // only.
        const QList<ListDiff::Step> steps = ListDiff::stepsByIndex(
            beforeKeys.size(), afterKeys.size(), [&](qsizetype i) { return beforeKeys.at(i); },
            [&](qsizetype j) { return afterKeys.at(j); },
            [&](qsizetype i, qsizetype j) { return beforeLabels.at(i) == afterLabels.at(j); });
        // y moves from 1 to 0, which leaves x at 1 with its label going from "1" to "9", and z is
        // then added at 2.
        const QList<ListDiff::Step> expected{
            {ListDiff::Kind::Move, 1, 0}, {ListDiff::Kind::Change, 1, 1}, {ListDiff::Kind::Insert, 2, 2}};
        QCOMPARE(steps, expected);
    }
};

QTEST_GUILESS_MAIN(TestListDiff)
#include "tst_list_diff.moc"
