#include "core/async.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_lan_link.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/player_page_opening.h"
#include "ui/app_navigator.h"
#include "ui/icons.h"

#include <QDir>
#include <QPointer>
#include <QTest>

// The push tool of the player page's desktop controls, around a scripted player: what it says and shows for each
// state of the link, where it is absent, and its push. Each state is saved beside the test at 1280 px in the
// page and at 900 px in full screen. Also the receiving player's panel after a refused hand-off.
namespace {

using test::findItem;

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

} // namespace

class TestPlayerPushTool : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    std::optional<LocalStore> m_store;
    FakePlaybackRepository m_repository;
    test::PageWindow m_window;
    test::RecordingLink m_link;

    PlayerScreen *push(const QString &mediaItemId = {}, LanIncomingPlayback *incoming = nullptr)
    {
        PlayerLaunch launch = PlayerLaunch::online(sampleDetail(), 0);
        launch.mediaItemId = mediaItemId;
        launch.incoming = incoming;
        test::openPlayerPage(launch, &m_repository, &*m_store);
        if (!QTest::qWaitFor([this] { return m_window.depth() == 2; }, 20000))
            return nullptr;
        auto *screen = m_window.top()->property("screen").value<PlayerScreen *>();
        if (screen && !QTest::qWaitFor([screen] { return !screen->loading(); }, 20000))
            return nullptr;
        return screen;
    }

    // The push tool of the page's desktop controls, once their tool row has it.
    QQuickItem *tool()
    {
        QQuickItem *found = nullptr;
        const bool built = QTest::qWaitFor(
            [&] { return (found = findItem(m_window.top(), QStringLiteral("fullscreen-lan-push"))) != nullptr; }, 3000);
        return built ? found : nullptr;
    }

    [[nodiscard]] QObject *host() const { return m_window.top()->property("host").value<QObject *>(); }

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
        // Full screen is the page's layout here; the window keeps the size a test gives it.
        PlayerScreenHost::setFullscreenSwitch([](QWindow *, bool) -> QCoro::Task<bool> { co_return true; });
        m_window.show(QStringLiteral("dark"));
        QDir(QCoreApplication::applicationDirPath()).mkpath(QStringLiteral("."));
    }

    void cleanupTestCase()
    {
        m_window.view.reset();
        PlayerScreenHost::setPlayerFactory({});
        PlayerScreenHost::setFullscreenSwitch({});
    }

    void cleanup()
    {
        if (m_window.view && m_window.depth() > 1)
            leave();
        resize(1280, 800);
        m_link.show(false, QString());
    }

    // "推送" without a device, "推送到 <name>" with the connected icon once one is, a turning arc while it pushes.
    void theToolShowsTheLinksState_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<int>("width");
        QTest::newRow("in the page at 1280") << false << 1280;
        QTest::newRow("in full screen at 900") << true << 900;
    }

    void theToolShowsTheLinksState()
    {
        QFETCH(bool, fullscreen);
        QFETCH(int, width);
        const test::LanLinkScope link(&m_link);
        resize(width, width * 10 / 16);
        QVERIFY(push());
        if (fullscreen) {
            QMetaObject::invokeMethod(host(), "rotate");
            QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        }
        QQuickItem *tool = this->tool();
        QVERIFY(tool);
        QVERIFY(tool->isVisible());
        QVERIFY(tool->isEnabled());
        const QString size = fullscreen ? QStringLiteral("fullscreen-900") : QStringLiteral("page-1280");

        QCOMPARE(tool->property("label").toString(), QStringLiteral("推送"));
        QCOMPARE(tool->property("glyph").toString(), Icons::instance().cast);
        QVERIFY(!tool->property("busy").toBool());
        m_window.grab(QStringLiteral("push-tool-idle-") + size);

        m_link.show(false, QStringLiteral("客厅电视"));
        QCOMPARE(tool->property("label").toString(), QStringLiteral("推送到 客厅电视"));
        QCOMPARE(tool->property("glyph").toString(), Icons::instance().castConnected);
        QVERIFY(!tool->property("busy").toBool());
        m_window.grab(QStringLiteral("push-tool-connected-") + size);

        m_link.show(true, QStringLiteral("客厅电视"));
        QVERIFY(tool->property("busy").toBool());
        QCOMPARE(tool->property("label").toString(), QStringLiteral("推送到 客厅电视"));
        m_window.grab(QStringLiteral("push-tool-pushing-") + size);
        if (fullscreen) {
            QMetaObject::invokeMethod(host(), "rotate");
            QTRY_VERIFY(!host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        }
    }

    // Absent without a LAN link and for a media library file.
    void theToolIsAbsentWhereNoPushApplies_data()
    {
        QTest::addColumn<bool>("withLink");
        QTest::addColumn<QString>("mediaItemId");
        QTest::newRow("no LAN link") << false << QString();
        QTest::newRow("media library file") << true << QStringLiteral("item-1");
    }

    void theToolIsAbsentWhereNoPushApplies()
    {
        QFETCH(bool, withLink);
        QFETCH(QString, mediaItemId);
        std::optional<test::LanLinkScope> link;
        if (withLink)
            link.emplace(&m_link);
        QVERIFY(push(mediaItemId));
        // The tool row is built once its speed tool is; without a push the slot is left out or draws nothing.
        QTRY_VERIFY(findItem(m_window.top(), QStringLiteral("player-speed")));
        QQuickItem *tool = findItem(m_window.top(), QStringLiteral("fullscreen-lan-push"));
        QVERIFY(!tool || !tool->isVisible());
    }

    // A click runs the push of the shown episode; the tool is disabled while its panel is open.
    void aClickPushesTheShownEpisode()
    {
        const test::LanLinkScope link(&m_link);
        test::FakePush fake;
        fake.hold = true;
        PlayerScreen *screen = push();
        QVERIFY(screen);
        QQuickItem *tool = this->tool();
        QVERIFY(tool);
        QTRY_VERIFY(tool->isVisible() && tool->width() > 0);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
        const QPointF centre = tool->mapToScene(QPointF(tool->width() / 2, tool->height() / 2));
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(fake.runs, 1);
        QCOMPARE(fake.intent.episodeId, QStringLiteral("e1"));
        QVERIFY(screen->panelOpen());
        QVERIFY(!tool->isEnabled());
        fake.released.resolve();
        QTRY_VERIFY(!screen->panelOpen());
        QVERIFY(!screen->playWhenReady());
        QVERIFY(tool->isEnabled());
    }

    // A hand-off withdrawn before its page came: the receiving player shows why instead of playing.
    void aRefusedHandoffShowsItsPanel()
    {
        const PlaybackPlan plan = m_repository.makePlan(sampleDetail().episodes.first());
        LanIncomingPlayback incoming(sampleDetail(), 0, plan, m_store->profileEpoch(), 12);
        incoming.cancel();
        PlayerScreen *screen = push(QString(), &incoming);
        QVERIFY(screen);
        QCOMPARE(screen->failure(), QStringLiteral("播放接收已取消"));
        QQuickItem *panel = findItem(m_window.top(), QStringLiteral("playerFailure"));
        QVERIFY(panel && panel->isVisible());
        m_window.grab(QStringLiteral("handoff-refused-panel"));
        leave();
    }
};

QTEST_MAIN(TestPlayerPushTool)
#include "tst_player_push_tool.moc"
