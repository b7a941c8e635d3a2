/*
 * Takes a LocalStore through the life of a backup: export, validation, installation into a working
 * store, and recovery of a store whose own record cannot be used. Stores run on in-memory
 * preferences, so a test can plant a broken record, make a write fail or read back what was
 * stored. One export of a populated store is made at the start and kept; many tests decode it,
 * change one place and hand it back. Success is mostly judged by comparing a View of two stores,
 * refusals by the exact message.
 */
#include "core/clock.h"
#include "support/drama_builder.h"
#include "support/quick_pin.h"
#include "store/local_store.h"
#include "store/backup_document.h"
#include "support/scopes.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

// Backups of the whole store: export, validation, installation, and recovery of a blocked store.
using namespace test;

using Access = LocalStoreTestAccess;

namespace {

// Shared by the administrators built here, so that hashing the same PIN twice gives the same
// profile.
const QString kSalt = QStringLiteral("0123456789abcdef0123456789abcdef");


using test::quickHash;

// The id gets the source as a prefix: drama("1") is "hongguo:1", the form in which the follow
// states and JSON pointers below name it.
Drama drama(const QString &sourceId, qint64 episodes = 10)
{
    Drama drama = makeDrama(QStringLiteral("hongguo:") + sourceId);
    drama.episodes = episodes;
    return drama;
}

// `second` moves the time on in whole seconds, so entries get distinct times in a known order: 3
// gives 1,700,000,003 seconds after the epoch.
WatchEntry entryOf(const Drama &drama, qint64 episode, double position, qint64 second = 0)
{
    return WatchEntry(drama, episode, position, 60,
                      DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000 + second * 1'000'000, true));
}

// An empty PIN leaves the profile open. Otherwise the hash must be the one that the store's
// quickHash computes for the same salt, or the PIN would never match.
LocalProfile administrator(const QString &pin)
{
    LocalProfile profile = LocalProfile::administrator();
    if (!pin.isEmpty()) {
        profile.salt = kSalt;
        profile.pinHash = test::quickHashNow(pin, kSalt);
    }
    return profile;
}

// The stored record keeps the user list as JSON text inside a string, so this returns the dumped
// text and not the array.
std::string profilesText(const QList<LocalProfile> &profiles)
{
    Json list = Json::array();
    for (const LocalProfile &profile : profiles)
        list.push_back(profile.toJson());
    return json::dump(list);
}

// A store with two users and something of everything a backup carries. The administrator's PIN is "123456".
struct Populated {
    // Held next to the store so tests can read stored values, count writes and inject faults. It
    // is declared first because the store's initialiser uses it.
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>(preferences, &quickHash);
    // The id is made by the store, so two Populated objects have different ones.
    QString kid;

    // The order counts: settings and the first library are filled as the administrator, then the
    // second user's library after a switch. The last step switches back, so tests start with the
    // administrator active.
    Populated()
    {
        LocalStore &s = *store;
        wait(s.saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), QStringLiteral("123456"), {}, true));
        // No id means a new user and no PIN is set, which is why later switches to this user pass
        // an empty one.
        wait(s.saveProfile(std::nullopt, QStringLiteral("孩子"), std::nullopt, {QStringLiteral("hongguo")}, false));
        kid = s.profiles().last().id;
        // The administrator has a PIN, so without this explicit "off" a store restored from the
        // backup would start locked.
        wait(s.setForceLogin(false));
        wait(s.setDisplayMode(QStringLiteral("television")));
        wait(s.setThemeMode(QStringLiteral("dark")));
        wait(s.setAutoExport(true));
        wait(s.setExportPosters(true));

        // Later tests count on these numbers: favourites 1 and 2, and history entries for 1 and 3.
        // The media entry for drama 3 is kept apart and adds no third history entry.
        wait(s.toggleFavorite(drama("1")));
        wait(s.setFollowStatus(drama("2", 20), FollowStatus::Watched));
        wait(s.saveWatch(entryOf(drama("1"), 3, 30, 1)));
        wait(s.saveWatch(entryOf(drama("3"), 1, 5, 2)));
        wait(s.saveMediaWatch(QStringLiteral("media-1"), entryOf(drama("3"), 1, 8, 3)));
        wait(s.refreshDramas({drama("5"), drama("6")}));
        wait(s.rememberSearch(QStringLiteral("总裁")));
        PlaybackPreferences playback;
        playback.speed = 1.5;
        wait(s.setPlaybackPreferences(playback));
        wait(s.setDownloadPreferences(DownloadPreferences(720, true)));
        wait(s.setCatalogSource(QStringLiteral("hongguo"), true));
        wait(s.setHideVip(false));

        wait(s.switchProfile(kid, QString()));
        wait(s.toggleFavorite(drama("7")));
        wait(s.saveWatch(entryOf(drama("7"), 2, 12, 4)));
        wait(s.rememberSearch(QStringLiteral("甜宠")));
        // Returning to the administrator takes the PIN, unlike the switch to the second user.
        wait(s.switchProfile(QStringLiteral("default"), QStringLiteral("123456")));
    }
};

// What the getters show of the active user.
struct View {
    QList<WatchEntry> history;
    QList<Drama> favorites;
    // One state per favourite, in the order of the favourites, with an empty optional where the
    // store has none. It depends on that list, so the constructor body fills it.
    QList<std::optional<FollowState>> states;
    QStringList candidates;
    std::optional<WatchEntry> media;
    bool hideVip = false;
    QString source;
    CatalogView catalogView;
    QStringList searches;
    PlaybackPreferences playback;
    DownloadPreferences downloads;

    // Copies the values out of the store, so a view taken before a switch of user still shows the
    // earlier user.
    explicit View(const LocalStore &store)
        : history(store.history())
        , favorites(store.favorites())
        , candidates(Access::seriesCandidates(store).keys())
        , media(store.mediaWatched(QStringLiteral("media-1")))
        , hideVip(store.hideVip())
        , source(store.source())
        , catalogView(store.catalogView())
        , searches(store.recentSearches())
        , playback(store.playbackPreferences())
        , downloads(store.downloadPreferences())
    {
        for (const Drama &favorite : favorites)
            states.append(store.following(favorite.id));
    }

    // The defaulted comparison covers each field, so a field added to the struct is compared
    // without further work, provided the constructor fills it.
    friend bool operator==(const View &, const View &) = default;
};

Json decoded(const QByteArray &text)
{
    // The view carries the array's length, so the parse does not depend on a terminating NUL.
    return json::parse(std::string_view(text.constData(), size_t(text.size())), {});
}

QByteArray encoded(const Json &value)
{
    return QByteArray::fromStdString(json::dump(value));
}

// Gives the message of the refusal, or an empty string if the backup passes. Only Failure is
// caught; another exception escapes and fails the test.
QString validationFailure(const QByteArray &text)
{
    try {
        (void)wait(LocalStore::validateBackup(text));
    } catch (const Failure &failure) {
        return failure.message();
    }
    return {};
}

// Fills lists to one item past a limit. The copies are identical, so the limit has to be checked
// before duplicates are looked for.
Json repeated(const Json &item, int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(item);
    return list;
}

} // namespace

class TestStoreBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The clock is in place before a test builds its store, and is taken out afterwards because it
    // belongs to this object.
    void init() { Clock::setInstance(&m_clock); }
    void cleanup() { Clock::setInstance(nullptr); }

    // Runs once, ahead of the first init(), so it has to install the clock itself; the scope takes
    // it out again on return. The data functions rely on the backup made here.
    void initTestCase()
    {
        const test::InstanceScope<Clock> clockScope(&m_clock);
        Populated populated;
        m_backup = wait(populated.store->exportBackup());
        m_kid = populated.kid;
    }

    // Exports one store, imports the text into an empty one and compares the two for both users.
    // The second user is compared after switching both stores, since a View shows only the active
    // user.
    void roundTrip()
    {
        Populated original;
        const QByteArray text = wait(original.store->exportBackup());
        const Json backup = decoded(text);
        QCOMPARE(json::toQString(backup["app"].get<std::string>()), QStringLiteral("quenmora"));
        QCOMPARE(backup["libraries"].size(), size_t(2));
        QVERIFY(json::find(backup["libraries"]["default"], "followSync"));
        QVERIFY(wait(LocalStore::validateBackup(text)).document().isObject());

        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore restored(preferences, &quickHash);
        wait(restored.importBackup(text));
        QCOMPARE(restored.profiles().size(), 2);
        QVERIFY(restored.profiles() == original.store->profiles());
        QCOMPARE(restored.activeProfile(), QStringLiteral("default"));
        // The backup carries the start-up lock as off, so the restored store opens although its
        // administrator has a PIN.
        QVERIFY(!restored.locked());
        QCOMPARE(restored.displayMode(), QStringLiteral("television"));
        QCOMPARE(restored.themeMode(), QStringLiteral("dark"));
        QVERIFY(restored.autoExport());
        QVERIFY(restored.exportPosters());
        QVERIFY(!restored.forceLogin());

        // The counts are checked before the comparison, because two empty views would be equal as
        // well.
        const View before(*original.store);
        QCOMPARE(before.favorites.size(), 2);
        QCOMPARE(before.history.size(), 2);
        QVERIFY(before.media);
        QCOMPARE(before.candidates.size(), 2);
        QVERIFY(View(restored) == before);
        // The records travel; the document is a replica of its own.
        const QSet<QString> scope{QStringLiteral("hongguo")};
        // Equal hashes over the same scope show equal records, although the two documents have
        // different replica ids.
        QCOMPARE(test::wait(restored.lanDocument()).hashFor(scope), test::wait(original.store->lanDocument()).hashFor(scope));
        QVERIFY(test::wait(restored.lanDocument()).replica() != test::wait(original.store->lanDocument()).replica());

        wait(original.store->switchProfile(original.kid, QString()));
        // The original id works in the restored store, so user ids travel unchanged.
        wait(restored.switchProfile(original.kid, QString()));
        const View kidBefore(*original.store);
        QCOMPARE(kidBefore.favorites.size(), 1);
        QVERIFY(View(restored) == kidBefore);
        QCOMPARE(test::wait(restored.lanDocument()).hashFor(scope), test::wait(original.store->lanDocument()).hashFor(scope));
        // The administrator's PIN came along.
        QCOMPARE(failureOf(restored.switchProfile(QStringLiteral("default"), QStringLiteral("654321"))),
                 QStringLiteral("密码不正确"));
        wait(restored.switchProfile(QStringLiteral("default"), QStringLiteral("123456")));
    }

    void aReadBackupInstallsWhatItsTextInstalls()
    {
        // The restore screen hands over the backup it read; the library the store then shows is the record's.
        Populated original;
        const QByteArray text = wait(original.store->exportBackup());
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore restored(preferences, &quickHash);
        wait(restored.importBackup(readBackup(text)));
        QVERIFY(restored.profiles() == original.store->profiles());
        QCOMPARE(restored.themeMode(), QStringLiteral("dark"));
        QVERIFY(View(restored) == View(*original.store));
        // A third store opened on the same preferences shows that the import was written, not just
        // held in memory.
        LocalStore reread(preferences, &quickHash);
        QVERIFY(View(reread) == View(restored));
    }

    void exportReadsTheLibraryAsTheStoreDoes()
    {
        // Stale stored items that the store itself skips or rebuilds do not make every backup impossible.
        Json history = Json::array();
        // Only this entry can be read; the text and the number after it must be dropped, which
        // leaves a history of one.
        history.push_back(entryOf(drama("1"), 2, 10).toJson());
        history.push_back(Json{{"drama", "not a drama"}});
        history.push_back(7);
        Json favorites = Json::array();
        favorites.push_back(drama("1").toJson());
        favorites.push_back("not a drama");
        Json states = Json::object();
        states["hongguo:1"] = Json{{"status", "watching"}, {"manuallyWatched", true}};
        // There is no favourite "hongguo:9", and validation refuses a state without its favourite.
        // The import below therefore succeeds only if the export left this state out.
        states["hongguo:9"] = FollowState().toJson();
        Json media = Json::object();
        media["broken"] = Json{{"drama", 3}};
        media["kept"] = entryOf(drama("4"), 1, 4).toJson();
        // The values are JSON texts placed straight into the record, which gets items past the
        // store's own setters. Speed 1.1 is not accepted and "[" does not parse.
        auto preferences = administratorRecord(Json{{"history", json::dump(history)},
                                                    {"favorites", json::dump(favorites)},
                                                    {"followStates", json::dump(states)},
                                                    {"mediaHistory", json::dump(media)},
                                                    {"playback", R"({"speed":1.1})"},
                                                    {"recentSearches", R"(["a",3,"b"])"},
                                                    {"catalogView", "["}});
        LocalStore store(preferences, &quickHash);
        const QByteArray text = wait(store.exportBackup());
        // Taken by value, because the decoded document is a temporary that is gone after this
        // line.
        const Json library = decoded(text)["libraries"]["default"];
        QCOMPARE(library["history"].size(), size_t(1));
        QCOMPARE(library["favorites"].size(), size_t(1));
        // The export carries the state as the store reads it, not the stored text.
        QVERIFY(library["followStates"]["hongguo:1"] == store.following("hongguo:1")->toJson());
        QCOMPARE(library["mediaHistory"].size(), size_t(1));
        // Preferences that do not read are exported as the defaults, while a bad search entry only
        // drops itself: "a", 3, "b" becomes "a", "b".
        QVERIFY(library["playback"] == PlaybackPreferences().toJson());
        QVERIFY(library["recentSearches"] == Json::array({"a", "b"}));
        // The key is left out entirely here; a library without it still validates.
        QVERIFY(!json::find(library, "followSync"));

        LocalStore restored(std::make_shared<MemoryPreferences>(), &quickHash);
        wait(restored.importBackup(text));
        QVERIFY(View(restored) == View(store));
    }

    // Each row names one place in the valid backup, the JSON to put there and the message
    // expected. Several rows go just one step past a limit, such as 301 entries or 81 code points.
    void validationFaults_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");

        const Json backup = decoded(m_backup);
        const Json &library = backup["libraries"]["default"];
        // The value is stored as encoded JSON, so one column can hold texts, numbers, lists and
        // objects alike.
        const auto row = [](const char *name, const char *pointer, const Json &value, const char *message) {
            QTest::newRow(name) << QString::fromUtf8(pointer) << encoded(value) << QString::fromUtf8(message);
        };
        // Not valid JSON, so it cannot be confused with an encoded value; even the same text
        // encoded would have quotes around it.
        const QByteArray removed = "<removed>";
        const auto removal = [&](const char *name, const char *pointer, const char *message) {
            QTest::newRow(name) << QString::fromUtf8(pointer) << removed << QString::fromUtf8(message);
        };
        row("another application", "/app", "savrin", "不支持的备份格式");
        row("schema 2", "/schema", 2, "不支持的备份格式");
        removal("no schema", "/schema", "不支持的备份格式");
        // Index 1 is the second user, which gives the backup two administrators.
        row("two administrators", "/profiles/1/admin", true, "用户配置无效");
        row("profiles not a list", "/profiles", "x", "数据格式无效");
        row("theme", "/themeMode", "blue", "备份主题设置无效");
        row("theme not a text", "/themeMode", 1, "备份主题设置无效");
        row("start-up lock", "/forceLogin", "yes", "备份登录设置无效");
        row("libraries not an object", "/libraries", Json::array(), "数据格式无效");
        removal("a user without a library", "/libraries/default", "数据格式无效");
        row("history not a list", "/libraries/default/history", Json::object(), "数据格式无效");
        // All 301 entries are the same drama, yet the message is about the number: the count is
        // checked before duplicates.
        row("301 history entries", "/libraries/default/history", repeated(library["history"][0], 301), "备份记录过多");
        row("301 media entries", "/libraries/default/mediaHistory",
            [&] {
                // Media history is an object keyed by id, so 301 entries need 301 different keys,
                // m0 to m300.
                Json media = Json::object();
                for (int i = 0; i < 301; ++i)
                    media[std::string("m").append(std::to_string(i))] = library["history"][0];
                return media;
            }(),
            "备份记录过多");
        row("20,001 favourites", "/libraries/default/favorites", repeated(Json::object(), 20'001), "备份记录过多");
        row("a history entry that does not read", "/libraries/default/history/0/drama", "x", "数据格式无效");
        row("a history entry that is no object", "/libraries/default/history/0", 3, "数据格式无效");
        row("a media entry that does not read", "/libraries/default/mediaHistory/media-1/drama", 3, "数据格式无效");
        row("a favourite that is no object", "/libraries/default/favorites/0", "x", "数据格式无效");
        // The store keeps one entry per drama: a second would be dropped by the restore.
        row("a drama twice in the history", "/libraries/default/history/1", library["history"][0], "备份观看记录重复");
        row("a favourite twice", "/libraries/default/favorites/1", library["favorites"][0], "备份追剧列表重复");
        row("follow states not an object", "/libraries/default/followStates", Json::array(), "数据格式无效");
        // No favourite has the id "hongguo:8", so the state is refused even though it reads
        // correctly.
        row("a follow state of no favourite", "/libraries/default/followStates/hongguo:8", FollowState().toJson(),
            "备份追剧状态无效");
        row("a follow state that does not read", "/libraries/default/followStates/hongguo:1/knownEpisodes", -1,
            "追剧状态无效");
        row("2,001 candidates", "/libraries/default/seriesCandidates", repeated(Json::object(), 2'001),
            "备份系列候选过多");
        row("a candidate that is no object", "/libraries/default/seriesCandidates/0", 1, "数据格式无效");
        row("VIP filter", "/libraries/default/hideVip", "yes", "备份设置无效");
        removal("no VIP filter", "/libraries/default/hideVip", "备份设置无效");
        row("source", "/libraries/default/source", 3, "备份设置无效");
        // 1.1 is a number but not an accepted speed; the populated store's 1.5 passes.
        row("playback", "/libraries/default/playback/speed", 1.1, "播放偏好无效");
        row("playback not an object", "/libraries/default/playback", "fast", "数据格式无效");
        row("download preferences", "/libraries/default/downloadPreferences/quality", 1440, "下载偏好无效");
        row("21 searches", "/libraries/default/recentSearches", repeated("a", 21), "备份搜索记录无效");
        row("a search of 81 code points", "/libraries/default/recentSearches/0", std::string(81, 'a'),
            "备份搜索记录无效");
        row("a search that is no text", "/libraries/default/recentSearches/0", 5, "备份搜索记录无效");
        row("follow-sync not a list", "/libraries/default/followSync", Json::object(), "备份同步记录数量无效");
        row("25,001 follow-sync records", "/libraries/default/followSync", repeated(nullptr, 25'001),
            "备份同步记录数量无效");
        row("a follow-sync record twice", "/libraries/default/followSync/1", library["followSync"][0],
            "备份同步记录重复");
        row("a follow-sync record that does not read", "/libraries/default/followSync/0/read", 1'000'001,
            "新集已读基准无效");
        // Only the first favourite is left, so the sync record of the other one no longer has a
        // match.
        row("a followed record of no favourite", "/libraries/default/favorites", Json::array({library["favorites"][0]}),
            "备份同步记录与追剧列表不一致");
    }

    void validationFaults()
    {
        QFETCH(QString, pointer);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        // The untouched backup must pass first, so that the refusal below can come only from the
        // one change.
        QCOMPARE(validationFailure(m_backup), QString());
        Json backup = decoded(m_backup);
        // Writing through a pointer creates a member that is missing, which the row for
        // "hongguo:8" needs. A removal instead goes to the parent and erases the last part of the
        // pointer.
        const Json::json_pointer at(pointer.toStdString());
        if (value == "<removed>")
            backup[at.parent_pointer()].erase(at.back());
        else
            backup[at] = decoded(value);
        QCOMPARE(validationFailure(encoded(backup)), message);
    }

    // The check and the store agree on resume points: an entry the check accepts is there after the restore (the
    // position clamped into the duration), and one the store could not keep is refused with the check's message.
    void restoreKeepsEveryHistoryEntryItAccepts_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("episode 0") << "episode" << 0.0 << false;
        QTest::newRow("negative episode") << "episode" << -3.0 << false;
        QTest::newRow("episode 1,000,000") << "episode" << 1'000'000.0 << true;
        QTest::newRow("episode 1,000,001") << "episode" << 1'000'001.0 << false;
        // The longest duration accepted is a week, 7 × 24 × 3600 = 604,800 seconds; one second
        // more is refused.
        QTest::newRow("duration over a week") << "duration" << 604'801.0 << false;
        QTest::newRow("duration of a week") << "duration" << 604'800.0 << true;
        // A position is never refused for its size: 700,000 is accepted and ends up clamped to the
        // duration.
        QTest::newRow("position over a week") << "position" << 700'000.0 << true;
        QTest::newRow("negative position") << "position" << -5.0 << true;
    }

    void restoreKeepsEveryHistoryEntryItAccepts()
    {
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(bool, accepted);
        Json backup = decoded(m_backup);
        Json &history = backup["libraries"]["default"]["history"];
        QCOMPARE(history.size(), size_t(2));
        // Written as a floating-point number for all fields, so the episode arrives as 1000000.0
        // and must still be read as a whole number.
        history[0][field.toStdString()] = value;
        const QByteArray text = encoded(backup);
        QCOMPARE(validationFailure(text), accepted ? QString() : QStringLiteral("备份观看记录无效"));
        if (!accepted)
            return;
        LocalStore restored(std::make_shared<MemoryPreferences>(), &quickHash);
        wait(restored.importBackup(text));
        const QList<WatchEntry> kept = restored.history();
        // Both entries must still be there; a changed entry that was silently dropped would leave
        // one.
        QCOMPARE(kept.size(), 2);
        for (const WatchEntry &entry : kept)
            QVERIFY(entry.position >= 0 && entry.position <= entry.duration);
    }

    void theFirstUsersFaultIsReported()
    {
        // The users' libraries are read side by side; the fault reported is still the first in the user list.
        const Json backup = decoded(m_backup);
        const std::string kid = m_kid.toStdString();
        // Plants up to two faults, one per user. Each user's fault has its own message, so the
        // result tells whose was reported.
        const auto failure = [&](bool adminFault, bool adminMissing, bool kidFault, bool kidMissing) {
            Json changed = backup;
            Json &libraries = changed["libraries"];
            if (adminFault)
                libraries["default"]["hideVip"] = "yes";
            if (adminMissing)
                libraries.erase("default");
            if (kidFault)
                libraries[kid]["recentSearches"] = repeated("a", 21);
            if (kidMissing)
                libraries.erase(kid);
            return validationFailure(encoded(changed));
        };
        QCOMPARE(failure(true, false, true, false), QStringLiteral("备份设置无效"));
        QCOMPARE(failure(false, false, true, false), QStringLiteral("备份搜索记录无效"));
        // The second user's missing library must not be reported ahead of the administrator's bad
        // setting, so a check of all libraries up front would fail here.
        QCOMPARE(failure(true, false, false, true), QStringLiteral("备份设置无效"));
        // The other way round: the administrator's missing library wins over the second user's
        // long search list.
        QCOMPARE(failure(false, true, true, false), QStringLiteral("数据格式无效"));
    }

    void textFaults()
    {
        // A text that does not parse and one that is not an object get the same message; the third
        // case reads well but lists no user.
        QCOMPARE(validationFailure("{"), QStringLiteral("数据格式无效"));
        QCOMPARE(validationFailure("[]"), QStringLiteral("数据格式无效"));
        QCOMPARE(validationFailure(R"({"schema":1,"app":"quenmora","profiles":[]})"), QStringLiteral("用户配置无效"));
        // Libraries of ids that are no users are ignored; the backup of one user without follow-sync passes.
        Json backup = decoded(m_backup);
        // The number 1 could not pass as a library, so the backup is accepted only because this id
        // is never looked at.
        backup["libraries"]["stranger"] = 1;
        backup["libraries"]["default"].erase("followSync");
        QCOMPARE(validationFailure(encoded(backup)), QString());
    }

    void sizeLimit()
    {
        QVERIFY(m_backup.size() < 8 * 1024 * 1024);
        // Spaces after a JSON document are allowed, so padding brings the valid backup to exactly
        // 8,388,608 bytes. One more space is over the limit.
        const QByteArray atLimit = m_backup + QByteArray(8 * 1024 * 1024 - m_backup.size(), ' ');
        QCOMPARE(validationFailure(atLimit), QString());
        QCOMPARE(validationFailure(atLimit + ' '), QStringLiteral("备份文件过大"));

        // A library whose backup would be over the limit is refused before anything is returned.
        Json favorites = Json::array();
        // 9,000 descriptions of 1,000 bytes are 9,000,000 bytes and exceed 8,388,608, while the
        // number of favourites stays below the count limit. Size is then the only reason to
        // refuse.
        for (int i = 0; i < 9'000; ++i) {
            Json favorite = drama(QString::number(i)).toJson();
            favorite["description"] = std::string(1'000, 'x');
            favorites.push_back(std::move(favorite));
        }
        LocalStore store(administratorRecord(Json{{"favorites", json::dump(favorites)}}), &quickHash);
        QCOMPARE(failureOf(store.exportBackup()),
                 QStringLiteral("备份超过 8 MiB 保存上限，请先整理记录；尚未写出备份文件"));
    }

    // Fills the store with values that no backup carries, installs a backup of another populated
    // store, and checks what is gone, what is new and what stays.
    void installationReplacesEverything()
    {
        Populated populated;
        LocalStore &store = *populated.store;
        // What a backup never carries.
        SnapshotValues extra;
        extra.insertBool(store_keys::kSourceGateOff, true);
        extra.insertText(store_keys::kLanSettings, QStringLiteral(R"({"enabled":true})"));
        extra.insertText(store_keys::kLanReceipts, QStringLiteral("[]"));
        extra.insertText(profileKey(store_keys::kLanSettings, populated.kid), QStringLiteral("{}"));
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        wait(Access::commit(store, extra, untracked));
        // The gate's value was committed directly, so it is read in again here; the next check
        // confirms the starting state that the import must undo.
        Access::loadSourceGate(store);
        QVERIFY(store.sourcesUnlocked());
        const QString replica = test::wait(store.lanDocument()).replica();

        Json backup = decoded(m_backup);
        // Without sync records in the backup, the second user must end up with no sync document of
        // their own.
        backup["libraries"][m_kid.toStdString()].erase("followSync");
        // With no theme in the backup, the device's own theme has to survive; it is set to "light"
        // because the original backup says "dark".
        backup.erase("themeMode");
        wait(store.setThemeMode(QStringLiteral("light")));
        const qint64 epoch = store.profileEpoch();
        const qint64 revision = store.syncRevision();
        QSignalSpy changed(&store, &LocalStore::changed);
        wait(store.importBackup(encoded(backup)));
        // The whole installation is one change to the outside: one signal and one step of the
        // profile epoch, with the sync revision unmoved.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.profileEpoch(), epoch + 1);
        QCOMPARE(store.syncRevision(), revision);
        QVERIFY(!store.sourcesUnlocked());
        QCOMPARE(store.themeMode(), QStringLiteral("light"));

        const Json values = storedValues(*populated.preferences);
        for (const char *key : {"sourceGateOff", "lanSettings", "lanReceipts"})
            QVERIFY2(!json::find(values, key), key);
        // The users of the backup replace those of the store, with every key of their own.
        QVERIFY(!json::find(values, profileKey(store_keys::kLanSettings, populated.kid).toStdString()));
        // The store's earlier second user and the backup's have different ids, so the first one's
        // keys must vanish and the other's appear.
        QVERIFY(!json::find(values, profileKey(store_keys::kHistory, populated.kid).toStdString()));
        QVERIFY(json::find(values, profileKey(store_keys::kHistory, m_kid).toStdString()));
        QVERIFY(!json::find(values, profileKey(store_keys::kLanRecords, m_kid).toStdString()));
        // The document is stored as text inside the record, hence the second parse. It starts
        // again with counter 0 and a new replica id, but holds as many records as the backup.
        const Json document = json::parse(values["lanRecords"].get<std::string>(), {});
        QCOMPARE(document["counter"].get<qint64>(), 0);
        QVERIFY(test::wait(store.lanDocument()).replica() != replica);
        QCOMPARE(size_t(test::wait(store.lanDocument()).records().size()),
                 decoded(m_backup)["libraries"]["default"]["followSync"].size());
    }

    void startUpLockAfterInstallation()
    {
        // Without "forceLogin" the restored administrator's PIN decides.
        Json backup = decoded(m_backup);
        backup.erase("forceLogin");
        LocalStore store(std::make_shared<MemoryPreferences>(), &quickHash);
        // The empty store's administrator has no PIN, so the import needs no login; the restored
        // one has, and that locks the store.
        wait(store.importBackup(encoded(backup)));
        QVERIFY(store.locked());
        QVERIFY(store.forceLogin());
        // While locked, the store shows no favourites; they appear after the switch with the
        // backup's PIN.
        QVERIFY(store.favorites().isEmpty());
        wait(store.switchProfile(QStringLiteral("default"), QStringLiteral("123456")));
        QCOMPARE(store.favorites().size(), 2);
    }

    void onlyTheAdministrator()
    {
        Populated populated;
        LocalStore &store = *populated.store;
        wait(store.switchProfile(populated.kid, QString()));
        // Export and import by the second user must be refused without a single write to the
        // preferences.
        const int writes = populated.preferences->writes;
        QCOMPARE(failureOf(store.exportBackup()), QStringLiteral("仅管理员可以修改此设置"));
        QCOMPARE(failureOf(store.importBackup(m_backup)), QStringLiteral("仅管理员可以修改此设置"));
        QCOMPARE(failureOf(store.importBackup(readBackup(m_backup))), QStringLiteral("仅管理员可以修改此设置"));
        QCOMPARE(populated.preferences->writes, writes);
        // Recovery is only for a blocked store, so it is refused here even with the
        // administrator's correct PIN.
        QCOMPARE(failureOf(store.recoverBackup(m_backup, QStringLiteral("123456"))),
                 QStringLiteral("请从设置中恢复备份"));
        QCOMPARE(failureOf(store.recoverBackup(readBackup(m_backup), QStringLiteral("123456"))),
                 QStringLiteral("请从设置中恢复备份"));
        // Caught by hand because the type matters here as well as the message: only a StateError
        // is accepted.
        try {
            (void)wait(store.exportRecoveryData());
            QFAIL("exported");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("请从设置中导出备份"));
        }
    }

    void exportWaitsForQueuedChanges()
    {
        Populated populated;
        LocalStore &store = *populated.store;
        // Not awaited yet, so the export is requested while the theme change is still outstanding
        // and must include it all the same.
        QCoro::Task<> queued = store.setThemeMode(QStringLiteral("light"));
        const QByteArray text = wait(store.exportBackup());
        wait(std::move(queued));
        QCOMPARE(json::toQString(decoded(text)["themeMode"].get<std::string>()), QStringLiteral("light"));
    }

    void failedImportLeavesTheStore()
    {
        Populated populated;
        LocalStore &store = *populated.store;
        const Json before = storedValues(*populated.preferences);
        const qint64 epoch = store.profileEpoch();
        Json backup = decoded(m_backup);
        // The first import fails in validation, the second with a valid backup on the injected
        // write fault. Neither may change the stored values, the epoch or what the store shows.
        backup["app"] = "other";
        QCOMPARE(failureOf(store.importBackup(encoded(backup))), QStringLiteral("不支持的备份格式"));
        populated.preferences->faults = {MemoryPreferences::Fault::Fail};
        QCOMPARE(failureOf(store.importBackup(m_backup)),
                 QStringLiteral("未能保存，原有记录已保留；请检查存储空间和权限后重试"));
        QVERIFY(storedValues(*populated.preferences) == before);
        QCOMPARE(store.profileEpoch(), epoch);
        QCOMPARE(store.favorites().size(), 2);
    }

    void validationAndRecoveryExportComeBackBeforeTheirWork()
    {
        // Both leave their work to the pool, so a large text never holds the window.
        const LanJson expected = readBackup(m_backup).document();
        auto preferences = std::make_shared<MemoryPreferences>();
        // A read failure blocks the store, which is the state that the recovery export requires.
        preferences->failure = QStringLiteral("本地配置文件已损坏");
        LocalStore store(preferences, &quickHash);
        QVERIFY(store.blocked());
        // Keeps the pool from running work until it is released, so a task that was ready before
        // that would have done its work in the call itself.
        test::PoolHold hold;
        QCoro::Task<ReadBackup> validating = LocalStore::validateBackup(m_backup);
        QCoro::Task<ReadBackup> refusing = LocalStore::validateBackup("{");
        QCoro::Task<QByteArray> exporting = store.exportRecoveryData();
        QVERIFY(!validating.isReady() && !refusing.isReady() && !exporting.isReady());
        // Must come before the waits: the tasks cannot finish while the pool is held.
        hold.release();
        QVERIFY(wait(std::move(validating)).document() == expected);
        QVERIFY(!failureOf(std::move(refusing)).isEmpty());
        QVERIFY(decoded(wait(std::move(exporting)))["recovery"] == true);
    }

    // A recovery export copies the raw stored values and does not interpret them. The record goes
    // out as its unparsed text, a boolean stays a boolean, and of the four keys only
    // "window.geometry" is left out.
    void recoveryExport()
    {
        // A record that does not validate, beside a legacy key and a key that is not ours.
        PreferenceMap map;
        map.insert(LocalSnapshot::kKey, record(Json{{"profiles", profilesText({administrator(QString())})},
                                                    {"profile.x.unknown", "1"}}));
        map.insert(store_keys::kHistory, PreferenceValue::fromText(QStringLiteral("[]")));
        map.insert(store_keys::kHideVip, PreferenceValue::fromBool(false));
        map.insert(QStringLiteral("window.geometry"), PreferenceValue::fromText(QStringLiteral("0,0")));
        LocalStore store(std::make_shared<MemoryPreferences>(map), &quickHash);
        QVERIFY(store.blocked());
        const Json exported = decoded(wait(store.exportRecoveryData()));
        QVERIFY(exported["recovery"] == true);
        QVERIFY(exported["app"] == "quenmora");
        const Json &values = exported["values"];
        QCOMPARE(values.size(), size_t(3));
        QVERIFY(values[LocalSnapshot::kKey.toStdString()] == map.value(LocalSnapshot::kKey).utf8().toStdString());
        QVERIFY(values["history"] == "[]");
        QVERIFY(values["hideVip"] == false);
    }

    void recoveryWithTheStoredAdministratorsPin()
    {
        // The stored record cannot be used, but its administrator (PIN "111111") can still be read.
        auto preferences = storedRecord(Json{{"profiles", profilesText({administrator(QStringLiteral("111111"))})},
                                             {"profile.x.unknown", "1"}});
        LocalStore store(preferences, &quickHash);
        QVERIFY(store.blocked());
        // A blocked store refuses the switch even with the right PIN; recovery is the only way in.
        QCOMPARE(failureOf(store.switchProfile(QStringLiteral("default"), QStringLiteral("111111"))),
                 QStringLiteral("本地用户配置损坏，请先恢复"));
        // The backup's own administrator PIN does not open this device.
        QCOMPARE(failureOf(store.recoverBackup(m_backup, QStringLiteral("123456"))), QStringLiteral("密码不正确"));
        QVERIFY(store.blocked());
        const qint64 epoch = store.profileEpoch();
        QSignalSpy changed(&store, &LocalStore::changed);
        wait(store.recoverBackup(m_backup, QStringLiteral("111111")));
        QVERIFY(!store.blocked());
        QVERIFY(!store.locked());
        QCOMPARE(store.profileEpoch(), epoch + 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.profiles().size(), 2);
        QCOMPARE(store.favorites().size(), 2);
        QVERIFY(!json::find(storedValues(*preferences), "profile.x.unknown"));
        // The restored administrator is the backup's.
        wait(store.switchProfile(QStringLiteral("default"), QStringLiteral("123456")));
    }

    void recoveryWithoutReadableData_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("record not JSON") << 0;
        QTest::newRow("storage unreadable") << 1;
        QTest::newRow("administrator entry damaged") << 2;
        QTest::newRow("record nested too deep") << 3;
    }

    // In each of these cases no administrator can be read from the device, so the PIN of the
    // backup's administrator is checked instead: "111111" is refused and "123456" recovers the
    // store.
    void recoveryWithoutReadableData()
    {
        QFETCH(int, damage);
        std::shared_ptr<MemoryPreferences> preferences;
        if (damage == 0) {
            PreferenceMap map;
            map.insert(LocalSnapshot::kKey, PreferenceValue::fromText(QStringLiteral("{")));
            preferences = std::make_shared<MemoryPreferences>(map);
        } else if (damage == 1) {
            preferences = std::make_shared<MemoryPreferences>();
            preferences->failure = QStringLiteral("damaged");
        } else if (damage == 3) {
            PreferenceMap map;
            map.insert(LocalSnapshot::kKey, PreferenceValue::fromUtf8(QByteArray::fromStdString(test::deeplyNested(
                                                R"({"values":{"x":)", R"(,"profiles":"[]"},"version":1})"))));
            preferences = std::make_shared<MemoryPreferences>(map);
        } else {
            // The entry carries the hash of "111111", but its salt is malformed. The entry as a
            // whole is then unusable, so that PIN is refused too.
            Json broken = administrator(QStringLiteral("111111")).toJson();
            broken["salt"] = "short";
            preferences = storedRecord(Json{{"profiles", json::dump(Json::array({broken}))}});
        }
        LocalStore store(preferences, &quickHash);
        QVERIFY(store.blocked());
        QCOMPARE(failureOf(store.recoverBackup(m_backup, QStringLiteral("111111"))), QStringLiteral("密码不正确"));
        wait(store.recoverBackup(m_backup, QStringLiteral("123456")));
        QVERIFY(!store.blocked());
        QCOMPARE(store.favorites().size(), 2);
        // Recovery must leave a stored record in each case, also where the storage could not be
        // read before.
        QVERIFY(preferences->stored(LocalSnapshot::kKey));
    }

    // Neither the stored administrator nor the backup's has a PIN, so nothing can prove who is
    // asking. An empty PIN must not count as a match, and the store stays blocked.
    void recoveryNeedsAPinToCheck()
    {
        Json backup = decoded(m_backup);
        Json admin = administrator(QString()).toJson();
        // Cuts the backup down to one administrator without a PIN and that user's library; it
        // stays valid, so the refusal is about identity.
        backup["profiles"] = Json::array({admin});
        Json libraries = Json::object();
        libraries["default"] = backup["libraries"]["default"];
        backup["libraries"] = libraries;
        auto preferences = storedRecord(Json{{"profiles", profilesText({administrator(QString())})},
                                             {"profile.x.unknown", "1"}});
        LocalStore store(preferences, &quickHash);
        QCOMPARE(failureOf(store.recoverBackup(encoded(backup), QString())),
                 QStringLiteral("无法验证管理员身份，请使用包含管理员密码的备份恢复"));
        QVERIFY(store.blocked());
        // An invalid backup is refused before anything else.
        QCOMPARE(failureOf(store.recoverBackup("{}", QString())), QStringLiteral("不支持的备份格式"));
    }

private:
    // Installed by address as the global clock, so it has to live as long as the tests do.
    ManualClock m_clock;
    // Set once in initTestCase() and shared by the tests, which change decoded copies and never
    // this text.
    QByteArray m_backup;
    // The second user's id inside m_backup; a Populated built later in a test has a different one.
    QString m_kid;
};

QTEST_GUILESS_MAIN(TestStoreBackup)
#include "tst_store_backup.moc"
