/*
 * Drives AppBootstrap from construction through failure, retry and shutdown over a scripted core
 * and in-memory preferences, and checks what it publishes to the repository, the media library and
 * the LAN controller. A test queues the core's initialize reply first, then builds the bootstrap,
 * whose start finishes later in the event loop, so outcomes are awaited with the QTRY macros. The
 * hand-off tests share the Started fixture, which adds a fake navigator and turns receiving on,
 * and send it playbacks stamped with a profile epoch. The root screen and television rules are
 * checked directly on stores, without a bootstrap.
 */
#include "app/app_bootstrap.h"
#include "app/app_setup.h"
#include "core/failures.h"
#include "lan/lan_controller.h"
#include "store/local_store.h"
#include "media/media_library.h"
#include "support/drama_builder.h"
#include "support/fake_navigator.h"
#include "support/memory_preferences.h"
#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "app/savrin_app.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

// Start-up, retry and shut-down of the root, the root screen rule, and the handler of playbacks handed over from
// another device.
using namespace test;

namespace {

// Expected when the core answers initialize with allSources true. Compared verbatim, so a change
// of the wording must be made here too.
const QString kWrongVariant = QStringLiteral("应用与原生核心的站源版本不一致，请使用完整安装包重新安装");

// Queues a single reply, so a test that retries calls this again before the retry. With false the
// start goes through; with true it fails with kWrongVariant.
void answerInitialize(bool allSources)
{
    ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", allSources}});
}

// The drama id is the source plus ":1", for example "hongguo:1". Admission compares the epoch with
// the store's current one, so callers pass store.profileEpoch() unless they want a refusal. The
// detail has no episodes, which is enough because the fake navigator only records what it is
// given.
std::shared_ptr<LanIncomingPlayback> handOff(qint64 epoch, const QString &source = QStringLiteral("hongguo"))
{
    DramaDetail detail;
    detail.drama = makeDrama(source + QStringLiteral(":1"), QStringLiteral("逆袭人生"), source);
    return std::make_shared<LanIncomingPlayback>(detail, 2, epoch, 12.5);
}

using test::FakeNavigator;

// A bootstrap that has started over `preferences` on the scripted core. A test checks `store()` first: a failed
// start returns from this constructor, not from the test.
struct Started {
    std::shared_ptr<MemoryPreferences> preferences;
    AppBootstrap bootstrap;
    FakeNavigator navigator;

    // The opener captures the shared pointer by value, so the preferences stay alive for as long
    // as the bootstrap may call it.
    explicit Started(std::shared_ptr<MemoryPreferences> values = std::make_shared<MemoryPreferences>())
        : preferences(values), bootstrap(AppDevice::desktop(), [values] { return alreadyOpen(values); })
    {
        QTRY_VERIFY(bootstrap.state() == AppBootstrap::State::Ready);
        // These two lines must follow the wait: the LAN controller is made during the start, and a
        // hand-off is refused unless receiving is on.
        bootstrap.setNavigator(&navigator);
        bootstrap.lanController()->setReceiving(true);
    }

    // Dereferences without a check, so it may be called only once the start has succeeded.
    [[nodiscard]] LocalStore &store() const { return *bootstrap.store(); }
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// slot of the same name, which then runs once per row.
class TestAppBootstrap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every data row, so each begins with its own script of replies.
    void init() { ScriptedCore::reset(); }

    void startsAndShutsDown()
    {
        answerInitialize(false);
        auto preferences = std::make_shared<MemoryPreferences>();
        AppBootstrap bootstrap(AppDevice::desktop(), [preferences] { return alreadyOpen(preferences); });
        SavrinApp app(&bootstrap);
        // Read before the event loop has run, so the start cannot have finished: the root must
        // report Opening and show the splash.
        QCOMPARE(bootstrap.state(), AppBootstrap::State::Opening);
        QCOMPARE(app.rootScreen(), QStringLiteral("splash"));
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Ready);
        QVERIFY(bootstrap.store());
        // The repository, the attached library and the bootstrap must share one store object;
        // these compare pointers, not contents.
        QCOMPARE(bootstrap.repository()->store(), bootstrap.store());
        QCOMPARE(MediaLibrary::attached()->store(), bootstrap.store());
        QCOMPARE(LanController::instance(), bootstrap.lanController());
        QCOMPARE(LanController::instance()->kind(), QStringLiteral("computer"));
        QVERIFY(LanController::instance()->incomingPlaybackHandler());
        QCOMPARE(app.rootScreen(), QStringLiteral("home"));
        // The key joins the profile id and a number that is 0 on a fresh start. After one switch
        // of user, rootScreenRule sees "profile-kid-1".
        QCOMPARE(app.homeKey(), QStringLiteral("profile-default-0"));
        QVERIFY(ScriptedCore::requests().front()["action"] == "initialize");

        // Shutdown empties both process-wide slots but keeps the controller and the store as
        // objects, released and disposed, which is why the last two checks can still reach them
        // through the bootstrap.
        bootstrap.shutdown();
        QVERIFY(!LanController::instance());
        QVERIFY(!MediaLibrary::attached());
        QVERIFY(bootstrap.lanController()->released());
        QVERIFY(bootstrap.store()->disposed());
    }

    void aWrongVariantFailsAndTheRetryStartsClean()
    {
        // The reply reports the wrong variant, so the first attempt fails after the preferences
        // were opened.
        answerInitialize(true);
        int openings = 0;
        auto preferences = std::make_shared<MemoryPreferences>();
        // Counts the calls of the opener. The captured locals are declared before the bootstrap
        // and therefore outlive it.
        AppBootstrap bootstrap(AppDevice::desktop(), [&] {
            ++openings;
            return alreadyOpen(preferences);
        });
        SavrinApp app(&bootstrap);
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Failed);
        QCOMPARE(bootstrap.errorText(), kWrongVariant);
        QCOMPARE(app.rootScreen(), QStringLiteral("splash"));
        QVERIFY(!bootstrap.store());
        QVERIFY(!bootstrap.repository()->store());
        QVERIFY(!MediaLibrary::attached());
        QVERIFY(!LanController::instance());

        // The first reply is used up; the second attempt needs its own before retry() is called.
        answerInitialize(false);
        QSignalSpy changed(&bootstrap, &AppBootstrap::changed);
        bootstrap.retry();
        // The error goes and the progress shows again before anything else happens.
        QCOMPARE(bootstrap.state(), AppBootstrap::State::Opening);
        QCOMPARE(bootstrap.errorText(), QString());
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Ready);
        // One opening per attempt: the retry opens the preferences again and does not reuse the
        // first result.
        QCOMPARE(openings, 2);
        QVERIFY(bootstrap.store());
        // Retrying is only for a failed start.
        bootstrap.retry();
        // An accepted retry sets Opening before it returns, as seen above, so still reading Ready
        // here shows that the call was ignored.
        QCOMPARE(bootstrap.state(), AppBootstrap::State::Ready);
    }

    // The first row's text is thrown by the test's own opener and must arrive unchanged; the other
    // two texts are produced by the start itself.
    void failuresOfEveryStepShowTheirText_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("preferences") << "preferences" << "设置文件无法打开";
        QTest::newRow("no reply") << "null" << "本地核心加载失败，请使用完整安装包重新安装";
        QTest::newRow("wrong variant") << "variant" << kWrongVariant;
    }

    void failuresOfEveryStepShowTheirText()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        // The null row scripts an empty answer. In the preferences row the core answers with
        // allSources false, so the opener is the sole cause of the failure.
        if (fault == u"null")
            ScriptedCore::pushKind(QStringLiteral("initialize"), ScriptedCore::Null);
        else
            answerInitialize(fault == u"variant");
        auto preferences = std::make_shared<MemoryPreferences>();
        AppBootstrap bootstrap(AppDevice::desktop(), [&] {
            // Thrown from a plain function, not a coroutine, so the exception leaves the call
            // itself before there is any task to await.
            if (fault == u"preferences")
                throw StateError(QStringLiteral("设置文件无法打开"));
            return alreadyOpen(preferences);
        });
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Failed);
        QCOMPARE(bootstrap.errorText(), expected);
    }

    // A step failing after the store exists undoes everything the attempt built: the store, the attached
    // media library and the LAN controller go, both slots and the repository's store stay empty, and the
    // retry starts clean.
    void aFailureAfterTheStoreUndoesTheAttempt_data()
    {
        // The rows name the step at which the check below throws. A controller exists only by the
        // time of Publish.
        QTest::addColumn<AppBootstrap::Step>("failing");
        QTest::newRow("attaching the media library") << AppBootstrap::Step::AttachMedia;
        QTest::newRow("creating the LAN controller") << AppBootstrap::Step::CreateController;
        QTest::newRow("publishing") << AppBootstrap::Step::Publish;
    }

    void aFailureAfterTheStoreUndoesTheAttempt()
    {
        QFETCH(AppBootstrap::Step, failing);
        answerInitialize(false);
        auto preferences = std::make_shared<MemoryPreferences>();
        AppBootstrap bootstrap(AppDevice::desktop(), [preferences] { return alreadyOpen(preferences); });
        // A QPointer turns null when its object is deleted, so the test can prove destruction
        // without touching freed memory.
        QPointer<LocalStore> store;
        QPointer<LanController> controller;
        bool released = false;
        // Called at each step with what the attempt has built so far. The pointers are recorded
        // before the early return, so they are current when the failing step throws. Installing it
        // after the constructor relies on these steps being reached only from the event loop.
        bootstrap.setStepCheck([&](AppBootstrap::Step step, LocalStore *built, LanController *made) {
            store = built;
            controller = made;
            if (step != failing)
                return;
            // Null at the steps before the controller is made. Receiving is turned on before the
            // connection is made, so the handler sees only the change that the undoing causes.
            if (made) {
                // Released before it goes: receiving ends then.
                made->setReceiving(true);
                QObject::connect(made, &LanController::receivingChanged, [&released, made] { released = made->released(); });
            }
            throw StateError(QStringLiteral("媒体库无法打开"));
        });
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Failed);
        QCOMPARE(bootstrap.errorText(), QStringLiteral("媒体库无法打开"));
        QVERIFY(!store);
        QVERIFY(!controller);
        // True only in the Publish row; in the other two no controller was there to release.
        QCOMPARE(released, failing == AppBootstrap::Step::Publish);
        QVERIFY(!bootstrap.store());
        QVERIFY(!bootstrap.lanController());
        QVERIFY(!bootstrap.repository()->store());
        QVERIFY(!MediaLibrary::attached());
        QVERIFY(!LanController::instance());

        // Without removing the check the retry would throw at the same step again.
        bootstrap.setStepCheck({});
        answerInitialize(false);
        bootstrap.retry();
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Ready);
        QCOMPARE(MediaLibrary::attached()->store(), bootstrap.store());
        QCOMPARE(LanController::instance(), bootstrap.lanController());
    }

    // A media engine that cannot start stops the entry with its own message on the error stream.
    void theMediaEngineSaysWhyItCannotStart_data()
    {
        // An empty failure means that the engine starts.
        QTest::addColumn<QString>("failure");
        QTest::newRow("starts") << QString();
        QTest::newRow("cannot start") << QStringLiteral("播放组件无法启动（mpv_create），请使用完整安装包重新安装");
    }

    void theMediaEngineSaysWhyItCannotStart()
    {
        QFETCH(QString, failure);
        QString written;
        QTextStream errors(&written);
        // The starter is passed in, so no real engine is needed. A MediaEngineError must be caught
        // inside and turned into false plus one line on the stream.
        const bool started = AppSetup::startMediaEngine([failure] {
            if (!failure.isEmpty())
                throw MediaEngineError(failure);
        }, errors);
        QCOMPARE(started, failure.isEmpty());
        // The message is followed by exactly one newline, and a successful start writes nothing.
        QCOMPARE(written, failure.isEmpty() ? QString() : failure + u'\n');
    }

    void theVersionIsTheBuildsOwn()
    {
        QCOMPARE(AppDevice::desktop().version, QStringLiteral(KAVELIN_VERSION));
    }

    // The third argument is a coroutine that receives the device and returns the one to use. Its
    // answer must win over the desktop device passed first, and it decides the controller's kind:
    // "tv" here, "computer" in startsAndShutsDown.
    void aTelevisionDeviceAnnouncesItself()
    {
        answerInitialize(false);
        AppDevice television = AppDevice::desktop();
        television.television = true;
        auto preferences = std::make_shared<MemoryPreferences>();
        AppBootstrap bootstrap(AppDevice::desktop(), [preferences] { return alreadyOpen(preferences); },
                               [television](AppDevice) -> QCoro::Task<AppDevice> { co_return television; });
        QTRY_COMPARE(bootstrap.state(), AppBootstrap::State::Ready);
        QVERIFY(bootstrap.television());
        QCOMPARE(bootstrap.lanController()->kind(), QStringLiteral("tv"));
        SavrinApp app(&bootstrap);
        QVERIFY(app.television());
    }

    void rootScreenRule()
    {
        // A null store stands for a start that has not finished or has failed.
        QCOMPARE(SavrinApp::rootScreenFor(nullptr), QStringLiteral("splash"));
        QCOMPARE(SavrinApp::themeModeFor(nullptr), QStringLiteral("system"));

        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", true}, {"themeMode", "dark"}});
        LocalStore store(preferences);
        QVERIFY(store.locked());
        QCOMPARE(SavrinApp::rootScreenFor(&store), QStringLiteral("unlock"));
        QCOMPARE(SavrinApp::themeModeFor(&store), QStringLiteral("dark"));
        // Switching to a user unlocks the store, so the rule moves from the unlock screen to home,
        // and the number in the key goes to 1.
        wait(store.switchProfile(QStringLiteral("kid"), QString()));
        QCOMPARE(SavrinApp::rootScreenFor(&store), QStringLiteral("home"));
        const QString key = SavrinApp::homeKeyFor(store);
        QCOMPARE(key, QStringLiteral("profile-kid-1"));
        // A re-read that leaves the users as they were keeps the home screen.
        preferences->writeElsewhere(LocalSnapshot::kKey,
                                    record({{"profiles", twoUsers()}, {"activeProfile", "kid"}, {"hideVip", false}}));
        // The record read again changes other settings but has the same users and the same active
        // one, so the epoch must not move; a new key would rebuild the home screen.
        wait(store.reload());
        QCOMPARE(SavrinApp::homeKeyFor(store), key);

        // A users list that cannot be parsed blocks the store. It must lead to the unlock screen,
        // not to home, and the theme falls back to the system's.
        LocalStore blocked(storedRecord({{"profiles", "[{"}}));
        QVERIFY(blocked.blocked());
        QCOMPARE(SavrinApp::rootScreenFor(&blocked), QStringLiteral("unlock"));
        QCOMPARE(SavrinApp::themeModeFor(&blocked), QStringLiteral("system"));
    }

    // An explicit mode beats the device in both directions; only auto leaves the choice to it.
    void televisionMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("expected");
        QTest::newRow("auto on a desktop") << "auto" << false << false;
        QTest::newRow("auto on a television") << "auto" << true << true;
        QTest::newRow("television on a desktop") << "television" << false << true;
        QTest::newRow("standard on a television") << "standard" << true << false;
        // A value that is not a known mode behaves like auto, so the device decides.
        QTest::newRow("unknown on a television") << "tv" << true << true;
    }

    void televisionMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, device);
        QFETCH(bool, expected);
        LocalStore store(administratorRecord({{"displayMode", mode.toStdString()}}));
        QCOMPARE(SavrinApp::televisionFor(&store, device), expected);
        // With no store there is no setting to read, and the device's own nature is used.
        QCOMPARE(SavrinApp::televisionFor(nullptr, device), device);
    }

    // Each row breaks a single condition of admission and leaves the others met.
    void handOffAdmission_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("locked") << "locked";
        QTest::newRow("not receiving") << "not receiving";
        QTest::newRow("another epoch") << "epoch";
        QTest::newRow("source not allowed") << "source";
        QTest::newRow("shut down") << "shut down";
    }

    void handOffAdmission()
    {
        QFETCH(QString, situation);
        answerInitialize(false);
        // Login is not forced, so the store starts unlocked and nothing but the situation can
        // cause the refusal.
        Started started(storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}}));
        QVERIFY(started.bootstrap.store());
        LocalStore &store = started.store();
        auto playback = handOff(store.profileEpoch(), situation == u"source" ? "guipian" : "hongguo");
        if (situation == u"cancelled")
            playback->cancel();
        if (situation == u"locked")
            store.lock();
        if (situation == u"not receiving")
            started.bootstrap.lanController()->setReceiving(false);
        // One above the current epoch, so it stands for a playback accepted under another user
        // session.
        if (situation == u"epoch")
            playback = handOff(store.profileEpoch() + 1);
        if (situation == u"shut down")
            started.bootstrap.shutdown();
        // All six refusals give the same text, and none may reach the navigator.
        QCOMPARE(failureOf(started.bootstrap.receiveIncomingPlayback(playback)), QStringLiteral("当前用户不能接收播放"));
        QVERIFY(started.navigator.opened.isEmpty());
    }

    void handOffStopsThePlayingPlayerFirst()
    {
        answerInitialize(false);
        Started started;
        QVERIFY(started.bootstrap.store());
        LanController *controller = started.bootstrap.lanController();
        QStringList steps;
        LanPlaybackHost host;
        host.token = QStringLiteral("t");
        host.playing = QStringLiteral("逆袭人生 · 第 2 集");
        // Resolved by hand further down, which holds the player's stop open while the test looks
        // at the state in between.
        Completion<void> stopped;
        host.stop = [&]() -> QCoro::Task<> {
            steps.append(QStringLiteral("stop"));
            co_await stopped;
        };
        controller->setPlaybackHost(host);

        auto playback = handOff(started.store().profileEpoch());
        bool done = false;
        // A coroutine lambda without captures: its parameters are copied into the coroutine frame,
        // while captures would vanish with the temporary lambda at the end of this statement.
        auto handled = [](AppBootstrap *bootstrap, std::shared_ptr<LanIncomingPlayback> p, bool *done) -> QCoro::Task<> {
            co_await bootstrap->receiveIncomingPlayback(std::move(p));
            *done = true;
        }(&started.bootstrap, playback, &done);
        // The handler runs up to its first real suspension during the call, so the stop has
        // already begun without a turn of the event loop.
        QCOMPARE(steps, QStringList{"stop"});
        QVERIFY(!done);
        QVERIFY(started.navigator.opened.isEmpty());
        stopped.resolve();
        wait(std::move(handled));
        // Compares shared pointers: the very object handed in must be opened, once.
        QCOMPARE(started.navigator.opened, QList{playback});
        // Through the controller's own slot, as the link calls it.
        auto second = handOff(started.store().profileEpoch());
        wait(controller->incomingPlaybackHandler()(second));
        QCOMPARE(started.navigator.opened.size(), 2);
    }

    // The first three rows make the hand-off itself invalid during the stop; the last two leave it
    // valid but give it nowhere to open. The two groups must give different texts.
    void handOffChecksAgainAfterTheStop_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("withdrawn meanwhile") << "cancelled" << "播放接收已取消";
        QTest::newRow("user switched meanwhile") << "switched" << "播放接收已取消";
        QTest::newRow("session closed meanwhile") << "not receiving" << "播放接收已取消";
        QTest::newRow("no page stack") << "no navigator" << "接收设备界面尚未就绪";
        QTest::newRow("page stack not ready") << "not ready" << "接收设备界面尚未就绪";
    }

    void handOffChecksAgainAfterTheStop()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        answerInitialize(false);
        Started started(storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}}));
        QVERIFY(started.bootstrap.store());
        auto playback = handOff(started.store().profileEpoch());
        LanPlaybackHost host;
        // Runs after the first admission has passed and while the handler awaits the stop, so the
        // changes made here can be caught only by the second check.
        host.stop = [&]() -> QCoro::Task<> {
            if (situation == u"cancelled")
                playback->cancel();
            // Awaited, so the new user is in force before the handler resumes and compares epochs.
            if (situation == u"switched")
                co_await started.store().switchProfile(QStringLiteral("kid"), QString());
            if (situation == u"not receiving")
                started.bootstrap.lanController()->setReceiving(false);
            co_return;
        };
        started.bootstrap.lanController()->setPlaybackHost(host);
        if (situation == u"no navigator")
            started.bootstrap.setNavigator(nullptr);
        // Set for every row; it is false only in the not ready row.
        started.navigator.ready = situation != u"not ready";
        QCOMPARE(failureOf(started.bootstrap.receiveIncomingPlayback(playback)), expected);
        QVERIFY(started.navigator.opened.isEmpty());
    }
};

// Runs on a QCoreApplication: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(TestAppBootstrap)
#include "tst_app_bootstrap.moc"
