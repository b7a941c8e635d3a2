#include "lan/lan_controller.h"

#include <QSignalSpy>
#include <QTest>

// The controller's frame as the player meets it: the playback host slot and the push state.
class TestLanController : public QObject
{
    Q_OBJECT

    static LanPlaybackHost host(const QString &token)
    {
        LanPlaybackHost value;
        value.token = token;
        value.playing = QStringLiteral("逆袭人生 · 第 2 集");
        return value;
    }

private Q_SLOTS:
    // A player that moved on detaches its old token; the slot then holds a newer player and stays.
    void aStaleDetachLeavesTheSlotAlone()
    {
        LanController controller(nullptr, nullptr, QStringLiteral("computer"));
        controller.setPlaybackHost(host(QStringLiteral("new")));
        controller.detachPlayback(QStringLiteral("old"));
        QVERIFY(controller.playbackHost());
        QCOMPARE(controller.playbackHost()->token, QStringLiteral("new"));
        controller.detachPlayback(QStringLiteral("new"));
        QVERIFY(!controller.playbackHost());
    }

    void thePushStateNotifiesItsChanges()
    {
        LanController controller(nullptr, nullptr, QStringLiteral("computer"));
        QSignalSpy changed(&controller, &LanPlaybackLink::pushChanged);
        controller.setConnectedDeviceName(QStringLiteral("客厅电视"));
        controller.setPushing(true);
        controller.setPushing(true);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(controller.connectedDeviceName(), QStringLiteral("客厅电视"));
        QVERIFY(controller.pushing());

        // A released controller pushes nothing and has no device.
        controller.setPlaybackHost(host(QStringLiteral("t")));
        controller.release();
        QVERIFY(!controller.pushing());
        QCOMPARE(controller.connectedDeviceName(), QString());
        QVERIFY(!controller.playbackHost());
        QCOMPARE(changed.size(), 4);
    }

    // The controller is the player's link while it is the application's.
    void theInstanceIsThePlayersLink()
    {
        {
            LanController controller(nullptr, nullptr, QStringLiteral("tv"));
            LanController::setInstance(&controller);
            QCOMPARE(LanPlaybackLink::instance(), &controller);
        }
        QVERIFY(!LanPlaybackLink::instance());
        QVERIFY(!LanController::instance());
    }
};

QTEST_GUILESS_MAIN(TestLanController)
#include "tst_lan_controller.moc"
