/*
 * Checks how SystemDeviceChannel works out the power state from files, and how DeviceChannel::ask
 * limits the wait for an answer. The power tests build supply folders and a memory file in a
 * temporary directory and pass in their paths, so the state of the machine running them does not
 * matter; a path that does not exist stands for a source that cannot be read. The ask tests
 * install a fake channel for the length of the test and use a manual clock, so a time-out comes
 * only when the test advances it.
 */
#include "core/async.h"
#include "core/device_channel.h"
#include "support/fake_device_channel.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates the parent folder first, so a supply's folder appears with its first file. A failing
// QVERIFY returns only from this helper: the test is marked as failed, but its body goes on.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class TestDeviceChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Supplies as "name:type:online-or-status[:scope]" entries in the folder; the expected "onBattery", or none
    // when left out.
    void playbackPowerFromSupplies_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("supplies");
        QTest::addColumn<QVariant>("onBattery");
        // Only when nothing can be read does the answer leave it out.
        QTest::newRow("no folder") << false << QStringList{} << QVariant();
        // A desktop machine: no battery at all.
        QTest::newRow("no supply") << true << QStringList{} << QVariant(false);
        QTest::newRow("mains online") << true << QStringList{"AC:Mains:1"} << QVariant(false);
        // The answer is true only if a battery of the machine itself is discharging and no outside
        // supply is online.
        QTest::newRow("mains offline, battery discharging")
            << true << QStringList{"AC:Mains:0", "BAT0:Battery:Discharging"} << QVariant(true);
        QTest::newRow("battery charging") << true << QStringList{"BAT0:Battery:Charging"} << QVariant(false);
        QTest::newRow("battery full") << true << QStringList{"BAT0:Battery:Full"} << QVariant(false);
        // USB power counts like mains.
        QTest::newRow("usb online beats a discharging battery")
            << true << QStringList{"BAT0:Battery:Discharging", "usb:USB:1"} << QVariant(false);
        // An offline mains supply alone does not prove that a battery is in use.
        QTest::newRow("mains offline alone") << true << QStringList{"AC:Mains:0"} << QVariant(false);
        // The scope Device marks the battery of a peripheral, which does not power the machine, so
        // its status is ignored.
        QTest::newRow("a mouse's battery discharging")
            << true << QStringList{"hidpp_battery_0:Battery:Discharging:Device"} << QVariant(false);
        // The mouse's full battery must not hide the discharging one. A battery without a scope,
        // as in the rows above, counts as the machine's own.
        QTest::newRow("the machine's battery beside a mouse's")
            << true << QStringList{"hidpp_battery_0:Battery:Full:Device", "BAT1:Battery:Discharging:System"}
            << QVariant(true);
        QTest::newRow("a battery of unknown status") << true << QStringList{"BAT0:Battery:Unknown"} << QVariant(false);
    }

    void playbackPowerFromSupplies()
    {
        QFETCH(bool, readable);
        QFETCH(QStringList, supplies);
        QFETCH(QVariant, onBattery);
        QTemporaryDir dir;
        // A missing folder differs from an empty one: the first leaves onBattery out, the second
        // answers false.
        if (readable)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("power")));
        for (const QString &supply : supplies) {
            const QStringList parts = supply.split(u':');
            const QString folder = dir.filePath(QStringLiteral("power/") + parts[0]);
            // The values end in a line break, as the kernel writes them, so the reader has to trim
            // before it compares.
            write(folder + QStringLiteral("/type"), parts[1].toUtf8() + '\n');
            // A battery tells its state in words in status; the other supplies give 1 or 0 in
            // online.
            write(folder + (parts[1] == u"Battery" ? QStringLiteral("/status") : QStringLiteral("/online")),
                  parts[2].toUtf8() + '\n');
            if (parts.size() > 3)
                write(folder + QStringLiteral("/scope"), parts[3].toUtf8() + '\n');
        }
        const QVariantMap answer =
            SystemDeviceChannel::playbackPower(dir.filePath(QStringLiteral("power")), dir.filePath("none"));
        // value() returns an invalid QVariant for a missing key, which equals the empty
        // expectation of the first row but not false.
        QCOMPARE(answer.value(QStringLiteral("onBattery")), onBattery);
        QVERIFY(!answer.contains(QStringLiteral("lowMemory")));
        // Nothing it cannot know is made up.
        for (const char *key : {"batterySaver", "thermalStatus", "headroom", "gles"})
            QVERIFY(!answer.contains(QString::fromLatin1(key)));
    }

    void playbackPowerFromMemory_data()
    {
        QTest::addColumn<QByteArray>("memInfo");
        QTest::addColumn<QVariant>("lowMemory");
        // MemAvailable decides, not MemFree: just 100 kB are free here, yet half of the total is
        // available.
        QTest::newRow("plenty") << QByteArray("MemTotal:  8000000 kB\nMemFree: 100 kB\nMemAvailable:  4000000 kB\n")
                                << QVariant(false);
        // A tenth of 8000000 is 800000, so 799999 lies just below the limit.
        QTest::newRow("under a tenth") << QByteArray("MemTotal:  8000000 kB\nMemAvailable:  799999 kB\n")
                                       << QVariant(true);
        QTest::newRow("no available line") << QByteArray("MemTotal:  8000000 kB\n") << QVariant();
        QTest::newRow("garbage") << QByteArray("\xff\xfe") << QVariant();
    }

    void playbackPowerFromMemory()
    {
        QFETCH(QByteArray, memInfo);
        QFETCH(QVariant, lowMemory);
        QTemporaryDir dir;
        write(dir.filePath(QStringLiteral("meminfo")), memInfo);
        const QVariantMap answer =
            SystemDeviceChannel::playbackPower(dir.filePath(QStringLiteral("none")), dir.filePath("meminfo"));
        QCOMPARE(answer.value(QStringLiteral("lowMemory")), lowMemory);
    }

    void askGivesUpAfterItsTimeout()
    {
        test::ManualClockScope clock;
        FakeDeviceChannel channel;
        const test::InstanceScope<DeviceChannel> install(&channel);
        channel.silent = true;
        // The outer optional is filled once the coroutine has finished; the inner one is what ask
        // returned. An empty inner value in a filled outer one therefore means that ask gave up,
        // not that it is still waiting.
        std::optional<std::optional<QVariant>> result;
        // The pointer is a parameter and not a capture because parameters are copied into the
        // coroutine frame, whereas captures would vanish with the temporary lambda while the
        // coroutine is still suspended.
        fireAndForget([](std::optional<std::optional<QVariant>> *result) -> QCoro::Task<> {
            result->emplace(co_await DeviceChannel::ask(QStringLiteral("playbackPower"), 2000));
        }(&result));
        // At 1999 ms the call must still wait; one more reaches the limit of 2000.
        clock->advance(1999);
        QVERIFY(!result);
        clock->advance(1);
        QVERIFY(result);
        QVERIFY(!result->has_value());
        QCOMPARE(channel.asked, QStringList{QStringLiteral("playbackPower")});
    }

    void askPassesTheAnswerOrNoneOnFailure()
    {
        test::ManualClockScope clock;
        FakeDeviceChannel channel;
        const test::InstanceScope<DeviceChannel> install(&channel);
        channel.answer = QVariantMap{{QStringLiteral("onBattery"), false}};
        const std::optional<QVariant> answered = test::wait(DeviceChannel::ask(QStringLiteral("playbackPower"), 2000));
        QVERIFY(answered);
        QCOMPARE(answered->toMap().value(QStringLiteral("onBattery")), QVariant(false));
        // A failure inside the channel reaches the caller as an empty optional, not as an
        // exception.
        channel.fails = true;
        QVERIFY(!test::wait(DeviceChannel::ask(QStringLiteral("playbackPower"), 2000)));
        // The time-out does not outlive the call.
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void systemChannelKnowsOnlyPlaybackPower()
    {
        SystemDeviceChannel channel;
        // An unknown method gives an invalid value and does not throw.
        QVERIFY(!test::wait(channel.invoke(QStringLiteral("screenOn"))).isValid());
        // This call reads the real machine, so only the type of the answer can be checked, not its
        // content.
        QCOMPARE(test::wait(channel.invoke(QStringLiteral("playbackPower"))).typeId(), QMetaType::QVariantMap);
    }
};

QTEST_GUILESS_MAIN(TestDeviceChannel)
#include "tst_device_channel.moc"
