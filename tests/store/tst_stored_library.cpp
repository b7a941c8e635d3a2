/*
 * Checks how favourites, history, follow states and series candidates turn into stored JSON text
 * and back, calling the encoders and readers directly. Small builders make predictable records,
 * which go into ordered maps; the tests encode these, read them back or compare the text with a
 * full dump. Order counts throughout, so maps are compared entry by entry. The remaining tests
 * cover unreadable input, the separation of users by key, and the limits on candidates and
 * history.
 */
#include "core/json.h"
#include "store/local_profiles.h"
#include "store/store_keys.h"
#include "store/stored_library.h"
#include "support/drama_builder.h"

#include <QTest>

// The library's stored texts, read and written without a store.

namespace {

// A fixed starting point in microseconds keeps the times the same in every run; entry() adds whole
// seconds to it.
constexpr qint64 kBaseMicros = 1'700'000'000'000'000;

// Equal arguments give equal records, so a test can build a drama again instead of keeping it. For
// example, drama(3) has the id "hongguo:3" and 13 episodes.
Drama drama(int n, const QString &source = QStringLiteral("hongguo"))
{
    Drama drama = makeDrama(source + u':' + QString::number(n), QStringLiteral("重生之我在短剧 %1").arg(n), source);
    drama.episodes = 10 + n;
    drama.tags = {QStringLiteral("逆袭"), QStringLiteral("甜宠")};
    return drama;
}

// The time is given apart from the number, so a test can save entries in an order that differs
// from their times. The episode stays between 1 and 5, below the drama's count of 10 or more.
WatchEntry entry(int n, qint64 second)
{
    WatchEntry entry;
    entry.drama = drama(n);
    entry.episode = 1 + n % 5;
    entry.position = 12.5;
    entry.duration = 60;
    entry.updatedAt = DateTime::fromMicrosSinceEpoch(kBaseMicros + second * 1'000'000, true);
    return entry;
}

// Copying the entries into a list makes the comparison depend on their order as well as on keys
// and values.
template<typename V>
QList<typename OrderedMap<V>::Entry> entriesOf(const OrderedMap<V> &map)
{
    return {map.begin(), map.end()};
}

} // namespace

class TestStoredLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writersReadBackInTheirOrder()
    {
        OrderedMap<Drama> favorites;
        OrderedMap<WatchEntry> history;
        OrderedMap<FollowState> states;
        // The numbers are neither ascending nor descending, so a reader that sorted by id or time
        // would be noticed.
        for (const int n : {7, 3, 11}) {
            favorites.insert(drama(n).id, drama(n));
            history.insert(drama(n).id, entry(n, n));
            states.insert(drama(n).id, FollowState::initial(drama(n)));
        }
        // A missing state reads as the initial one, so a state unlike it shows that the text was
        // really read.
        states.insert(drama(3).id, FollowState(FollowStatus::Watched, true, 13, 13));

        QVERIFY(entriesOf(readDramas(encodeDramas(favorites))) == entriesOf(favorites));
        QVERIFY(entriesOf(readHistory(encodeHistory(history))) == entriesOf(history));
        QVERIFY(entriesOf(readFollowStates(encodeFollowStates(states), favorites, history)) == entriesOf(states));
    }

    void keptWritersWriteWhatAWholeEncodingWrites()
    {
        // Each step's maps, encoded by writers that remember the step before, against Json trees dumped whole.
        const auto wholeList = [](const auto &records) {
            Json list = Json::array();
            for (const auto &[id, record] : records)
                list.push_back(record.toJson());
            return QByteArray::fromStdString(json::dump(list));
        };
        const auto wholeObject = [](const OrderedMap<FollowState> &states) {
            Json object = Json::object();
            for (const auto &[id, state] : states)
                object[json::toStd(id)] = state.toJson();
            return QByteArray::fromStdString(json::dump(object));
        };
        // One set of writers serves all the steps, since what they remember from one encoding to
        // the next is under test. Reordering the steps would change what each one proves.
        StoreLibraryWriters writers;
        OrderedMap<Drama> favorites;
        OrderedMap<FollowState> states;
        OrderedMap<WatchEntry> history;
        // A failed QVERIFY2 leaves only this lambda, so later steps still run; the step's name
        // tells which one failed.
        const auto check = [&](const char *step) {
            QVERIFY2(writers.favorites.encode(favorites) == wholeList(favorites), step);
            QVERIFY2(writers.followStates.encode(states) == wholeObject(states), step);
            QVERIFY2(writers.history.encode(history) == wholeList(history), step);
        };
        check("empty");
        for (const int n : {7, 3, 11, 5}) {
            favorites.insert(drama(n).id, drama(n));
            states.insert(drama(n).id, FollowState::initial(drama(n)));
            history.insert(drama(n).id, entry(n, n));
        }
        check("first");
        check("unchanged");
        Drama moved = drama(3);
        moved.episodes = 80;
        // Quotes, a backslash and a line break all need escaping in JSON, so the changed record
        // tests that too.
        moved.title = QStringLiteral("引号 \"和\" 反斜杠 \\ 与换行\n");
        favorites.insert(moved.id, moved);
        states.insert(moved.id, FollowState(FollowStatus::Watched, true, 13, 13));
        WatchEntry later = entry(3, 90);
        later.position = 0.0;
        history.insert(later.drama.id, later);
        check("one changed in the middle");
        // Equal to the zero before, but written with its sign.
        later.position = -0.0;
        // A writer that looked for changes with == alone would see none here and keep the old
        // text.
        history.insert(later.drama.id, later);
        check("a negative zero");
        // With the first record gone, all the others move up, so text remembered by position would
        // no longer fit.
        favorites.remove(drama(7).id);
        states.remove(drama(7).id);
        history.remove(drama(7).id);
        check("the first removed");
        favorites.insert(drama(9).id, drama(9));
        states.insert(drama(9).id, FollowState::initial(drama(9)));
        history.insert(drama(9).id, entry(9, 9));
        check("one added");
        // Another user's list, then back: the writer holds only the last list, and a record reads alike anywhere.
        const OrderedMap<Drama> other{{drama(5).id, drama(5)}, {moved.id, drama(3)}};
        // The id of the changed drama now stands for its unchanged form, so the writer cannot
        // reuse remembered text by id alone.
        QCOMPARE(writers.favorites.encode(other), wholeList(other));
        check("back");
        favorites = {};
        states = {};
        history = {};
        check("emptied");
    }

    void readsOneUsersKeys()
    {
        OrderedMap<Drama> mine{{drama(1).id, drama(1)}};
        OrderedMap<Drama> theirs{{drama(2).id, drama(2)}};
        const Drama foreign = drama(5, QStringLiteral("guipian"));
        OrderedMap<Drama> candidates{{drama(4).id, drama(4)}, {foreign.id, foreign}};
        SnapshotValues values;
        // The administrator's favourites are stored as well, to show that reading "kid" does not
        // pick them up.
        values.insert(profileKey(store_keys::kFavorites, kAdministratorId),
                      PreferenceValue::fromUtf8(encodeDramas(theirs)));
        values.insert(profileKey(store_keys::kFavorites, QStringLiteral("kid")),
                      PreferenceValue::fromUtf8(encodeDramas(mine)));
        values.insert(profileKey(store_keys::kSeriesCandidates, QStringLiteral("kid")),
                      PreferenceValue::fromUtf8(encodeCandidates(candidates)));

        const StoreLibrary library = readLibrary(values, QStringLiteral("kid"));
        QCOMPARE(library.favorites.keys(), QStringList({"hongguo:1"}));
        // A favourite without a stored state gets the initial one; candidates are of the primary source only.
        QCOMPARE(*library.followStates.find("hongguo:1"), FollowState::initial(drama(1)));
        QCOMPARE(library.seriesCandidates.keys(), QStringList({"hongguo:4"}));
        // No history was stored for this user, and an absent key reads as an empty map.
        QVERIFY(library.history.isEmpty());
    }

    void unreadableTextsReadAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("[{");
        QTest::newRow("an object") << QByteArray(R"({"a":1})");
        QTest::newRow("a number") << QByteArray("7");
        // This is a valid list, but none of its items is an object, so nothing can be read from
        // it.
        QTest::newRow("items that are no objects") << QByteArray(R"([3, "x", null, []])");
    }

    void unreadableTextsReadAsEmpty()
    {
        QFETCH(QByteArray, text);
        QVERIFY(readHistory(text).isEmpty());
        QVERIFY(readDramas(text).isEmpty());
        QVERIFY(readDramas(std::nullopt).isEmpty());
    }

    void candidatesAreStoredByIdUpToTheLimit()
    {
        OrderedMap<Drama> candidates;
        // Counting down to zero inserts one candidate more than the limit, with the highest id
        // first. The encoder has to sort before it cuts, so that this one is dropped although it
        // came first. Starting at 1000 gives the ids equally many digits, which makes text order
        // match number order.
        for (int n = int(kMaxSeriesCandidates); n >= 0; --n)
            candidates.insert(drama(1000 + n).id, drama(1000 + n));
        const QStringList stored = readDramas(encodeCandidates(candidates)).keys();
        QCOMPARE(stored.size(), kMaxSeriesCandidates);
        QCOMPARE(stored.first(), drama(1000).id);
        QVERIFY(std::is_sorted(stored.cbegin(), stored.cend()));
        QVERIFY(!stored.contains(drama(1000 + int(kMaxSeriesCandidates)).id));
    }

    void newestHistoryKeepsTheNewestFirst()
    {
        // Saved in an order unrelated to their times (0 .. 304, each once), then one more at the latest time.
        OrderedMap<WatchEntry> history;
        QString latest;
        for (int n = 0; n < 305; ++n) {
            // 37 and 305 share no factor, so each second from 0 to 304 occurs once, out of order:
            // n = 1 gives 37 and n = 9 gives 28. The latest, 304, falls to n = 272.
            const qint64 second = (n * 37) % 305;
            history.insert(drama(n).id, entry(n, second));
            if (second == 304)
                latest = drama(n).id;
        }
        history.insert(drama(9000).id, entry(9000, 304));

        const OrderedMap<WatchEntry> newest = newestHistory(history);
        QCOMPARE(newest.size(), kMaxHistory);
        // Equal times keep their order.
        QCOMPARE(newest.at(0).first, latest);
        QCOMPARE(newest.at(1).first, drama(9000).id);
        // Positions 0 and 1 both hold second 304, so position i holds second 305 - i, starting
        // with 303 at position 2. The entry built here serves only for its time.
        for (qsizetype i = 2; i < newest.size(); ++i)
            QCOMPARE(newest.at(i).second.updatedAt, entry(0, 305 - i).updatedAt);
    }
};

QTEST_GUILESS_MAIN(TestStoredLibrary)
#include "tst_stored_library.moc"
