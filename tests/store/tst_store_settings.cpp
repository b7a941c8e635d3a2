/*
 * Checks what the store's settings getters show for stored, damaged, locked and blocked values,
 * and what its setters write or refuse. The reading tests build a record of JSON values, open a
 * store on it and turn the getter's result into text, so one table can compare booleans, lists and
 * JSON objects alike. The writing tests keep a handle on the preferences behind the store, await
 * each setter, then inspect the stored keys or the count of writes. Each test builds its own
 * record and store, so none depends on another having run.
 */
#include "store/local_store.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QTest>

// Device-wide and per-user settings of the store: readers of stored values, the locked and blocked values, setters.
using namespace test;

namespace {

// Booleans are spelled as they are in JSON, so the expected column can hold them next to dumped
// objects.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The result is compared character by character with literals, so the order in which toJson() adds
// its members and the form of numbers, such as 1.0, are part of what is checked.
QString compact(const Json &value)
{
    return QString::fromStdString(json::dump(value));
}

// What a getter shows, as text, so that one table covers every setting.
QString shown(const LocalStore &store, const QString &getter)
{
    // The names are the storage keys, which lets a table row use one string both to store a value
    // and to pick its getter. Searches are joined with a bar, so an empty list and an empty string
    // look the same here.
    if (getter == u"displayMode")
        return store.displayMode();
    if (getter == u"themeMode")
        return store.themeMode();
    if (getter == u"autoExport")
        return flag(store.autoExport());
    if (getter == u"exportPosters")
        return flag(store.exportPosters());
    if (getter == u"hideVip")
        return flag(store.hideVip());
    if (getter == u"source")
        return store.source();
    if (getter == u"catalogView")
        return compact(store.catalogView().toJson());
    if (getter == u"recentSearches")
        return store.recentSearches().join(u'|');
    if (getter == u"playback")
        return compact(store.playbackPreferences().toJson());
    if (getter == u"downloadPreferences")
        return compact(store.downloadPreferences().toJson());
    // A mistyped name ends the whole run instead of returning an empty text, which would pass in
    // rows that expect one.
    qFatal("no getter %s", qPrintable(getter));
}

// The position of a name here is its position in the expected lists of
// lockedAndBlockedValues_data, so both have to change together.
const QStringList kGetters{"displayMode", "themeMode",   "autoExport", "exportPosters",      "hideVip",
                           "source",      "catalogView", "recentSearches", "playback", "downloadPreferences"};

const QString kDefaultView = QStringLiteral(R"({"sort":"source","release":"","allSources":false})");
const QString kDefaultPlayback = QStringLiteral(
    R"({"speed":1.0,"quality":0,"autoAdvance":true,"danmaku":true,"preload":true,"enhancement":{"mode":"off","content":"automatic"}})");
const QString kDefaultDownloads = QStringLiteral(R"({"quality":0,"includeVip":false})");

// Every setting stored with a value other than its default.
Json everySetting()
{
    // The view, searches, playback and download values are strings that contain JSON, not nested
    // objects. That is the form the setters write, as the comparisons further down show.
    return {{"displayMode", "television"},
            {"themeMode", "dark"},
            {"autoExport", true},
            {"exportPosters", true},
            {"hideVip", false},
            {"source", "hongguo"},
            {"catalogView", R"({"sort":"heat","release":"ongoing","allSources":true})"},
            {"recentSearches", R"(["总裁"])"},
            {"playback", R"({"speed":2})"},
            {"downloadPreferences", R"({"quality":720})"}};
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for every
// row added there.
class TestStoreSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsStoredValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // The stored value travels through the table as dumped JSON, which keeps its type: true
        // and "true" stay different. A null Json becomes a null string and stands for an absent
        // key. A stored empty string would still dump as two quotes, so it could not be mistaken
        // for that.
        const auto row = [](const char *name, const char *key, Json stored, const QString &expected) {
            QTest::newRow(name) << QString::fromLatin1(key)
                                << (stored.is_null() ? QString() : QString::fromStdString(json::dump(stored))) << expected;
        };
        row("display mode", "displayMode", "television", "television");
        row("display mode unknown", "displayMode", "tv", "auto");
        row("display mode absent", "displayMode", Json(), "auto");
        row("theme mode", "themeMode", "dark", "dark");
        // The match is by exact case: "Dark" is as unknown as any other word and reads as
        // "system".
        row("theme mode of another case", "themeMode", "Dark", "system");
        row("auto export", "autoExport", true, "true");
        row("auto export absent", "autoExport", Json(), "false");
        row("poster export", "exportPosters", true, "true");
        // This flag defaults to true, unlike the two export flags, so an absent key has to read as
        // true.
        row("VIP filter absent", "hideVip", Json(), "true");
        row("VIP filter off", "hideVip", false, "false");
        // A field missing from a readable view takes its own default, here allSources, while the
        // other two are kept.
        row("view", "catalogView", R"({"sort":"views","release":"finished"})",
            R"({"sort":"views","release":"finished","allSources":false})");
        row("view not JSON", "catalogView", "{", kDefaultView);
        row("view not an object", "catalogView", "[]", kDefaultView);
        // The number and the null are passed over without spoiling the list, so "a" and "b" remain
        // in their order.
        row("searches skip other items", "recentSearches", R"(["a", 3, "b", null])", "a|b");
        row("searches not a list", "recentSearches", R"({"a":1})", "");
        row("searches not JSON", "recentSearches", "[", "");
        // The list holds 21 texts and the cut falls at its end: "21" is dropped and the first 20
        // stay.
        row("searches cut to 20", "recentSearches",
            R"(["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17","18","19","20","21"])",
            "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20");
        // The integer 2 is accepted as a speed and comes back as 2.0, because the speed is written
        // as a floating-point number.
        row("playback integer speed", "playback", R"({"speed":2})",
            R"({"speed":2.0,"quality":0,"autoAdvance":true,"danmaku":true,"preload":true,"enhancement":{"mode":"off","content":"automatic"}})");
        // One bad value discards the whole object: the speed 1.1 is refused, and the valid
        // "danmaku":false is lost with it, so the result has danmaku true again.
        row("playback speed not offered", "playback", R"({"speed":1.1,"danmaku":false})", kDefaultPlayback);
        row("playback quality as text", "playback", R"({"quality":"720"})", kDefaultPlayback);
        row("playback quality too high", "playback", R"({"quality":4321})", kDefaultPlayback);
        row("playback not an object", "playback", "true", kDefaultPlayback);
        // An unknown mode is milder than a bad speed. Only the mode falls back to "off", while the
        // content "animation" and the outer "preload":false survive.
        row("enhancement of no mode", "playback", R"({"preload":false,"enhancement":{"mode":"best","content":"animation"}})",
            R"({"speed":1.0,"quality":0,"autoAdvance":true,"danmaku":true,"preload":false,"enhancement":{"mode":"off","content":"animation"}})");
        row("enhancement as text", "playback", R"({"enhancement":"quality"})", kDefaultPlayback);
        row("downloads", "downloadPreferences", R"({"quality":480,"includeVip":true})",
            R"({"quality":480,"includeVip":true})");
        // Null members count as missing, so each takes its default.
        row("downloads null", "downloadPreferences", R"({"quality":null,"includeVip":null})", kDefaultDownloads);
        row("downloads quality not offered", "downloadPreferences", R"({"quality":1440})", kDefaultDownloads);
        row("downloads flag as text", "downloadPreferences", R"({"includeVip":"yes"})", kDefaultDownloads);
        row("source allowed", "source", "hongguo", "hongguo");
        // A stored source that the user can no longer see is not shown; the getter answers with
        // one that is allowed.
        row("source no longer visible", "source", "hanxiaoquan", "hongguo");
        row("source absent", "source", Json(), "hongguo");
    }

    void readsStoredValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        Json values = Json::object();
        // Rows with an absent value leave the object empty, so the key is truly missing from the
        // record and is not stored as null.
        if (!stored.isEmpty())
            values[key.toStdString()] = json::parse(stored.toStdString(), {});
        LocalStore store(administratorRecord(values));
        // A damaged setting costs only its own value. It must not block the store, as a damaged
        // profile list does in lockedAndBlockedValues.
        QVERIFY(!store.blocked());
        QCOMPARE(shown(store, key), expected);
    }

    void lockedAndBlockedValues_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("expected");
        // In the order of kGetters.
        QTest::newRow("open") << "open"
                              << QStringList{"television", "dark", "true", "true", "false", "hongguo",
                                             R"({"sort":"heat","release":"ongoing","allSources":true})", "总裁",
                                             R"({"speed":2.0,"quality":0,"autoAdvance":true,"danmaku":true,"preload":true,"enhancement":{"mode":"off","content":"automatic"}})",
                                             R"({"quality":720,"includeVip":false})"};
        // While locked, the display mode, theme and VIP filter still show what is stored, but both
        // export flags read false, the source is empty and the remaining values are defaults.
        QTest::newRow("locked") << "locked"
                                << QStringList{"television", "dark", "false", "false", "false", "", kDefaultView, "",
                                               kDefaultPlayback, kDefaultDownloads};
        // While blocked, even the display mode, theme and VIP filter fall back to their defaults,
        // so hideVip turns from the stored false to true.
        QTest::newRow("blocked") << "blocked"
                                 << QStringList{"auto", "system", "false", "false", "true", "", kDefaultView, "",
                                                kDefaultPlayback, kDefaultDownloads};
    }

    void lockedAndBlockedValues()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, expected);
        Json values = everySetting();
        // The text "[{" is no readable profile list, and that is what blocks the store. In the
        // locked state the list is sound and forceLogin alone makes the difference.
        values["profiles"] = state == u"blocked" ? std::string("[{") : twoUsers();
        values["forceLogin"] = state == u"locked";
        LocalStore store(storedRecord(values));
        // A blocked store reports itself as locked too, so code that asks only locked() also
        // covers the blocked state.
        QCOMPARE(store.locked(), state != u"open");
        QCOMPARE(store.blocked(), state == u"blocked");
        QStringList actual;
        for (const QString &getter : kGetters)
            actual.append(shown(store, getter));
        // The stored values are the same in all three rows, so any difference between the lists
        // comes from the state alone.
        QCOMPARE(actual, expected);
    }

    void settersWriteTheActiveUsersKeys()
    {
        // With forceLogin false and no active profile named, the store opens for the
        // administrator, whose keys carry no prefix.
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        LocalStore store(preferences);
        wait(store.setDisplayMode(QStringLiteral("standard")));
        wait(store.setThemeMode(QStringLiteral("light")));
        wait(store.setAutoExport(true));
        wait(store.setExportPosters(true));
        wait(store.setHideVip(false));
        wait(store.setCatalogView(CatalogView(CatalogSort::Season, QStringLiteral("unknown"), false)));
        // Only the speed and the enhancement are set. The expected text also lists quality,
        // autoAdvance, danmaku and preload, since the setter writes the whole object and not just
        // what differs from the defaults.
        PlaybackPreferences playback;
        playback.speed = 1.5;
        playback.enhancement = {VideoEnhancementPreferences::Mode::Quality, VideoEnhancementPreferences::Content::Animation};
        wait(store.setPlaybackPreferences(playback));
        wait(store.setDownloadPreferences(DownloadPreferences(1080, true)));
        const Json stored = storedValues(*preferences);
        QVERIFY(stored["displayMode"] == "standard");
        QVERIFY(stored["themeMode"] == "light");
        QVERIFY(stored["autoExport"] == true);
        QVERIFY(stored["exportPosters"] == true);
        QVERIFY(stored["hideVip"] == false);
        QVERIFY(stored["catalogView"] == R"({"sort":"season","release":"unknown","allSources":false})");
        QVERIFY(stored["playback"]
                == R"({"speed":1.5,"quality":0,"autoAdvance":true,"danmaku":true,"preload":true,"enhancement":{"mode":"quality","content":"animation"}})");
        QVERIFY(stored["downloadPreferences"] == R"({"quality":1080,"includeVip":true})");

        // Another user's values live under that user's keys and leave the administrator's alone.
        wait(store.switchProfile(QStringLiteral("kid"), QString()));
        // The administrator has just stored false, yet the new user has no value of their own and
        // gets the default true. Nothing is inherited from the administrator.
        QCOMPARE(store.hideVip(), true);
        QCOMPARE(store.catalogView(), CatalogView());
        wait(store.setHideVip(false));
        wait(store.setDownloadPreferences(DownloadPreferences(480, false)));
        // The values are read anew, because the earlier snapshot was taken before the switch.
        const Json after = storedValues(*preferences);
        QVERIFY(after["profile.kid.hideVip"] == false);
        QVERIFY(after["profile.kid.downloadPreferences"] == R"({"quality":480,"includeVip":false})");
        QVERIFY(after["downloadPreferences"] == R"({"quality":1080,"includeVip":true})");
        // Device-wide settings stay as the administrator left them.
        QCOMPARE(store.displayMode(), QStringLiteral("standard"));
        QCOMPARE(store.themeMode(), QStringLiteral("light"));
    }

    void setterRefusals_data()
    {
        // A row names the setter and, after a space, its argument where it needs one. An empty
        // expected text means that the call succeeds.
        QTest::addColumn<QString>("setter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("auto export by a user") << "autoExport" << "仅管理员可以修改此设置";
        QTest::newRow("poster export by a user") << "exportPosters" << "仅管理员可以修改此设置";
        QTest::newRow("source not granted") << "source guipian" << "当前用户没有此站源权限";
        QTest::newRow("source not visible") << "source hanxiaoquan" << "当前用户没有此站源权限";
        QTest::newRow("playback speed not offered") << "playback" << "播放偏好无效";
        QTest::newRow("download quality not offered") << "downloads" << "下载偏好无效";
        // An unknown display or theme mode is ignored without an error, but setterRefusals still
        // demands that nothing is written for it.
        QTest::newRow("display mode unknown") << "displayMode tv" << "";
        QTest::newRow("theme mode unknown") << "themeMode auto" << "";
    }

    void setterRefusals()
    {
        QFETCH(QString, setter);
        QFETCH(QString, expected);
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"activeProfile", "kid"}});
        LocalStore store(preferences);
        QVERIFY(!store.locked());
        // Counting starts after the store is built, so a write made while opening it would not be
        // blamed on the setter.
        const int writes = preferences->writes;
        // This takes everything after the first space: "source guipian" gives "guipian", and
        // "autoExport" gives an empty string.
        const QString argument = setter.section(u' ', 1);
        // The lambda has no co_return, so it is a plain function that passes on the setter's task.
        // As a coroutine it could resume after the temporary closure, and with it the captured
        // references, had gone.
        QCoro::Task<> task = [&]() -> QCoro::Task<> {
            if (setter == u"autoExport")
                return store.setAutoExport(true);
            if (setter == u"exportPosters")
                return store.setExportPosters(true);
            if (setter.startsWith(u"source"))
                return store.setCatalogSource(argument, true);
            if (setter == u"playback") {
                PlaybackPreferences unoffered;
                unoffered.speed = 1.1;
                return store.setPlaybackPreferences(unoffered);
            }
            if (setter == u"downloads")
                return store.setDownloadPreferences(DownloadPreferences(1440, false));
            if (setter.startsWith(u"displayMode"))
                return store.setDisplayMode(argument);
            // Whatever no branch above has taken ends up here, so a new kind of row needs its own
            // branch before this line.
            return store.setThemeMode(argument);
        }();
        QCOMPARE(failureOf(std::move(task)), expected);
        QCOMPARE(preferences->writes, writes);
    }

    void settersRefusedWhileLocked()
    {
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", true}});
        LocalStore store(preferences);
        QVERIFY(store.locked());
        // The theme is shared by the whole device, yet changing it still requires an unlocked
        // user.
        QCOMPARE(failureOf(store.setThemeMode(QStringLiteral("dark"))), QStringLiteral("当前用户已变更，请重试"));
        QCOMPARE(failureOf(store.setHideVip(false)), QStringLiteral("当前用户已变更，请重试"));
        // The source setter fails with its own permission message here, not the one about a
        // changed user: a locked store has no source to grant.
        QCOMPARE(failureOf(store.setCatalogSource(QStringLiteral("hongguo"), false)),
                 QStringLiteral("当前用户没有此站源权限"));
        // A remembered search is silently dropped.
        QCOMPARE(failureOf(store.rememberSearch(QStringLiteral("总裁"))), QString());
        // The count is compared with zero, so opening the locked store must not write either.
        QCOMPARE(preferences->writes, 0);
    }

    void catalogSourceKeepsTheView()
    {
        auto preferences = administratorRecord({{"source", "guipian"}, {"catalogView", R"({"sort":"views"})"}});
        LocalStore store(preferences);
        const int writes = preferences->writes;
        // The second argument becomes the view's allSources. The sort is not passed, so it has to
        // come from the stored view.
        wait(store.setCatalogSource(QStringLiteral("hongguo"), true));
        QCOMPARE(store.source(), QStringLiteral("hongguo"));
        QCOMPARE(store.catalogView(), CatalogView(CatalogSort::Views, QString(), true));
        // Both keys land in one write.
        QCOMPARE(preferences->writes, writes + 1);
        const Json stored = storedValues(*preferences);
        QVERIFY(stored["source"] == "hongguo");
        QVERIFY(stored["catalogView"] == R"({"sort":"views","release":"","allSources":true})");
    }

    void catalogViewKeepsOnlyAKnownRelease()
    {
        auto preferences = administratorRecord(Json::object());
        LocalStore store(preferences);
        // The release "done" is not a known one. The setter does not fail but clears it and keeps
        // the sort, both in what the getter returns and in the stored text.
        wait(store.setCatalogView(CatalogView{.sort = CatalogSort::Heat, .release = QStringLiteral("done")}));
        QCOMPARE(store.catalogView(), CatalogView{.sort = CatalogSort::Heat});
        QVERIFY(storedValues(*preferences)["catalogView"] == R"({"sort":"heat","release":"","allSources":false})");
    }

    void sourceFallsBackToTheFirstAllowed()
    {
        Json list = Json::array();
        list.push_back(profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
        // No sources are given to this profile, so its stored "hongguo" is not permitted and there
        // is no other to fall back to.
        LocalProfile none;
        none.id = QStringLiteral("none");
        none.name = QStringLiteral("无站源");
        Json listWithNone = list;
        listWithNone.push_back(none.toJson());
        LocalStore store(storedRecord({{"profiles", json::dump(listWithNone)},
                                       {"activeProfile", "none"},
                                       {"profile.none.source", "hongguo"}}));
        // A locked store also shows an empty source, so this check proves that the empty result
        // below comes from the missing sources.
        QVERIFY(!store.locked());
        QVERIFY(store.sources().isEmpty());
        QCOMPARE(store.source(), QString());
    }

    void recentSearches()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        // Spaces at both ends are cut, including the ideographic space U+3000, while the one
        // between the words stays.
        wait(store.rememberSearch(QStringLiteral("  甜宠 总裁 \u3000")));
        QCOMPARE(store.recentSearches(), QStringList{"甜宠 总裁"});
        wait(store.rememberSearch(QStringLiteral("Ｈｅｌｌｏ")));
        // Equal under normalisation: moved to the front in its new spelling, not added twice.
        wait(store.rememberSearch(QStringLiteral("甜宠，总裁")));
        QCOMPARE(store.recentSearches(), QStringList({"甜宠，总裁", "Ｈｅｌｌｏ"}));

        // Blank texts and texts over 80 code points write nothing; 80 characters outside the BMP are 160 units.
        const int writes = preferences->writes;
        wait(store.rememberSearch(QStringLiteral(" \t\u3000")));
        // This text is one character over the limit of 80, each being a single UTF-16 unit.
        wait(store.rememberSearch(QString(81, u'剧')));
        QCOMPARE(preferences->writes, writes);
        QString astral;
        for (int i = 0; i < 80; ++i)
            astral += QString::fromUcs4(U"\U0001F3AC", 1);
        wait(store.rememberSearch(astral));
        QCOMPARE(store.recentSearches().first(), astral);

        // Three texts are already in the list. Twenty new ones fill it completely and push those
        // out, leaving the newest, 19, first and 0 last.
        for (int i = 0; i < 20; ++i)
            wait(store.rememberSearch(QStringLiteral("第%1部").arg(i)));
        const QStringList searches = store.recentSearches();
        QCOMPARE(searches.size(), 20);
        QCOMPARE(searches.first(), QStringLiteral("第19部"));
        QCOMPARE(searches.last(), QStringLiteral("第0部"));

        // Clearing stores an empty list under the key and does not remove the key.
        wait(store.clearRecentSearches());
        QCOMPARE(store.recentSearches(), QStringList());
        QVERIFY(storedValues(*preferences)["recentSearches"] == "[]");
    }
};

// The main function creates a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(TestStoreSettings)
#include "tst_store_settings.moc"
