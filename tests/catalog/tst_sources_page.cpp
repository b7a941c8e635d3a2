/*
 * Drives the page through its item tree: a test opens it in a window, sets what the demo core
 * answers next with DemoCoreControl::apply, presses buttons found by object name and waits until
 * the items show the new status. One store, one repository and one data directory serve the whole
 * run, while the window is shown by each test and dropped in cleanup. A changed answer reaches the
 * page only with a status read, which is why the steps call reread or readUntilIdle before they
 * compare. Waits poll in real time, since the demo's jobs advance by themselves.
 */
#include "core/async.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// "站源管理" in a window over the demo core, with its status override for what the demo never says itself: an
// update halfway, a countdown, a failed save, the details of a failed check, and the page as the detail page's
// "站源诊断" opens it. Each state is saved as a picture beside the test, standard and television, for a person to
// look at.
namespace {


const QString kSource = QStringLiteral("hongguo");

using test::findItem;


// Counts from the real clock, because the page in the window does too. A negative value gives a
// time in the past, so isoIn(-60) is a check made a minute ago.
std::string isoIn(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs).toStdString();
}

// The three steps cover the forms a detail line can take: one that passed, one refused with a
// host, a status and a ray id, and one with an empty host and status 0, for which the card shows
// no detail line.
Json failedHealth()
{
    return Json{{"checkedAt", isoIn(-60)},
                {"state", "failed"},
                {"sample", "龙王殿"},
                {"steps", Json::array({Json{{"name", "目录"}, {"state", "ok"}, {"message", "读取第 1 页，共 20 部"},
                                            {"host", "api.hongguo.example"}, {"httpStatus", 200}, {"elapsedMs", 38}},
                                       Json{{"name", "播放"}, {"state", "failed"}, {"message", "播放地址拒绝访问"},
                                            {"host", "cdn.hongguo.example"}, {"cfRay", "8f3a2c1d9e7b4a60-HKG"},
                                            {"httpStatus", 403}, {"elapsedMs", 88}},
                                       Json{{"name", "解析"}, {"state", "failed"}, {"message", "未能解析播放地址"},
                                            {"host", ""}, {"httpStatus", 0}, {"elapsedMs", 5}}})}};
}

} // namespace

// Q_OBJECT in a source file needs the generated .moc included at the end, or the meta-object is
// missing at link time.
class TestSourcesPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Optional, so that both are built in initTestCase after the demo core has its directory, and
    // can be released there in a chosen order.
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    test::PageWindow m_window;

    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_window.top(), name); }
    // A string literal picks this overload and gets the source id appended: item("stop-") looks
    // for "stop-hongguo". Names without a source must be passed as a QString to reach the overload
    // above.
    [[nodiscard]] QQuickItem *item(const char *prefix) const { return item(QString::fromLatin1(prefix) + kSource); }
    [[nodiscard]] QObject *controller() const { return m_window.top()->property("controller").value<QObject *>(); }
    // Reads through the item without a null check, so the item must exist when this is called.
    [[nodiscard]] QString text(const char *prefix) const { return item(prefix)->property("text").toString(); }


    // Pushes the page with the caller's properties plus the shared store and repository. A failed
    // wait returns from this helper alone, and the calling test runs on.
    void open(QVariantMap properties = {})
    {
        properties.insert(QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store));
        properties.insert(QStringLiteral("repository"), QVariant::fromValue<QObject *>(&*m_repository));
        const int before = m_window.depth();
        fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"SourcesScreen.qml"),
                                             properties));
        // The order of the waits matters: controller() asks the top page, so the new page must be
        // on the stack first. Then the transition has to end, and last the page's first read.
        QTRY_COMPARE(m_window.depth(), before + 1);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
        QTRY_VERIFY(!controller()->property("refreshing").toBool());
    }


    // Reads again until no job runs (the demo's jobs go by the real clock).
    void readUntilIdle()
    {
        // The pauses alone allow 100 × 50 ms = 5 s for a job to end, and the reads come on top. A
        // hidden "stop-" button is the sign that no job runs.
        for (int attempt = 0; attempt < 100 && visible(item("stop-")); ++attempt) {
            QMetaObject::invokeMethod(controller(), "refresh");
            QTRY_VERIFY(!controller()->property("refreshing").toBool());
            QTest::qWait(50);
        }
        QVERIFY(!visible(item("stop-")));
        QTRY_VERIFY(!visible(item("progress-")));
    }

    void reread()
    {
        QMetaObject::invokeMethod(controller(), "refresh");
        QTRY_VERIFY(!controller()->property("refreshing").toBool());
    }

    // A missing item counts as not visible, so a check holds whether the page hides the item or
    // does not create it.
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    // Emits the signal by name instead of sending a pointer event. That would reach the handler of
    // a disabled button too, so the enabled state is checked here first.
    static void click(QQuickItem *button)
    {
        QVERIFY(button && button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
    }

    // Takes a drama from the first catalogue page of the demo, so its source and title are ones
    // the core knows. The index must lie within that page.
    Drama demoDrama(int index)
    {
        const Json page = DemoCoreControl::data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", 1}, {"query", ""},
                                                     {"category", ""}, {"force", false}, {"session", "test:page"},
                                                     {"sequence", 1}});
        return Drama::fromJson(page["items"][std::size_t(index)]);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        // The repository keeps a pointer to the store, so the store is built before it and
        // outlives it.
        m_store.emplace(test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
    }

    void init() { DemoCoreControl::reset(); }

    // The window goes first, so that no page is left to react to the reset. The cancel ends a job
    // that a failed test may have left running, which would otherwise keep the source busy in the
    // next one.
    void cleanup()
    {
        m_window.view.reset();
        Toaster::instance().dismiss();
        DemoCoreControl::apply(Json{{"reset", true}});
        (void)DemoCoreControl::data(Json{{"action", "cancelSourceJob"}, {"source", "hongguo"}});
    }

    // Reverse of the building order: the repository still points to the store.
    void cleanupTestCase()
    {
        m_repository.reset();
        m_store.reset();
    }

    void states_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("standard") << "light";
        QTest::newRow("television") << "television";
    }

    // One page goes through the states in sequence, and each block starts from what the one before
    // it left: job stopped, menu closed, details folded. Blocks cannot be moved without restoring
    // that state.
    void states()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        open();
        QVERIFY(visible(item(QStringLiteral("note"))));
        QVERIFY(!visible(item(QStringLiteral("noSources"))));
        QVERIFY(visible(item("source-")));
        // Either item will do, since the source may or may not carry a check result when the page
        // opens.
        QVERIFY(visible(item("unchecked-")) || visible(item("health-toggle-")));

        // An update halfway: its six steps of 2 s, read every 2 s while it runs.
        DemoCoreControl::apply(Json{{"jobStepMs", 2000}});
        click(item("update-"));
        QTRY_VERIFY(visible(item("stop-")));
        QVERIFY(!item("update-")->isEnabled());
        QVERIFY(!item("check-")->isEnabled());
        QVERIFY(!item("more-")->isEnabled());
        // Some step halfway (a slow machine may read past any one of them): the stage names it and the bar stands
        // at its share.
        const QRegularExpression halfway(QStringLiteral(" · ([1-5])/6$"));
        // The pattern takes 1/6 to 5/6, so a job that has just begun or just ended does not count
        // as halfway. With steps of 2 s and reads 2 s apart the first match may take about 4 s,
        // too near the default limit of 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(halfway.match(text("stage-")).hasMatch(), 15000);
        // No events are handled between this line and the comparison of the bar, so both see the
        // same status: " · 3/6" gives step 3 and a bar at 0.5.
        const int step = halfway.match(text("stage-")).captured(1).toInt();
        QVERIFY(visible(item("progress-")));
        QCOMPARE(item("progress-")->property("value").toDouble(), step / 6.0);
        m_window.grab(QStringLiteral("sources-update-") + mode);
        click(item("stop-"));
        QTRY_VERIFY(!visible(item("stop-")));
        QCOMPARE(text("stage-"), QStringLiteral("已停止"));
        QVERIFY(item("update-")->isEnabled());

        // The menu: its entries as the status allows, "补齐 VIP 资料" only for "huangdou"; a catalogue check opens the
        // details at once.
        click(item("more-"));
        auto *menu = item("more-")->findChild<QObject *>(QStringLiteral("moreMenu-hongguo"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        // Entries are looked up beneath the menu, not the page. The result is used without a null
        // check.
        const auto entry = [menu](const char *prefix) {
            return menu->findChild<QQuickItem *>(QString::fromLatin1(prefix) + kSource);
        };
        QVERIFY(entry("more-page-")->isEnabled());
        QVERIFY(entry("metadata-")->isEnabled());
        QVERIFY(!entry("vip-metadata-")->isVisible());
        QVERIFY(entry("check-catalog-")->isEnabled());
        m_window.grab(QStringLiteral("sources-menu-") + mode);
        QMetaObject::invokeMethod(entry("check-catalog-"), "clicked");
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_VERIFY(visible(item("details-")));
        DemoCoreControl::apply(Json{{"jobStepMs", 40}});
        readUntilIdle();
        QCOMPARE(text("health-"), QStringLiteral("目录正常 · 播放未检测"));
        click(item("health-toggle-"));
        QTRY_VERIFY(!visible(item("details-")));

        // The source asked for a pause: the countdown, and no job action until it ends.
        DemoCoreControl::apply(Json{{"statusOverride", {{"retryAt", isoIn(90)}}}});
        // The override changes the core's answer alone; the page learns of the pause by this read.
        reread();
        QTRY_VERIFY(visible(item("wait-")));
        // The number between the two parts falls with the real clock, so just the fixed text is
        // compared.
        QVERIFY(text("wait-").startsWith(QStringLiteral("请在 ")));
        QVERIFY(text("wait-").endsWith(QStringLiteral(" 秒后重试")));
        QVERIFY(!item("update-")->isEnabled());
        QVERIFY(!item("more-")->isEnabled());
        m_window.grab(QStringLiteral("sources-countdown-") + mode);

        // A failed save can be retried during the countdown; the last job's failure is selectable text.
        DemoCoreControl::apply(Json{{"statusOverride", {{"storageError", "剧库写入失败：磁盘空间不足"},
                                                        {"error", "上次更新失败：连接超时（请稍后再试）"}}}});
        reread();
        QTRY_VERIFY(visible(item("save-")));
        QVERIFY(item("save-")->isEnabled());
        QVERIFY(visible(item("error-")));
        QVERIFY(item("error-")->property("selectByMouse").toBool());
        QCOMPARE(text("storage-error-"), QStringLiteral("剧库写入失败：磁盘空间不足"));
        m_window.grab(QStringLiteral("sources-storage-error-") + mode);

        // A failed check: its details open at once, with a detail line for every step that reached a server.
        DemoCoreControl::apply(Json{{"jobStepMs", 40},
                                    {"statusOverride", {{"retryAt", nullptr}, {"storageError", nullptr},
                                                        {"error", nullptr}, {"health", failedHealth()}}}});
        // The nulls sent above take back the countdown and both errors. Without that the countdown
        // would still disable "check-", and the click would fail.
        reread();
        click(item("check-"));
        QTRY_VERIFY(visible(item("details-")));
        // The check is a real job of the demo, but the health the page reads after it is the
        // failed one from the override.
        readUntilIdle();
        QCOMPARE(text("health-"), QStringLiteral("检测未通过"));
        QCOMPARE(text("sample-"), QStringLiteral("检测剧集：龙王殿"));
        // Steps are numbered from 0, so 1 is the refused playback step and 2 the one without host
        // and status.
        QCOMPARE(item(QStringLiteral("step-detail-hongguo-1"))->property("text").toString(),
                 QStringLiteral("cdn.hongguo.example · HTTP 403 · 88 ms"));
        QVERIFY(!visible(item(QStringLiteral("step-detail-hongguo-2"))));
        m_window.grab(QStringLiteral("sources-check-failed-") + mode);

        // Cleared first, so that a text copied earlier cannot pass the checks below.
        QGuiApplication::clipboard()->clear();
        click(item("copy-"));
        const QString copied = QGuiApplication::clipboard()->text();
        // The copied text keeps the line that the card hides for this step. Its empty host leaves
        // the single space in front of "HTTP 0".
        QVERIFY2(copied.contains(QStringLiteral("未能解析播放地址\n HTTP 0 · 5 ms\n")), qPrintable(copied));
        QVERIFY(copied.contains(QStringLiteral("CF Ray: 8f3a2c1d9e7b4a60-HKG\n")));
        QCOMPARE(Toaster::instance().message(), QStringLiteral("诊断信息已复制"));

        click(item("health-toggle-"));
        QTRY_VERIFY(!visible(item("details-")));
    }

    // Pulled down past the top, the list reads every status again.
    void pullToRefresh()
    {
        m_window.show(QStringLiteral("light"));
        open();
        // Holds the answer back for 800 ms, so that the refreshing state lasts long enough to be
        // seen after the release.
        DemoCoreControl::apply(Json{{"delays", {{"sourceStatus", 800}}}});
        QPoint point(640, 300);
        QTest::mousePress(m_window.view.get(), Qt::LeftButton, {}, point);
        // Twenty moves of 15 px take the pointer from y 300 to y 600 in small timed steps, as a
        // drag and not as one jump.
        for (int step = 0; step < 20; ++step) {
            point.ry() += 15;
            QTest::mouseMove(m_window.view.get(), point, 16);
        }
        QTest::mouseRelease(m_window.view.get(), Qt::LeftButton, {}, point, 16);
        QTRY_VERIFY(controller()->property("refreshing").toBool());
        QVERIFY(item(QStringLiteral("refreshButton"))->property("busy").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!controller()->property("refreshing").toBool(), 5000);
    }

    // With the remote: the page starts on "更新"; the job takes the focus to "停止", its end back to "更新".
    void remoteFollowsTheJob()
    {
        m_window.show(QStringLiteral("television"));
        open();
        // The key press below goes to whatever has the focus, so the focus must have arrived
        // before it.
        QTRY_VERIFY(item("update-")->hasActiveFocus());
        // With steps of 60 s the job cannot end by itself during the test; hiding "stop-" is then
        // the work of the second key press.
        DemoCoreControl::apply(Json{{"jobStepMs", 60000}});
        QTest::keyClick(m_window.view.get(), Qt::Key_Return);
        QTRY_VERIFY(visible(item("stop-")));
        QTRY_VERIFY(item("stop-")->hasActiveFocus());
        QTest::keyClick(m_window.view.get(), Qt::Key_Return);
        QTRY_VERIFY(!visible(item("stop-")));
        QTRY_VERIFY(item("update-")->hasActiveFocus());
    }

    void fromDramaDetail_data() { states_data(); }

    // The detail page's "站源诊断": the drama's source first, its jobs carrying the drama.
    void fromDramaDetail()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        const Drama drama = demoDrama(6);
        // The drama travels as a page property wrapped in a QVariant, beside the id of its source.
        open({{QStringLiteral("currentSourceId"), drama.source}, {QStringLiteral("drama"), QVariant::fromValue(drama)}});
        QCOMPARE(controller()->property("currentSourceId").toString(), kSource);
        // Slow enough for "stop-" to be seen, and short enough for readUntilIdle to reach the end.
        DemoCoreControl::apply(Json{{"jobStepMs", 300}});
        click(item("check-"));
        QTRY_VERIFY(visible(item("stop-")));
        readUntilIdle();
        QCOMPARE(text("health-"), QStringLiteral("连接检测通过"));
        QCOMPARE(text("sample-"), QStringLiteral("检测剧集：") + drama.title);
        QVERIFY(visible(item("details-")));
        m_window.grab(QStringLiteral("sources-from-drama-") + mode);
    }
};

WINDOW_TEST_MAIN(TestSourcesPage)

#include "tst_sources_page.moc"
