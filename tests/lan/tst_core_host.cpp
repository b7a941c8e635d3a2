#include "core/json.h"
#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// core_host over standard input and output, its replies as they come.
struct Host {
    QProcess process;
    QList<Json> lines;
    QByteArray buffer;

    Host()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            buffer += process.readAllStandardOutput();
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                lines.append(json::tryParse(buffer.left(end).toStdString()));
                buffer.remove(0, end + 1);
            }
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KAVELIN_CORE_HOST), {});
    }
    ~Host()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            process.kill();
    }
    void send(const Json &line) { process.write(QByteArray::fromStdString(json::dump(line) + "\n")); }
    // The position among the replies of the one with `id`; -1 when none came.
    [[nodiscard]] qsizetype indexOf(const Json &id) const
    {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].is_object() && lines[i].value("id", Json()) == id)
                return i;
        return -1;
    }
};

} // namespace

class TestCoreHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A slow call does not hold up a fast one sent after it; each reply carries its line's id.
    void callsRunSideBySideAndRepliesAreTagged()
    {
        QTemporaryDir folder;
        Host host;
        QTRY_VERIFY(!host.lines.isEmpty());
        QVERIFY(host.lines.first()["event"] == Json("ready"));
        host.send(Json{{"id", "c"}, {"control", Json{{"noMedia", true}, {"delays", Json{{"storage", 1500}}}}}});
        host.send(Json{{"id", 1}, {"request", Json{{"action", "initialize"}, {"directory", json::toStd(folder.path())}}}});
        QTRY_VERIFY(host.indexOf(1) >= 0 && host.indexOf("c") >= 0);
        QVERIFY(host.lines[host.indexOf(1)]["reply"]["ok"] == Json(true));
        QVERIFY(host.lines[host.indexOf("c")]["reply"]["data"]["delays"]["storage"] == Json(1500));

        host.send(Json{{"id", "slow"}, {"request", Json{{"action", "storage"}}}});
        host.send(Json{{"id", "fast"}, {"request", Json{{"action", "downloadDirectory"}}}});
        host.send(Json{{"id", "bad"}, {"request", "storage"}});
        QTRY_VERIFY(host.indexOf("slow") >= 0);
        QVERIFY(host.indexOf("fast") >= 0 && host.indexOf("fast") < host.indexOf("slow"));
        QVERIFY(host.lines[host.indexOf("slow")]["reply"]["ok"] == Json(true));
        QVERIFY(host.lines[host.indexOf("slow")]["reply"]["data"].contains("directory"));
        QCOMPARE(host.indexOf("bad"), -1);
        bool refused = false;
        for (const Json &line : host.lines)
            refused = refused || (line.is_object() && !line.contains("id") && line.value("ok", true) == false);
        QVERIFY(refused);
    }
};

QTEST_GUILESS_MAIN(TestCoreHost)
#include "tst_core_host.moc"
