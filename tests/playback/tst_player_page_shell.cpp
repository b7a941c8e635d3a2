#include "core/async.h"
#include "core/failures.h"
#include "playback/player_interactions.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_dialogs.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/player_page_opening.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "support/window_test.h"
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

DramaDetail sampleDetail(int episodes = 3)
{
    DramaDetail detail;
    detail.drama = makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来"));
    detail.drama.episodes = episodes;
    for (int i = 1; i <= episodes; ++i) {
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

    PlayerScreen *push(bool local = false, bool allowOnline = true, int episodes = 3)
    {
        PlayerLaunch launch = PlayerLaunch::online(sampleDetail(episodes), 0);
        launch.local = local;
        launch.allowOnline = allowOnline;
        test::openPlayerPage(launch, &m_repository, &*m_store);
        if (!QTest::qWaitFor([this] { return m_window.depth() == 2; }, 20000))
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

    // The menu's items live in the window's overlay, outside the page.
    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = findItem(m_window.top(), name);
        return found ? found : findItem(m_window.view->contentItem(), name);
    }

    [[nodiscard]] QObject *menu() const { return m_window.top()->property("menu").value<QObject *>(); }

    void openMenu(int section)
    {
        QMetaObject::invokeMethod(m_window.top(), "openPanel", Q_ARG(QVariant, section));
        QTRY_VERIFY(menu()->property("opened").toBool());
    }

    // The chips' labels in order and the selected one's.
    [[nodiscard]] std::pair<QStringList, QString> chips(const char *row) const
    {
        QStringList labels;
        QString selected;
        QQuickItem *flow = item(QString::fromLatin1(row));
        for (QQuickItem *chip : flow ? flow->childItems() : QList<QQuickItem *>{}) {
            if (!chip->property("selected").isValid())
                continue;
            labels << chip->property("text").toString();
            if (chip->property("selected").toBool())
                selected = chip->property("text").toString();
        }
        return {labels, selected};
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QMetaObject::invokeMethod(target, "clicked");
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
        // The desktop controls stay, dimmed but for full screen.
        QVERIFY(!findItem(m_window.top(), QStringLiteral("player-volume"))->isEnabled());
        QVERIFY(!findItem(m_window.top(), QStringLiteral("player-progress"))->isEnabled());
        QVERIFY(findItem(m_window.top(), QStringLiteral("player-fullscreen"))->isEnabled());
        m_window.grab(QStringLiteral("player-loading"));
        m_repository.holdPlans = false;
        Held held = m_repository.heldPlans.takeFirst();
        held.reply.resolve(m_repository.makePlan(sampleDetail().episodes.first()));
        QTRY_VERIFY(!shown("playerLoading"));
        QVERIFY(findItem(m_window.top(), QStringLiteral("player-volume"))->isEnabled());
        m_window.grab(QStringLiteral("player-ready"));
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

    // The chips offer each quality once after automatic, and the note names a preference the episode lacks.
    void menuQualities()
    {
        PlaybackPreferences preferences = m_store->playbackPreferences();
        preferences.quality = 480;
        test::wait(m_store->setPlaybackPreferences(preferences));
        m_repository.holdPlans = true;
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        openMenu(2);
        // No plan yet: the source's own qualities.
        QCOMPARE(item(QStringLiteral("menuQualityNote"))->property("text").toString(), QStringLiteral("使用源站可用画质"));
        QCOMPARE(chips("menuQualities").first, QStringList{QStringLiteral("自动（优先高清）")});

        QTRY_COMPARE(m_repository.heldPlans.size(), qsizetype(1));
        m_repository.holdPlans = false;
        PlaybackPlan plan = m_repository.makePlan(sampleDetail().episodes.first());
        plan.qualities = {1080, 720, 1080, 0};
        plan.quality = 1080;
        m_repository.heldPlans.takeFirst().reply.resolve(plan);
        QTRY_VERIFY(!screen->loading());
        QTRY_COMPARE(chips("menuQualities").first,
                     (QStringList{QStringLiteral("自动（优先高清）"), QStringLiteral("1080P"), QStringLiteral("720P")}));
        QCOMPARE(chips("menuQualities").second, QString());
        QCOMPARE(item(QStringLiteral("menuQualityNote"))->property("text").toString(), QStringLiteral("当前播放 1080P"));
        QCOMPARE(item(QStringLiteral("menuMissingQuality"))->property("text").toString(),
                 QStringLiteral("已保存 480P 偏好，本集暂无此画质。"));
        QCOMPARE(item(QStringLiteral("menuTitle"))->property("text").toString(), QStringLiteral("清晰度"));
        m_window.grab(QStringLiteral("player-menu-quality"));
        QMetaObject::invokeMethod(menu(), "close");
        QTRY_VERIFY(!screen->panelOpen());
        preferences.quality = 0;
        test::wait(m_store->setPlaybackPreferences(preferences));
    }

    // 1.0x is the default; 2.0x is stored and the player follows; a press during a save does nothing; a failed
    // save keeps the old choice with the menu's error.
    void menuSpeeds()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        openMenu(1);
        QCOMPARE(item(QStringLiteral("menuTitle"))->property("text").toString(), QStringLiteral("播放倍速"));
        QCOMPARE(chips("menuSpeeds").first,
                 (QStringList{"0.5x", "0.75x", "1.0x", "1.25x", "1.5x", "2.0x", "3.0x"}));
        QCOMPARE(chips("menuSpeeds").second, QStringLiteral("1.0x"));
        auto *player = static_cast<FakePlayer *>(screen->player());

        click(QStringLiteral("menu-speed-2.0"));
        QTRY_COMPARE(m_store->playbackPreferences().speed, 2.0);
        QTRY_COMPARE(chips("menuSpeeds").second, QStringLiteral("2.0x"));
        QTRY_VERIFY(player->calls.contains(QStringLiteral("rate 2")));

        // While one save waits, another press is ignored.
        m_preferences->hold.emplace();
        click(QStringLiteral("menu-speed-1.25"));
        QTRY_VERIFY(menu()->property("model").value<QObject *>()->property("busy").toBool());
        QVERIFY(item(QStringLiteral("menuBusy"))->isVisible());
        QMetaObject::invokeMethod(menu()->property("model").value<QObject *>(), "chooseSpeed", Q_ARG(double, 0.5));
        m_preferences->hold->resolve();
        QTRY_VERIFY(!menu()->property("model").value<QObject *>()->property("busy").toBool());
        m_preferences->hold.reset();
        QCOMPARE(m_store->playbackPreferences().speed, 1.25);

        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        click(QStringLiteral("menu-speed-3.0"));
        QTRY_COMPARE(item(QStringLiteral("menuError"))->property("text").toString(),
                     QStringLiteral("未能保存设置，请检查存储空间后重试。"));
        QCOMPARE(chips("menuSpeeds").second, QStringLiteral("1.25x"));
        QCOMPARE(m_store->playbackPreferences().speed, 1.25);
        QVERIFY(menu()->property("opened").toBool());
        m_window.grab(QStringLiteral("player-menu-speed-error"));
        QMetaObject::invokeMethod(menu(), "close");
        QTRY_VERIFY(!screen->panelOpen());
        PlaybackPreferences preferences = m_store->playbackPreferences();
        preferences.speed = 1.0;
        test::wait(m_store->setPlaybackPreferences(preferences));
    }

    // The episode playing closes the menu without opening it again; another one plays; the focus returns to the
    // surface either way.
    void menuEpisodes()
    {
        QPointer<PlayerScreen> screen = push(false, true, 80);
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());
        openMenu(0);
        QVERIFY(screen->panelOpen());
        QCOMPARE(item(QStringLiteral("menuTitle"))->property("text").toString(), QStringLiteral("选集 · 共 80 集"));
        QTRY_VERIFY(item(QStringLiteral("menu-episode-1")));
        m_window.grab(QStringLiteral("player-menu-episodes"));
        const qsizetype before = m_repository.calls.size();
        QMetaObject::invokeMethod(item(QStringLiteral("menu-episode-1")), "activated");
        QTRY_VERIFY(!screen->panelOpen());
        QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());
        QTest::qWait(100);
        QCOMPARE(m_repository.calls.size(), before);
        QCOMPARE(screen->index(), 0);

        openMenu(0);
        QTRY_VERIFY(item(QStringLiteral("menu-episode-2")));
        QMetaObject::invokeMethod(item(QStringLiteral("menu-episode-2")), "activated");
        QTRY_COMPARE(screen->index(), 1);
        QTRY_VERIFY(!screen->panelOpen());
        QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());
    }

    // A key reaches the interactions from the focused surface, not while the menu is open.
    void keysReachTheInteractionsOnlyFromTheSurface()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());
        QTest::keyClick(m_window.view.get(), Qt::Key_M);
        QTRY_COMPARE(screen->player()->volume(), 0.0);
        QCOMPARE(screen->interactions()->hintText(), QStringLiteral("已静音"));
        openMenu(1);
        QTest::keyClick(m_window.view.get(), Qt::Key_M);
        QTest::qWait(50);
        QCOMPARE(screen->player()->volume(), 0.0);
        QMetaObject::invokeMethod(menu(), "close");
        QTRY_VERIFY(!screen->panelOpen());
        QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());
        QTest::keyClick(m_window.view.get(), Qt::Key_M);
        QTRY_COMPARE(screen->player()->volume(), 100.0);
        // F reaches the page's full-screen switch.
        QTest::keyClick(m_window.view.get(), Qt::Key_F);
        QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
    }

    // Over desktop full screen the menu is dark whatever the page's theme.
    void menuOverFullscreen()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        openMenu(1);
        QVERIFY(menu()->property("theme").value<QObject *>()->property("dark").toBool());
        m_window.grab(QStringLiteral("player-menu-fullscreen"));
        QMetaObject::invokeMethod(menu(), "close");
        QTRY_VERIFY(!screen->panelOpen());
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_VERIFY(!host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
    }

    // The television openers mark a panel while the dialog shows, store the one change it answers, and play
    // another episode than the one shown; a failed store gives its notice.
    void televisionOpeners()
    {
        test::FakeDialogs dialogs;
        test::InstanceScope<Dialogs> installDialogs(&dialogs);
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        dialogs.whileOpen = [&] { QVERIFY(screen->panelOpen()); };

        dialogs.script = {QVariantMap{{QStringLiteral("speed"), 1.5}}};
        test::wait(static_cast<PlayerScreenHost *>(host())->televisionSettingsAsync());
        QCOMPARE(dialogs.asked.last().kind, QStringLiteral("custom"));
        QCOMPARE(m_store->playbackPreferences().speed, 1.5);
        QVERIFY(!screen->panelOpen());

        // Closed without an answer: nothing changes.
        dialogs.script = {};
        test::wait(static_cast<PlayerScreenHost *>(host())->televisionSettingsAsync());
        QCOMPARE(m_store->playbackPreferences().speed, 1.5);

        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        dialogs.script = {QVariantMap{{QStringLiteral("danmaku"), false}}};
        test::wait(static_cast<PlayerScreenHost *>(host())->televisionSettingsAsync());
        QVERIFY(m_store->playbackPreferences().danmaku);
        QCOMPARE(m_toaster.shown.last(), QStringLiteral("播放偏好未能保存，请重试"));

        const qsizetype before = m_repository.calls.size();
        dialogs.script = {0};
        test::wait(static_cast<PlayerScreenHost *>(host())->televisionEpisodesAsync());
        QCOMPARE(m_repository.calls.size(), before);
        dialogs.script = {2};
        test::wait(static_cast<PlayerScreenHost *>(host())->televisionEpisodesAsync());
        QTRY_COMPARE(screen->index(), 2);
        QVERIFY(!screen->panelOpen());

        PlaybackPreferences preferences = m_store->playbackPreferences();
        preferences.speed = 1.0;
        test::wait(m_store->setPlaybackPreferences(preferences));
    }

    // The favourite and danmaku actions, with the notice of a failed store.
    void favoriteAndDanmakuActions()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        QVERIFY(!screen->favorite());
        test::wait(screen->toggleFavorite());
        QVERIFY(screen->favorite());
        QVERIFY(screen->danmakuAvailable());
        test::wait(screen->toggleDanmaku());
        QVERIFY(!m_store->playbackPreferences().danmaku);
        QVERIFY(!screen->danmakuEnabled());

        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        test::wait(screen->toggleFavorite());
        QVERIFY(screen->favorite());
        QCOMPARE(m_toaster.shown.last(), QStringLiteral("追剧记录未能保存，请检查存储空间后重试"));
        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        test::wait(screen->toggleDanmaku());
        QVERIFY(!screen->danmakuEnabled());
        QCOMPARE(m_toaster.shown.last(), QStringLiteral("弹幕偏好未能保存，请重试"));

        const int revision = screen->revision();
        screen->retryDanmakuFromControls();
        QCOMPARE(screen->revision(), revision + 1);

        test::wait(screen->toggleDanmaku());
        QVERIFY(screen->danmakuEnabled());
        test::wait(screen->toggleFavorite());
        QVERIFY(!screen->favorite());
    }

    // Portrait: the menu sits at the bottom centre, 72 % high; in the dark page theme outside full screen.
    void menuInPortraitAndDark()
    {
        m_window.view.reset();
        m_window.show(QStringLiteral("dark"));
        QPointer<PlayerScreen> screen = push(false, true, 80);
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        resize(400, 800);
        openMenu(0);
        auto *popup = menu();
        auto *layer = popup->property("parent").value<QQuickItem *>();
        QTRY_COMPARE(popup->property("height").toReal(), 0.72 * layer->height());
        QCOMPARE(popup->property("width").toReal(), layer->width() - 24);
        QCOMPARE(popup->property("y").toReal() + popup->property("height").toReal(), layer->height() - 12);
        QVERIFY(popup->property("theme").value<QObject *>()->property("dark").toBool());
        QTRY_VERIFY(item(QStringLiteral("menu-episode-1")));
        m_window.grab(QStringLiteral("player-menu-portrait-dark"));
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!screen->panelOpen());
        openMenu(2);
        m_window.grab(QStringLiteral("player-menu-portrait-quality"));
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!screen->panelOpen());
        leave();
        m_window.view.reset();
        m_window.show(QStringLiteral("light"));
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
        // The television controls go here instead of the desktop ones.
        QVERIFY(!findItem(m_window.top(), QStringLiteral("playerControls")));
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

WINDOW_TEST_MAIN(TestPlayerPageShell)

#include "tst_player_page_shell.moc"
