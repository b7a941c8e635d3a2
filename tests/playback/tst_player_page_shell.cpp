#include "app/app_setup.h"
#include "core/async.h"
#include "core/failures.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTest>

// The player page around a scripted player: the failure panels and their ways on, back and Escape in and out of
// full screen, a full-screen switch the window manager refuses, and television mode without a title bar.
namespace {

using test::findItem;
using Held = FakePlaybackRepository::Held;

class RecordingToaster final : public Toaster
{
public:
    QStringList shown;
    void show(const QString &message, int durationMs) override
    {
        shown << message;
        Toaster::show(message, durationMs);
    }
};

DramaDetail sampleDetail()
{
    DramaDetail detail;
    detail.drama = makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来"));
    detail.drama.episodes = 3;
    for (int i = 1; i <= 3; ++i) {
        Episode episode;
        episode.id = QStringLiteral("e%1").arg(i);
        episode.number = i;
        detail.episodes << episode;
    }
    return detail;
}

void pressEscape(QWindow *window)
{
    QTest::keyClick(window, Qt::Key_Escape);
}

} // namespace

class TestPlayerPageShell : public QObject
{
    Q_OBJECT

    RecordingToaster m_toaster;
    test::InstanceScope<Toaster> m_installToaster{&m_toaster};
    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    std::optional<LocalStore> m_store;
    FakePlaybackRepository m_repository;
    test::PageWindow m_window;

    PlayerScreen *push(bool local = false, bool allowOnline = true)
    {
        const QVariantMap properties{
            {QStringLiteral("detail"), QVariant::fromValue(sampleDetail())},
            {QStringLiteral("initialIndex"), 0},
            {QStringLiteral("startPosition"), 0.0},
            {QStringLiteral("local"), local},
            {QStringLiteral("allowOnline"), allowOnline},
            {QStringLiteral("mediaItemId"), QString()},
            {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&m_repository)},
            {QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)},
            {QStringLiteral("incoming"), QVariant::fromValue<QObject *>(nullptr)},
        };
        fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Playback", u"PlayerScreen.qml"),
                                                     properties));
        if (!QTest::qWaitFor([this] { return m_window.depth() == 2; }, 5000))
            return nullptr;
        return m_window.top()->property("screen").value<PlayerScreen *>();
    }

    [[nodiscard]] QObject *host() const { return m_window.top()->property("host").value<QObject *>(); }

    [[nodiscard]] bool shown(const char *name) const
    {
        QQuickItem *item = findItem(m_window.top(), QString::fromLatin1(name));
        return item && item->isVisible();
    }

    // The host page keeps its own size: the window follows it.
    void resize(int width, int height)
    {
        m_window.view->rootObject()->setSize(QSizeF(width, height));
        m_window.view->resize(width, height);
    }

    void leave()
    {
        PageNavigator::instance().popToFirstPage();
        QTRY_COMPARE(m_window.depth(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_store.emplace(m_preferences);
        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
    }

    void cleanupTestCase()
    {
        m_window.view.reset();
        PlayerScreenHost::setPlayerFactory({});
        PlayerScreenHost::setFullscreenSwitch({});
    }

    void init()
    {
        m_repository.planFailure = {};
        m_repository.local = {};
        m_toaster.shown.clear();
        m_toaster.dismiss();
        PlayerScreenHost::setFullscreenSwitch({});
        if (!m_window.view)
            m_window.show(QStringLiteral("light"));
    }

    void cleanup()
    {
        if (m_window.view && m_window.depth() > 1)
            leave();
    }

    void failurePanels_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("allowOnline");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("diagnostics");
        QTest::addColumn<QString>("shot");
        QTest::newRow("download, online allowed") << true << true << "重试本地播放" << true << false
                                                  << "player-failure-download";
        QTest::newRow("media library item") << true << false << "重试本地播放" << false << false
                                            << "player-failure-library";
        QTest::newRow("online") << false << true << "重试播放" << false << true << "player-failure-online";
    }

    void failurePanels()
    {
        QFETCH(bool, local);
        QFETCH(bool, allowOnline);
        QFETCH(QString, action);
        QFETCH(bool, online);
        QFETCH(bool, diagnostics);
        QFETCH(QString, shot);
        if (!local)
            m_repository.planFailure = std::make_exception_ptr(AppFailure(QStringLiteral("站源维护中，请稍后重试")));
        QPointer<PlayerScreen> screen = push(local, allowOnline);
        QVERIFY(screen);
        QTRY_VERIFY(!screen->failure().isEmpty());
        QTRY_VERIFY(shown("playerFailure"));
        QCOMPARE(findItem(m_window.top(), QStringLiteral("statusTitle"))->property("text").toString(),
                 QStringLiteral("暂时无法播放"));
        QCOMPARE(findItem(m_window.top(), QStringLiteral("statusMessage"))->property("text").toString(),
                 screen->failure());
        QCOMPARE(findItem(m_window.top(), QStringLiteral("statusRetry"))->property("text").toString(), action);
        QCOMPARE(shown("playerOnline"), online);
        QCOMPARE(findItem(m_window.top(), QStringLiteral("failureDiagnosticsSlot")) != nullptr, diagnostics);
        QVERIFY(!shown("playerLoading"));
        m_window.grab(shot);

        // The retry opens the episode again and succeeds once the source is back.
        m_repository.planFailure = {};
        const qsizetype before = m_repository.calls.size();
        QMetaObject::invokeMethod(findItem(m_window.top(), QStringLiteral("statusRetry")), "clicked");
        QTRY_VERIFY(m_repository.calls.size() > before);
    }

    void layoutFollowsThePageSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("row");
        QTest::addColumn<qreal>("panel");
        QTest::addColumn<qreal>("video");
        QTest::addColumn<QString>("shot");
        QTest::newRow("900 x 600") << 900 << 600 << true << 312.0 << 600.0 << "player-900x600";
        QTest::newRow("700 x 500") << 700 << 500 << true << 210.0 << 500.0 << "player-700x500";
        // 9:16: 400 / 0.5625 is limited to 0.64 x 800.
        QTest::newRow("400 x 800") << 400 << 800 << false << 400.0 << 512.0 << "player-400x800";
    }

    void layoutFollowsThePageSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, row);
        QFETCH(qreal, panel);
        QFETCH(qreal, video);
        QFETCH(QString, shot);
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        auto *header = m_window.top()->property("header").value<QQuickItem *>();
        resize(width, height + int(header->height()));
        QQuickItem *pane = findItem(m_window.top(), QStringLiteral("playerVideoPane"));
        QQuickItem *episodes = findItem(m_window.top(), QStringLiteral("playerEpisodePanel"));
        QTRY_COMPARE(pane->height() + (row ? 0 : episodes->height()), qreal(height));
        if (row) {
            QCOMPARE(episodes->width(), panel);
            QCOMPARE(pane->width(), width - panel);
            QCOMPARE(episodes->x(), pane->width());
        } else {
            QCOMPARE(pane->width(), qreal(width));
            QCOMPARE(pane->height(), video);
            QCOMPARE(episodes->y(), video);
        }
        m_window.grab(shot);
        leave();
        resize(1280, 800);
    }

    void theDisplayStaysAwakeWhilePlaying()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        auto *player = static_cast<FakePlayer *>(screen->player());
        player->reportPlaying(true);
        QVERIFY(host()->property("keepsAwake").toBool());
        player->reportPlaying(false);
        QVERIFY(!host()->property("keepsAwake").toBool());
    }

    void aSaveFailureShowsTheBanner()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        static_cast<FakePlayer *>(screen->player())->reportPosition(20000);
        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        test::wait(screen->saveProgress());
        QTRY_VERIFY(shown("playerSaveFailure"));
        QQuickItem *banner = findItem(m_window.top(), QStringLiteral("playerSaveFailure"));
        QCOMPARE(banner->x(), 12.0);
        QCOMPARE(banner->y(), 52.0);
        QCOMPARE(findItem(m_window.top(), QStringLiteral("playerSaveFailureText"))->property("text").toString(),
                 QStringLiteral("观看进度尚未保存，请检查存储空间后重试。"));
        m_window.grab(QStringLiteral("player-save-banner"));
        QMetaObject::invokeMethod(findItem(m_window.top(), QStringLiteral("playerRetrySave")), "clicked");
        QTRY_VERIFY(!shown("playerSaveFailure"));
    }

    void loadingShowsTheStatus()
    {
        m_repository.holdPlans = true;
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_COMPARE(m_repository.heldPlans.size(), qsizetype(1));
        QVERIFY(shown("playerLoading"));
        QVERIFY(!shown("playerFailure"));
        QCOMPARE(findItem(m_window.top(), QStringLiteral("playerStatus"))->property("text").toString(),
                 screen->status());
        m_window.grab(QStringLiteral("player-loading"));
        m_repository.holdPlans = false;
        Held held = m_repository.heldPlans.takeFirst();
        held.reply.resolve(m_repository.makePlan(sampleDetail().episodes.first()));
        QTRY_VERIFY(!shown("playerLoading"));
    }

    // Escape leaves desktop full screen first and the page only then; the window follows both ways.
    void escapeLeavesFullscreenThenThePage()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QVERIFY(shown("frameTitle"));
        QVERIFY(shown("playerEpisodePanel"));
        QMetaObject::invokeMethod(findItem(m_window.top(), QStringLiteral("playerRotate")), "clicked");
        QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        QTRY_COMPARE(m_window.view->visibility(), QWindow::FullScreen);
        QVERIFY(!shown("frameTitle"));
        QVERIFY(!shown("playerEpisodePanel"));
        QQuickItem *pane = findItem(m_window.top(), QStringLiteral("playerVideoPane"));
        QCOMPARE(pane->width(), m_window.top()->width());

        pressEscape(m_window.view.get());
        QTRY_VERIFY(!host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        QTRY_VERIFY(m_window.view->visibility() != QWindow::FullScreen);
        QCOMPARE(m_window.depth(), 2);
        QVERIFY(shown("frameTitle"));

        pressEscape(m_window.view.get());
        QTRY_COMPARE(m_window.depth(), 1);
        QTRY_VERIFY(screen.isNull());
    }

    // Leaving the page in full screen takes the window out of it.
    void leavingThePageLeavesFullscreen()
    {
        QVERIFY(push());
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_COMPARE(m_window.view->visibility(), QWindow::FullScreen);
        leave();
        QTRY_VERIFY(m_window.view->visibility() != QWindow::FullScreen);
    }

    void aRefusedSwitchLeavesThePageAsItWas()
    {
        PlayerScreenHost::setFullscreenSwitch([](QWindow *, bool) -> QCoro::Task<bool> { co_return false; });
        QVERIFY(push());
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_VERIFY(!host()->property("togglingFullscreen").toBool());
        QVERIFY(!host()->property("fullscreen").toBool());
        QVERIFY(shown("frameTitle"));
        QVERIFY(shown("playerEpisodePanel"));
        QCOMPARE(m_toaster.shown, QStringList{QStringLiteral("无法切换全屏，请重试")});
    }

    // Television mode is full screen without a title bar; Escape leaves at once and the rotate does nothing.
    void televisionEscapeLeavesAtOnce()
    {
        m_window.view.reset();
        m_window.show(QStringLiteral("television"));
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QVERIFY(host()->property("showFullscreen").toBool());
        QVERIFY(!shown("frameTitle"));
        QVERIFY(!shown("playerEpisodePanel"));
        QQuickItem *surface = findItem(m_window.top(), QStringLiteral("player-surface"));
        QVERIFY(!surface->property("activeFocusOnTab").toBool());
        QMetaObject::invokeMethod(host(), "rotate");
        QTest::qWait(50);
        QVERIFY(!host()->property("fullscreen").toBool());
        m_window.grab(QStringLiteral("player-television"));
        pressEscape(m_window.view.get());
        QTRY_COMPARE(m_window.depth(), 1);
        QTRY_VERIFY(screen.isNull());
        m_window.view.reset();
    }
};

int main(int argc, char **argv)
{
    AppSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    AppSetup::afterApplication(app);
    TestPlayerPageShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_shell.moc"
