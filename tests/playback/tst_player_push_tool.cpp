#include "app/app_setup.h"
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
#include "ui/app_navigator.h"
#include "ui/icons.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

// The push tool in the player page's controls layer, around a scripted player: what it says and shows for each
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

// Where the controls put it: at the right end of their bottom bar, over the picture.
constexpr char kBar[] = R"(import QtQuick
import Kavelin.Playback
Rectangle {
    objectName: "pushBar"
    property alias screen: tool.screen
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: 64
    gradient: Gradient {
        GradientStop { position: 0; color: "transparent" }
        GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
    }
    PlayerPushTool {
        id: tool
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
    }
}
)";

} // namespace

class TestPlayerPushTool : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    std::optional<LocalStore> m_store;
    FakePlaybackRepository m_repository;
    test::PageWindow m_window;
    test::RecordingLink m_link;

    PlayerScreen *push(const QString &mediaItemId = {}, QObject *incoming = nullptr)
    {
        const QVariantMap properties{
            {QStringLiteral("detail"), QVariant::fromValue(sampleDetail())},
            {QStringLiteral("initialIndex"), 0},
            {QStringLiteral("startPosition"), 0.0},
            {QStringLiteral("local"), false},
            {QStringLiteral("allowOnline"), true},
            {QStringLiteral("mediaItemId"), mediaItemId},
            {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&m_repository)},
            {QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)},
            {QStringLiteral("incoming"), QVariant::fromValue<QObject *>(incoming)},
        };
        fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Playback", u"PlayerScreen.qml"),
                                                     properties));
        if (!QTest::qWaitFor([this] { return m_window.depth() == 2; }, 5000))
            return nullptr;
        auto *screen = m_window.top()->property("screen").value<PlayerScreen *>();
        if (screen && !QTest::qWaitFor([screen] { return !screen->loading(); }, 5000))
            return nullptr;
        return screen;
    }

    // The tool in the page's controls layer, bound to its screen.
    QQuickItem *placeTool()
    {
        QQuickItem *layer = findItem(m_window.top(), QStringLiteral("playerControlsLayer"));
        if (!layer)
            return nullptr;
        QQmlComponent component(m_window.view->engine());
        component.setData(kBar, QUrl());
        // In the layer before its bindings run: they anchor to it.
        auto *bar = qobject_cast<QQuickItem *>(component.beginCreate(m_window.view->engine()->rootContext()));
        if (!bar) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        bar->setParentItem(layer);
        bar->setParent(layer);
        component.setInitialProperties(
            bar, {{QStringLiteral("screen"),
                   QVariant::fromValue<QObject *>(m_window.top()->property("screen").value<QObject *>())}});
        component.completeCreate();
        return findItem(bar, QStringLiteral("player-push"));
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
        QQuickItem *tool = placeTool();
        QVERIFY(tool);
        QVERIFY(tool->isVisible());
        QVERIFY(tool->isEnabled());
        QQuickItem *label = findItem(tool, QStringLiteral("player-push-label"));
        QQuickItem *icon = findItem(tool, QStringLiteral("player-push-icon"));
        QQuickItem *busy = findItem(tool, QStringLiteral("player-push-busy"));
        const QString size = fullscreen ? QStringLiteral("fullscreen-900") : QStringLiteral("page-1280");

        QCOMPARE(label->property("text").toString(), QStringLiteral("推送"));
        QCOMPARE(icon->property("glyph").toString(), Icons::instance().cast);
        QVERIFY(!busy->isVisible());
        m_window.grab(QStringLiteral("push-tool-idle-") + size);

        m_link.show(false, QStringLiteral("客厅电视"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("推送到 客厅电视"));
        QCOMPARE(icon->property("glyph").toString(), Icons::instance().castConnected);
        QVERIFY(!busy->isVisible());
        m_window.grab(QStringLiteral("push-tool-connected-") + size);

        m_link.show(true, QStringLiteral("客厅电视"));
        QVERIFY(busy->isVisible());
        QCOMPARE(label->property("text").toString(), QStringLiteral("推送到 客厅电视"));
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
        QQuickItem *tool = placeTool();
        QVERIFY(tool);
        QVERIFY(!tool->isVisible());
    }

    // A click runs the push of the shown episode; the tool is disabled while its panel is open.
    void aClickPushesTheShownEpisode()
    {
        const test::LanLinkScope link(&m_link);
        test::FakePush fake;
        fake.hold = true;
        PlayerScreen *screen = push();
        QVERIFY(screen);
        QQuickItem *tool = placeTool();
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
