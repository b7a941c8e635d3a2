/*
 * Feeds a LanDocument before-and-after snapshots of a library and checks the cells, versions and
 * episode counts it ends with. The usual path is to reconcile against an empty library, which
 * creates the record, then to reconcile a changed snapshot against the previous one. Cells written
 * under replica a take the next value of the document's counter, so an unchanged counter shows
 * that no cell was written. Later tests cover record order, the record limit, a randomised
 * comparison of reconciliation paths, and the change counts between two record sets.
 */
#include "support/lan_test_support.h"

#include <QRandomGenerator>
#include <QTest>

using namespace lantest;

namespace {

const QString kId = QStringLiteral("hongguo:42");

// The default time is fixed, so entries built from the same arguments agree in time as well. Tests
// about the time itself pass their own microsecond value, such as 1000 and then 2000 in
// progressSaves.
WatchEntry entryOf(const Drama &drama, qint64 episode, double position, qint64 atMicros = 1'700'000'000'000'000)
{
    return WatchEntry(drama, episode, position, 60, DateTime::fromMicrosSinceEpoch(atMicros, true));
}

// The user's library before and after one change, as the store hands it over.
struct Library {
    // The three maps are keyed by drama id but filled independently: history may outlive a
    // favourite, and a favourite may have no state. The order of favorites matters, since new
    // records are added in it.
    OrderedMap<Drama> favorites;
    OrderedMap<WatchEntry> history;
    OrderedMap<FollowState> states;
};

// Mind the argument order: the earlier history goes before the earlier favourites, the reverse of
// the current pair. The ids in clear mark progress that was erased on purpose; a history entry
// that is merely missing does not erase a followed record's progress.
void reconcile(LanDocument &document, const Library &now, const Library &before, const QSet<QString> &clear = {})
{
    document.reconcile(now.favorites, now.history, before.history, before.favorites, now.states, clear);
}

// Swaps the id of replica a for a plain A, so expected cells can be written as short literals such
// as {"A":1}.
QString cellText(const LanCell &cell)
{
    return canonical(cell).replace(replica('a'), QStringLiteral("A"));
}

} // namespace

class TestLanReconcile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followingCreatesARecord()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library now;
        now.favorites.insert(kId, drama);
        now.history.insert(kId, entryOf(drama, 3, 12.5));
        now.states.insert(kId, FollowState(FollowStatus::Watching, false, 10, 5));
        LanDocument document(replica('a'), 0, {});
        // Starts as replica a with the counter at 0 and no records. Creating one record then
        // spends three numbers in a fixed order: member 1, status 2, progress 3.
        reconcile(document, now, {});
        const LanRecord *record = document.record(kId);
        QVERIFY(record);
        QCOMPARE(cellText(record->member()), QStringLiteral(R"([{"v":{"A":1},"value":true}])"));
        QCOMPARE(cellText(record->status()), QStringLiteral(R"([{"v":{"A":2},"value":{"manual":false,"status":"watching"}}])"));
        QCOMPARE(record->progress().value(), lanProgress(now.history.find(kId)));
        QCOMPARE(record->progress().version(), version({{'a', 3}}));
        // The known and read counts are plain numbers beside the cells. They are taken from the
        // state without a version, which is why the counter below stops at 3.
        QCOMPARE(record->known(), qint64(10));
        QCOMPARE(record->read(), std::optional<qint64>(5));
        QCOMPARE(document.counter(), qint64(3));
        QVERIFY(record->followed());
        QCOMPARE(record->watch()->episode, qint64(3));
    }

    void favouriteWithoutStateStartsFromTheInitialState()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"), QStringLiteral("剧"), 10);
        Library now;
        now.favorites.insert(kId, drama);
        LanDocument document(replica('a'), 0, {});
        reconcile(document, now, {});
        // With no stored state, the status comes from the drama and its history: ten episodes and
        // nothing watched give planned, with all ten both known and read. The progress cell still
        // exists, holding null.
        QCOMPARE(document.record(kId)->following(), (FollowState(FollowStatus::Planned, false, 10, 10)));
        QCOMPARE(document.record(kId)->progress().value(), LanJson());
    }

    void initialState()
    {
        // A drama with 0 episodes gives no read count at all, which is different from a read count
        // of 0.
        const Drama unknown = lantest::drama(QStringLiteral("1"), QStringLiteral("剧"), 0);
        QCOMPARE(FollowState::initial(unknown, nullptr), (FollowState(FollowStatus::Planned, false, 0, std::nullopt)));
        const Drama ten = lantest::drama(QStringLiteral("2"), QStringLiteral("剧"), 10);
        const WatchEntry started = entryOf(ten, 2, 5);
        QCOMPARE(FollowState::initial(ten, &started).status, FollowStatus::Watching);
        // Being on the last episode is not enough for watched. Episode 10 of 10 at 59.5 counts as
        // finished, while the same episode at position 0 is still planned.
        const WatchEntry finished = entryOf(ten, 10, 59.5);
        QCOMPARE(FollowState::initial(ten, &finished).status, FollowStatus::Watched);
        const WatchEntry untouched = entryOf(ten, 10, 0);
        QCOMPARE(FollowState::initial(ten, &untouched).status, FollowStatus::Planned);
        // The entry's own record may announce more episodes.
        const WatchEntry more = entryOf(lantest::drama(QStringLiteral("1"), QStringLiteral("剧"), 12), 1, 1);
        // The favourite says 0 episodes but the entry's drama says 12, so both known and read
        // start at 12.
        QCOMPARE(FollowState::initial(unknown, &more), (FollowState(FollowStatus::Watching, false, 12, 12)));
    }

    void unfollowingAndFollowingAgain()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library followed;
        followed.favorites.insert(kId, drama);
        followed.history.insert(kId, entryOf(drama, 3, 12.5));
        LanDocument document(replica('a'), 0, {});
        reconcile(document, followed, {});
        // Held by value, because the document changes below and the old cell must survive for the
        // comparison.
        const LanCell status = document.record(kId)->status();

        // Only the favourite goes away; the history entry stays. The progress is set to null all
        // the same, so unfollowing alone causes it and not a missing entry.
        Library unfollowed;
        unfollowed.history = followed.history;
        reconcile(document, unfollowed, followed);
        const LanRecord *record = document.record(kId);
        // Creation used 1 to 3, so unfollowing writes member 4 and progress 5. The status cell is
        // left alone and spends no number.
        QCOMPARE(cellText(record->member()), QStringLiteral(R"([{"v":{"A":4},"value":false}])"));
        QCOMPARE(cellText(record->progress()), QStringLiteral(R"([{"v":{"A":5},"value":null}])"));
        QCOMPARE(canonical(record->status()), canonical(status));
        QVERIFY(!record->followed());

        // Nothing more happens to an unfollowed record.
        const LanRecord kept = *record;
        // The history still has an entry for this drama, but an unfollowed record must not take
        // progress from it again.
        reconcile(document, unfollowed, unfollowed);
        QVERIFY(document.record(kId)->isSameAs(kept));

        // Following again writes member 6 and refills the progress from the history as 7. That the
        // member gets 6 also confirms that the repeated call above spent nothing.
        reconcile(document, followed, unfollowed);
        // Looked up again after the document changed, since the earlier pointer referred to the
        // record as it was before.
        record = document.record(kId);
        QCOMPARE(cellText(record->member()), QStringLiteral(R"([{"v":{"A":6},"value":true}])"));
        QCOMPARE(record->progress().value(), lanProgress(followed.history.find(kId)));
        QCOMPARE(record->progress().version(), version({{'a', 7}}));
    }

    void followingAgainWithoutHistoryKeepsTheProgress()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library followed;
        followed.favorites.insert(kId, drama);
        LanDocument document(replica('a'), 0, {});
        reconcile(document, followed, {});
        reconcile(document, {}, followed);
        // Taken after the unfollowing, so the comparison covers only the second follow. With no
        // history entry there is nothing to write, and the cell keeps its version as well as its
        // value.
        const LanCell progress = document.record(kId)->progress();
        reconcile(document, followed, {});
        QCOMPARE(canonical(document.record(kId)->progress()), canonical(progress));
    }

    void clearingProgress()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library watched;
        watched.favorites.insert(kId, drama);
        watched.history.insert(kId, entryOf(drama, 3, 12.5));
        LanDocument document(replica('a'), 0, {});
        reconcile(document, watched, {});
        Library cleared;
        cleared.favorites = watched.favorites;

        // Branches off a copy so that both calls start from the same watched record: one without
        // the id in clear, one with it.
        LanDocument without = document.copy();
        // The entry is gone but nobody asked to clear it, so the progress stays and the counter
        // remains at 3.
        reconcile(without, cleared, watched);
        QCOMPARE(without.record(kId)->progress().value(), lanProgress(watched.history.find(kId)));
        QCOMPARE(without.counter(), document.counter());

        reconcile(document, cleared, watched, {kId});
        QCOMPARE(document.record(kId)->progress().value(), LanJson());
        // Three numbers for creation and one for the cleared progress; member and status are not
        // rewritten.
        QCOMPARE(document.counter(), qint64(4));

        // A record that is no longer followed has its progress cleared only when asked.
        const QString other = QStringLiteral("hongguo:7");
        Library both = watched;
        both.favorites.insert(other, lantest::drama(QStringLiteral("7")));
        both.history.insert(other, entryOf(lantest::drama(QStringLiteral("7")), 1, 3));
        reconcile(document, both, watched);
        Library unfollowed;
        unfollowed.favorites = watched.favorites;
        // Drops the second drama from favourites and history together, leaving a record that is no
        // longer followed.
        reconcile(document, unfollowed, both);
        const LanRecord kept = *document.record(other);
        reconcile(document, unfollowed, unfollowed);
        QVERIFY(document.record(other)->isSameAs(kept));
        reconcile(document, unfollowed, unfollowed, {other});
        QCOMPARE(document.record(other)->progress().value(), LanJson());
        // The value alone proves little, as unfollowing may already have left null. The changed
        // version shows that the request wrote a new clear, which can then win over older progress
        // elsewhere.
        QVERIFY(document.record(other)->progress().version() != kept.progress().version());
    }

    void progressSaves()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library first;
        first.favorites.insert(kId, drama);
        first.history.insert(kId, entryOf(drama, 3, 12.5, 1000));
        LanDocument document(replica('a'), 0, {});
        reconcile(document, first, {});
        // The baseline after creation. The later checks are relative to it, so they measure only
        // what the following calls spend.
        const qint64 counter = document.counter();

        // The same library again changes nothing at all.
        const QString hash = document.record(kId)->hash();
        // Passing the same library as both sides must be free of effects: neither the counter nor
        // the record's hash may move, or saving without a change would look like an edit to be
        // synchronised.
        reconcile(document, first, first);
        QCOMPARE(document.counter(), counter);
        QCOMPARE(document.record(kId)->hash(), hash);

        // Only the time moved: still a new progress value.
        Library later = first;
        // Inserting under an existing key replaces the entry. Episode and position are the same,
        // and the time alone goes from 1000 to 2000.
        later.history.insert(kId, entryOf(drama, 3, 12.5, 2000));
        reconcile(document, later, first);
        // Exactly one number is spent, for the progress cell.
        QCOMPARE(document.counter(), counter + 1);
        QCOMPARE(document.record(kId)->progress().value(), lanProgress(later.history.find(kId)));
    }

    void seasonNoticesAloneLeaveTheRecord()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library now;
        now.favorites.insert(kId, drama);
        now.states.insert(kId, FollowState(FollowStatus::Watching, false, 10, 10));
        LanDocument document(replica('a'), 0, {});
        reconcile(document, now, {});
        const LanRecord before = *document.record(kId);
        const qint64 counter = document.counter();

        Library noticed = now;
        // Copies the current state and adds only a notice of a new season, so status and counts
        // are equal on both sides.
        FollowState withNotice = *now.states.find(kId);
        withNotice.seriesSeasons = {SeriesSeasonNotice(QStringLiteral("hongguo:43"), QStringLiteral("重生之我在短剧第二季"),
                                                       2, QStringLiteral("季"))};
        noticed.states.insert(kId, withNotice);
        reconcile(document, noticed, now);
        QVERIFY(document.record(kId)->isSameAs(before));
        QCOMPARE(document.counter(), counter);
        // The state read back from the record has no season notices: they stay in the local
        // library and are not part of what is synchronised.
        QCOMPARE(document.record(kId)->following(), FollowState(FollowStatus::Watching, false, 10, 10));
    }

    void statusEdits()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library planned;
        planned.favorites.insert(kId, drama);
        planned.states.insert(kId, FollowState(FollowStatus::Planned, false, 10, 10));
        LanDocument document(replica('a'), 0, {});
        reconcile(document, planned, {});

        Library watched = planned;
        // Both the status and its manual flag change. They live in one cell, so the edit costs a
        // single number and moves the counter from 3 to 4.
        watched.states.insert(kId, FollowState(FollowStatus::Watched, true, 10, 10));
        reconcile(document, watched, planned);
        QCOMPARE(document.record(kId)->status().value(), status("watched", true));
        QCOMPARE(document.counter(), qint64(4));

        // A conflict whose shown value already is the local state stays a conflict.
        const LanCell conflict = LanCell::merge(document.record(kId)->status(),
                                                LanCell({candidate({{'b', 9}}, status("watching"))}));
        // The local status has version a:4 and the other b:9. Neither includes the other, so the
        // merged cell keeps both candidates while showing the local one.
        QCOMPARE(conflict.value(), status("watched", true));
        document.setRecord(document.record(kId)->withField(u"status", conflict));
        // Writing the status here would replace both candidates with one and settle the conflict
        // without anyone choosing. Since the shown value equals the local state, nothing is
        // written and two candidates remain.
        reconcile(document, watched, watched);
        QCOMPARE(document.record(kId)->status().candidates().size(), qsizetype(2));
        QCOMPARE(document.counter(), qint64(4));
    }

    void episodeCounts_data()
    {
        QTest::addColumn<qint64>("recordKnown");
        QTest::addColumn<int>("recordRead");
        QTest::addColumn<qint64>("stateKnown");
        QTest::addColumn<int>("stateRead");
        QTest::addColumn<qint64>("known");
        QTest::addColumn<int>("read");
        // -1 stands for none.
        QTest::newRow("record larger") << qint64(12) << -1 << qint64(10) << -1 << qint64(12) << -1;
        QTest::newRow("state read only") << qint64(12) << -1 << qint64(10) << 3 << qint64(12) << 3;
        QTest::newRow("record read larger") << qint64(12) << 5 << qint64(10) << 3 << qint64(12) << 5;
        QTest::newRow("state larger") << qint64(8) << 0 << qint64(10) << 9 << qint64(10) << 9;
    }

    void episodeCounts()
    {
        QFETCH(qint64, recordKnown);
        QFETCH(int, recordRead);
        QFETCH(qint64, stateKnown);
        QFETCH(int, stateRead);
        QFETCH(qint64, known);
        QFETCH(int, read);
        // Only negative values become none. A 0, as in the last row, is a real read count and must
        // stay one.
        auto optional = [](int value) { return value < 0 ? std::nullopt : std::optional<qint64>(value); };
        const Drama drama = lantest::drama(QStringLiteral("42"));
        LanDocument document(replica('a'), 0, {});
        // The three cell calls spend three numbers, but C++ does not fix the order in which the
        // arguments are evaluated. The test therefore relies only on the total of 3 and not on
        // which cell got which number.
        document.setRecord(LanRecord(drama, document.cell(LanJson(true)), document.cell(status("planned")),
                                     document.cell(LanJson()), recordKnown, optional(recordRead)));
        Library now;
        now.favorites.insert(kId, drama);
        now.states.insert(kId, FollowState(FollowStatus::Planned, false, stateKnown, optional(stateRead)));
        // Both snapshots are the same, yet the counts are still brought together: they are
        // compared with the record and not with the earlier library. The counter staying at 3
        // shows that they carry no version.
        reconcile(document, now, now);
        QCOMPARE(document.record(kId)->known(), known);
        QCOMPARE(document.record(kId)->read(), optional(read));
        QCOMPARE(document.counter(), qint64(3));
    }

    void metadataFollowsTheFavouriteWithoutAVersion()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        Library now;
        now.favorites.insert(kId, drama);
        LanDocument document(replica('a'), 0, {});
        reconcile(document, now, {});
        Library renamed = now;
        Drama retitled = drama;
        retitled.title = QStringLiteral("新名字");
        // 4100 characters exceed what a record keeps, so the stored description is cut to 4000.
        // The title is taken over whole.
        retitled.description = QString(4100, u'长');
        renamed.favorites.insert(kId, retitled);
        reconcile(document, renamed, now);
        QCOMPARE(document.record(kId)->drama().title, QStringLiteral("新名字"));
        QCOMPARE(document.record(kId)->drama().description.size(), qsizetype(4000));
        // Title and description changed, but the counter still has its value from creation:
        // metadata is refreshed in place and never competes by version.
        QCOMPARE(document.counter(), qint64(3));
        // A favourite that cannot be compacted ends the reconciliation with its message.
        Library broken = now;
        Drama overlong = drama;
        // Unlike a description, a category that is too long is not shortened. 2049 characters make
        // the whole call fail with an error.
        overlong.category = QString(2049, u'类');
        broken.favorites.insert(kId, overlong);
        QCOMPARE(failureOf([&] { reconcile(document, broken, now); }), QStringLiteral("设备返回的文字字段无效"));
    }

    void newRecordsFollowTheFavouritesOrder()
    {
        Library now;
        // Deliberately unsorted, so that following the favourites (9, 3, 5) can be told apart from
        // sorting by id (3, 5, 9).
        for (const char *id : {"9", "3", "5"})
            now.favorites.insert(QStringLiteral("hongguo:") + id, lantest::drama(QString::fromLatin1(id)));
        LanDocument document(replica('a'), 0, {});
        // A record that already exists, unfollowed and absent from the library, must keep its
        // place at the front while the new ones are appended.
        document.setRecord(LanRecord(lantest::drama(QStringLiteral("1")), document.cell(LanJson(false)),
                                     document.cell(status("planned")), document.cell(LanJson()), 0, std::nullopt));
        reconcile(document, now, {});
        QStringList order;
        for (const auto &[id, record] : document.records())
            order << id;
        QCOMPARE(order, (QStringList{"hongguo:1", "hongguo:9", "hongguo:3", "hongguo:5"}));
    }

    void recordLimit()
    {
        // One shared record under many ids is enough to fill the document.
        const LanRecord filler(lantest::drama(QStringLiteral("1")), LanCell({candidate({{'b', 1}}, LanJson(false))}),
                               LanCell({candidate({{'b', 2}}, status("planned"))}),
                               LanCell({candidate({{'b', 3}}, LanJson())}), 0, std::nullopt);
        LanRecords records;
        records.reserve(kLanMaxRecords);
        // Stops one short of the limit, so the first favourite fills the document exactly and is
        // still accepted. The fillers are not followed, so their absence from the library leaves
        // them alone.
        for (int i = 0; i < kLanMaxRecords - 1; ++i)
            records.insert(QStringLiteral("hongguo:x%1").arg(i), filler);
        Library now;
        now.favorites.insert(kId, lantest::drama(QStringLiteral("42")));
        LanDocument document(replica('a'), 0, records);
        reconcile(document, now, {});
        QCOMPARE(document.records().size(), kLanMaxRecords);
        now.favorites.insert(QStringLiteral("hongguo:43"), lantest::drama(QStringLiteral("43")));
        try {
            // The new favourite is in both snapshots, so it is the missing record, and not a
            // difference between the libraries, that calls for a new one. That would go one over
            // the limit and must throw.
            reconcile(document, now, now);
            QFAIL("accepted");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("同步记录已达保存上限，请先整理设备记录"));
        }
    }

    void skippingUnchangedRecordsGivesTheSameDocument_data()
    {
        QTest::addColumn<quint32>("seed");
        // Fixed seeds keep a failing row repeatable, and the seed in the row name tells which
        // sequence of edits to replay.
        for (quint32 seed : {21u, 22u, 23u, 24u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    // A document that remembers what its records were rebuilt from, and one read back that sees which records
    // already are what the library makes, must end exactly where a document that rebuilds every record does.
    void skippingUnchangedRecordsGivesTheSameDocument()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        QList<Drama> pool;
        for (int i = 0; i < 6; ++i)
            pool.append(lantest::drama(QString::number(i), QStringLiteral("剧%1").arg(i), 10));
        // Beyond the record limits, and texts the reader keeps as they are.
        pool[1].description = QString(4100, u'长');
        pool[2].tags = QStringList(40, QStringLiteral("标签"));
        // A high surrogate without its partner is not valid UTF-16 and has no valid UTF-8 form, so
        // a trip through JSON cannot carry it unchanged.
        pool[3].title = QStringLiteral("剧") + QChar(0xd800);
        // Two characters outside the basic plane, each taking two QChars, so lengths in characters
        // and in QChars differ.
        pool[4].description = QString::fromUcs4(U"\U00020000\U00020001");
        pool[5].vip = Drama::Vip::Unknown;
        Library library;
        LanDocument document(replica('a'), 0, {});
        for (int step = 0; step < 200; ++step) {
            // A full copy taken before the edit, so that each step hands over a true
            // before-and-after pair.
            const Library before = library;
            const Drama &drama = pool[random.bounded(int(pool.size()))];
            QSet<QString> clear;
            // Draws 0 to 6. Value 6 changes nothing, and neither do some cases when the drama is
            // not a favourite, so steps with equal snapshots are covered too.
            switch (random.bounded(7)) {
            case 0: {
                // Toggles the favourite by building a new library. A removed drama loses its state
                // but keeps its history, and one added back goes to the end, which also varies the
                // order.
                Library next;
                for (const auto &[id, favorite] : library.favorites)
                    if (id != drama.id)
                        next.favorites.insert(id, favorite);
                if (!library.favorites.contains(drama.id))
                    next.favorites.insert(drama.id, drama);
                for (const auto &[id, state] : library.states)
                    if (next.favorites.contains(id))
                        next.states.insert(id, state);
                next.history = library.history;
                library = next;
                break;
            }
            case 1:
                // The step number serves as the time, so two saves of the same episode and
                // position still count as different progress.
                library.history.insert(drama.id, entryOf(drama, random.bounded(1, 11), random.bounded(60), step));
                break;
            case 2:
                if (library.favorites.contains(drama.id))
                    library.states.insert(drama.id,
                                          FollowState(random.bounded(2) ? FollowStatus::Watching : FollowStatus::Planned,
                                                      false, random.bounded(10, 14), std::nullopt));
                break;
            case 3:
                if (library.favorites.contains(drama.id)) {
                    // Changes a copy, so the pool keeps its original texts. Only metadata differs
                    // here, which must refresh the record without spending a version.
                    Drama heated = drama;
                    heated.heat = QString::number(step);
                    library.favorites.insert(drama.id, heated);
                }
                break;
            case 4: {
                // Removes the entry and asks for the clear in the same step. The id is passed even
                // if there was no entry or no record, so those cases are exercised as well.
                OrderedMap<WatchEntry> history;
                for (const auto &[id, entry] : library.history)
                    if (id != drama.id)
                        history.insert(id, entry);
                library.history = history;
                clear.insert(drama.id);
                break;
            }
            // The other replica's number is step + 1, so it rises with every such merge and is
            // newer than its earlier ones. Merging it with local edits can leave real conflicts in
            // the status cell.
            case 5:
                // A synchronisation replaced the record.
                if (const LanRecord *record = document.record(drama.id))
                    document.setRecord(LanRecord::merge(
                        *record, record->withField(u"status", LanCell({candidate({{'b', qint64(step + 1)}}, status("watched"))}))));
                break;
            default:
                break;
            }
            // Read back from JSON, its records carry no memory of what they were rebuilt from.
            LanDocument readBack = LanDocument::fromJson(document.toJson());
            // A drama of no favourite's makes every followed record be rebuilt.
            LanDocument rebuilt = LanDocument::fromJson(document.toJson());
            // Both copies are taken before any of the three documents is reconciled, so they share
            // one starting point.
            for (const auto &[id, record] : document.records()) {
                // Records outside the favourites are skipped: no favourite would overwrite the
                // altered heat, and the texts would differ for that reason alone.
                if (!library.favorites.contains(id))
                    continue;
                Drama other = record.drama();
                // Library edits only ever set heat to a number, so this text forces a difference.
                // Cells and counts are passed on unchanged, so the rebuild has the same versions
                // to work from.
                other.heat = QStringLiteral("旧");
                rebuilt.setRecord(LanRecord(other, record.member(), record.status(), record.progress(),
                                            record.known(), record.read()));
            }
            reconcile(rebuilt, library, before, clear);
            reconcile(readBack, library, before, clear);
            reconcile(document, library, before, clear);
            // Comparing the full text catches differences in order, versions and metadata at the
            // very step where they arise.
            QCOMPARE(readBack.text(), rebuilt.text());
            QCOMPARE(document.text(), rebuilt.text());
        }
        // Guards against an empty run, in which all the comparisons above would have passed
        // without testing anything.
        QVERIFY(document.records().size() > 0);
    }

    void changeCounts()
    {
        // A conflict adds a second candidate with the opposite value. Versions a:1 and b:1 do not
        // include each other, so both stand in the member cell.
        auto recordOf = [](const char *id, bool followed, const char *shown, bool conflict) {
            QList<LanValue> member{candidate({{'a', 1}}, LanJson(followed))};
            if (conflict)
                member.append(candidate({{'b', 1}}, LanJson(!followed)));
            return LanRecord(lantest::drama(QString::fromLatin1(id)), LanCell(member),
                             LanCell({candidate({{'a', 2}}, status(shown))}), LanCell({candidate({{'a', 3}}, LanJson())}),
                             0, std::nullopt);
        };
        LanRecords before{{"hongguo:1", recordOf("1", true, "planned", false)},
                          {"hongguo:2", recordOf("2", true, "planned", false)},
                          {"hongguo:3", recordOf("3", false, "planned", false)},
                          {"hongguo:4", recordOf("4", true, "planned", false)},
                          {"hongguo:9", recordOf("9", true, "planned", false)}};
        QCOMPARE(LanChangeCount::between(before, before), LanChangeCount{});
        LanRecords after{{"hongguo:1", before.find("hongguo:1")->withField(u"status", LanCell({candidate({{'a', 5}}, status("watching"))}))},
                         {"hongguo:2", *before.find("hongguo:2")},
                         {"hongguo:3", recordOf("3", true, "planned", false)},
                         {"hongguo:4", recordOf("4", true, "planned", true)},
                         {"hongguo:5", recordOf("5", true, "planned", false)},
                         {"hongguo:6", recordOf("6", false, "planned", true)}};
        // 4 has a conflicting member cell: not followed any more. 9 is only before and not counted.
        const LanChangeCount count = LanChangeCount::between(before, after);
        // Added are 3, followed now but not before, and 5, which is new: 2. Updated is 1, by its
        // status, and 2 is identical. Removed is 4. Conflicts are 4 and 6: 2. Record 6 is new but
        // not followed, so it does not count as added.
        QCOMPARE(count, (LanChangeCount{2, 1, 1, 2}));
        // Conflicts are counted from the later set as it stands, so they show up even when nothing
        // changed between the two.
        QCOMPARE(LanChangeCount::between(after, after).conflicts, qint64(2));
        // Four different numbers tie each field to its place in the label, so swapping two of them
        // would fail.
        QCOMPARE((LanChangeCount{1, 2, 3, 4}).label(), QStringLiteral("新增 1 · 更新 2 · 移除 3 · 冲突 4"));
    }
};

QTEST_GUILESS_MAIN(TestLanReconcile)
#include "tst_lan_reconcile.moc"
