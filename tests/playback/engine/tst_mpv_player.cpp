/*
 * Drives a windowless MpvPlayer against a two-second clip generated once in a temporary directory,
 * and compares the player's signals and getters with what libmpv answers through mpvProperty. An
 * open is a coroutine that test::wait runs to its end; positions, completion and errors arrive
 * later through the event loop, so those checks poll or wait on a signal spy. The tests that play
 * build their own player, while the engine's start is shared by the process, and the slots run in
 * the order they are declared.
 */
#include "core/async.h"
#include "playback/engine/media_engine.h"
#include "support/media_fixture.h"
#include "playback/engine/mpv_player.h"
#include "support/test_support.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <clocale>

// The player headless: frames decoded and dropped, sound sent nowhere.
class TestMpvPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

private Q_SLOTS:
    // Qt Test runs this before the first test, and a failed check here keeps the tests from
    // running without their clip.
    void initTestCase()
    {
        // libmpv needs the C numeric locale to read and write decimals, and the application
        // object, already built by now, may have taken the locale from the environment.
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        // The length in seconds; the duration check of 2000 ms, give or take 50, depends on it.
        QVERIFY(test::makeClip(m_clip, 2));
    }

    // Runs first: the engine's start is process-wide.
    void engineStartsOnce()
    {
        // Holds only while nothing earlier in the process has started the engine.
        QVERIFY(!MediaEngine::initialized());
        MediaEngine::initialize();
        QVERIFY(MediaEngine::initialized());
        // A second start has to be harmless and leave the engine initialized.
        MediaEngine::initialize();
        QVERIFY(MediaEngine::initialized());
    }

    void playsAndReportsPositionsWithAudioOff()
    {
        MpvPlayer player;
        player.setAudioOutput(false);
        QList<qint64> positions;
        connect(&player, &MpvPlayer::positionChanged, this, [&](qint64 position) { positions << position; });
        QVERIFY(!player.playing());

        test::wait(player.open(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 600, 10000);
        QVERIFY(player.playing());
        QVERIFY2(qAbs(player.duration() - 2000) <= 50, qPrintable(QString::number(player.duration())));
        // The null output discards the sound but still paces playback, so positions advance at
        // normal speed.
        QCOMPARE(player.mpvProperty(QStringLiteral("current-ao")).toString(), QStringLiteral("null"));
        // Five reports within roughly the first 600 ms: a player that reported twice a second
        // would fail.
        QVERIFY(positions.size() >= 5);
        // Equal neighbours pass; a position that steps back does not.
        QVERIFY(std::is_sorted(positions.cbegin(), positions.cend()));
        // No event is handled between the two reads, so the last signal and the getter must agree
        // exactly.
        QCOMPARE(positions.last(), player.position());
    }

    void opensPausedAtAStartPositionAndFromTheStartAgain()
    {
        MpvPlayer player;
        player.setAudioOutput(false);
        MpvOpenOptions paused;
        // Seconds here, milliseconds in position(): 1.2345 becomes about 1234, inside the 1200 to
        // 1280 accepted below.
        paused.start = 1.2345;
        paused.play = false;
        test::wait(player.open(m_clip, paused));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 1200, 10000);
        QVERIFY2(player.position() <= 1280, qPrintable(QString::number(player.position())));
        // Had the clip been running, 400 ms would take it from about 1234 to about 1634, well past
        // the limit.
        QTest::qWait(400);
        QVERIFY(player.position() <= 1280);
        QVERIFY(!player.playing());

        // Each open states its own start: none means the beginning.
        MpvOpenOptions fromStart;
        fromStart.play = false;
        test::wait(player.open(m_clip, fromStart));
        // The old position of about 1234 may linger until the new file reports, so a value under
        // 200 shows the new start has taken over; the duration rules out a moment with no file
        // loaded.
        QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0 && player.position() < 200, 10000);
        player.play();
        QTRY_VERIFY(player.playing());

        // A pause shows at once, before the engine's report of it comes through the event queue: a step that
        // pauses and then hands over sees a paused player.
        QSignalSpy playing(&player, &MpvPlayer::playingChanged);
        // The spy was made after playing had turned true, so it counts the pause alone.
        player.pause();
        QVERIFY(!player.playing());
        QCOMPARE(playing.size(), 1);
    }

    // Each open sets the demuxer's options and the network time-out for its kind of file.
    void theOpenSetsTheDemuxerOptions_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("whitelist");
        QTest::newRow("online") << false << QString() << "http,https,tcp,tls,crypto,data,file";
        // A local file gets no network protocols.
        QTest::newRow("local") << true << QString() << "file,crypto,data";
        // A key adds one entry to the options and leaves the online whitelist unchanged.
        QTest::newRow("online with a key") << false << "00112233445566778899aabbccddeeff"
                                           << "http,https,tcp,tls,crypto,data,file";
    }

    void theOpenSetsTheDemuxerOptions()
    {
        QFETCH(bool, local);
        QFETCH(QString, key);
        QFETCH(QString, whitelist);
        MpvPlayer player;
        player.setAudioOutput(false);
        MpvOpenOptions options;
        options.play = false;
        options.local = local;
        options.decryptionKey = key;
        // The rows open the same file on disk, so any difference comes from options.local and the
        // key, not from the path.
        test::wait(player.open(m_clip, options));
        QVariantMap expected{{QStringLiteral("seg_max_retry"), QStringLiteral("3")},
                             {QStringLiteral("strict"), QStringLiteral("experimental")},
                             {QStringLiteral("allowed_extensions"), QStringLiteral("ALL")},
                             {QStringLiteral("protocol_whitelist"), whitelist}};
        if (!key.isEmpty())
            expected.insert(QStringLiteral("decryption_key"), key);
        // The whole map is compared, so a surplus entry fails too, such as a decryption_key when
        // the key is empty.
        QCOMPARE(player.mpvProperty(QStringLiteral("demuxer-lavf-o")).toMap(), expected);
        QCOMPARE(player.mpvProperty(QStringLiteral("network-timeout")).toDouble(), 20.0);
    }

    void aFinishedFileStaysOpenAtItsEnd()
    {
        MpvPlayer player;
        player.setAudioOutput(false);
        QSignalSpy rates(&player, &MpvPlayer::rateChanged);
        // At four times the speed the two-second clip is over in about half a second.
        player.setRate(4);
        QTRY_COMPARE(player.rate(), 4.0);
        QCOMPARE(rates.last().first().toDouble(), 4.0);

        test::wait(player.open(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(player.completed(), 10000);
        QTRY_VERIFY(!player.playing());
        QVERIFY2(player.position() >= player.duration() - 100, qPrintable(QString::number(player.position())));
        // mpv reports idle when no file is loaded, so false means the finished file is still open.
        QCOMPARE(player.mpvProperty(QStringLiteral("idle-active")).toBool(), false);

        // Opening again clears the end.
        test::wait(player.open(m_clip));
        QTRY_VERIFY(!player.completed());
    }

    void aFileThatCannotBeOpenedReportsAnError()
    {
        MpvPlayer player;
        QSignalSpy errors(&player, &MpvPlayer::errorOccurred);
        test::wait(player.open(m_dir.filePath(QStringLiteral("missing.mp4"))));
        // wait() counts only a signal that arrives while it runs: open() itself ends normally, and
        // the failure follows as a report.
        QVERIFY(errors.wait(10000));
        QVERIFY(!errors.first().first().toString().trimmed().isEmpty());
        QCOMPARE(player.position(), 0);
    }

    void propertiesAndCommandsAsNodes()
    {
        MpvPlayer player;
        // A list stays a list: a comma inside an entry does not split it.
        const QStringList headers{QStringLiteral("Referer: https://example.invalid/a,b"), QStringLiteral("X-A: 1")};
        player.setMpvProperty(QStringLiteral("http-header-fields"), headers);
        QCOMPARE(player.mpvProperty(QStringLiteral("http-header-fields")).toStringList(), headers);
        // Given as text, read back as a number: mpv converts to the property's own type.
        player.setMpvProperty(QStringLiteral("network-timeout"), QStringLiteral("20"));
        QCOMPARE(player.mpvProperty(QStringLiteral("network-timeout")).toDouble(), 20.0);
        QVERIFY(player.mpvProperty(QStringLiteral("mpv-version")).toString().startsWith(QStringLiteral("mpv ")));
        // Reading an unknown property gives an invalid QVariant, whereas writing one throws.
        QVERIFY(!player.mpvProperty(QStringLiteral("no-such-property")).isValid());

        // Caught by hand, since the error's operation and code are checked as well; mpv's error
        // codes are negative.
        try {
            player.setMpvProperty(QStringLiteral("no-such-property"), 1);
            QFAIL("an unknown property was accepted");
        } catch (const PlayerError &error) {
            QCOMPARE(error.operation(), QStringLiteral("no-such-property"));
            QVERIFY(error.code() < 0);
        }
        QVERIFY_THROWS_EXCEPTION(PlayerError, player.command(QVariantList{QStringLiteral("no-such-command")}));
        // The named form of a command: a map whose "name" entry selects it, in place of the first
        // list element.
        const QVariantMap named{{QStringLiteral("name"), QStringLiteral("no-such-command")}};
        QVERIFY_THROWS_EXCEPTION(PlayerError, player.command(named));
        // The command's result is its return value; the 20 set above expands to text with three
        // decimals.
        const QVariant expanded = player.command(
            QVariantList{QStringLiteral("expand-text"), QStringLiteral("${network-timeout}")});
        QCOMPARE(expanded.toString(), QStringLiteral("20.000"));
    }

    void disposingFailsAnOpenThatWaitsForItsVideoOutput()
    {
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        QSignalSpy released(&player, &MpvPlayer::released);
        bool failed = false;
        fireAndForget(player.open(QStringLiteral("file.mp4")), [&failed](const std::exception_ptr &) { failed = true; });
        QTest::qWait(100);
        QVERIFY(!failed);
        player.dispose();
        // No event is handled after dispose(), so the waiting open must have failed before that
        // call returned.
        QVERIFY(failed);
        QVERIFY(player.disposed());
        QVERIFY(player.handle() == nullptr);
        QCOMPARE(released.size(), 1);
        // Disposing twice is allowed and announces the release only once.
        player.dispose();
        QCOMPARE(released.size(), 1);
        QVERIFY_THROWS_EXCEPTION(PlayerError, player.play());
    }

    void aReceiverMayDeleteThePlayerFromAReport()
    {
        // The QPointer turns null when the player is deleted, which is how the test sees that the
        // slot has run.
        QPointer<MpvPlayer> player = new MpvPlayer();
        player->setAudioOutput(false);
        connect(player.data(), &MpvPlayer::positionChanged, this, [&player](qint64 position) {
            if (position > 0)
                delete player.data();
        });
        test::wait(player->open(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), 10000);
        // Gives anything still queued for the deleted player time to be delivered, where a stale
        // access would show.
        QTest::qWait(200);
    }

};

// A QCoreApplication is enough here, so no display is needed.
QTEST_GUILESS_MAIN(TestMpvPlayer)
#include "tst_mpv_player.moc"
