#include "core/json.h"
#include "support/lan_net.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <grp.h>
#include <unistd.h>

namespace {

#define SKIP_WITHOUT_NAMESPACES()                                                                                \
    do {                                                                                                         \
        if (const std::optional<QString> why = LanNet::unavailable())                                            \
            QSKIP(qPrintable(*why));                                                                             \
    } while (false)

// The machine's own links, as `ip` lists them (names and flags, without counters).
QByteArray machineLinks()
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")});
    ip.waitForFinished(30000);
    QByteArrayList names;
    for (const QByteArray &line : ip.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            names.append(line.left(line.indexOf('>') + 1));
    return names.join('\n');
}

// Gone, or a zombie that holds nothing any more.
bool gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// avahi-browse's parsable form writes bytes outside printable ASCII as "\DDD" (decimal).
QByteArray unescape(const QByteArray &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() + 0 && std::isdigit(uchar(text[i + 1])) && std::isdigit(uchar(text[i + 2]))
            && std::isdigit(uchar(text[i + 3]))) {
            bytes.append(char(text.mid(i + 1, 3).toInt()));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            bytes.append(text[++i]);
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(LanNet::Form)

class TestLanNet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What one host publishes another resolves, a Chinese TXT value byte for byte; afterwards nothing of the
    // harness is left and the machine's links are as they were. With three hosts the service crosses the bridge
    // of the first host's namespace from one veth pair into the other, and the first host hears it too.
    void aServiceCrossesTheHosts_data()
    {
        QTest::addColumn<LanNet::Form>("form");
        QTest::addColumn<int>("hosts");
        QTest::addColumn<int>("publisher");
        QTest::addColumn<QList<int>>("resolvers");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("two hosts") << LanNet::Form::TwoHosts << 2 << 0 << QList<int>{1} << QStringList{"kv1"};
        QTest::newRow("three hosts, through the bridge")
            << LanNet::Form::ThreeHosts << 3 << 2 << QList<int>{1, 0} << QStringList{"kv1", "kvbr0"};
    }

    void aServiceCrossesTheHosts()
    {
        QFETCH(LanNet::Form, form);
        QFETCH(int, hosts);
        QFETCH(int, publisher);
        QFETCH(QList<int>, resolvers);
        QFETCH(QStringList, links);
        SKIP_WITHOUT_NAMESPACES();
        const QByteArray machine = machineLinks();
        QList<qint64> pids;
        {
            LanNet net;
            QVERIFY2(net.start(form), qPrintable(net.error()));
            QCOMPARE(net.hosts(), hosts);
            pids = net.pids();
            QCOMPARE(pids.size(), 3 * hosts);
            const QString name = QStringLiteral("看剧-%1").arg(::getpid());
            const QByteArray txt = QStringLiteral("note=你好，短剧 ✓").toUtf8();
            QProcess publish;
            net.prepare(publish, publisher);
            publish.setProcessChannelMode(QProcess::MergedChannels);
            publish.start(QStringLiteral("avahi-publish"), {QStringLiteral("-s"), name, QStringLiteral("_kavelin-test._tcp"),
                                                             QStringLiteral("53120"), QString::fromUtf8(txt)});
            QVERIFY(publish.waitForStarted(30000));
            // Over IPv4 at the publisher's address and over IPv6 at a link-local one.
            for (qsizetype r = 0; r < resolvers.size(); ++r) {
                QByteArray ipv4, ipv6;
                QTRY_VERIFY_WITH_TIMEOUT(
                    [&] {
                        QByteArray output;
                        net.run(resolvers[r], QStringLiteral("avahi-browse"),
                                {QStringLiteral("--resolve"), QStringLiteral("--terminate"), QStringLiteral("--parsable"),
                                 QStringLiteral("--no-db-lookup"), QStringLiteral("_kavelin-test._tcp")},
                                &output);
                        for (const QByteArray &line : output.split('\n')) {
                            const QByteArrayList fields = line.split(';');
                            // =;link;protocol;name;type;domain;host;address;port;txt
                            if (fields.size() >= 10 && fields[0] == "=" && unescape(fields[3]) == name.toUtf8())
                                (fields[2] == "IPv4" ? ipv4 : ipv6) = line;
                        }
                        return !ipv4.isEmpty() && !ipv6.isEmpty();
                    }(),
                    120000);
                for (const QByteArray &resolved : {ipv4, ipv6}) {
                    const QByteArrayList fields = resolved.split(';');
                    QCOMPARE(QString::fromLatin1(fields[1]), links[r]);
                    QCOMPARE(fields[8], QByteArray("53120"));
                    QCOMPARE(unescape(fields.mid(9).join(';')), QByteArray("\"") + txt + "\"");
                }
                QCOMPARE(QString::fromLatin1(ipv4.split(';')[7]), net.host(publisher).ipv4);
                QVERIFY2(ipv6.split(';')[7].startsWith("fe80::"), ipv6.constData());
            }
            publish.kill();
            publish.waitForFinished(30000);
        }
        for (const qint64 pid : pids)
            QVERIFY2(gone(pid), qPrintable(QString::number(pid)));
        QCOMPARE(machineLinks(), machine);
    }

    // A harness killed by its time-out: its holders, buses and daemons die with it, and so do the namespaces and
    // the instances it ran, inside a host or on loopback; the next harness removes its folder.
    void aKilledHarnessLeavesNothing_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("instance");
        QTest::addColumn<int>("processes");
        QTest::newRow("two hosts") << QStringLiteral("two") << false << 6;
        QTest::newRow("three hosts") << QStringLiteral("three") << false << 9;
        QTest::newRow("two hosts, an instance inside") << QStringLiteral("two") << true << 7;
        QTest::newRow("loopback, an instance") << QStringLiteral("loopback") << true << 1;
    }

    void aKilledHarnessLeavesNothing()
    {
        QFETCH(QString, form);
        QFETCH(bool, instance);
        QFETCH(int, processes);
        if (form != QLatin1String("loopback"))
            SKIP_WITHOUT_NAMESPACES();
        const QByteArray links = machineLinks();
        QTemporaryDir folder;
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral(KAVELIN_LAN_NET_TOOL),
                   instance ? QStringList{form, folder.filePath(QStringLiteral("instance"))} : QStringList{form});
        QVERIFY(tool.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine() || tool.state() != QProcess::Running, 300000);
        const Json line = json::tryParse(tool.readLine().toStdString());
        QVERIFY2(line.contains("pids"), line.dump().c_str());
        QList<qint64> pids;
        for (const Json &pid : line["pids"])
            pids.append(pid.get<qint64>());
        QCOMPARE(pids.size(), processes);
        for (const qint64 pid : pids)
            QVERIFY(!gone(pid));
        ::kill(pid_t(tool.processId()), SIGKILL);
        QVERIFY(tool.waitForFinished(30000));
        for (const qint64 pid : pids)
            QTRY_VERIFY2_WITH_TIMEOUT(gone(pid), qPrintable(QString::number(pid)), 60000);
        QCOMPARE(machineLinks(), links);
        // Its folder is left to the next harness, which removes it.
        const QString left = QString::fromStdString(line["folder"].get<std::string>());
        QVERIFY(QFileInfo::exists(left));
        LanNet::sweep();
        QVERIFY2(!QFileInfo::exists(left), qPrintable(left));
    }

    // Run without root, every namespace row of this program skips with the reason, its loopback row still runs
    // and none fails: this program's own rows, started again as an unprivileged user.
    void withoutRootTheNamespaceRowsSkipWithTheReason()
    {
        if (::geteuid() != 0)
            QSKIP("this run is not root: the namespace rows above show their skips themselves");
        QProcess child;
        child.setChildProcessModifier([] {
            // nobody: no supplementary groups, no privilege left to make a namespace with.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(120);
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("aServiceCrossesTheHosts"), QStringLiteral("aKilledHarnessLeavesNothing")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QByteArrayList skips;
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("SKIP"))
                skips.append(line);
        // Every row but the loopback one.
        QCOMPARE(skips.size(), 5);
        for (const QByteArray &skip : skips)
            QVERIFY2(skip.contains("network namespaces need root; this run is not root"), skip.constData());
        QVERIFY2(output.contains("PASS   : TestLanNet::aKilledHarnessLeavesNothing(loopback, an instance)"),
                 output.constData());
        QVERIFY2(!output.contains("FAIL!"), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestLanNet)
#include "tst_lan_net.moc"
