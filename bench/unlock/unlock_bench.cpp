// Unlocks the application window over the largest library that fits the record: the time from the PIN answer to
// the first frame of the home screen, next to the PIN hash plus the library load alone in the same run, and the
// longest block of the UI thread meanwhile. Needs a display (Xvfb).
#include "app/app_bootstrap.h"
#include "app/savrin_app.h"
#include "common/store_records.h"
#include "core/async.h"
#include "store/local_profiles.h"
#include "store/local_snapshot.h"
#include "store/profile_pin.h"
#include "store/store_keys.h"
#include "store/stored_library.h"
#include "support/memory_preferences.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "ui/quick_setup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>
#include <vector>

namespace {

const QString kPin = QStringLiteral("246810");
const QString kSalt = QStringLiteral("00112233445566778899aabbccddeeff");
constexpr qsizetype kRecordLimit = 16 * 1024 * 1024;

// A protected administrator who must unlock at start-up, with `count` follows.
SnapshotValues lockedLibrary(int count)
{
    SnapshotValues values = bench::oneFullLibrary(count);
    LocalProfile administrator = LocalProfile::administrator();
    administrator.salt = kSalt;
    administrator.pinHash = deriveProfilePin(kPin, kSalt);
    Json users = Json::array();
    users.push_back(administrator.toJson());
    values.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(users))));
    values.insertBool(store_keys::kForceLogin, true);
    return values;
}

// Runs the event loop until `done` holds or `ms` passed. The loop waits between events, as the window's own does,
// so that the slice meter sees each stretch of work on its own.
bool spin(const std::function<bool()> &done, int ms = 60'000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);

    // The most follows whose record stays under the store's limit.
    int count = 5'800;
    SnapshotValues values;
    QByteArray record;
    for (;; count -= 100) {
        values = lockedLibrary(count);
        record = LocalSnapshot::encode(values);
        if (record.size() < kRecordLimit)
            break;
    }
    std::printf("record: %d follows, %.1f MiB\n\n", count, record.size() / 1048576.0);
    PreferenceMap map;
    map.insert(LocalSnapshot::kKey, PreferenceValue::fromUtf8(record));
    auto preferences = std::make_shared<MemoryPreferences>(map);

    AppBootstrap bootstrap(AppDevice::desktop(), [preferences] { return test::alreadyOpen(preferences); });
    SavrinApp root(&bootstrap);
    QQmlApplicationEngine engine;
    QuickSetup::prepareEngine(engine);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&root)}});
    engine.load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    const auto shown = [window](const char *name) {
        QQuickItem *item = test::findItem(window->contentItem(), QString::fromLatin1(name));
        return item && item->isVisible();
    };
    if (!spin([&] { return bootstrap.store() && shown("unlockScreen"); })) {
        std::fprintf(stderr, "the unlock screen did not show\n");
        return 1;
    }
    LocalStore &store = *bootstrap.store();

    bench::SliceMeter slicer;
    bool homeSwapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shown("homeScreen"))
            homeSwapped = true;
    });

    std::vector<double> unlocks, slices, floors;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        homeSwapped = false;
        QElapsedTimer timer;
        timer.start();
        slicer.start();
        bool failed = false;
        fireAndForget(store.switchProfile(QStringLiteral("default"), kPin), [&failed](std::exception_ptr) { failed = true; });
        if (!spin([&] { return homeSwapped || failed; }) || failed) {
            std::fprintf(stderr, "the home screen did not show\n");
            return 1;
        }
        unlocks.push_back(timer.nsecsElapsed() / 1e6);
        slices.push_back(slicer.stopMs());

        // The same two pieces of work alone: the PIN hash, then the library read from the record.
        QElapsedTimer alone;
        alone.start();
        (void)test::wait(hashProfilePin(kPin, kSalt));
        const StoreLibrary library = QtConcurrent::run([&values] { return readLibrary(values, QStringLiteral("default")); }).result();
        floors.push_back(alone.nsecsElapsed() / 1e6);
        if (library.favorites.size() != count)
            std::fprintf(stderr, "library read %lld follows\n", qlonglong(library.favorites.size()));

        store.lock();
        if (!spin([&] { return shown("unlockScreen"); }))
            return 1;
        spin([] { return false; }, 300);
    }

    const double unlock = bench::median(unlocks);
    const double floor = bench::median(floors);
    std::printf("%-44s %10s\n", "median of 5", "ms");
    std::printf("%-44s %10.1f\n", "PIN answer to the home screen's first frame", unlock);
    std::printf("%-44s %10.1f\n", "hashProfilePin + library read alone", floor);
    std::printf("%-44s %9.2fx\n", "ratio", unlock / floor);
    std::printf("%-44s %10.2f\n", "longest UI-thread block (worst round)", bench::most(slices));
    return 0;
}
