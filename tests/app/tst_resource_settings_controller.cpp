/*
 * Drives ResourceSettingsController through a NativeRepository whose replies are queued in
 * ScriptedCore, with a real LocalStore behind the check of who may use the page. A test pushes the
 * reply for an action, starts a load or save, then checks the controller's values and the requests
 * that sent() finds. Where timing matters, a Hold keeps the reply back so that the state in
 * between can be checked, or the user switched, before it is released. The scripted core is shared
 * by the tests, so it is reset before each one and must settle after it.
 */
#include "app/resource_settings_controller.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/scopes.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QTest>

// The network and resources page's controller over the scripted core and a real store: the epoch it belongs
// to, loads that keep their failure until the answer, what a save sends and what its reply replaces.
namespace {

// Keeps each message with its duration and still passes it on to Toaster. Tests install it through
// InstanceScope before building the fixture, so it is in place for the whole life of the
// controller.
class RecordingToaster : public Toaster
{
public:
    QList<QPair<QString, int>> shown;
    void show(const QString &message, int durationMs) override
    {
        shown << qMakePair(message, durationMs);
        Toaster::show(message, durationMs);
    }
};

// Builds a full settings reply. downloadConcurrency is fixed at 2, which the tests below rely on
// to tell a kept edit or a refused pick from a changed value.
Json settingsJson(const char *mode, const char *url, qint64 concurrency = 3, const char *warning = "",
                  const char *status = "")
{
    return Json{{"proxyMode", mode},       {"proxyUrl", url},     {"catalogConcurrency", concurrency},
                {"catalogIntervalMs", 250}, {"downloadConcurrency", 2}, {"downloadBySource", false},
                {"warning", warning},       {"systemProxyStatus", status}};
}

std::vector<Json> sent(const char *action)
{
    std::vector<Json> found;
    // The empty default lets a request without an action be passed over instead of throwing.
    // Matches are copied in the order they were sent.
    for (const Json &request : ScriptedCore::requests())
        if (request.value("action", "") == action)
            found.push_back(request);
    return found;
}

// The administrator alone, without a PIN, and a repository over the scripted core that checks this store.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences = test::administratorRecord(Json::object());
    LocalStore store{preferences, &test::quickHash};
    NativeRepository repository;
    ResourceSettingsController controller;

    Fixture()
    {
        // Connecting the parts sends no load request; the first load is left to the test, so
        // requests can be counted from zero.
        repository.setStore(&store);
        controller.setStore(&store);
        controller.setRepository(&repository);
    }

    void loaded(const Json &reply)
    {
        ScriptedCore::pushOk(QStringLiteral("resourceSettings"), reply);
        test::wait(controller.load());
    }

    // Another user becomes the active one.
    void switchAway()
    {
        // The administrator gets a PIN, while the user created next has none, so an empty string
        // is enough to switch. Being new, that user is last in the list.
        test::wait(store.saveProfile(store.profile().id, store.profile().name, test::kAdministratorPin, {}, true));
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("小明"), std::nullopt, {QStringLiteral("hongguo")}, true));
        test::wait(store.switchProfile(store.profiles().last().id, QString()));
    }
};

} // namespace

class TestResourceSettingsController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ScriptedCore::reset(); }
    // Fails the test if the core does not settle, so that a reply still under way cannot run into
    // the next test.
    void cleanup() { QVERIFY(ScriptedCore::settle()); }

    void nothingToSaveBeforeTheFirstReply()
    {
        Fixture f;
        // Held before the reload starts, so the reply cannot arrive before the unloaded state has
        // been checked.
        ScriptedCore::Hold held(QStringLiteral("resourceSettings"));
        ScriptedCore::pushOk(QStringLiteral("resourceSettings"), settingsJson("manual", "http://10.0.0.1:8080"));
        f.controller.reload();
        QTRY_COMPARE(sent("resourceSettings").size(), std::size_t(1));
        QVERIFY(f.controller.allowed());
        QVERIFY(!f.controller.loaded());
        QVERIFY(f.controller.error().isEmpty());
        QVERIFY(!f.controller.canSave());
        // Before the first reply there are no values from the core to send back, so this must do
        // nothing. The check that no save was sent comes at the end, after the load has gone
        // through.
        f.controller.save();
        held.release();
        QTRY_VERIFY(f.controller.loaded());
        QCOMPARE(f.controller.proxyMode(), QStringLiteral("manual"));
        QCOMPARE(f.controller.proxyUrl(), QStringLiteral("http://10.0.0.1:8080"));
        QVERIFY(f.controller.canSave());
        QVERIFY(sent("saveResourceSettings").empty());
    }

    // The failure panel stays through a retry until the retry's own answer.
    void retryKeepsTheFailureUntilItsAnswer()
    {
        Fixture f;
        ScriptedCore::push(QStringLiteral("resourceSettings"), R"({"ok":false,"error":"读取失败，请重试"})");
        test::wait(f.controller.load());
        QCOMPARE(f.controller.error(), QStringLiteral("读取失败，请重试"));

        ScriptedCore::Hold held(QStringLiteral("resourceSettings"));
        ScriptedCore::pushOk(QStringLiteral("resourceSettings"), settingsJson("auto", ""));
        f.controller.reload();
        // The failed load was the first request, so a count of two means that the retry is under
        // way with its reply held.
        QTRY_COMPARE(sent("resourceSettings").size(), std::size_t(2));
        QCOMPARE(f.controller.error(), QStringLiteral("读取失败，请重试"));
        QVERIFY(!f.controller.loaded());
        held.release();
        QTRY_VERIFY(f.controller.loaded());
        QVERIFY(f.controller.error().isEmpty());
    }

    // A switch of user while the load is held: the page is no longer allowed at once, and the late reply is
    // not applied.
    void userSwitchDuringALoadDropsItsReply()
    {
        Fixture f;
        QVERIFY(f.controller.allowed());
        ScriptedCore::Hold held(QStringLiteral("resourceSettings"));
        // The held reply says manual, unlike the initial auto, so applying it late would show in
        // proxyMode below.
        ScriptedCore::pushOk(QStringLiteral("resourceSettings"), settingsJson("manual", "http://10.0.0.1:8080"));
        f.controller.reload();
        QTRY_COMPARE(sent("resourceSettings").size(), std::size_t(1));
        f.switchAway();
        QVERIFY(!f.controller.allowed());
        held.release();
        // Waits until the released reply has been dealt with; otherwise the checks below could
        // pass merely because it was still on its way.
        QVERIFY(ScriptedCore::settle());
        QVERIFY(!f.controller.loaded());
        QCOMPARE(f.controller.proxyMode(), QStringLiteral("auto"));
        QVERIFY(!f.controller.canSave());
    }

    // Leaving manual mode hides the address but keeps it: it is sent trimmed in every mode, and a count the core
    // gave outside the choices goes back as it came.
    void addressAndOutsideValuesAreSentBack()
    {
        Fixture f;
        f.loaded(settingsJson("manual", "http://10.0.0.1:8080", 0));
        // 0 is not among the choices 1 to 6, so it is shown as text with index -1 instead of being
        // moved to the nearest choice.
        const QVariantMap concurrency = f.controller.catalogConcurrency();
        QCOMPARE(concurrency.value(QStringLiteral("text")).toString(), QStringLiteral("0"));
        QCOMPARE(concurrency.value(QStringLiteral("index")).toInt(), -1);

        f.controller.setProxyUrl(QStringLiteral("  socks5://127.0.0.1:1080 \n"));
        f.controller.setProxyMode(QStringLiteral("direct"));
        QCOMPARE(f.controller.proxyUrl(), QStringLiteral("  socks5://127.0.0.1:1080 \n"));
        ScriptedCore::pushOk(QStringLiteral("saveResourceSettings"), settingsJson("direct", "socks5://127.0.0.1:1080", 1));
        test::wait(f.controller.saveSettings());
        const std::vector<Json> saves = sent("saveResourceSettings");
        // A failed comparison returns from the test, so saves[0] is not read from an empty list.
        // The checks look at the request because the reply carries a concurrency of 1 where 0 was
        // sent.
        QCOMPARE(saves.size(), std::size_t(1));
        const Json &settings = saves[0]["settings"];
        QVERIFY(settings["proxyMode"] == "direct");
        QVERIFY(settings["proxyUrl"] == "socks5://127.0.0.1:1080");
        QVERIFY(settings["catalogConcurrency"] == 0);
        QVERIFY(!settings.contains("warning") && !settings.contains("systemProxyStatus"));
        QVERIFY(f.controller.error().isEmpty());
    }

    // The reply's notes replace the old ones, the edits stay, and the toast says the settings are in force.
    void saveReplacesTheNotes()
    {
        RecordingToaster toaster;
        test::InstanceScope<Toaster> installed(&toaster);
        Fixture f;
        f.loaded(settingsJson("auto", "", 3, "旧的提示", "系统代理：http://proxy:3128"));
        QCOMPARE(f.controller.warning(), QStringLiteral("旧的提示"));
        f.controller.setProxyMode(QStringLiteral("manual"));
        f.controller.pickCount(QStringLiteral("downloadConcurrency"), 5);
        // This reply still says 2 for downloadConcurrency while the edit made it 5. Finding 5
        // afterwards shows that the reply does not overwrite the edited count.
        ScriptedCore::pushOk(QStringLiteral("saveResourceSettings"), settingsJson("manual", "", 3, "未填写代理地址，将直接连接"));
        test::wait(f.controller.saveSettings());
        QCOMPARE(f.controller.warning(), QStringLiteral("未填写代理地址，将直接连接"));
        QCOMPARE(f.controller.systemProxyStatus(), QString());
        QCOMPARE(f.controller.downloadConcurrency().value(QStringLiteral("value")).toLongLong(), 5);
        QVERIFY(!f.controller.saving());
        QCOMPARE(toaster.shown, (QList<QPair<QString, int>>{{QStringLiteral("设置已保存，将用于后续请求和下载任务"), 4000}}));
    }

    // A save whose reply comes after a switch of user is neither applied nor announced; a failed one keeps the
    // edits and shows the message.
    void saveAppliesOnlyWhileAllowed()
    {
        RecordingToaster toaster;
        test::InstanceScope<Toaster> installed(&toaster);
        Fixture f;
        f.loaded(settingsJson("auto", "", 3, "旧的提示"));
        ScriptedCore::push(QStringLiteral("saveResourceSettings"), R"({"ok":false,"error":"无法保存网络与资源设置"})");
        f.controller.pickCount(QStringLiteral("catalogConcurrency"), 6);
        test::wait(f.controller.saveSettings());
        QCOMPARE(f.controller.error(), QStringLiteral("无法保存网络与资源设置"));
        QCOMPARE(f.controller.catalogConcurrency().value(QStringLiteral("value")).toLongLong(), 6);
        QVERIFY(!f.controller.saving());

        ScriptedCore::Hold held(QStringLiteral("saveResourceSettings"));
        ScriptedCore::pushOk(QStringLiteral("saveResourceSettings"), settingsJson("auto", "", 6, "新的提示"));
        f.controller.save();
        QTRY_COMPARE(sent("saveResourceSettings").size(), std::size_t(2));
        QVERIFY(f.controller.saving());
        // Starting a save clears the earlier failure before its answer comes, unlike a reload,
        // which keeps it.
        QVERIFY(f.controller.error().isEmpty());
        f.switchAway();
        held.release();
        // The saving flag must come down even though the reply is dropped, or the page would stay
        // in its saving state.
        QTRY_VERIFY(!f.controller.saving());
        QCOMPARE(f.controller.warning(), QStringLiteral("旧的提示"));
        QVERIFY(toaster.shown.isEmpty());
    }

    void sliderPositions_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<qint64>("interval");
        QTest::newRow("start") << 0.0 << qint64(0);
        QTest::newRow("float noise") << 150.00000000000003 << qint64(150);
        // The next two rows agree with rounding twice, first to a whole number and then to a
        // multiple of 50: 74.4 becomes 74 and then 50, 74.5 becomes 75 and then 100. Rounding
        // straight to the nearest 50 would give 50 for both.
        QTest::newRow("below a half step") << 74.4 << qint64(50);
        QTest::newRow("half a step away from zero") << 74.5 << qint64(100);
        QTest::newRow("end") << 5000.0 << qint64(5000);
        QTest::newRow("past the end") << 5200.0 << qint64(5000);
        QTest::newRow("below the start") << -30.0 << qint64(0);
    }

    void sliderPositions()
    {
        QFETCH(double, position);
        QFETCH(qint64, interval);
        QCOMPARE(ResourceSettingsController::sliderInterval(position), interval);
    }

    void countPicks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("picked");
        QTest::addColumn<qint64>("catalog");
        QTest::addColumn<qint64>("download");
        // The rows start from catalog 0 and download 2, so a refused pick leaves these two as they
        // were. 7 is outside the list, while catalogIntervalMs is refused for its name, since 4
        // would be a valid count.
        QTest::newRow("catalogue") << "catalogConcurrency" << QVariant(6) << qint64(6) << qint64(2);
        QTest::newRow("downloads") << "downloadConcurrency" << QVariant(1) << qint64(0) << qint64(1);
        QTest::newRow("no value") << "catalogConcurrency" << QVariant() << qint64(0) << qint64(2);
        QTest::newRow("outside the list") << "downloadConcurrency" << QVariant(7) << qint64(0) << qint64(2);
        QTest::newRow("unknown field") << "catalogIntervalMs" << QVariant(4) << qint64(0) << qint64(2);
    }

    void countPicks()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, picked);
        QFETCH(qint64, catalog);
        QFETCH(qint64, download);
        Fixture f;
        f.loaded(settingsJson("auto", "", 0));
        f.controller.pickCount(field, picked);
        // Both lists are read, so a pick that changed the other field would show.
        const QVariantMap lists[] = {f.controller.catalogConcurrency(), f.controller.downloadConcurrency()};
        QCOMPARE(lists[0].value(QStringLiteral("value")).toLongLong(), catalog);
        QCOMPARE(lists[1].value(QStringLiteral("value")).toLongLong(), download);
        QCOMPARE(lists[0].value(QStringLiteral("label")).toString(), QStringLiteral("目录请求并发"));
        QCOMPARE(lists[1].value(QStringLiteral("label")).toString(), QStringLiteral("同时下载数量"));
        for (const QVariantMap &list : lists)
            QCOMPARE(list.value(QStringLiteral("values")).toList(), (QVariantList{1, 2, 3, 4, 5, 6}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The generated moc file is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestResourceSettingsController)
#include "tst_resource_settings_controller.moc"
