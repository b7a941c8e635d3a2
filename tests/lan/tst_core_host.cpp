#include "core/json.h"
#include "support/core_host_process.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

class TestCoreHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A slow call does not hold up a fast one sent after it; each reply carries its line's id.
    void callsRunSideBySideAndRepliesAreTagged()
    {
        QTemporaryDir folder;
        CoreHostProcess host;
        QVERIFY(host.waitReady());
        host.send(Json{{"id", "c"}, {"control", Json{{"noMedia", true}, {"delays", Json{{"storage", 1500}}}}}});
        host.send(Json{{"id", 1}, {"request", Json{{"action", "initialize"}, {"directory", json::toStd(folder.path())}}}});
        QTRY_VERIFY(host.indexOf(1) >= 0 && host.indexOf("c") >= 0);
        QVERIFY(host.lines()[host.indexOf(1)]["reply"]["ok"] == Json(true));
        QVERIFY(host.lines()[host.indexOf("c")]["reply"]["data"]["delays"]["storage"] == Json(1500));

        host.send(Json{{"id", "slow"}, {"request", Json{{"action", "storage"}}}});
        host.send(Json{{"id", "fast"}, {"request", Json{{"action", "downloadDirectory"}}}});
        host.send(Json{{"id", "bad"}, {"request", "storage"}});
        QTRY_VERIFY(host.indexOf("slow") >= 0);
        QVERIFY(host.indexOf("fast") >= 0 && host.indexOf("fast") < host.indexOf("slow"));
        QVERIFY(host.lines()[host.indexOf("slow")]["reply"]["ok"] == Json(true));
        QVERIFY(host.lines()[host.indexOf("slow")]["reply"]["data"].contains("directory"));
        QCOMPARE(host.indexOf("bad"), -1);
        bool refused = false;
        for (const Json &line : host.lines())
            refused = refused || (line.is_object() && !line.contains("id") && line.value("ok", true) == false);
        QVERIFY(refused);
    }
};

QTEST_GUILESS_MAIN(TestCoreHost)
#include "tst_core_host.moc"
