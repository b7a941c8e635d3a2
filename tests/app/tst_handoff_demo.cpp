#include "support/demo_app_window.h"
#include "support/local_store_access.h"

#include <QPointer>
#include <QTest>

// A hand-off arriving while a player plays, in the application window over the demo core and real libmpv: the
// playing page pauses and saves before the hand-off's page replaces it, and that page confirms at its start.
class TestHandoffDemo : public QObject
{
    Q_OBJECT

    test::DemoAppWindow m_app;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_app.start(20)); }
    void cleanupTestCase() { m_app.stop(); }

    void aHandoffReplacesThePlayingPageAndConfirms()
    {
        const Drama playing = m_app.dramas.at(0);
        const DramaDetail playingDetail = test::wait(m_app.bootstrap->repository()->detail(playing));
        QPointer<PlayerScreen> sender = m_app.open(playingDetail, 0, 0);
        QVERIFY(sender);
        QTRY_VERIFY_WITH_TIMEOUT(!sender->loading() && sender->player()->playing()
                                     && sender->player()->position() >= 1500,
                                 20000);

        const DramaDetail handed = test::wait(m_app.bootstrap->repository()->detail(m_app.dramas.at(1)));
        const std::shared_ptr<LanIncomingPlayback> incoming = m_app.prepare(handed, 1, 6.0);

        // What the old page was doing when the hand-off's page was asked for.
        bool pausedFirst = false;
        double savedFirst = -1;
        const auto connection = connect(m_app.navigator(), &AppNavigator::incomingPlaybackRequested, this, [&] {
            pausedFirst = sender && !sender->player()->playing() && !sender->playWhenReady();
            const WatchEntry *entry = LocalStoreTestAccess::history(*m_app.bootstrap->store()).find(playing.id);
            savedFirst = entry ? entry->position : -1;
        });
        LanController *controller = m_app.bootstrap->lanController();
        QVERIFY(controller->playbackHost());
        QCOMPARE(controller->playbackHost()->playing, playing.title + QStringLiteral(" · 第 1 集"));
        test::wait(controller->incomingPlaybackHandler()(incoming));
        disconnect(connection);
        QVERIFY(pausedFirst);
        QVERIFY2(savedFirst >= 1.5, qPrintable(QString::number(savedFirst)));

        QTRY_VERIFY_WITH_TIMEOUT(sender.isNull(), 10000);
        QCOMPARE(m_app.depth(), 2);
        PlayerScreen *receiver = m_app.topScreen();
        QVERIFY(receiver);
        QVERIFY(incoming->adopted());
        QTRY_VERIFY_WITH_TIMEOUT(incoming->hasResult(), 20000);
        const Json result = *incoming->resultValue();
        QVERIFY2(result["state"] == "playing", result.dump().c_str());
        const double confirmed = result["position"].get<double>();
        QVERIFY2(confirmed >= 6.0 && confirmed < 7.5, qPrintable(QString::number(confirmed)));
        QCOMPARE(controller->playbackHost()->playing, handed.drama.title + QStringLiteral(" · 第 2 集"));
        // Its own resolve was never needed: the hand-off's stream plays.
        QCOMPARE(receiver->plan()->session, incoming->plan().session);
    }
};

QTEST_MAIN(TestHandoffDemo)
#include "tst_handoff_demo.moc"
