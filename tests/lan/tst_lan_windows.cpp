#include "support/lan_instance_process.h"
#include "support/lan_net.h"
#include "support/test_support.h"

#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using test::LanInstance;

namespace {

// Where the grabs go: KAVELIN_LAN_SHOTS when set (to keep them), else the test's temporary folder.
QString shotFolder(const QTemporaryDir &folder)
{
    const QString kept = qEnvironmentVariable("KAVELIN_LAN_SHOTS");
    return kept.isEmpty() ? folder.path() : kept;
}

// Many colours: a drawn page, not an empty or failed window.
int colours(const QImage &image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace

class TestLanWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One windowed instance in each namespace of the two-host form, both on the test's X server (reached by its
    // socket file from the other namespaces), each on its home screen.
    void windowedInstancesShowTheirHomeScreens()
    {
        if (const std::optional<QString> why = LanNet::unavailable())
            QSKIP(qPrintable(*why));
        LanNet net;
        QVERIFY2(net.start(LanNet::Form::TwoHosts), qPrintable(net.error()));
        QTemporaryDir folder;
        std::vector<std::unique_ptr<LanInstance>> instances;
        for (int host = 0; host < 2; ++host) {
            LanInstance::Options options;
            options.folder = folder.filePath(QString::number(host));
            options.net = &net;
            options.host = host;
            options.window = true;
            options.kind = host == 0 ? QStringLiteral("computer") : QStringLiteral("tv");
            instances.push_back(std::make_unique<LanInstance>(options));
            QVERIFY2(instances.back()->launch(), qPrintable(instances.back()->error()));
        }
        for (auto &instance : instances)
            QVERIFY2(instance->waitReady(), qPrintable(instance->error()));
        for (int host = 0; host < 2; ++host) {
            LanInstance &instance = *instances[std::size_t(host)];
            QTRY_VERIFY_WITH_TIMEOUT(instance.data(Json{{"cmd", "window"}}).value("home", false), 120000);
            const QString path = shotFolder(folder) + QStringLiteral("/home-host-%1.png").arg(host);
            // The covers come in as the page settles; the grab is of a page that has drawn.
            QTRY_VERIFY_WITH_TIMEOUT(instance.data(Json{{"cmd", "window"}, {"path", json::toStd(path)}})
                                             .value("saved", false)
                                         && colours(QImage(path)) > 50,
                                     120000);
        }
        for (auto &instance : instances)
            QVERIFY(instance->quit());
    }
};

QTEST_MAIN(TestLanWindows)
#include "tst_lan_windows.moc"
