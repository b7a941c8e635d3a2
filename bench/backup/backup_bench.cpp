// Exports and restores a backup just under 8 MiB (two users with realistic libraries) through the settings page's
// controller, with fake file and dialog services, next to an ordered_json parse plus dump of the same text.
#include "app/settings_controller.h"
#include "common/store_records.h"
#include "core/json.h"
#include "store/local_store.h"
#include "store/store_keys.h"
#include "support/fake_services.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using bench::SliceMeter;

namespace {

// This figure is only printed. The search in main learns that a backup is too large from
// exportBackup throwing.
constexpr qsizetype kLimit = 8 * 1024 * 1024;

// `count` follows of one user with their follow states and, for the first 300, history.
void addLibrary(SnapshotValues &values, const QString &profile, int first, int count)
{
    Json favorites = Json::array();
    Json states = Json::object();
    Json history = Json::array();
    for (int n = first; n < first + count; ++n) {
        const Json drama = bench::drama(n);
        favorites.push_back(drama);
        // The state is filed under the drama's own id, which ties it to the entry of the same
        // drama in favorites.
        states[drama["id"].get<std::string>()] = bench::followState(n);
        // Counting from `first` and not from zero gives the second user history too: with first =
        // 3250 the entries are 3250 to 3549.
        if (n - first < 300)
            history.push_back(bench::watchEntry(n));
    }
    const auto put = [&](const QString &name, const Json &value) {
        // profileKey makes a separate key per profile, so the same three record names of both
        // users fit into one SnapshotValues.
        values.insert(profileKey(name, profile), PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(value))));
    };
    put(store_keys::kFavorites, favorites);
    put(store_keys::kFollowStates, states);
    put(store_keys::kHistory, history);
}

// The administrator and one more user, `perUser` follows each.
std::unique_ptr<LocalStore> twoUsers(int perUser)
{
    auto store = std::make_unique<LocalStore>(std::make_shared<MemoryPreferences>(), &test::quickHash);
    test::wait(store->saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), test::kAdministratorPin, {}, true));
    test::wait(store->saveProfile(std::nullopt, QStringLiteral("家人"), std::nullopt, {QStringLiteral("hongguo")}, true));
    // The user was saved without an id of its own, so the id is read back from the last profile in
    // the list.
    const QString family = store->profiles().last().id;
    SnapshotValues values;
    addLibrary(values, QStringLiteral("default"), 0, perUser);
    // The second range starts where the first ends, so the users share no drama numbers: 3250 each
    // gives 0 to 3249 and 3250 to 6499.
    addLibrary(values, family, perUser, perUser);
    LocalStore::CommitOptions untracked;
    untracked.trackSync = false;
    test::wait(LocalStoreTestAccess::commit(*store, values, untracked));
    return store;
}

struct Run {
    double totalMs = 0;
    double sliceMs = 0;
};

// Takes the task over and waits for its end. The slice meter is stopped before the total is read,
// so totalMs also takes in starting and stopping the meter.
Run measure(SliceMeter &slicer, QCoro::Task<> task)
{
    QElapsedTimer timer;
    timer.start();
    slicer.start();
    test::wait(std::move(task));
    Run run;
    run.sliceMs = slicer.stopMs();
    run.totalMs = timer.nsecsElapsed() / 1e6;
    return run;
}

// The time is read before `parsed` and `dumped` are destroyed, so freeing them does not count.
// Text that is not valid JSON makes the parse throw.
double parseAndDumpMs(const QByteArray &text)
{
    QElapsedTimer timer;
    timer.start();
    const Json parsed = Json::parse(text.constData(), text.constData() + text.size());
    const std::string dumped = parsed.dump();
    // Looking at the result keeps the dump from being dropped as unused work.
    if (dumped.empty())
        std::fprintf(stderr, "empty dump\n");
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SliceMeter slicer;

    // The largest two libraries whose backup stays under the limit.
    int low = 500;
    int high = 6000;
    QByteArray text;
    std::unique_ptr<LocalStore> source;
    // Bisection: an export that succeeds raises `low`, one that throws lowers `high`. The first
    // try is 3250 follows, and the gap of 5500 is halved seven times until it is about 43, so
    // `low` may lie up to 50 below the true limit.
    while (high - low > 50) {
        const int middle = (low + high) / 2;
        auto candidate = twoUsers(middle);
        try {
            QByteArray exported = test::wait(candidate->exportBackup());
            low = middle;
            // Text and store are kept together with `low`, so all three describe the last size
            // that could be exported.
            text = std::move(exported);
            source = std::move(candidate);
        } catch (...) {
            high = middle;
        }
    }
    // Still null when not one candidate could be exported, which leaves nothing to measure.
    if (!source)
        return 1;
    std::printf("backup: two users of %d follows each, %.2f MiB (limit %.0f MiB)\n\n", low, text.size() / 1048576.0,
                kLimit / 1048576.0);

    const QString exported = dir.filePath(QStringLiteral("exported.json"));
    std::vector<double> exportTotal, exportSlice, restoreTotal, restoreSlice, floor;
    constexpr int kRounds = 7;
    // The export has to come first in a round, since the restore and the baseline both read the
    // file it wrote.
    for (int round = 0; round < kRounds; ++round) {
        test::FakeServices fakes;
        SettingsController settings;
        settings.setStore(source.get());
        fakes.files.script = {exported};
        const Run out = measure(slicer, settings.backup(false));
        if (settings.message() != QStringLiteral("备份已保存"))
            std::fprintf(stderr, "export: %s\n", qPrintable(settings.message()));
        exportTotal.push_back(out.totalMs);
        exportSlice.push_back(out.sliceMs);

        // A new, empty target per round makes each restore do the same work, and finding two
        // profiles in it afterwards shows that the backup arrived.
        LocalStore target(std::make_shared<MemoryPreferences>(), &test::quickHash);
        settings.setStore(&target);
        fakes.files.script = {exported};
        fakes.dialogs.script = {true};
        const Run in = measure(slicer, settings.backup(true));
        if (!settings.message().isEmpty() || target.profiles().size() != 2)
            std::fprintf(stderr, "restore: %s\n", qPrintable(settings.message()));
        restoreTotal.push_back(in.totalMs);
        restoreSlice.push_back(in.sliceMs);
        // Work the restore left queued ends here, outside the timing and before `target` goes out
        // of scope.
        test::wait(target.waitForQueuedWork());

        QFile file(exported);
        file.open(QIODevice::ReadOnly);
        // readAll finishes before the timer in parseAndDumpMs starts, so the baseline holds no
        // disk reading.
        floor.push_back(parseAndDumpMs(file.readAll()));
    }

    const double base = bench::least(floor);
    // The 7 in this heading is plain text and has to follow kRounds. Totals are best values, while
    // the last column shows the worst slice of the rounds.
    std::printf("%-28s %10s %10s %12s\n", "best of 7", "total ms", "ratio", "UI block ms");
    std::printf("%-28s %10.1f %9.2fx %12s\n", "ordered_json parse + dump", base, 1.0, "-");
    std::printf("%-28s %10.1f %9.2fx %12.2f\n", "export through the page", bench::least(exportTotal),
                bench::least(exportTotal) / base, bench::most(exportSlice));
    std::printf("%-28s %10.1f %9.2fx %12.2f\n", "restore through the page", bench::least(restoreTotal),
                bench::least(restoreTotal) / base, bench::most(restoreSlice));
    return 0;
}
