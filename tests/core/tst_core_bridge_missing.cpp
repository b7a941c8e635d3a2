/*
 * Checks that a request made while no core library exists at the expected path ends in a
 * CoreLoadError with a fixed message for the user.
 */
#include "core/core_bridge.h"
#include "core/failures.h"
#include "support/test_support.h"

#include <QCoroTask>
#include <QTest>

// No core beside this executable.
class TestCoreBridgeMissing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRequestFailsToLoad()
    {
        QVERIFY(!QFile::exists(CoreBridge::libraryPath()));
        // The second round shows that a failed load leaves nothing behind that changes the next
        // call.
        for (int i = 0; i < 2; ++i) {
            try {
                (void)test::wait(CoreBridge::exchange(R"({"action":"initialize"})", 5000));
                QFAIL("a missing core must fail");
            } catch (const CoreLoadError &e) {
                QCOMPARE(e.message(), QStringLiteral("本地核心加载失败，请使用完整安装包重新安装"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCoreBridgeMissing)
#include "tst_core_bridge_missing.moc"
