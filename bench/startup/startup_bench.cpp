// Time from process start to the first frame of the splash and to the home frame, next to a bare Qt Quick
// window started the same way, with no preferences and with a record of about 15 MiB. Each figure is one fresh
// process; the parent runs the kinds in turn.
#include "app/app_bootstrap.h"
#include "app/app_device.h"
#include "app/savrin_app.h"
#include "common/store_records.h"
#include "core/async.h"
#include "playback/engine/media_engine.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "store/preferences_file.h"
#include "support/local_store_access.h"
#include "support/test_support.h"
#include "ui/quick_setup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The child's side: print one line per milestone as soon as it is on screen.
void report(const char *what)
{
    std::printf("%s\n", what);
    // In a child, standard output is a pipe and therefore buffered in blocks. Without the flush
    // the parent would receive the line only at exit and time it far too late.
    std::fflush(stdout);
}

// Must be called before the engine loads anything, since it relies on the objectCreated signal. A
// failed load reports a null object, which the cast turns into no call at all. The callback is
// copied into the connection because it runs after this function has returned.
void watchFirstFrame(QQmlApplicationEngine &engine, const std::function<void(QQuickWindow *)> &onWindow)
{
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [onWindow](QObject *object) {
        if (auto *window = qobject_cast<QQuickWindow *>(object))
            onWindow(window);
    });
}

// The yardstick for the ratios: it shares QuickSetup::beforeApplication with the full application
// but loads one empty window, and ends its process at the first swapped frame.
int runBare(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    watchFirstFrame(engine, [](QQuickWindow *window) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            report("first");
            QCoreApplication::exit(0);
        }, Qt::SingleShotConnection);
    });
    engine.loadData("import QtQuick\nWindow { width: 1280; height: 800; visible: true; color: \"#101114\" }");
    return QGuiApplication::exec();
}

// Everything after the engine setup happens in a coroutine: device detection, then the bootstrap,
// the application object and the QML load. The process ends itself from the frame that follows
// arrival at the home screen.
int runApplication(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);
    MediaEngine::initialize();
    VideoEnhancementAssets::registerLicenses();

    // Declared before the engine, so the window goes first at the end.
    std::unique_ptr<AppBootstrap> bootstrap;
    // Built from a raw pointer to the bootstrap, so it is declared after it and thus destroyed
    // before it.
    std::unique_ptr<SavrinApp> root;
    QQmlApplicationEngine engine;
    QuickSetup::prepareEngine(engine);
    // `root` is captured by reference because it is still null here; the coroutine below fills it
    // before loading the QML that triggers this callback.
    watchFirstFrame(engine, [&root](QQuickWindow *window) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { report("first"); },
                         Qt::SingleShotConnection);
        // Returns false and does nothing until the root screen is "home". Once it is, the next
        // swapped frame is reported and the loop is told to quit.
        const auto atHome = [window, &root] {
            if (root->rootScreen() != u"home")
                return false;
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
                report("home");
                QCoreApplication::exit(0);
            }, Qt::SingleShotConnection);
            // An idle window may swap no further frame by itself, and the handler just connected
            // would then wait for ever.
            window->update();
            return true;
        };
        // Checked at once as well, because home may already be the root screen when the window
        // appears, with no later change to announce it.
        if (!atHome()) {
            // The handler needs its own connection to cut it, but that handle exists only after
            // connect returns. The shared pointer lets the lambda see the value assigned
            // afterwards; a plain copy would have stayed empty.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(root.get(), &SavrinApp::changed, window, [atHome, connection] {
                if (atHome())
                    QObject::disconnect(*connection);
            });
        }
    });
    // The pointers are passed as parameters, not captured. A coroutine keeps its parameters across
    // suspension, while captures live in this temporary lambda, which is gone after the statement.
    // The locals pointed to outlast the event loop run below.
    fireAndForget([](QQmlApplicationEngine *engine, std::unique_ptr<AppBootstrap> *bootstrap,
                     std::unique_ptr<SavrinApp> *root) -> QCoro::Task<> {
        const AppDevice device = co_await AppDevice::detect();
        *bootstrap = std::make_unique<AppBootstrap>(device);
        *root = std::make_unique<SavrinApp>(bootstrap->get());
        // Set before the load, so that Main.qml finds `app` when its bindings are first evaluated.
        engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root->get())}});
        engine->load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
    }(&engine, &bootstrap, &root));
    const int code = QGuiApplication::exec();
    // Still null if the loop ended before detection finished. The shutdown runs while the engine
    // and the application object exist, ahead of their destructors.
    if (bootstrap)
        bootstrap->shutdown();
    return code;
}

// Milliseconds on the parent's clock, one entry per round. `home` stays empty for the bare window,
// which never reports it.
struct Times {
    std::vector<double> first;
    std::vector<double> home;
};

// Starts one child of `mode` and records when each milestone line arrives.
bool measure(const QString &mode, const QTemporaryDir &data, Times &times)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path());
    child.setProcessEnvironment(environment);
    // Passes the child's error output through to the terminal and leaves standard output to carry
    // the milestones.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    // Started before the spawn, so creating the process and loading its libraries count towards
    // every figure.
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {mode});
    bool first = false;
    // The bare child prints no "home" line, so that milestone counts as met from the start.
    bool home = mode == u"--bare";
    // The second condition drains lines that were buffered when the child exited; testing the
    // state alone could lose the last milestone.
    while (child.state() != QProcess::NotRunning || child.canReadLine()) {
        // False after 20 s of silence or when the child ends without more output; either way the
        // flags then decide the result.
        if (!child.canReadLine() && !child.waitForReadyRead(20000))
            break;
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            // Lines other than the two milestones are skipped, so the application may print
            // whatever else it likes.
            if (line == "first" && !first) {
                times.first.push_back(ms);
                first = true;
            } else if (line == "home") {
                times.home.push_back(ms);
                home = true;
            }
        }
    }
    child.waitForFinished(20000);
    return first && home;
}

// Writes one user's library of about `mebibytes` (follow list, states, history, LAN document) as the record of
// the preferences file the application opens under `data`.
double writeRecord(const QTemporaryDir &data, int mebibytes)
{
    // The path is resolved while the variable points at `data`, the directory that measure hands
    // to its children, and the parent's value is put back afterwards.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Kavelin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kavelin"));
    const QString path = PreferencesFile::defaultPath();
    qputenv("XDG_DATA_HOME", previous);
    QDir().mkpath(QFileInfo(path).path());
    const qsizetype target = qsizetype(mebibytes) * 1024 * 1024;
    // Extrapolates the library size from two samples. If 1000 follows encode to 3,000,000 bytes
    // and 2000 to 5,500,000, each adds 2500; for 15 MiB (15,728,640 bytes) that makes 1000 +
    // 12,728,640 / 2500 = 6091 follows.
    const qsizetype atOne = LocalSnapshot::encode(bench::oneFullLibrary(1000)).size();
    const qsizetype perFollow = (LocalSnapshot::encode(bench::oneFullLibrary(2000)).size() - atOne) / 1000;
    const SnapshotValues values = bench::oneFullLibrary(1000 + int((target - atOne) / perFollow));
    LocalStore writer(std::make_shared<PreferencesFile>(path));
    LocalStore::CommitOptions whole;
    whole.replace = true;
    whole.trackSync = false;
    test::wait(LocalStoreTestAccess::commit(writer, values, whole));
    // The real size on disk in MiB, which main prints; the target above applied to the encoded
    // record.
    return QFileInfo(path).size() / 1048576.0;
}

// Sorts its own copy, so the caller's order of rounds survives. With 9 values it returns the fifth
// smallest; an empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double best(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

} // namespace

// One executable plays parent and child. The mode is examined before any application object is
// made, because each child function constructs its own QGuiApplication and a process may hold only
// one.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--bare") == 0)
        return runBare(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--app") == 0)
        return runApplication(argc, argv);

    QCoreApplication app(argc, argv);
    constexpr int kRounds = 9;
    // Both directories are deleted by their destructors, so they have to outlive the children that
    // use them.
    QTemporaryDir data;
    QTemporaryDir large;
    const double file = writeRecord(large, 15);
    Times bare;
    Times application;
    Times loaded;
    // The conditions short-circuit, so the first child that misses a milestone ends the whole run
    // without printing figures.
    for (int round = 0; round < kRounds; ++round) {
        // Alternating spreads the machine's load over the kinds alike.
        if (!measure(QStringLiteral("--bare"), data, bare) || !measure(QStringLiteral("--app"), data, application)
            || !measure(QStringLiteral("--app"), large, loaded)) {
            std::fprintf(stderr, "a child did not reach its frame\n");
            return 1;
        }
    }
    std::printf("%d rounds, ms from process start (best / median)\n", kRounds);
    std::printf("bare Qt Quick window, first frame  %8.1f / %8.1f\n", best(bare.first), median(bare.first));
    std::printf("application, splash first frame    %8.1f / %8.1f   ratio %.2fx\n", best(application.first),
                median(application.first), median(application.first) / median(bare.first));
    // The home frame is also compared with the bare window's first frame: medians of 500 ms and
    // 200 ms print 2.50x.
    std::printf("application, home frame (demo core) %7.1f / %8.1f   ratio %.2fx\n", best(application.home),
                median(application.home), median(application.home) / median(bare.first));
    std::printf("with a %.1f MiB preferences file:\n", file);
    std::printf("application, splash first frame    %8.1f / %8.1f   ratio %.2fx\n", best(loaded.first),
                median(loaded.first), median(loaded.first) / median(bare.first));
    std::printf("application, home frame (demo core) %7.1f / %8.1f   ratio %.2fx\n", best(loaded.home),
                median(loaded.home), median(loaded.home) / median(bare.first));
    return 0;
}
