/*
 * Feeds plain values to three small state holders and compares their answers: which step follows a
 * failed plan, whether a stream is ending early, and whether playback stands still. No player or
 * clock is involved; times and positions are passed in as numbers. The answers depend on earlier
 * calls, so a test sends its whole sequence to one object and uses reset where a new start is
 * meant. The table tests write such sequences as short texts, which helpers or the test body turn
 * into arguments.
 */
#include "playback/playback_recovery.h"

#include <QTest>

namespace {

// The address is the same in each plan, so differing answers come from the route numbers, the
// session and the steps already spent.
PlaybackPlan planOf(qint64 route, qint64 routes, bool session = true)
{
    PlaybackPlan plan;
    plan.url = QStringLiteral("https://media.test/1.m3u8");
    plan.session = session ? QStringLiteral("s1") : QString();
    plan.routeIndex = route;
    plan.routeCount = routes;
    return plan;
}

// "route/count" per plan the screen opens, "-" for a plan without a session.
PlaybackPlan parsePlan(const QString &text)
{
    // Route indexes start at 0: "1/3" is the second of three routes with one left, and "2/3" is
    // the last. "-" becomes route 0 of 1 with an empty session.
    if (text == u'-')
        return planOf(0, 1, false);
    return planOf(text.section(u'/', 0, 0).toLongLong(), text.section(u'/', 1, 1).toLongLong());
}

QString nameOf(PlaybackRecoveryAction action)
{
    // Without a default label the compiler can warn when an action is added but not named here. A
    // value outside the enum ends in the empty text below, which matches no expected action.
    switch (action) {
    case PlaybackRecoveryAction::Alternative: return QStringLiteral("alternative");
    case PlaybackRecoveryAction::Refresh: return QStringLiteral("refresh");
    case PlaybackRecoveryAction::Stop: return QStringLiteral("stop");
    }
    return {};
}

} // namespace

class TestPlaybackRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step is asked with the plan the previous one opened: the next route, or a fresh resolve.
    void nextOverPlanSequences_data()
    {
        QTest::addColumn<QStringList>("plans");
        QTest::addColumn<QStringList>("actions");
        // Routes 1 and 2 are tried first. With none left at "2/3" comes the fresh resolve, and
        // when that plan fails too, the three attempts are used up.
        QTest::newRow("route 0 of 3") << QStringList{"0/3", "1/3", "2/3", "2/3"}
                                      << QStringList{"alternative", "alternative", "refresh", "stop"};
        QTest::newRow("no session refreshed into no session")
            << QStringList{"-", "-"} << QStringList{"refresh", "stop"};
        QTest::newRow("no alternative refreshed into three routes")
            << QStringList{"0/1", "0/3", "1/3", "2/3"}
            << QStringList{"refresh", "alternative", "alternative", "stop"};
        // Stops after a single attempt: there is no other route, and the one refresh is already
        // spent.
        QTest::newRow("refresh into a second failing plan of one route")
            << QStringList{"0/1", "0/1"} << QStringList{"refresh", "stop"};
        // Route 4 is still untried at "3/5", so here it is the limit on attempts that ends the
        // sequence.
        QTest::newRow("alternatives left after three attempts")
            << QStringList{"0/5", "1/5", "2/5", "3/5"}
            << QStringList{"alternative", "alternative", "alternative", "stop"};
    }

    void nextOverPlanSequences()
    {
        QFETCH(QStringList, plans);
        QFETCH(QStringList, actions);
        PlaybackRecovery recovery;
        QStringList seen;
        // One object sees the whole row, because its answer rests on the steps it has already
        // given out.
        for (const QString &plan : std::as_const(plans))
            seen << nameOf(recovery.next(parsePlan(plan)));
        QCOMPARE(seen, actions);
        QVERIFY(recovery.attempts() <= PlaybackRecovery::kMaxAttempts);
    }

    void resetStartsAfresh()
    {
        PlaybackRecovery recovery;
        QCOMPARE(recovery.next(planOf(0, 1)), PlaybackRecoveryAction::Refresh);
        QCOMPARE(recovery.next(planOf(0, 1)), PlaybackRecoveryAction::Stop);
        // Both the counter and the refreshed mark must go. With the mark left standing, the last
        // call would answer Stop, as a plan with one route has nothing but the refresh.
        recovery.reset();
        QCOMPARE(recovery.attempts(), 0);
        QVERIFY(!recovery.refreshed());
        QCOMPARE(recovery.next(planOf(0, 1)), PlaybackRecoveryAction::Refresh);
    }

    // The log lines that are signs of a stream ending early, as libmpv passes FFmpeg's and its demuxer's on.
    void shortfallSigns_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sign");
        QTest::newRow("503 from the http protocol") << "ffmpeg" << "http: HTTP error 503 Service Unavailable" << true;
        QTest::newRow("404 as an error text") << "ffmpeg/demuxer" << "hls: Server returned 404 Not Found" << true;
        QTest::newRow("a 5XX class") << "ffmpeg" << "Server returned 5XX Server Error reply" << true;
        QTest::newRow("the demuxer's end") << "lavf" << "EOF reached." << true;
        QTest::newRow("a body cut off") << "ffmpeg" << "http: Stream ends prematurely at 81920, should be 163840"
                                        << true;
        // An HTTP status alone is no sign: 302 does not count, while the 4xx and 5xx lines above
        // do.
        QTest::newRow("a redirect") << "ffmpeg" << "http: HTTP error 302 Found" << false;
        QTest::newRow("a segment skipped") << "ffmpeg/demuxer" << "hls: Failed to open segment 1 of playlist 0"
                                           << false;
        QTest::newRow("a filter's end") << "vf" << "filter input EOF" << false;
        // The same words count from "lavf" but not from "mkv", so prefix and text have to match
        // together.
        QTest::newRow("another demuxer's end") << "mkv" << "EOF reached." << false;
    }

    void shortfallSigns()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, text);
        QFETCH(bool, sign);
        StreamShortfall online;
        online.reset(false);
        QCOMPARE(online.note(prefix, text), sign);
        StreamShortfall local;
        // With true, for a local file, the very lines that count online are ignored.
        local.reset(true);
        QVERIFY(!local.note(prefix, text));
    }

    // Once both signs came it is due while the held data ends short, once for the file; a new file starts afresh.
    void shortfallIsDueOncePerFile()
    {
        StreamShortfall shortfall;
        shortfall.reset(false);
        // A true answer from note says that the line is a sign, not that a recovery is due.
        QVERIFY(shortfall.note("ffmpeg", "http: HTTP error 503 Service Unavailable"));
        QVERIFY(!shortfall.due(2000, 12000));
        QVERIFY(shortfall.note("lavf", "EOF reached."));
        // The held data ends 12000 - 10000 = 2000 ms short, which is not yet enough; 9999 in the
        // next check makes it 2001.
        QVERIFY(!shortfall.due(10000, 12000));
        // Answering true uses the signs up for this file, so calling due has an effect and the
        // same question gets false next.
        QVERIFY(shortfall.due(9999, 12000));
        QVERIFY(!shortfall.due(2000, 12000));
        shortfall.reset(false);
        QVERIFY(shortfall.note("lavf", "EOF reached."));
        // The data ends 10 s short, but the refusal noted before the reset no longer counts and
        // the demuxer's end is not enough alone.
        QVERIFY(!shortfall.due(2000, 12000));
    }

    // A body cut off is due at once, whatever the held data: the file goes on past it and would end at the
    // episode's end on what is left. Once for the file, and the file stays cut until a new one.
    void aCutBodyIsDueAtOnce()
    {
        StreamShortfall shortfall;
        shortfall.reset(false);
        QVERIFY(!shortfall.cut());
        QVERIFY(shortfall.note("ffmpeg", "http: Stream ends prematurely at 81920, should be 163840"));
        QVERIFY(shortfall.cut());
        // Nothing is missing here, 12000 of 12000, so the cut body alone makes it due.
        QVERIFY(shortfall.due(12000, 12000));
        QVERIFY(!shortfall.due(12000, 12000));
        // The answer from due is spent, but the cut mark is separate and stays.
        QVERIFY(shortfall.cut());
        shortfall.reset(false);
        QVERIFY(!shortfall.cut());
        QVERIFY(!shortfall.due(2000, 12000));
    }

    // Samples as "time:position", "p" for a sample while paused, "h" while hidden; the answer of the last one.
    void stalled_data()
    {
        QTest::addColumn<QStringList>("samples");
        QTest::addColumn<bool>("stalled");
        QTest::newRow("19.9 s frozen") << QStringList{"0:5000", "1000:5000", "19900:5000"} << false;
        QTest::newRow("20 s frozen") << QStringList{"0:5000", "1000:5000", "20000:5000"} << true;
        QTest::newRow("one millisecond of movement")
            << QStringList{"0:5000", "10000:5001", "20000:5001"} << false;
        // The count starts at the last movement: 25000 - 5000 is exactly 20000.
        QTest::newRow("moved, then frozen 20 s") << QStringList{"0:5000", "5000:5001", "25000:5001"} << true;
        QTest::newRow("a pause restarts the count")
            << QStringList{"0:5000", "15000:5000p", "16000:5000", "34999:5000"} << false;
        QTest::newRow("hidden restarts the count")
            << QStringList{"0:5000", "15000:5000h", "16000:5000", "34999:5000"} << false;
        // The paused sample at 15000 is the new start, not the one at 16000: 35000 - 15000 = 20000
        // is a stall, while 34999 in the rows above is one millisecond short.
        QTest::newRow("counted again from the pause")
            << QStringList{"0:5000", "15000:5000p", "16000:5000", "35000:5000"} << true;
        QTest::newRow("a single sample") << QStringList{"30000:5000"} << false;
    }

    void stalled()
    {
        QFETCH(QStringList, samples);
        QFETCH(bool, stalled);
        PlaybackHealth health;
        bool answer = false;
        // Taken by value, since the marker is chopped off before the numbers are read.
        for (QString sample : std::as_const(samples)) {
            const bool paused = sample.endsWith(u'p');
            const bool hidden = sample.endsWith(u'h');
            if (paused || hidden)
                sample.chop(1);
            // The markers name the exceptions, so both are negated into "visible" and "playing".
            // Just the answer to the last sample is kept.
            answer = health.stalled(!hidden, sample.section(u':', 0, 0).toLongLong(), !paused,
                                    sample.section(u':', 1, 1).toLongLong());
        }
        QCOMPARE(answer, stalled);
    }

    void resetForgetsTheFrozenPosition()
    {
        PlaybackHealth health;
        QVERIFY(!health.stalled(true, 0, true, 5000));
        health.reset();
        // Without the reset this would be 20000 ms after the first sample and count as a stall.
        // Now it is a first sample itself, so the limit moves to 40000.
        QVERIFY(!health.stalled(true, 20000, true, 5000));
        QVERIFY(!health.stalled(true, 39999, true, 5000));
        QVERIFY(health.stalled(true, 40000, true, 5000));
    }
};

QTEST_GUILESS_MAIN(TestPlaybackRecovery)
#include "tst_playback_recovery.moc"
