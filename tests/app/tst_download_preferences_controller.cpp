#include "app/download_preferences_controller.h"
#include "store/local_store.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QTest>

// The download preferences page's controller over a real store whose writes are held: quick changes of both
// controls, made while the first still waits in the store's queue, land whole.
class TestDownloadPreferencesController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quickChangesLandWhole_data()
    {
        // Steps: "q<quality>" chooses a quality, "vip" / "free" sets the VIP switch.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("includeVip");
        QTest::newRow("quality then vip") << QStringList{"q720", "vip"} << 720 << true;
        QTest::newRow("vip then quality") << QStringList{"vip", "q480"} << 480 << true;
        QTest::newRow("three") << QStringList{"q1080", "vip", "q720"} << 720 << true;
        QTest::newRow("back and forth") << QStringList{"vip", "q720", "free"} << 720 << false;
    }

    void quickChangesLandWhole()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, quality);
        QFETCH(bool, includeVip);
        const auto preferences = test::administratorRecord(Json::object());
        LocalStore store(preferences);
        DownloadPreferencesController controller;
        controller.setStore(&store);
        QVERIFY(controller.canDownload());

        preferences->hold.emplace();
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(u'q'))
                controller.chooseQuality(step.mid(1).toInt());
            else
                controller.chooseIncludeVip(step == u"vip");
        }
        // The page shows what was asked for while it is written.
        QCOMPARE(controller.quality(), quality);
        QCOMPARE(controller.includeVip(), includeVip);
        preferences->hold->resolve();
        test::wait(store.waitForQueuedWork());

        QCOMPARE(store.downloadPreferences().quality, quality);
        QCOMPARE(store.downloadPreferences().includeVip, includeVip);
        QCOMPARE(controller.quality(), quality);
        QCOMPARE(controller.includeVip(), includeVip);
        // A fresh store reads the same record back.
        preferences->hold.reset();
        LocalStore reread(preferences);
        QCOMPARE(reread.downloadPreferences().quality, quality);
        QCOMPARE(reread.downloadPreferences().includeVip, includeVip);
    }

    // A write that fails sets the controls back to the stored record once nothing is pending.
    void failedWritesShowTheStoredRecord()
    {
        const auto preferences = test::administratorRecord(Json::object());
        LocalStore store(preferences);
        DownloadPreferencesController controller;
        controller.setStore(&store);
        preferences->faults = {MemoryPreferences::Fault::Fail};
        controller.chooseQuality(720);
        test::wait(store.waitForQueuedWork());
        QTRY_COMPARE(controller.quality(), 0);
        controller.chooseIncludeVip(true);
        test::wait(store.waitForQueuedWork());
        QCOMPARE(store.downloadPreferences().quality, 0);
        QVERIFY(store.downloadPreferences().includeVip);
    }
};

QTEST_GUILESS_MAIN(TestDownloadPreferencesController)
#include "tst_download_preferences_controller.moc"
