// The UI thread's share of the library operations of the store, for one user with 300, 5,000 and as many follows
// as the record holds (the 300-entry history and the LAN record document beside them): a refresh of a 20-drama
// page, a refresh of one drama, a progress save, a follow, a switch to the user, the first read of the LAN
// document, and, once, the validation of an 8 MiB backup and the opening of the file and the store at start-up.
// Each is timed whole and for the longest UI-thread CPU time between two waits of its event loop, next to its
// floor measured in the same run: the encoding of what it writes and the write of the record, or the parse of what
// it reads, on a pool thread with nothing around it.
#include "common/store_records.h"
#include "core/clock.h"
#include "store/local_profiles.h"
#include "store/stored_library.h"
#include "support/local_store_access.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using namespace bench;

constexpr int kRounds = 7;
const QString kPin = QStringLiteral("123456");
const QString kKid = QStringLiteral("kid");

// The PIN hash is not what is measured here.
QCoro::Task<QString> quickHash(QString pin, QString salt)
{
    co_return QString::fromLatin1(QCryptographicHash::hash((pin + salt).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The administrator with the library (and a PIN, which a second user needs), and a user without one.
SnapshotValues twoUsers(int follows, bool oneSeries = false)
{
    SnapshotValues values = oneFullLibrary(follows, oneSeries);
    LocalProfile administrator = LocalProfile::administrator();
    administrator.salt = QStringLiteral("0123456789abcdef0123456789abcdef");
    administrator.pinHash = QString::fromLatin1(
        QCryptographicHash::hash((kPin + administrator.salt).toUtf8(), QCryptographicHash::Sha256).toHex());
    LocalProfile kid;
    kid.id = kKid;
    kid.name = QStringLiteral("孩子");
    kid.sources = {QStringLiteral("hongguo")};
    values.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(encodeProfiles({administrator, kid})));
    values.insertBool(store_keys::kForceLogin, false);
    return values;
}

// One operation's rounds.
struct Figures {
    std::vector<double> totals;
    std::vector<double> floors;
    std::vector<double> slices;
};

void print(const char *name, const Figures &figures)
{
    const double total = least(figures.totals);
    const double floor = least(figures.floors);
    std::printf("  %-34s %9.1f ms %9.1f ms %6.2fx %8.2f ms\n", name, total, floor, total / floor, most(figures.slices));
    std::fflush(stdout);
}

// Runs `operation` to its end, timing it whole and for its longest UI-thread slice.
void measure(Figures &figures, SliceMeter &slicer, const std::function<QCoro::Task<>()> &operation)
{
    QElapsedTimer timer;
    slicer.start();
    timer.start();
    QCoro::Task<> running = operation();
    test::wait(std::move(running));
    figures.totals.push_back(timer.nsecsElapsed() / 1e6);
    figures.slices.push_back(slicer.stopMs());
}

// Operations that are not one call of the store.
QCoro::Task<> validated(QByteArray text)
{
    (void)co_await LocalStore::validateBackup(std::move(text));
}

QCoro::Task<> firstRead(const LocalStore *store)
{
    (void)co_await store->lanDocument();
}

// What a library change must do at least: encode the keys it writes (on a pool thread), then the record and the
// file as the commit does.
double writeFloorMs(const QString &path, const SnapshotValues &values, const std::function<void()> &encodeKeys)
{
    QElapsedTimer timer;
    timer.start();
    QtConcurrent::run(encodeKeys).waitForFinished();
    const double keys = timer.nsecsElapsed() / 1e6;
    return keys + floorMs(path, values);
}

// A pool thread's time for `work`.
double poolMs(const std::function<void()> &work)
{
    return QtConcurrent::run([&work] {
               QElapsedTimer timer;
               timer.start();
               work();
               return timer.nsecsElapsed() / 1e6;
           })
        .result();
}

// The largest library whose record stays `margin` bytes below the store's limit, at most `wanted` follows.
int followsThatFit(int wanted, qsizetype margin)
{
    const qsizetype atOne = LocalSnapshot::encode(twoUsers(1000)).size();
    const qsizetype perFollow = (LocalSnapshot::encode(twoUsers(2000)).size() - atOne) / 1000;
    int follows = std::min(wanted, 1000 + int((LocalSnapshot::kMaxBytes - margin - atOne) / perFollow));
    while (LocalSnapshot::encode(twoUsers(follows)).size() > LocalSnapshot::kMaxBytes - margin)
        follows -= follows / 100;
    return follows;
}

// Writes `values` as the whole record of the file at `path`.
void writeRecord(const QString &path, const SnapshotValues &values)
{
    QFile::remove(path);
    LocalStore writer(std::make_shared<PreferencesFile>(path), &quickHash);
    LocalStore::CommitOptions untracked;
    untracked.trackSync = false;
    untracked.replace = true;
    test::wait(LocalStoreTestAccess::commit(writer, values, untracked));
}

Drama followedDrama(int n, int round, bool oneSeries)
{
    Drama record = Drama::fromJson(drama(n, oneSeries));
    // Every round brings news, so that every refresh writes.
    record.episodes += round + 1;
    return record;
}

void runLibrary(int follows, const QString &folder, bool oneSeries = false)
{
    const QString path = folder + QStringLiteral("/preferences.json");
    const QString floorPath = folder + QStringLiteral("/floor.json");
    writeRecord(path, twoUsers(follows, oneSeries));
    auto preferences = std::make_shared<PreferencesFile>(path);
    std::unique_ptr<LocalStore> store = test::wait(LocalStore::open(preferences, &quickHash));
    LocalStore *const active = store.get();
    // Not part of any operation below but the first read.
    (void)test::wait(store->lanDocument());
    const double record = LocalSnapshot::encode(LocalStoreTestAccess::values(*store)).size() / 1048576.0;
    std::printf("%d follows%s, record %.1f MiB:\n", follows, oneSeries ? " all seasons of one series" : "", record);
    std::fflush(stdout);

    SliceMeter slicer;
    Figures page, one, progress, follow, switching, firstDocument;
    const auto library = [active] {
        return std::make_tuple(LocalStoreTestAccess::favorites(*active), LocalStoreTestAccess::followStates(*active),
                               LocalStoreTestAccess::history(*active), LocalStoreTestAccess::seriesCandidates(*active));
    };
    for (int round = 0; round < kRounds; ++round) {
        // A catalogue page of 20 followed dramas, all of the primary source.
        QList<Drama> fresh;
        for (int n = 0; n < 20; ++n)
            fresh.append(followedDrama(follows - 1 - n * (follows / 20), round, oneSeries));
        measure(page, slicer, [active, fresh] { return active->refreshDramas(fresh); });
        {
            const auto [favorites, states, history, candidates] = library();
            const LanDocument document = test::wait(active->lanDocument());
            page.floors.push_back(writeFloorMs(floorPath, LocalStoreTestAccess::values(*active), [&] {
                (void)encodeDramas(favorites);
                (void)encodeFollowStates(states);
                (void)encodeCandidates(candidates);
                (void)document.text();
            }));
        }

        const Drama detail = followedDrama(follows / 2, round, oneSeries);
        measure(one, slicer, [active, detail] { return active->refreshDrama(detail); });
        {
            const auto [favorites, states, history, candidates] = library();
            const LanDocument document = test::wait(active->lanDocument());
            one.floors.push_back(writeFloorMs(floorPath, LocalStoreTestAccess::values(*active), [&] {
                (void)encodeDramas(favorites);
                (void)encodeFollowStates(states);
                (void)document.text();
            }));
        }

        const WatchEntry entry(Drama::fromJson(drama(round, oneSeries)), round % 5 + 1, 12.5 + round, 95,
                               DateTime::fromQDateTime(QDateTime::currentDateTimeUtc()));
        measure(progress, slicer, [active, entry] { return active->saveWatch(entry); });
        {
            const auto [favorites, states, history, candidates] = library();
            const LanDocument document = test::wait(active->lanDocument());
            progress.floors.push_back(writeFloorMs(floorPath, LocalStoreTestAccess::values(*active), [&] {
                (void)encodeHistory(history);
                (void)encodeFollowStates(states);
                (void)document.text();
            }));
        }

        const Drama newcomer = Drama::fromJson(drama(follows + round, oneSeries));
        measure(follow, slicer, [active, newcomer] { return active->toggleFavorite(newcomer); });
        {
            const auto [favorites, states, history, candidates] = library();
            const LanDocument document = test::wait(active->lanDocument());
            follow.floors.push_back(writeFloorMs(floorPath, LocalStoreTestAccess::values(*active), [&] {
                (void)encodeDramas(favorites);
                (void)encodeFollowStates(states);
                (void)document.text();
            }));
        }

        // Away to the user without a library, then back to the one whose library is read.
        test::wait(store->switchProfile(kKid, QString()));
        measure(switching, slicer, [active] { return active->switchProfile(kAdministratorId, kPin); });
        {
            const SnapshotValues values = LocalStoreTestAccess::values(*active);
            QElapsedTimer timer;
            timer.start();
            (void)QtConcurrent::run([&values] { return readLibrary(values, kAdministratorId); }).result();
            const double reading = timer.nsecsElapsed() / 1e6;
            switching.floors.push_back(reading + floorMs(floorPath, values));
        }

        // A store that has not read its document yet.
        std::unique_ptr<LocalStore> opened = test::wait(LocalStore::open(preferences, &quickHash));
        LocalStore *const reader = opened.get();
        measure(firstDocument, slicer, [reader] { return firstRead(reader); });
        const QByteArray stored =
            LocalStoreTestAccess::values(*reader).find(store_keys::kLanRecords)->utf8();
        firstDocument.floors.push_back(poolMs([&stored] { (void)LanDocument::fromText(stored); }));
    }
    print("refreshDramas, 20-drama page", page);
    print("refreshDrama", one);
    print("saveWatch of a followed drama", progress);
    print("toggleFavorite (follow)", follow);
    print("switchProfile to the user", switching);
    print("first lanDocument()", firstDocument);
    std::printf("\n");
}

// The largest backup under 8 MiB, validated; against a bare parse of its text.
void runBackup(const QString &folder)
{
    const QString path = folder + QStringLiteral("/backup.json");
    const auto backupOf = [&](int follows) {
        writeRecord(path, twoUsers(follows));
        LocalStore store(std::make_shared<PreferencesFile>(path), &quickHash);
        test::wait(store.switchProfile(kAdministratorId, kPin));
        return test::wait(store.exportBackup());
    };
    constexpr qsizetype kLimit = 8 * 1024 * 1024;
    const qsizetype atOne = backupOf(1000).size();
    const qsizetype perFollow = (backupOf(2000).size() - atOne) / 1000;
    int follows = 1000 + int((kLimit - 64 * 1024 - atOne) / perFollow);
    QByteArray text = backupOf(follows);
    while (text.size() > kLimit) {
        follows -= follows / 100;
        text = backupOf(follows);
    }
    SliceMeter slicer;
    Figures validation;
    for (int round = 0; round < kRounds; ++round) {
        measure(validation, slicer, [&text] { return validated(text); });
        validation.floors.push_back(poolMs([&text] {
            (void)json::parse(std::string_view(text.constData(), size_t(text.size())), {});
        }));
    }
    std::printf("Backup of %d follows, %.2f MiB (floor: a bare parse of its text):\n", follows,
                text.size() / 1048576.0);
    print("validateBackup", validation);
    std::printf("\n");
}

// The file and then the store, opened as start-up opens them.
QCoro::Task<> openStore(QString path, std::unique_ptr<LocalStore> *store)
{
    std::shared_ptr<PreferencesFile> preferences = co_await PreferencesFile::open(std::move(path));
    *store = co_await LocalStore::open(std::move(preferences), &quickHash);
}

// Opening the file and the store as start-up does, against both read on one pool thread.
void runStartup(int follows, const QString &folder)
{
    const QString path = folder + QStringLiteral("/startup.json");
    writeRecord(path, twoUsers(follows));
    SliceMeter slicer;
    Figures opening;
    for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<LocalStore> store;
        measure(opening, slicer, [&path, &store] { return openStore(path, &store); });
        store.reset();
        opening.floors.push_back(QtConcurrent::run([&path] {
                                     QElapsedTimer timer;
                                     timer.start();
                                     LocalStore read(std::make_shared<PreferencesFile>(path), &quickHash);
                                     return timer.nsecsElapsed() / 1e6;
                                 }).result());
    }
    std::printf("Start-up, %d follows, file %.1f MiB (floor: the file and the store read at once on one pool "
                "thread):\n",
                follows, QFileInfo(path).size() / 1048576.0);
    print("PreferencesFile::open + LocalStore::open", opening);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    constexpr int kWanted = 20'000;
    const int largest = followsThatFit(kWanted, 256 * 1024);
    std::printf("Best of %d rounds for the totals and floors, worst round for the slice (the longest UI-thread CPU\n"
                "time between two waits of its event loop).\n",
                kRounds);
    if (largest < kWanted) {
        std::printf("%d follows do not fit the record's %lld MiB: the largest library here is %d follows.\n",
                    kWanted, LocalSnapshot::kMaxBytes / 1048576, largest);
    }
    std::printf("\n");
    std::printf("  %-34s %12s %12s %7s %11s\n", "operation", "total", "floor", "ratio", "slice");
    // `--follows N` runs that one library alone, for a profile of one size.
    const QStringList arguments = app.arguments();
    const qsizetype only = arguments.indexOf(QStringLiteral("--follows"));
    if (only > 0 && only + 1 < arguments.size()) {
        runLibrary(std::min(arguments.at(only + 1).toInt(), largest), folder.path());
        return 0;
    }
    for (const int follows : {300, 5'000, largest})
        runLibrary(follows, folder.path());
    // The series observation's worst case: every follow a season of one series.
    for (const int follows : {300, 5'000})
        runLibrary(follows, folder.path(), true);
    runBackup(folder.path());
    runStartup(largest, folder.path());
    return 0;
}
