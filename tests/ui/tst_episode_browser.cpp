/*
 * Checks the arithmetic behind the episode views, first as plain functions, then through one state
 * object. Table rows feed number lists, sizes and texts to the functions and compare the
 * positions, labels and geometry they return. The later tests build an EpisodeBrowserState through
 * StateScope, call its setters, locate() or locateRange(), and read the page, focus index, keys
 * and grid key it derives. Three kinds of integers run through all this and must not be mixed up:
 * an episode's number, its position in the whole list, and its position within a range of 50.
 */
#include "ui/episode_browser.h"
#include "ui/episode_browser_state.h"
#include "core/drama.h"

#include <QSignalSpy>
#include <QTest>

#include <numeric>

// What the episode views count, without a window: ranges and labels, the range and tile to open at, metrics,
// scroll targets, signatures, the jump's parse, and the browser's state as its owner and range bar drive it.
namespace {

using Numbers = QList<qint64>;
using Optional = std::optional<qint64>;

// Consecutive numbers from `first` on: sequence(60, 101) runs from 101 to 160, and a count of 0
// gives an empty list.
Numbers sequence(int count, qint64 first = 1)
{
    Numbers numbers(count);
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

// `vip` lists episode numbers, not positions. The episodes are wrapped one by one in a QVariant,
// the form in which the state takes its list.
QVariantList episodes(const Numbers &numbers, const QList<qint64> &vip = {})
{
    QVariantList list;
    for (qint64 number : numbers) {
        Episode episode;
        episode.number = number;
        episode.vip = vip.contains(number);
        list << QVariant::fromValue(episode);
    }
    return list;
}

// Sets the state up in the order the QML engine uses for a parser status object: classBegin(), the
// properties, then componentComplete(). The state thus sees the whole set of inputs at once, as it
// would when declared in QML.
struct StateScope {
    EpisodeBrowserState state;

    StateScope(const Numbers &numbers, QVariant current, bool compact = false, QVariant selected = {})
    {
        state.classBegin();
        // Numbers 2 and 3 are VIP in each scope, which marks() reads back by position: position 1
        // is VIP and position 0 is not.
        state.setEpisodes(episodes(numbers, {2, 3}));
        state.setCurrentEpisode(current);
        state.setSelectedEpisodes(selected);
        state.setCompact(compact);
        state.setWidth(500);
        state.setHeight(400);
        state.componentComplete();
    }
};

} // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace that holds
// the two aliases.
Q_DECLARE_METATYPE(Numbers)
Q_DECLARE_METATYPE(Optional)

class TestEpisodeBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ranges_data()
    {
        QTest::addColumn<Numbers>("numbers");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("compactLabels");
        QTest::newRow("empty") << Numbers{} << QStringList{} << QStringList{};
        QTest::newRow("50: one range") << sequence(50) << QStringList{"第 1–50 集"} << QStringList{"1-50"};
        QTest::newRow("51: the second holds index 50")
            << sequence(51) << QStringList{"第 1–50 集", "第 51–51 集"} << QStringList{"1-50", "51-51"};
        // A label is made of the numbers at both ends of a range, so four episodes numbered 1, 2,
        // 3 and 10 read as 1 to 10.
        QTest::newRow("numbers that skip") << Numbers{1, 2, 3, 10} << QStringList{"第 1–10 集"} << QStringList{"1-10"};
        Numbers shifted = sequence(60, 101);
        // Position 49 is the last of the first range, so the 7 placed there ends its label
        // although it is the smallest number in the list.
        shifted[49] = 7;
        QTest::newRow("by position, not by number")
            << shifted << QStringList{"第 101–7 集", "第 151–160 集"} << QStringList{"101-7", "151-160"};
    }

    void ranges()
    {
        QFETCH(Numbers, numbers);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, compactLabels);
        QCOMPARE(EpisodeRanges::count(int(numbers.size())), labels.size());
        QCOMPARE(EpisodeRanges::labels(numbers), labels);
        QCOMPARE(EpisodeRanges::compactLabels(numbers), compactLabels);
        // The index one past the last range has to give an empty string, not a read past the end;
        // for the empty list that is index 0.
        QCOMPARE(EpisodeRanges::label(numbers, int(labels.size())), QString());
    }

    void thousandEpisodesInTwentyRanges()
    {
        const QStringList labels = EpisodeRanges::compactLabels(sequence(1000));
        QCOMPARE(labels.size(), 20);
        QCOMPARE(labels.first(), QStringLiteral("1-50"));
        QCOMPARE(labels.at(1), QStringLiteral("51-100"));
        // Range 19 starts at position 19 * 50 = 950, which holds number 951.
        QCOMPARE(labels.last(), QStringLiteral("951-1000"));
    }

    void pages_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("episodes");
        QTest::addColumn<int>("clamped");
        // Without episodes there are no ranges, yet the page is 0 and not -1, so it needs no
        // special value for an empty list.
        QTest::newRow("empty list: range 0") << 3 << 0 << 0;
        QTest::newRow("negative") << -1 << 120 << 0;
        QTest::newRow("last of 51") << 1 << 51 << 1;
        QTest::newRow("past the last of 50") << 1 << 50 << 0;
        // 120 episodes make three ranges, 50 + 50 + 20, so the highest page is 2.
        QTest::newRow("past the last of 120") << 7 << 120 << 2;
    }

    void pages()
    {
        QFETCH(int, page);
        QFETCH(int, episodes);
        QFETCH(int, clamped);
        QCOMPARE(EpisodeRanges::clampPage(page, episodes), clamped);
    }

    void openingPlace_data()
    {
        QTest::addColumn<Numbers>("numbers");
        QTest::addColumn<Optional>("located");
        QTest::addColumn<Optional>("current");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("pagedFocus");
        QTest::addColumn<int>("continuousFocus");
        const Numbers many = sequence(120);
        QTest::newRow("nothing") << many << Optional() << Optional() << 0 << 0 << 0;
        // Number 73 is at position 72: 72 / 50 is range 1, and 72 - 50 = 22 is the place within
        // it.
        QTest::newRow("current") << many << Optional() << Optional(73) << 1 << 22 << 72;
        // Number 101 is at position 100, the first of range 2, so its paged focus is 0. The page
        // column still reads 1, since pageOf() looks at the current episode alone.
        QTest::newRow("located wins") << many << Optional(101) << Optional(73) << 1 << 0 << 100;
        QTest::newRow("current missing") << many << Optional() << Optional(500) << 0 << 0 << 0;
        // A located number that is not in the list does not fall back to the current one: the
        // continuous focus is 0, not 72.
        QTest::newRow("located missing") << many << Optional(500) << Optional(73) << 1 << 0 << 0;
        QTest::newRow("first of a repeated number") << Numbers{4, 9, 9, 9} << Optional(9) << Optional() << 0 << 1 << 1;
        QTest::newRow("empty") << Numbers{} << Optional() << Optional(1) << 0 << 0 << 0;
    }

    // The page comes from the current episode; the focus counts within that range (paged) or the list.
    void openingPlace()
    {
        QFETCH(Numbers, numbers);
        QFETCH(Optional, located);
        QFETCH(Optional, current);
        QFETCH(int, page);
        QFETCH(int, pagedFocus);
        QFETCH(int, continuousFocus);
        QCOMPARE(EpisodeRanges::pageOf(numbers, current), page);
        // The range on display is the located episode's when there is one. indexOf() gives a
        // negative position for a missing number, which is raised to 0 so that the first range is
        // shown.
        const int shown = located ? std::max(EpisodeRanges::indexOf(numbers, located), 0) / 50 : page;
        QCOMPARE(EpisodeRanges::pagedFocusIndex(numbers, shown, located, current), pagedFocus);
        QCOMPARE(EpisodeRanges::continuousFocusIndex(numbers, located, current), continuousFocus);
    }

    void jumpParse_data()
    {
        QTest::addColumn<Numbers>("numbers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index"); // -1: stays open
        const Numbers skipping{1, 2, 3, 10};
        // The result is a position in the list, not a number: 10 follows three others and so gives
        // 3.
        QTest::newRow("10 is the fourth") << skipping << "10" << 3;
        QTest::newRow("trimmed") << skipping << " 2 " << 1;
        // The text is compared by its value, so leading zeros do not matter.
        QTest::newRow("leading zeros") << skipping << "003" << 2;
        QTest::newRow("unknown") << skipping << "4" << -1;
        QTest::newRow("empty") << skipping << "" << -1;
        QTest::newRow("blank") << skipping << "  " << -1;
        QTest::newRow("not a number") << skipping << "十" << -1;
        QTest::newRow("too long for an integer") << skipping << "99999999999999999999" << -1;
        // This is 2 to the power of 64 plus 10. A parse that wrapped around would arrive at 10,
        // which the list does hold, and would jump to position 3.
        QTest::newRow("wraps to 10 if it overflowed") << skipping << "18446744073709551626" << -1;
        QTest::newRow("first of a repeated number") << Numbers{5, 7, 7} << "7" << 1;
        QTest::newRow("empty list") << Numbers{} << "1" << -1;
    }

    void jumpParse()
    {
        QFETCH(Numbers, numbers);
        QFETCH(QString, text);
        QFETCH(int, index);
        const std::optional<int> found = EpisodeRanges::jumpIndex(numbers, text);
        // -1 stands for "no result" and cannot be mistaken for a position.
        QCOMPARE(found.value_or(-1), index);
    }

    // Both forms in one table: the paged grid keeps 8 px gaps and its own insets, the compact one 5 px and its own.
    void gridMetrics_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("digits");
        QTest::addColumn<bool>("television");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("tileWidth");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("rowHeight");
        // The expected columns are the width less its side insets, divided by the tile width,
        // rounded down and then bounded. Here 500 - 18 - 18 = 464, and 464 / 82 gives 5.
        QTest::newRow("paged: one digit, floor 82") << false << 500.0 << 1 << false << 1.0 << 82.0 << 5 << 56.0;
        QTest::newRow("paged: television floor 100") << false << 500.0 << 1 << true << 1.0 << 100.0 << 4 << 56.0;
        // 464 / 92 just gives 5. Counting the 8 px gaps as well would leave room for 4, so gaps do
        // not enter the column count.
        QTest::newRow("paged: four digits") << false << 500.0 << 4 << false << 1.0 << 92.0 << 5 << 56.0;
        QTest::newRow("paged: text scale 2") << false << 500.0 << 3 << false << 2.0 << 118.0 << 3 << 70.0;
        // 60 - 36 = 24 is less than one tile, and the lower bound still gives a column, so
        // dividing a position by the columns stays possible.
        QTest::newRow("paged: narrow, at least one column") << false << 60.0 << 1 << false << 1.0 << 82.0 << 1 << 56.0;
        QTest::newRow("paged: wide, at most twelve") << false << 3000.0 << 1 << false << 1.0 << 82.0 << 12 << 56.0;
        // 300 - 4 - 4 = 292, and 292 / 40 gives 7.
        QTest::newRow("compact: floor 40") << true << 300.0 << 2 << false << 1.0 << 40.0 << 7 << 34.0;
        QTest::newRow("compact: four digits") << true << 300.0 << 4 << false << 1.0 << 56.72 << 5 << 34.0;
        // 92 px would hold two tiles of 40, but the compact form does not go below five columns.
        QTest::newRow("compact: narrow, at least five") << true << 100.0 << 1 << false << 1.0 << 40.0 << 5 << 34.0;
        QTest::newRow("compact: wide, at most ten") << true << 1000.0 << 1 << false << 1.0 << 40.0 << 10 << 34.0;
        QTest::newRow("compact: wide television, at most twelve")
            << true << 1000.0 << 1 << true << 1.0 << 40.0 << 12 << 34.0;
        // Two digits at twice the size need as much room as four at normal size, hence the same
        // 56.72 as above; 392 / 56.72 gives 6.
        QTest::newRow("compact: text scale 2") << true << 400.0 << 2 << false << 2.0 << 56.72 << 6 << 46.0;
    }

    void gridMetrics()
    {
        QFETCH(bool, compact);
        QFETCH(qreal, width);
        QFETCH(int, digits);
        QFETCH(bool, television);
        QFETCH(qreal, scale);
        QFETCH(qreal, tileWidth);
        QFETCH(int, columns);
        QFETCH(qreal, rowHeight);
        const EpisodeGridMetrics metrics = compact ? EpisodeGridMetrics::compact(width, digits, television, scale)
                                                   : EpisodeGridMetrics::paged(width, digits, television, scale);
        QCOMPARE(metrics.tileWidth, tileWidth);
        QCOMPARE(metrics.columns, columns);
        QCOMPARE(metrics.rowHeight, rowHeight);
        QCOMPARE(metrics.spacing, compact ? 5.0 : 8.0);
        QCOMPARE(QList<qreal>({metrics.leftInset, metrics.topInset, metrics.rightInset, metrics.bottomInset}),
                 compact ? QList<qreal>({4, 6, 4, 4}) : QList<qreal>({18, 2, 18, 18}));
    }

    void digitCount()
    {
        QCOMPARE(EpisodeRanges::digits({}), 1);
        // The largest number decides, not the last one: 12 has two digits.
        QCOMPARE(EpisodeRanges::digits({7, 12, 3}), 2);
        // Limited to the first 50 positions, the numbers end at 50 and need two digits; from
        // position 950 on, the 1000 at the end makes it four.
        QCOMPARE(EpisodeRanges::digits(sequence(1000), 0, 50), 2);
        QCOMPARE(EpisodeRanges::digits(sequence(1000), 950), 4);
    }

    void scrollTargets_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("focus");
        QTest::addColumn<qreal>("maxOffset");
        QTest::addColumn<qreal>("target");
        // Five columns, rows of 56 (paged, +8) or 34 (compact, +5 under a top inset of 6), a viewport of 400.
        QTest::newRow("paged first row") << false << 3 << 500.0 << 0.0;
        // Position 24 is in row 24 / 5 = 4. The row's middle is brought to the viewport's middle:
        // 256 + 18 + 28 - 200 = 102.
        QTest::newRow("paged middle row") << false << 24 << 500.0 << 4 * 64.0 + 18 - 200 + 28;
        // Row 9 would ask for 576 + 18 + 28 - 200 = 422, which is more than the content can
        // scroll.
        QTest::newRow("paged last row, clamped") << false << 49 << 300.0 << 300.0;
        // The largest offset is negative when the content is shorter than the viewport; the lower
        // bound of 0 has to win over it.
        QTest::newRow("paged, nothing to scroll") << false << 49 << -10.0 << 0.0;
        QTest::newRow("compact first row") << true << 0 << 2000.0 << 0.0;
        QTest::newRow("compact middle row") << true << 1000 << 20000.0 << 200 * 39.0 + 6 - 200 + 17;
        // Row 399 would ask for 399 * 39 + 6 + 17 - 200 = 15384, so the limit of 15000 applies.
        QTest::newRow("compact last row, clamped") << true << 1999 << 15000.0 << 15000.0;
    }

    void scrollTargets()
    {
        QFETCH(bool, compact);
        QFETCH(int, focus);
        QFETCH(qreal, maxOffset);
        QFETCH(qreal, target);
        const qreal rowHeight = compact ? 34 : 56;
        QCOMPARE(compact ? compactScrollTarget(focus, 5, rowHeight, 400, maxOffset)
                         : pagedScrollTarget(focus, 5, rowHeight, 400, maxOffset),
                 target);
    }

    // Every input of a signature tells two layouts apart; the compact form's never equals a paged one.
    void signatures()
    {
        const QString paged = pagedSignature(1, 60, 12, 5, 56, 400);
        QCOMPARE(pagedSignature(1, 60, 12, 5, 56, 400), paged);
        // The entries before the last change one argument each; {} passes an absent number, which
        // has to differ from a present one. The last entry repeats the arguments unchanged, so the
        // form alone tells it apart.
        const QStringList others{pagedSignature(2, 60, 12, 5, 56, 400), pagedSignature(1, {}, 12, 5, 56, 400),
                                 pagedSignature(1, 60, {}, 5, 56, 400),  pagedSignature(1, 60, 12, 6, 56, 400),
                                 pagedSignature(1, 60, 12, 5, 70, 400),  pagedSignature(1, 60, 12, 5, 56, 401),
                                 compactSignature(1, 60, 12, 5, 56, 400)};
        for (const QString &other : others)
            QVERIFY2(other != paged, qPrintable(other));
        const QString compact = compactSignature(2000, 60, 12, 5, 34, 400);
        QVERIFY(compactSignature(1999, 60, 12, 5, 34, 400) != compact);
        QVERIFY(compactSignature(2000, 61, 12, 5, 34, 400) != compact);
    }

    void optionalNumbers()
    {
        // An undefined value from QML arrives as an invalid variant and null as a null pointer;
        // both mean "no number".
        QCOMPARE(optionalNumber(QVariant()), Optional());
        QCOMPARE(optionalNumber(QVariant::fromValue(nullptr)), Optional());
        // JavaScript numbers can arrive as doubles, so 12.0 has to count as episode 12.
        QCOMPARE(optionalNumber(QVariant(12.0)), Optional(12));
        // An entry may be a map, as from a JavaScript object, or an Episode; a default Episode has
        // number 0 and still keeps its place in the result.
        QCOMPARE(episodeNumbers({QVariantMap{{"number", 4}, {"vip", true}}, QVariant::fromValue(Episode())}),
                 Numbers({4, 0}));
        QCOMPARE(episodeVipFlags({QVariantMap{{"number", 4}, {"vip", true}}}), QList<bool>({true}));
    }

    // The browser's state as its owner and range bar drive it.
    void stateOpensAtTheCurrentRange()
    {
        StateScope scope(sequence(120), 73);
        EpisodeBrowserState &state = scope.state;
        QCOMPARE(state.page(), 1);
        QCOMPARE(state.keys().size(), 50);
        QCOMPARE(state.keys().first(), QStringLiteral("51"));
        QCOMPARE(state.focusIndex(), 22);
        QCOMPARE(state.gridKey(), QStringLiteral("episode-page-1-none"));
        // indexAt() turns a place within the range into a position in the whole list: 50 + 22 =
        // 72.
        QCOMPARE(state.indexAt(22), 72);
        QVERIFY(state.markedAt(22));
        QVERIFY(!state.autofocus());

        // The last range holds 20.
        QSignalSpy grids(&state, &EpisodeBrowserState::gridKeyChanged);
        // locate() takes a list position, so 119 means number 120: range 2, place 119 - 100 = 19.
        state.locate(119);
        QCOMPARE(state.page(), 2);
        QCOMPARE(state.locatedEpisode(), QVariant(qint64(120)));
        QCOMPARE(state.keys().size(), 20);
        QCOMPARE(state.focusIndex(), 19);
        QCOMPARE(state.gridKey(), QStringLiteral("episode-page-2-120"));
        // The page and the located number both changed, but the key was announced once, so whoever
        // listens rebuilds the grid once.
        QCOMPARE(grids.size(), 1);
        // Locating the same episode again keeps the grid.
        state.locate(119);
        QCOMPARE(grids.size(), 1);

        state.setTelevision(true);
        QVERIFY(state.autofocus());
    }

    void newCurrentEpisodeForgetsTheLocatedOne()
    {
        StateScope scope(sequence(120), 3);
        EpisodeBrowserState &state = scope.state;
        state.locate(60);
        QCOMPARE(state.page(), 1);
        // Number 110 is at position 109, which is range 2, place 9; the earlier locate no longer
        // counts.
        state.setCurrentEpisode(110);
        QCOMPARE(state.page(), 2);
        QCOMPARE(state.locatedEpisode(), QVariant());
        QCOMPARE(state.focusIndex(), 9);
        // The owner rebuilding with the same number changes nothing.
        state.locate(0);
        // Had the repeated 110 been taken as a change, the page would have gone back to 2.
        state.setCurrentEpisode(110);
        QCOMPARE(state.page(), 0);
    }

    void fewerEpisodesClampThePage()
    {
        StateScope scope(sequence(120), 110);
        EpisodeBrowserState &state = scope.state;
        QCOMPARE(state.page(), 2);
        // 51 episodes leave ranges 0 and 1. The current episode, 110, is no longer in the list,
        // yet the page falls to the nearest range left and not to 0.
        state.setEpisodes(episodes(sequence(51)));
        QCOMPARE(state.page(), 1);
        QCOMPARE(state.keys(), QStringList{QStringLiteral("51")});
        state.setEpisodes({});
        QCOMPARE(state.page(), 0);
        QCOMPARE(state.keys(), QStringList());
        QCOMPARE(state.rangeCount(), 0);
    }

    void marks_data()
    {
        QTest::addColumn<QVariant>("selected");
        QTest::addColumn<QList<bool>>("marks"); // of episodes 1 to 4, the current one being 2
        QTest::newRow("no selection: the current one") << QVariant() << QList<bool>{false, true, false, false};
        QTest::newRow("selection without the current one")
            << QVariant(QVariantList{1, 4}) << QList<bool>{true, false, false, true};
        QTest::newRow("selection with it") << QVariant(QVariantList{2, 3}) << QList<bool>{false, true, true, false};
        // An empty list is still a selection and marks nothing, whereas the invalid variant of the
        // first row falls back to the current episode.
        QTest::newRow("empty selection") << QVariant(QVariantList{}) << QList<bool>{false, false, false, false};
    }

    void marks()
    {
        QFETCH(QVariant, selected);
        QFETCH(QList<bool>, marks);
        StateScope scope(sequence(4), 2, false, selected);
        QList<bool> shown;
        for (int position = 0; position < 4; ++position)
            shown << scope.state.markedAt(position);
        QCOMPARE(shown, marks);
        QCOMPARE(scope.state.vipAt(1), true);
        QCOMPARE(scope.state.vipAt(0), false);
    }

    void compactRangeButtons()
    {
        // The compact form keeps all 1000 episodes in one grid, so places in the grid equal
        // positions in the list: 777 is at 776, and 776 / 50 is range 15.
        StateScope scope(sequence(1000), 777, true);
        EpisodeBrowserState &state = scope.state;
        QCOMPARE(state.keys().size(), 1000);
        QCOMPARE(state.compactLabels().size(), 20);
        QCOMPARE(state.focusIndex(), 776);
        QCOMPARE(state.focusedRange(), 15);
        QCOMPARE(state.gridKey(), QStringLiteral("episode-continuous-none"));

        // Range 2 starts at position 100, so number 101 becomes the located one.
        state.locateRange(2);
        QCOMPARE(state.locatedEpisode(), QVariant(qint64(101)));
        QCOMPARE(state.focusIndex(), 100);
        QCOMPARE(state.focusedRange(), 2);
        QCOMPARE(state.indexAt(100), 100);
        QCOMPARE(state.gridKey(), QStringLiteral("episode-continuous-101"));
        // Past the last range: nothing.
        state.locateRange(20);
        QCOMPARE(state.locatedEpisode(), QVariant(qint64(101)));

        // The compact grid's width counts the digits of every episode.
        state.setWidth(300);
        // Four digits need tiles of 56.72, and 292 / 56.72 gives 5; tiles sized for two digits
        // would give 7.
        QCOMPARE(state.columns(), 5);
    }
};

// This main creates no GUI application, so the tests must stay clear of windows, fonts and QML
// items.
QTEST_GUILESS_MAIN(TestEpisodeBrowser)
#include "tst_episode_browser.moc"
