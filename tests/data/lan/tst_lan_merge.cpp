/*
 * Merges cells, records and whole documents, first built by hand and then produced by seeded
 * random edits, and checks that the order of merging leaves no trace in the result. A cell holds
 * candidates, each a value with a version that maps replicas to counters. An edit replaces the
 * candidates with one whose version covers them; a merge drops covered candidates, joins equal
 * values and keeps the rest as a conflict. Records group three cells with a drama, and documents
 * hand out the counters. A replica must never reuse a counter for another value, because merge
 * refuses equal versions with different contents.
 */
#include "support/lan_test_support.h"

#include <QRandomGenerator>
#include <QTest>

using namespace lantest;

namespace {

// The member and progress cells are the same in every record built here and hold one candidate
// each, so a conflict after merging two such records can come only from the status.
LanRecord recordOf(const Drama &drama, LanCell status, qint64 known = 10, std::optional<qint64> read = 5)
{
    return LanRecord(drama, LanCell({candidate({{'a', 1}}, LanJson(true))}), std::move(status),
                     LanCell({candidate({{'a', 3}}, LanJson())}), known, read);
}

// Candidates pairwise concurrent, values distinct, sorted by their canonical text.
bool wellFormed(const LanCell &cell)
{
    const QList<LanValue> &candidates = cell.candidates();
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        for (qsizetype j = i + 1; j < candidates.size(); ++j) {
            // Testing includes in both directions also catches equal versions. The strict text
            // order then rules out ties as well as wrong order.
            if (candidates[i].v().includes(candidates[j].v()) || candidates[j].v().includes(candidates[i].v())
                || candidates[i].valueText() == candidates[j].valueText()
                || !lanTextLess(candidates[i].sortText(), candidates[j].sortText()))
                return false;
        }
    }
    // A cell without candidates is malformed too, although the loops above find nothing wrong with
    // it.
    return !candidates.isEmpty() && candidates.size() <= kLanMaxCandidates;
}

// One edit as it was made: the version it produced and the canonical text of its value.
struct Edit {
    LanVersion v;
    std::string valueText;
};

// No candidate survives that an edit the cell has seen supersedes.
bool noSupersededCandidate(const LanCell &cell, const QList<Edit> &edits)
{
    const LanVersion seen = cell.version();
    for (const Edit &edit : edits) {
        // Edits that the cell has not seen say nothing about its candidates.
        if (!seen.includes(edit.v))
            continue;
        for (const LanValue &c : cell.candidates()) {
            // With an edit {a:2} of value 1, a candidate {a:2} must read 1, a candidate {a:1} must
            // be gone, and {a:1, b:1} may stay because the edit does not cover b.
            if (c.v() == edit.v ? c.valueText() != edit.valueText : edit.v.includes(c.v()))
                return false;
        }
    }
    return true;
}

QString replicaOf(int i)
{
    return replica(char('a' + i));
}

} // namespace

class TestLanMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selfAndOrder()
    {
        const LanCell a({candidate({{'a', 3}}, status("watching")), candidate({{'b', 5}}, status("watched"))});
        const LanCell b({candidate({{'c', 1}}, status("planned"))});
        QCOMPARE(canonical(LanCell::merge(a, a)), canonical(a));
        QCOMPARE(canonical(LanCell::merge(a, b)), canonical(LanCell::merge(b, a)));
        // No version covers another and the three values differ, so nothing is dropped or joined.
        QCOMPARE(LanCell::merge(a, b).candidates().size(), qsizetype(3));
    }

    void concurrentEditsConflictAndAnEditSettlesThem()
    {
        const Drama drama = lantest::drama(QStringLiteral("42"));
        const LanCell onA({candidate({{'a', 3}}, status("watching"))});
        const LanCell onB({candidate({{'b', 5}}, status("watched"))});
        const LanCell both = LanCell::merge(onA, onB);
        QCOMPARE(canonical(both), canonical(LanCell::merge(onB, onA)));
        QCOMPARE(both.candidates().size(), qsizetype(2));
        // Sorted by canonical text: A's version map sorts first, so both devices show "watching".
        QCOMPARE(both.value(), status("watching"));
        // Conflicts count fields with rival candidates, and only the status has two here.
        QCOMPARE(recordOf(drama, both).conflicts(), 1);
        // The edit covers both candidates: a goes from 3 to 4 and b stays at 5. A late copy of B's
        // {b:5} is therefore already included and cannot reopen the conflict, whichever side it is
        // merged from.
        const LanCell settled = both.edit(replica('a'), 4, status("watched"));
        QCOMPARE(settled.candidates().size(), qsizetype(1));
        QCOMPARE(settled.version(), version({{'a', 4}, {'b', 5}}));
        QCOMPARE(canonical(LanCell::merge(settled, onB)), canonical(settled));
        QCOMPARE(canonical(LanCell::merge(onB, settled)), canonical(settled));
    }

    void equalValuesJoin()
    {
        const LanCell a({candidate({{'a', 2}}, progress(3))});
        const LanCell b({candidate({{'b', 7}}, progress(3))});
        // Neither version covers the other, yet the same value was chosen twice, so the candidates
        // become one that carries the counters of both.
        const LanCell merged = LanCell::merge(a, b);
        QCOMPARE(merged.candidates().size(), qsizetype(1));
        QCOMPARE(merged.candidates().first().v(), version({{'a', 2}, {'b', 7}}));
    }

    void joinSupersedesACandidateNeitherSideDid()
    {
        // {a:1, b:1} is concurrent with {a:2} and with {b:2}, but not with their join.
        const LanCell x({candidate({{'a', 2}}, LanJson(1)), candidate({{'a', 1}, {'b', 1}}, LanJson(2))});
        const LanCell y({candidate({{'b', 2}}, LanJson(1))});
        // Joining the two candidates of value 1 gives {a:2, b:2}, which covers {a:1, b:1}, so
        // value 2 must go. A merge that checks coverage only before joining would keep it.
        for (const LanCell &merged : {LanCell::merge(x, y), LanCell::merge(y, x)}) {
            QCOMPARE(merged.candidates().size(), qsizetype(1));
            QCOMPARE(merged.value(), LanJson(1));
            QCOMPARE(merged.version(), version({{'a', 2}, {'b', 2}}));
        }
    }

    void sideOrderDoesNotMatter()
    {
        // y's second candidate supersedes x's only one, which shares its value with y's first. Taking x's
        // candidates first would join them before the superseding candidate arrives; taking y's first would
        // drop x's at once. Both orders must give one result.
        const LanCell x({candidate({{'a', 32}, {'b', 24}, {'c', 23}}, LanJson(2))});
        const LanCell y({candidate({{'a', 30}, {'b', 27}, {'c', 23}}, LanJson(2)),
                         candidate({{'a', 32}, {'b', 24}, {'c', 25}}, LanJson(0))});
        QCOMPARE(canonical(LanCell::merge(x, y)), canonical(LanCell::merge(y, x)));
        // Two candidates would remain in either of the cases above, one with {a:30, b:27, c:23}
        // and one with {a:32, b:27, c:23}. The count cannot tell them apart, which is why the
        // canonical texts are compared first.
        QCOMPARE(LanCell::merge(x, y).candidates().size(), qsizetype(2));
    }

    void equalVersionsWithDifferentValues()
    {
        const LanCell a({candidate({{'a', 2}}, LanJson(true))});
        const LanCell b({candidate({{'a', 2}}, LanJson(false))});
        // A version stands for one particular edit, so with two values under it there is no ground
        // for preferring either, and the merge fails in both directions.
        QCOMPARE(failureOf([&] { (void)LanCell::merge(a, b); }), QStringLiteral("相同同步版本的内容不一致"));
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)LanCell::merge(b, a));
    }

    void candidateLimit()
    {
        // Each candidate gets its own replica id, i as 32 hex digits with leading zeros, and its
        // own value. All are concurrent and none can join, so merged counts simply add up.
        auto cellOf = [](int from, int count) {
            QList<LanValue> candidates;
            for (int i = from; i < from + count; ++i)
                candidates.append(LanValue(LanVersion({{QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), 1}}),
                                           LanJson(i)));
            return LanCell(candidates);
        };
        QCOMPARE(LanCell::merge(cellOf(0, 16), cellOf(16, 16)).candidates().size(), qsizetype(32));
        // 16 + 17 = 33 is one above the 32 accepted just before. The swapped sizes below show that
        // the limit applies to the result and not to one side.
        QCOMPARE(failureOf([&] { (void)LanCell::merge(cellOf(0, 16), cellOf(16, 17)); }),
                 QStringLiteral("这条记录的冲突过多，请先处理已有冲突"));
        QVERIFY_THROWS_EXCEPTION(StateError, (void)LanCell::merge(cellOf(0, 17), cellOf(17, 16)));
    }

    void replicaLimitOfAnEdit()
    {
        QList<LanVersion::Entry> entries;
        for (int i = 0; i < 64; ++i)
            entries.emplace_back(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), 1);
        const LanCell full({LanValue(LanVersion(entries), LanJson(true))});
        // A replica that is already listed only raises its counter from 1 to 2, so a full version
        // can still be edited by its 64 members. The edit below would add a 65th entry.
        QCOMPARE(full.edit(entries.first().first, 2, LanJson(false)).version().counters().size(), qsizetype(64));
        QCOMPARE(failureOf([&] { (void)full.edit(replica('f'), 1, LanJson(false)); }),
                 QStringLiteral("同步设备数量已达上限"));
        // The same call again, because failureOf yields the message and not the type of the
        // exception.
        QVERIFY_THROWS_EXCEPTION(StateError, (void)full.edit(replica('f'), 1, LanJson(false)));
    }

    void documentCounters()
    {
        // The document starts at counter 4, and a new cell takes the next one, 5.
        LanDocument document(replica('a'), 4, {});
        const LanCell fresh = document.cell(LanJson(true));
        QCOMPARE(document.counter(), qint64(5));
        QCOMPARE(fresh.version(), version({{'a', 5}}));
        // An edit goes past both the document's counter and the cell's own entry for this replica.
        const LanCell seen({candidate({{'a', 9}, {'b', 3}}, LanJson(true))});
        // The larger of 5 (document) and 9 (cell) plus one gives 10, and the entry for b is
        // carried over.
        const LanCell edited = document.edit(seen, LanJson(false));
        QCOMPARE(document.counter(), qint64(10));
        QCOMPARE(edited.version(), version({{'a', 10}, {'b', 3}}));
        // The cell itself knows only a:5, but 10 has been handed out since, so the edit gets 11.
        // Counting from the cell alone would give 6, a number this replica has already passed.
        QCOMPARE(document.edit(fresh, LanJson(false)).version(), version({{'a', 11}}));
    }

    void recordMerge()
    {
        Drama older = lantest::drama(QStringLiteral("42"));
        older.heat = QStringLiteral("1万");
        // Zero episodes stand for an unknown count; the merged drama must end up with the 10 of
        // the other record.
        Drama newer = lantest::drama(QStringLiteral("42"), QStringLiteral("短剧"), 0);
        newer.heat = QStringLiteral("2万");
        const LanRecord a = recordOf(older, LanCell({candidate({{'a', 2}}, status("watching"))}), 10, std::nullopt);
        const LanRecord b = recordOf(newer, LanCell({candidate({{'b', 2}}, status("watched"))}), 12, 3);
        const LanRecord ab = LanRecord::merge(a, b);
        QCOMPARE(ab.hash(), LanRecord::merge(b, a).hash());
        // The larger of 10 and 12 wins, and the missing read time gives way to the 3 of the other
        // record.
        QCOMPARE(ab.known(), qint64(12));
        QCOMPARE(ab.read(), std::optional<qint64>(3));
        QCOMPARE(ab.conflicts(), 1);
        // Whichever drama text sorts first receives the other's non-empty fields.
        QCOMPARE(ab.drama().heat, QStringLiteral("1万"));
        QCOMPARE(ab.drama().title, older.title);
        QCOMPARE(ab.drama().episodes, qint64(10));
        // With no read time on either side the result has none, instead of a made-up zero.
        const LanRecord neither = LanRecord::merge(recordOf(older, a.status(), 0, std::nullopt),
                                                   recordOf(older, a.status(), 0, std::nullopt));
        QCOMPARE(neither.read(), std::nullopt);
        QCOMPARE(LanRecord::merge(a, a).hash(), a.hash());
        const LanRecord other = recordOf(lantest::drama(QStringLiteral("43")), a.status());
        QCOMPARE(failureOf([&] { (void)LanRecord::merge(a, other); }), QStringLiteral("不能合并不同剧目"));
    }

    void mergeLaws_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    // Three replicas edit one field and merge each other's copies in random order; every pair of cells that
    // ever existed then merges commutatively and idempotently into a well-formed cell.
    void mergeLaws()
    {
        // The seed determines the whole sequence of steps, so a failing row can be repeated
        // exactly.
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const int replicas = 3;
        // All replicas start from the same first edit of replica a, which is why its counter below
        // begins at 1 and the others at 0.
        QList<LanCell> cells(replicas, LanCell({LanValue(LanVersion({{replicaOf(0), 1}}), LanJson(0))}));
        QList<qint64> counters{1, 0, 0};
        QList<Edit> edits{{LanVersion({{replicaOf(0), 1}}), "0"}};
        QList<LanCell> pool{cells.first()};
        for (int step = 0; step < 300; ++step) {
            const int r = random.bounded(replicas);
            if (random.bounded(3) == 0) {
                // Few values, so that equal values on different replicas meet and join.
                const LanJson value(random.bounded(3));
                // The counter rises before each use and never falls, so no version returns with
                // another value.
                cells[r] = cells[r].edit(replicaOf(r), ++counters[r], value);
                edits.append({cells[r].version(), lanJSON(value)});
            } else {
                // s may equal r; the cell is then merged with itself, which must change nothing.
                const int s = random.bounded(replicas);
                cells[r] = random.bounded(2) ? LanCell::merge(cells[r], cells[s]) : LanCell::merge(cells[s], cells[r]);
            }
            // Every state is kept, so the checks below also pair old copies with much later ones,
            // as a delayed message would.
            pool.append(cells[r]);
        }
        for (int check = 0; check < 400; ++check) {
            // References into the pool stay valid because it no longer grows.
            const LanCell &x = pool[random.bounded(int(pool.size()))];
            const LanCell &y = pool[random.bounded(int(pool.size()))];
            const LanCell xy = LanCell::merge(x, y);
            QCOMPARE(canonical(xy), canonical(LanCell::merge(y, x)));
            QCOMPARE(canonical(LanCell::merge(x, x)), canonical(x));
            QVERIFY(wellFormed(xy));
            QVERIFY(noSupersededCandidate(xy, edits));
            // Everything either side held is covered by some candidate of the result.
            for (const LanCell *side : {&x, &y})
                for (const LanValue &c : side->candidates())
                    QVERIFY(std::any_of(xy.candidates().begin(), xy.candidates().end(),
                                        [&](const LanValue &r) { return r.v().includes(c.v()); }));
        }
    }

    void replicasConverge_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("replicas");
        for (quint32 seed : {11u, 12u, 13u, 14u}) {
            QTest::newRow(qPrintable(QStringLiteral("two, seed %1").arg(seed))) << seed << 2;
            QTest::newRow(qPrintable(QStringLiteral("three, seed %1").arg(seed))) << seed << 3;
        }
    }

    // Replicas edit and exchange whole documents in random order, with lost and repeated deliveries; after
    // rounds without loss they hold equal digests.
    void replicasConverge()
    {
        QFETCH(quint32, seed);
        QFETCH(int, replicas);
        QRandomGenerator random(seed);
        QList<LanDocument> documents;
        for (int i = 0; i < replicas; ++i)
            documents.append(LanDocument(replicaOf(i), 0, {}));
        struct Message {
            int to;
            LanRecords records;
        };
        QList<Message> network;
        // A record the document lacks is taken as it is. A known one is merged with the sides in
        // random order, so replicas that see the same records still merge them differently.
        auto apply = [&](LanDocument &document, const LanRecords &records) {
            for (const auto &[id, incoming] : records) {
                const LanRecord *local = document.record(id);
                document.setRecord(local == nullptr  ? incoming
                                   : random.bounded(2) ? LanRecord::merge(*local, incoming)
                                                       : LanRecord::merge(incoming, *local));
            }
        };
        auto randomValue = [&](const QString &field) {
            if (field == u"member")
                return LanJson(random.bounded(2) == 0);
            if (field == u"status")
                return status(random.bounded(2) ? "planned" : "watching");
            // Progress is null one time in three, otherwise 1 to 3, since the upper bound is
            // exclusive.
            return random.bounded(3) == 0 ? LanJson() : progress(random.bounded(1, 4));
        };
        const QStringList fields{QStringLiteral("member"), QStringLiteral("status"), QStringLiteral("progress")};
        for (int step = 0; step < 400; ++step) {
            const int r = random.bounded(replicas);
            LanDocument &document = documents[r];
            // Four in ten steps edit, three send and three deliver; a delivery with no message
            // waiting does nothing.
            const int action = random.bounded(10);
            if (action < 4) {
                // With only four ids, replicas often create the same record independently. The
                // heat, which differs by replica, makes their dramas differ too.
                Drama drama = lantest::drama(QString::number(random.bounded(4)));
                drama.heat = QString(QChar(u'a' + r));
                if (const LanRecord *record = document.record(drama.id)) {
                    const QString field = fields[random.bounded(3)];
                    document.setRecord(record->withField(field, document.edit(*record->field(field), randomValue(field))));
                } else {
                    // Separate statements fix the order of the random draws and counters. As
                    // constructor arguments they could be evaluated in any order, and a seed would
                    // not mean the same run everywhere.
                    LanCell member = document.cell(randomValue(fields[0]));
                    LanCell status = document.cell(randomValue(fields[1]));
                    LanCell progress = document.cell(randomValue(fields[2]));
                    document.setRecord(LanRecord(lanCompactDrama(drama), member, status, progress, 10, std::nullopt));
                }
            } else if (action < 7) {
                // Draws among the others and steps over the sender: for r = 1 of three replicas, 0
                // and 1 become 0 and 2.
                int to = random.bounded(replicas - 1);
                to += to >= r ? 1 : 0;
                // The message holds the records as they are now, so it may be out of date when it
                // arrives.
                network.append({to, document.copy().records()});
            } else if (!network.isEmpty()) {
                const qsizetype at = random.bounded(int(network.size()));
                const Message message = network[at];
                // 0 loses the message, 1 applies it but leaves it queued for another delivery, and
                // 2 or 3 deliver it once. The random position above also mixes up the order.
                const int fate = random.bounded(4);
                if (fate != 0)
                    apply(documents[message.to], message.records);
                if (fate != 1)
                    network.removeAt(at);
            }
        }
        const QSet<QString> sources{QStringLiteral("hongguo")};
        auto settled = [&] {
            return std::all_of(documents.begin(), documents.end(), [&](const LanDocument &d) {
                return d.hashFor(sources) == documents.first().hashFor(sources);
            });
        };
        int rounds = 0;
        // The last replica to send in a round has already heard from all the others, so one round
        // can carry every edit everywhere. Messages still queued are ignored.
        while (!settled() && rounds < 4) {
            for (int from = 0; from < replicas; ++from)
                for (int to = 0; to < replicas; ++to)
                    if (to != from)
                        apply(documents[to], documents[from].copy().records());
            ++rounds;
        }
        QVERIFY2(settled(), qPrintable(QStringLiteral("not settled after %1 rounds").arg(rounds)));
        // Documents without records would agree trivially, so the run must have created some.
        QVERIFY(documents.first().records().size() > 0);
        // Equal digests alone would also accept replicas that agree on a malformed cell.
        for (const LanDocument &document : documents)
            for (const auto &[id, record] : document.records())
                for (const LanCell *cell : {&record.member(), &record.status(), &record.progress()})
                    QVERIFY(wellFormed(*cell));
    }
};

QTEST_GUILESS_MAIN(TestLanMerge)
#include "tst_lan_merge.moc"
