#include "app/app_bootstrap.h"
#include "app/app_device.h"
#include "app/app_setup.h"
#include "app/package_smoke.h"
#include "app/savrin_app.h"
#include "core/async.h"
#include "core/date_time.h"
#include "media/cover_decoder.h"
#include "playback/engine/media_engine.h"
#include "playback/playback_launch_screen.h"
#include "playback/player_screen.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "ui/quick_setup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTextStream>

#include <cstdlib>

#include <memory>

namespace {

// The root view and what it owns, alive from the device detection to the end of the event loop.
struct Root {
    std::unique_ptr<AppBootstrap> bootstrap;
    std::unique_ptr<SavrinApp> app;
};

void startRoot(QQmlApplicationEngine &engine, Root &root, const AppDevice &device)
{
    root.bootstrap = std::make_unique<AppBootstrap>(device);
    root.app = std::make_unique<SavrinApp>(root.bootstrap.get());
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.app.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
}

QCoro::Task<> startApplication(QQmlApplicationEngine *engine, Root *root)
{
    const AppDevice device = co_await AppDevice::detect();
    startRoot(*engine, *root, device);
}

} // namespace

int main(int argc, char *argv[])
{
    DateTime::holdLocalZone();
    // The toolkit. Windows (and full screen later) are Qt's own, so they need no start of their own.
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);

    // Without a working libmpv the application does not start, and says why.
    QTextStream errors(stderr);
    if (!AppSetup::startMediaEngine(MediaEngine::initialize, errors))
        return EXIT_FAILURE;
    VideoEnhancementAssets::registerLicenses();

    // Only the very first argument can switch to the self-test; no other argument is read.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == QStringLiteral("--package-smoke"))
        return runPackageSmoke(arguments);

    // Every native repository converts covers through the one shared decoder.
    CoverDecoder::install();
    // Catalogue screens start playback through the one launcher.
    DirectPlaybackLauncher::install();

    Root root;
    QQmlApplicationEngine engine;
    QuickSetup::prepareEngine(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    fireAndForget(startApplication(&engine, &root), [](const std::exception_ptr &) { QCoreApplication::exit(1); });
    const int code = QGuiApplication::exec();
    // The pages outlive the loop: their players end and their last saves reach the store while events still flow.
    PlayerScreen::closeAll(5000);
    if (root.bootstrap) {
        root.bootstrap->shutdown();
        root.bootstrap->finishWrites(5000);
    }
    return code;
}
