#include "app_device.h"
#include "app_setup.h"
#include "async.h"
#include "media_engine.h"
#include "package_smoke.h"
#include "video_enhancement_assets.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

namespace {

// The root view for `device`.
void startRoot(QQmlApplicationEngine &engine, [[maybe_unused]] const AppDevice &device)
{
    // AppBootstrap(device) starts here once it exists; until then the splash is the whole application.
    engine.load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
}

QCoro::Task<> startApplication(QQmlApplicationEngine *engine)
{
    const AppDevice device = co_await AppDevice::detect();
    startRoot(*engine, device);
}

} // namespace

int main(int argc, char *argv[])
{
    // The toolkit. Windows (and full screen later) are Qt's own, so they need no start of their own.
    AppSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    AppSetup::afterApplication(app);

    // Without a working libmpv the application does not start: the failure leaves main.
    MediaEngine::initialize();
    VideoEnhancementAssets::registerLicenses();

    // Only the very first argument can switch to the self-test; no other argument is read.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == QStringLiteral("--package-smoke"))
        return runPackageSmoke(arguments);

    QQmlApplicationEngine engine;
    AppSetup::prepareEngine(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    fireAndForget(startApplication(&engine), [](const std::exception_ptr &) { QCoreApplication::exit(1); });
    return QGuiApplication::exec();
}
