// Commits of realistic preferences records of about 1, 4, 8 and 15 MiB through the local store, against encoding
// the same record and writing the same file bytes with QSaveFile directly in one call (the floor), and against
// the plain way (nlohmann's encoder, the record written as is). A 1 ms timer on the UI thread shows the longest
// time the loop was blocked during a commit. Then whole progress saves of one user whose library fills the record,
// LAN record document included, against the commit of the same record alone.
#include "core/clock.h"
#include "core/json.h"
#include "store/local_store.h"
#include "store/preferences_file.h"
#include "common/store_records.h"
#include "support/local_store_access.h"
#include "support/test_support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace bench;

// Builds preferences records of chosen sizes, commits them through a LocalStore and prints the
// times next to reference writes of the same values. realisticRecord grows libraries with
// addLibrary until the encoded record is large enough. During a commit, GapMeter and SliceMeter
// watch the UI thread; both are stopped before the reference writes run, so those leave no trace
// in the figures. main first measures an idle loop, then each record size, and finally progress
// saves on one user's library close to the store's limit. Sizes are steered by
// LocalSnapshot::encode, while the file size is read separately from disk.
constexpr int kRounds = 9;

// All three fields share one cell, a list with a single value, its replica and its counter. Only
// the drama and the counter vary with `n`.
Json lanRecord(int n)
{
    Json cell = Json::object();
    cell["values"] = Json::array({Json::object({{"value", true}, {"replica", "5f2b9c1e0a7d4e6f8b3c2a1d0e9f8a7b"},
                                                {"counter", n}})});
    Json value = Json::object();
    value["drama"] = drama(n);
    value["member"] = cell;
    value["status"] = cell;
    value["progress"] = cell;
    return value;
}

// One profile's library of `count` followed dramas, with their follow states, history and LAN records.
void addLibrary(SnapshotValues &values, const QString &profile, int first, int count)
{
    Json favorites = Json::array();
    Json states = Json::object();
    Json history = Json::array();
    Json records = Json::array();
    // Dramas are numbered across profiles, so a library starting at 2000 shares none with one that
    // ended at 1999. History stops at 300 entries: 500 follows give 500 favourites, states and
    // records but 300 history entries.
    for (int n = first; n < first + count; ++n) {
        favorites.push_back(drama(n));
        // For n = 5 the key is "hongguo:7300000005".
        states["hongguo:" + std::to_string(7300000000LL + n)] = followState(n);
        if (n - first < 300)
            history.push_back(watchEntry(n));
        records.push_back(lanRecord(n));
    }
    Json document = Json::object();
    document["schema"] = 1;
    document["replica"] = "5f2b9c1e0a7d4e6f8b3c2a1d0e9f8a7b";
    document["counter"] = count;
    document["records"] = records;
    // Each part is stored as JSON text under a key made for the profile, so the outer record holds
    // strings and not nested objects.
    const auto put = [&](const QString &name, const Json &value) {
        values.insert(profileKey(name, profile),
                      PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(value))));
    };
    put(store_keys::kFavorites, favorites);
    put(store_keys::kFollowStates, states);
    put(store_keys::kHistory, history);
    put(store_keys::kLanRecords, document);
    values.insertBool(profileKey(store_keys::kHideVip, profile), true);
}

// Users and libraries until the record reaches `targetBytes`.
SnapshotValues realisticRecord(qsizetype targetBytes)
{
    SnapshotValues values;
    Json users = Json::array();
    LocalProfile admin = LocalProfile::administrator();
    admin.salt = QStringLiteral("0123456789abcdef0123456789abcdef");
    admin.pinHash = QString(64, u'c');
    users.push_back(admin.toJson());
    // The granularity of the result: the record is checked once per 100 follows, so it passes the
    // target by no more than about one step's worth of data.
    constexpr int kStep = 100;
    QString profile = kAdministratorId;
    int next = 0;
    int inProfile = 0;
    int profileIndex = 0;
    // Holds the finished profiles only. The profile still growing is rebuilt from its first drama
    // on each pass, because its lists are stored as complete texts that cannot simply be appended
    // to.
    SnapshotValues libraries;
    while (true) {
        SnapshotValues attempt = libraries;
        // `next - inProfile` is the current profile's first number and stays put while it grows.
        // The passes ask for 100 follows from 0, then 200 from 0; once 2000 are reached the next
        // profile starts with 100 from 2000.
        addLibrary(attempt, profile, next - inProfile, inProfile + kStep);
        SnapshotValues whole;
        whole.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(users))));
        for (const auto &entry : attempt)
            whole.insert(entry.key, entry.value);
        // The returned record has at least `targetBytes` when encoded, never less.
        if (LocalSnapshot::encode(whole).size() >= targetBytes)
            return whole;
        next += kStep;
        inProfile += kStep;
        // A full profile is frozen into `libraries` and a new user takes over. The user list is
        // dumped again at the top of the next pass, so the added user is in the record together
        // with its library.
        if (inProfile >= 2000) {
            libraries = attempt;
            ++profileIndex;
            LocalProfile user;
            user.id = QStringLiteral("kid%1").arg(profileIndex);
            user.name = QStringLiteral("用户%1").arg(profileIndex);
            user.sources = {QStringLiteral("hongguo")};
            users.push_back(user.toJson());
            profile = user.id;
            inProfile = 0;
        }
    }
}

// The largest gap between ticks of a 1 ms timer on the UI thread while it runs.
class GapMeter
{
public:
    GapMeter()
    {
        // Asks for millisecond accuracy, so that a long gap points to a busy loop and not to slack
        // in the timer.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // The lambda holds `this`, which is sound because the timer is a member and its
        // connections end with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        // Zero is the moment the clock was restarted, so the wait for the very first tick counts
        // as a gap too.
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        // Adds the stretch since the last tick, which no tick has recorded. If the loop was
        // blocked from 40 ms until the stop at 52 ms, those 12 ms would otherwise be missed.
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return m_longest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The time covers building the JSON, encoding it and replacing the file. It runs on a pool thread
// and touches nothing but its arguments and the file at `path`.
double plainMs(const QString &path, const SnapshotValues &values)
{
    QElapsedTimer timer;
    timer.start();
    Json stored = Json::object();
    for (const auto &entry : values) {
        if (entry.value.isBool())
            stored[entry.key.toStdString()] = entry.value.boolValue();
        else
            stored[entry.key.toStdString()] = entry.value.utf8().toStdString();
    }
    Json record = Json::object();
    record["version"] = 1;
    record["values"] = std::move(stored);
    const std::string text = json::dump(record);
    // QSaveFile writes to a temporary file and puts it in place on commit, so the replacement is
    // part of the time as well.
    QSaveFile file(path);
    // The steps short-circuit at the first failure. A failure is only printed; the elapsed time is
    // returned all the same.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.flush() || !file.commit())
        std::fprintf(stderr, "plain write failed\n");
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    GapMeter meter;
    SliceMeter slicer;

    // Shows how large the gap gets with nothing to do, as a yardstick for the gaps during commits
    // further down.
    meter.start();
    test::wait([]() -> QCoro::Task<> { co_await Clock::instance().sleep(1000); }());
    std::printf("Idle UI loop for 1 s: longest gap of the 1 ms timer %.2f ms\n", meter.stopMs());

    std::printf("Times are the best of %d rounds (the disk and a shared machine make single rounds noisy). Gap: the\n"
                "longest time between ticks of the 1 ms timer during one commit, median and worst round.\n"
                "Slice: the longest UI-thread CPU time between two waits of its event loop during a commit (worst\n"
                "round), the block the commit itself causes whatever else the machine runs.\n\n",
                kRounds);
    std::printf("%9s %10s %10s %10s %7s %10s %7s %17s %8s\n", "record", "file", "commit", "floor", "ratio",
                "plain", "ratio", "gap median/worst", "slice");
    for (const int mebibytes : {1, 4, 8, 15}) {
        // Each size starts without the previous one's file, removed before the new PreferencesFile
        // is created on that path.
        QFile::remove(path);
        auto preferences = std::make_shared<PreferencesFile>(path);
        LocalStore store(preferences);
        // Aims 64 KiB below the nominal size, since the builder stops above its target: for 1 MiB
        // the target is 983,040 bytes.
        SnapshotValues values = realisticRecord(qsizetype(mebibytes) * 1024 * 1024 - 64 * 1024);
        // The record's write alone: its LAN records here are stand-ins of the right size, not documents.
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        // Fills the store and is not timed; the rounds then change a single key of a record that
        // is already there.
        test::wait(LocalStoreTestAccess::commit(store, values, untracked));

        std::vector<double> commits;
        std::vector<double> floors;
        std::vector<double> plains;
        std::vector<double> gaps;
        std::vector<double> slices;
        for (int round = 0; round < kRounds; ++round) {
            // A progress save: the history changes, everything is written again.
            const QString history = profileKey(store_keys::kHistory, store.activeProfile());
            // Taken from `values` and not from the store, so the edits of earlier rounds do not
            // pile up. The key must exist, and it does as long as the active profile is one that
            // realisticRecord filled.
            QByteArray text = values.find(history)->utf8();
            // Odd rounds put a space after each "episode" key and even rounds keep the text as
            // built, so the JSON means the same while its bytes alternate.
            text.replace("\"episode\":", round % 2 ? "\"episode\": " : "\"episode\":");
            SnapshotValues change;
            change.insert(history, PreferenceValue::fromUtf8(text));
            LocalStore::CommitOptions options;
            options.trackSync = false;

            QElapsedTimer timer;
            meter.start();
            slicer.start();
            timer.start();
            test::wait(LocalStoreTestAccess::commit(store, change, options));
            // The timer is read before the meters are stopped, which keeps their own work out of
            // the commit time.
            commits.push_back(timer.nsecsElapsed() / 1e6);
            gaps.push_back(meter.stopMs());
            slices.push_back(slicer.stopMs());

            // The plain way on a pool thread too, so that all three meet the same allocator.
            const SnapshotValues now = LocalStoreTestAccess::values(store);
            // The reference writes get the values as they stand after the commit, and files of
            // their own, so the store's file is left alone.
            floors.push_back(floorMs(dir.filePath(QStringLiteral("floor.json")), now));
            // Waiting for the result blocks this thread, which does no harm to the gap figure
            // because the meter has already stopped.
            plains.push_back(QtConcurrent::run(&plainMs, dir.filePath(QStringLiteral("plain.json")), now).result());
        }
        const double record = LocalSnapshot::encode(LocalStoreTestAccess::values(store)).size() / 1048576.0;
        const double file = QFileInfo(path).size() / 1048576.0;
        // The ratios compare the fastest rounds, as disturbance only ever adds time: a commit of
        // 30 ms over a floor of 25 ms prints 1.20x.
        const double commit = least(commits);
        const double floor = least(floors);
        const double plain = least(plains);
        std::printf("%5.1f MiB %6.1f MiB %7.1f ms %7.1f ms %6.2fx %7.1f ms %6.2fx %5.2f / %5.2f ms %5.2f ms\n",
                    record, file, commit, floor, commit / floor, plain, commit / plain, median(gaps), most(gaps),
                    most(slices));
    }

    std::printf("\nProgress saves (LocalStore.saveWatch of a followed drama: history, follow states, follow list and\n"
                "LAN record document in one commit) of one user whose library fills the record, against a commit of\n"
                "one changed key of the same record without LAN tracking.\n\n");
    std::printf("%8s %9s %12s %10s %12s %8s %17s %8s\n", "follows", "record", "save", "slice", "commit", "ratio",
                "gap median/worst", "slice");
    // The record grows by the same amount with each follow beyond the history's 300.
    const qsizetype atOne = LocalSnapshot::encode(oneFullLibrary(1000)).size();
    const qsizetype perFollow = (LocalSnapshot::encode(oneFullLibrary(2000)).size() - atOne) / 1000;
    // Aims 128 KiB below the limit by extrapolating from the two samples. The result is an
    // estimate, so the loop below checks it against a real encoding.
    int follows = 1000 + int((LocalSnapshot::kMaxBytes - 128 * 1024 - atOne) / perFollow);
    SnapshotValues full = oneFullLibrary(follows);
    // Takes off one per cent per pass, for example 6000 follows to 5940, until the encoded record
    // leaves at least 64 KiB under the limit for what the saves add.
    while (LocalSnapshot::encode(full).size() > LocalSnapshot::kMaxBytes - 64 * 1024) {
        follows -= follows / 100;
        full = oneFullLibrary(follows);
    }
    QFile::remove(path);
    {
        auto preferences = std::make_shared<PreferencesFile>(path);
        LocalStore writer(preferences);
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        test::wait(LocalStoreTestAccess::commit(writer, full, untracked));
    }
    // The writer above has been destroyed by now, so the store to be measured starts from the file
    // on disk and not from values it was handed.
    auto preferences = std::make_shared<PreferencesFile>(path);
    LocalStore store(preferences);
    // The first read of the stored document is not part of a save.
    (void)test::wait(store.lanDocument());
    std::vector<double> saves;
    std::vector<double> saveSlices;
    std::vector<double> gaps;
    std::vector<double> commits;
    for (int round = 0; round < kRounds; ++round) {
        // The index runs from 0 to 8, so the library needs at least nine follows. The list is read
        // again each round because a save may have changed it.
        const Drama followed = store.favorites().at(round);
        const WatchEntry entry(followed, round % 5 + 1, 12.5 + round, 95,
                               DateTime::fromQDateTime(QDateTime::currentDateTimeUtc()));
        QElapsedTimer timer;
        meter.start();
        slicer.start();
        timer.start();
        test::wait(store.saveWatch(entry));
        saves.push_back(timer.nsecsElapsed() / 1e6);
        gaps.push_back(meter.stopMs());
        saveSlices.push_back(slicer.stopMs());

        // The commit to compare with, made in the same round on the same record. The meters are
        // stopped by now, so gap and slice describe the progress save alone.
        SnapshotValues change;
        change.insertText(store_keys::kSource, round % 2 ? QStringLiteral("hongguo") : QString());
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        timer.start();
        test::wait(LocalStoreTestAccess::commit(store, change, untracked));
        commits.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Encoded after all the rounds, so the printed size includes whatever the saves added to the
    // record.
    const double record = LocalSnapshot::encode(LocalStoreTestAccess::values(store)).size() / 1048576.0;
    std::printf("%8d %5.1f MiB %9.1f ms %7.2f ms %9.1f ms %7.2fx %5.2f / %5.2f ms %5.2f ms\n", follows, record,
                least(saves), most(saveSlices), least(commits), least(saves) / least(commits), median(gaps), most(gaps),
                most(saveSlices));
    return 0;
}
