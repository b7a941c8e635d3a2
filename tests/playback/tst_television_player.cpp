/*
 * Presses keys on one shared window and checks what follows by the object name of the focused
 * item, the calls the fake player and repository record, and the preferences in the store. The
 * store, repository and window last for the whole run: initTestCase sets them up, each test pushes
 * its own player page, and cleanup pops that page and resets what a test may have changed. Key
 * handling, loading and dialogs finish later than the call that starts them, so tests wait for the
 * focus or a state before the next key. A key sent too early would land on another item.
 */
#include "core/async.h"
#include "core/failures.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "playback/television_dialogs.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/player_page_opening.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

// The player page in television mode over a scripted player: the remote chrome's focus and keys, the settings
// and episode dialogs through the real dialog host, and where the focus goes when they close.
namespace {

using test::findItem;

// Builds a drama whose id begins with its source, such as "hema:7001". Episode numbers and ids
// count from 1 (e1, e2), while the screen's index counts from 0, so episode 8 is index 7. With
// freeEpisodes at 0 no episode is VIP.
DramaDetail sampleDetail(int episodes, const QString &source = QStringLiteral("hongguo"), int freeEpisodes = 0)
{
    DramaDetail detail;
    detail.drama = makeDrama(source + QStringLiteral(":7001"), QStringLiteral("逆袭千金归来"), source);
    detail.drama.episodes = episodes;
    for (int i = 1; i <= episodes; ++i) {
        Episode episode;
        episode.id = QStringLiteral("e%1").arg(i);
        episode.number = i;
        // With freeEpisodes 10, episode 10 is still free and 11 is the first VIP one. The first
        // condition keeps 0 from marking the whole list.
        episode.vip = freeEpisodes > 0 && i > freeEpisodes;
        detail.episodes << episode;
    }
    return detail;
}

} // namespace

class TestTelevisionPlayer : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    // Empty until initTestCase fills it. push dereferences it, so no page may be opened before
    // that.
    std::optional<LocalStore> m_store;
    FakePlaybackRepository m_repository;
    test::PageWindow m_window;

    // Opens the page and returns its screen without waiting for the episode to load, which
    // settingsQualities needs because it holds the plan back. Returns null if the page is not
    // there within 20 seconds.
    PlayerScreen *push(const DramaDetail &detail)
    {
        test::openPlayerPage(PlayerLaunch::online(detail, 0), &m_repository, &*m_store);
        // Depth 2 is the first page plus the player, so this works only from depth 1. leave
        // restores that depth between pages.
        if (!QTest::qWaitFor([this] { return m_window.depth() == 2; }, 20000))
            return nullptr;
        return m_window.top()->property("screen").value<PlayerScreen *>();
    }

    // A ready page with the focus on play/pause.
    PlayerScreen *pushReady(const DramaDetail &detail)
    {
        PlayerScreen *screen = push(detail);
        // Loading ends some time after the page appears, and the focus is waited for separately
        // below. Either wait running out gives null, which the tests catch with QVERIFY.
        if (!screen || !QTest::qWaitFor([screen] { return !screen->loading(); }, 20000))
            return nullptr;
        // Without this wait the first arrow of a test could go out before play/pause has the
        // focus, and the steps counted from there would end on another button.
        if (!QTest::qWaitFor([this] { return focusedName() == QStringLiteral("tv-play-pause"); }, 20000))
            return nullptr;
        return screen;
    }

    // The dialogs live in the window's overlay, outside the page.
    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        // The page is searched first and the whole window second, so one helper finds both chrome
        // buttons and dialog items. The result is null when neither has the name, as with a dialog
        // that has not been built yet.
        QQuickItem *found = findItem(m_window.top(), name);
        return found ? found : findItem(m_window.view->contentItem(), name);
    }

    // Gives an empty string when nothing has the focus, so a waiting comparison keeps trying
    // instead of reading through a null item.
    [[nodiscard]] QString focusedName() const
    {
        QQuickItem *focused = m_window.view->activeFocusItem();
        return focused ? focused->objectName() : QString();
    }

    // The dialog host is a single instance outside the page, and an empty kind means that it shows
    // nothing.
    [[nodiscard]] static bool dialogOpen() { return !Dialogs::instance().kind().isEmpty(); }

    void key(Qt::Key key) { QTest::keyClick(m_window.view.get(), key); }

    // The test library types only keys with a character; media keys come as a remote sends them, with the key
    // code the window system gives (none by default).
    void mediaKey(Qt::Key key, quint32 code = 0)
    {
        // The code goes in as the native scan code, the first of the three native values.
        // sendEvent delivers at once, so the event can live on the stack.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, code, 0, 0);
        QCoreApplication::sendEvent(m_window.view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, code, 0, 0);
        QCoreApplication::sendEvent(m_window.view.get(), &release);
    }

    // Moves the focus to a chrome button and presses it with the remote's select key.
    void press(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        // Sets the focus directly instead of walking there with arrows, so a test does not depend
        // on the button order unless it checks it.
        target->forceActiveFocus();
        QTRY_COMPARE(focusedName(), name);
        // Select goes to whatever item has the focus, which is why the focus is confirmed first.
        key(Qt::Key_Select);
    }

    // The buttons of a dialog's row, as their labels in order, with the selected one's.
    [[nodiscard]] std::pair<QStringList, QString> buttons(const QString &prefix) const
    {
        QStringList labels;
        QString selected;
        QQuickItem *first = nullptr;
        // Finds the row by its first button, as the row itself is not looked up by name. Speeds
        // begin at 0.5, so "tv-speed-" matches with the second ending; the quality row is found
        // through the ending 0.
        for (const QString &name : {prefix + QStringLiteral("0"), prefix + QStringLiteral("0.5")}) {
            if (!first)
                first = item(name);
        }
        // The buttons are siblings, so the first one's parent yields the row in order. If no first
        // button was found, the loop has nothing to visit and both results stay empty.
        for (QQuickItem *button : first ? first->parentItem()->childItems() : QList<QQuickItem *>{}) {
            // Leaves out children of the row that are not buttons of this group.
            if (!button->objectName().startsWith(prefix))
                continue;
            labels << button->property("label").toString();
            if (button->property("selected").toBool())
                selected = button->property("label").toString();
        }
        return {labels, selected};
    }

    void setSpeed(double speed)
    {
        // Reads the stored preferences and changes one field, so the others keep their values. The
        // wait makes sure that a page opened next sees the new speed.
        PlaybackPreferences preferences = m_store->playbackPreferences();
        preferences.speed = speed;
        test::wait(m_store->setPlaybackPreferences(preferences));
    }

    void leave()
    {
        PageNavigator::instance().popToFirstPage();
        // The next push waits for depth 2, so the old page has to be gone before another is
        // opened.
        QTRY_COMPARE(m_window.depth(), 1);
    }

    // Saved for a person to look at.
    void shot(const QString &name)
    {
        m_window.grab(name);
        // Without this variable the picture is grabbed but not copied to another folder.
        const QString folder = qEnvironmentVariable("KAVELIN_SHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            const QString target = QDir(folder).filePath(name + QStringLiteral(".png"));
            // QFile::copy does not overwrite an existing file, so a picture from an earlier run is
            // removed first.
            QFile::remove(target);
            QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(name + QStringLiteral(".png")), target);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_store.emplace(m_preferences);
        // Has to be set before the first page opens. The tests cast screen->player() to FakePlayer
        // without a check, which holds because this factory makes nothing else.
        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
        m_window.show(QStringLiteral("television"));
    }

    void cleanupTestCase()
    {
        // The view is destroyed first, along with its items, and the factory is emptied after it.
        // The factory is set through a static call, so it would otherwise outlive this object.
        m_window.view.reset();
        PlayerScreenHost::setPlayerFactory({});
    }

    void cleanup()
    {
        // Runs after a failed test as well, so a failure set for one test does not reach the next
        // one.
        m_repository.danmakuFailure.reset();
        // Some tests end with the page open and others may stop before it opened, so the page is
        // popped only if there is one.
        if (m_window.view && m_window.depth() > 1)
            leave();
        // settingsSpeed leaves 2.0 in the store, while switchesAndFollowing expects the player at
        // rate 1.0.
        setSpeed(1.0);
    }

    // The arrows move between the buttons without seeking; on the progress bar they seek; "上一集" of the
    // first episode never takes the focus.
    void arrowsMoveTheFocusOrSeek()
    {
        // The page owns the screen and can go while the test still holds it; a QPointer then turns
        // null instead of dangling.
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
        QVERIFY(screen);
        auto *player = static_cast<FakePlayer *>(screen->player());
        // Durations are in milliseconds: 120000 is the 2:00 that the progress label shows below.
        player->reportDuration(120000);
        QVERIFY(!item(QStringLiteral("tv-previous"))->isEnabled());
        shot(QStringLiteral("tv-chrome-play"));

        key(Qt::Key_Right);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-next"));
        shot(QStringLiteral("tv-chrome-next"));
        key(Qt::Key_Right);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-episodes"));
        shot(QStringLiteral("tv-chrome-episodes"));
        key(Qt::Key_Right);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-settings"));
        shot(QStringLiteral("tv-chrome-settings"));
        // Three presses undo the three steps to the right: from settings by way of episodes and
        // next back to play/pause.
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        // "上一集" is passed over.
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-play-pause"));
        // None of the arrows so far may have reached the player as a seek.
        QCOMPARE(player->callsOf(QStringLiteral("seek")), QStringList());

        key(Qt::Key_Up);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-progress"));
        key(Qt::Key_Right);
        key(Qt::Key_Right);
        // Each press moves 10 seconds, and the second counts on from the first: 0 to 10 to 20,
        // shown as 0:20 of 2:00.
        QTRY_COMPARE(player->callsOf(QStringLiteral("seek")),
                     (QStringList{QStringLiteral("seek 10.000"), QStringLiteral("seek 20.000")}));
        QCOMPARE(focusedName(), QStringLiteral("tv-progress"));
        QTRY_COMPARE(item(QStringLiteral("tv-progress-position"))->property("text").toString(),
                     QStringLiteral("0:20 / 2:00"));
        shot(QStringLiteral("tv-chrome-progress"));
        key(Qt::Key_Up);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-player-back"));
        shot(QStringLiteral("tv-chrome-back"));
    }

    // The episode that follows at the end starts with the chrome hidden and the focus on the surface, so the
    // first left press seeks and shows the large label; up brings the chrome back on play/pause.
    void theNextEpisodeStartsQuietly()
    {
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
        QVERIFY(screen);
        auto *player = static_cast<FakePlayer *>(screen->player());
        player->reportDuration(90000);
        // The position is put at the full duration before completion is reported, as at a real
        // end, and the screen then moves from index 0 to 1 by itself.
        player->reportPosition(90000);
        player->reportCompleted(true);
        QTRY_COMPARE(screen->index(), 1);
        // The new index alone does not mean that the episode is ready, so loading is waited for as
        // well.
        QTRY_VERIFY(!screen->loading());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-player-surface"));
        QVERIFY(!item(QStringLiteral("tv-player-chrome"))->isVisible());

        // The second episode gets its own length and position. Left goes from 40 seconds to 30,
        // and 95000 ms makes the label read 0:30 / 1:35.
        player->reportDuration(95000);
        player->reportPosition(40000);
        // Drops what the first episode and the change recorded, so the list below can hold only
        // the seek of this one press.
        player->calls.clear();
        key(Qt::Key_Left);
        QTRY_COMPARE(player->callsOf(QStringLiteral("seek")), QStringList{QStringLiteral("seek 30.000")});
        QQuickItem *label = item(QStringLiteral("tv-seek-label"));
        QTRY_VERIFY(label->isVisible());
        QCOMPARE(label->childItems().first()->property("text").toString(), QStringLiteral("0:30 / 1:35"));
        QVERIFY(!item(QStringLiteral("tv-player-chrome"))->isVisible());
        shot(QStringLiteral("tv-seek-label"));

        key(Qt::Key_Up);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-play-pause"));
        QVERIFY(item(QStringLiteral("tv-player-chrome"))->isVisible());
        QVERIFY(!label->isVisible());
        // Media pause pauses; media pause again does nothing.
        mediaKey(Qt::Key_MediaPause);
        QTRY_VERIFY(!player->playing());
        mediaKey(Qt::Key_MediaPause);
        // The player is already paused, so a waiting check would pass at once. The pause gives a
        // key that wrongly toggles time to start playback again.
        QTest::qWait(50);
        QVERIFY(!player->playing());
    }

    // A one-key remote's play/pause key, which X11 names "play" under the play/pause key code, pauses the playing
    // episode and then plays it again.
    void theOneKeyOfARemotePausesAndPlays()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("key codes of X11 and Wayland");
#endif
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
        QVERIFY(screen);
        auto *player = static_cast<FakePlayer *>(screen->player());
        // The key acts on the current state, so the episode has to be playing before the first
        // press for it to count as a pause.
        QTRY_VERIFY(player->playing());
        constexpr quint32 playPauseCode = 172;
        // The key says play, yet with this code it has to pause a playing episode. The same event
        // sent again then resumes it.
        mediaKey(Qt::Key_MediaPlay, playPauseCode);
        QTRY_VERIFY(!player->playing());
        QVERIFY(item(QStringLiteral("tv-player-chrome"))->isVisible());
        mediaKey(Qt::Key_MediaPlay, playPauseCode);
        QTRY_VERIFY(player->playing());
    }

    // Opened at 1.25 the dialog focuses 1.25x; closing it brings the focus back to "播放设置"; 2.0x closes it,
    // is stored and the player follows.
    void settingsSpeed()
    {
        // Stored before the page opens, so the dialog finds 1.25 as the current speed and puts its
        // first focus there.
        setSpeed(1.25);
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
        QVERIFY(screen);
        auto *player = static_cast<FakePlayer *>(screen->player());
        press(QStringLiteral("tv-settings"));
        QTRY_VERIFY(dialogOpen());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-speed-1.25"));
        QVERIFY(screen->panelOpen());
        QCOMPARE(buttons(QStringLiteral("tv-speed-")),
                 std::make_pair(QStringList{"0.5x", "0.75x", "1.0x", "1.25x", "1.5x", "2.0x", "3.0x"},
                                QStringLiteral("1.25x")));
        // The dialog widens for its 640 column.
        QCOMPARE(item(QStringLiteral("tv-settings-title"))->width(), 640.0);
        shot(QStringLiteral("tv-settings-danmaku"));

        // Closing with Escape chooses nothing: the stored speed stays at 1.25 and the focus
        // returns to the button that opened the dialog.
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-settings"));
        QVERIFY(!screen->panelOpen());
        QCOMPARE(m_store->playbackPreferences().speed, 1.25);

        press(QStringLiteral("tv-settings"));
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-speed-1.25"));
        // Two steps from 1.25x: over 1.5x to 2.0x. The focus check after them makes sure that
        // select picks 2.0x.
        key(Qt::Key_Right);
        key(Qt::Key_Right);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-speed-2.0"));
        key(Qt::Key_Select);
        QTRY_VERIFY(!dialogOpen());
        QTRY_COMPARE(m_store->playbackPreferences().speed, 2.0);
        // The fake player writes the rate without decimals, so 2.0 is recorded as "rate 2".
        QTRY_VERIFY(player->calls.contains(QStringLiteral("rate 2")));
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-settings"));
    }

    // Qualities 1080 and 720 with automatic preferred: automatic selected, then 1080P and 720P.
    void settingsQualities()
    {
        // Makes the repository keep the plan request, so the test can answer it with qualities of
        // its own. pushReady would time out here, as loading cannot end before that answer.
        m_repository.holdPlans = true;
        QPointer<PlayerScreen> screen = push(sampleDetail(3));
        QVERIFY(screen);
        QTRY_COMPARE(m_repository.heldPlans.size(), qsizetype(1));
        // Switched off before the answer, so that later requests are not held back too.
        m_repository.holdPlans = false;
        PlaybackPlan plan = m_repository.makePlan(sampleDetail(3).episodes.first());
        plan.qualities = {1080, 720};
        plan.quality = 1080;
        // Taking the request out of the list and resolving it is what lets loading end.
        m_repository.heldPlans.takeFirst().reply.resolve(plan);
        QTRY_VERIFY(!screen->loading());
        press(QStringLiteral("tv-settings"));
        QTRY_VERIFY(dialogOpen());
        QTRY_COMPARE(buttons(QStringLiteral("tv-quality-")),
                     std::make_pair(QStringList{"自动（优先高清）", "1080P", "720P"}, QStringLiteral("自动（优先高清）")));
        QVERIFY(item(QStringLiteral("tv-quality-1080")));
        QVERIFY(!item(QStringLiteral("tvEnhancementSlot"))->isVisible());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
    }

    // The always-on switches close the dialog and change nothing; the favourite toggles and closes.
    void switchesAndFollowing()
    {
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
        QVERIFY(screen);
        auto *player = static_cast<FakePlayer *>(screen->player());
        // Taken before the dialog is used. The loop compares whole preferences and the list of
        // opens with these, so an unexpected change or a reopened episode shows up.
        const PlaybackPreferences before = m_store->playbackPreferences();
        const QStringList opens = player->callsOf(QStringLiteral("open"));
        for (const QString &name : {QStringLiteral("tv-auto-advance"), QStringLiteral("tv-preload-enabled")}) {
            press(QStringLiteral("tv-settings"));
            QTRY_VERIFY(dialogOpen());
            // The dialog can count as open before its items exist, so the button is waited for
            // before press looks it up.
            QTRY_VERIFY(item(name));
            press(name);
            QTRY_VERIFY(!dialogOpen());
            QTRY_COMPARE(focusedName(), QStringLiteral("tv-settings"));
            QCOMPARE(m_store->playbackPreferences(), before);
            QCOMPARE(player->rate(), 1.0);
            QCOMPARE(screen->index(), 0);
            QCOMPARE(player->callsOf(QStringLiteral("open")), opens);
        }

        QVERIFY(!screen->favorite());
        press(QStringLiteral("tv-settings"));
        QTRY_VERIFY(dialogOpen());
        QTRY_COMPARE(item(QStringLiteral("tv-favorite"))->property("label").toString(), QStringLiteral("加入追剧"));
        press(QStringLiteral("tv-favorite"));
        QTRY_VERIFY(!dialogOpen());
        QTRY_VERIFY(screen->favorite());
        QCOMPARE(m_store->playbackPreferences(), before);
        // Takes the favourite back, since the store is shared and this test itself begins by
        // expecting none. cleanup does not do this.
        test::wait(screen->toggleFavorite());
    }

    // Danmaku belongs to one source: its switch answers the opposite of the preference; another source shows
    // neither the switch nor its status.
    void danmakuOnlyForItsSource()
    {
        {
            QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
            QVERIFY(screen);
            press(QStringLiteral("tv-settings"));
            QTRY_VERIFY(dialogOpen());
            QTRY_VERIFY(item(QStringLiteral("tv-danmaku-enabled")));
            QVERIFY(item(QStringLiteral("tv-danmaku-enabled"))->isVisible());
            QCOMPARE(item(QStringLiteral("tv-danmaku-enabled"))->property("label").toString(),
                     QStringLiteral("弹幕：开"));
            press(QStringLiteral("tv-danmaku-enabled"));
            QTRY_VERIFY(!dialogOpen());
            QTRY_VERIFY(!m_store->playbackPreferences().danmaku);
            QTRY_VERIFY(!screen->danmakuEnabled());
            // Read again after the switch was stored, then turned back on, because cleanup
            // restores the speed but not danmaku.
            PlaybackPreferences preferences = m_store->playbackPreferences();
            preferences.danmaku = true;
            test::wait(m_store->setPlaybackPreferences(preferences));
            // The second page can only be pushed once the first is popped.
            leave();
        }
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3, QStringLiteral("hema")));
        QVERIFY(screen);
        press(QStringLiteral("tv-settings"));
        QTRY_VERIFY(dialogOpen());
        // The auto-advance switch shows that the dialog's content is there. The danmaku items
        // exist for this source too but are hidden, so visibility is what gets checked.
        QTRY_VERIFY(item(QStringLiteral("tv-auto-advance")));
        QVERIFY(!item(QStringLiteral("tv-danmaku-enabled"))->isVisible());
        QVERIFY(!item(QStringLiteral("tv-danmaku-status"))->isVisible());
        shot(QStringLiteral("tv-settings-no-danmaku"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
    }

    // A failed danmaku window shows its status and "重试弹幕", which asks again and leaves the dialog open.
    void danmakuRetryStaysOpen()
    {
        // Set before the page opens, so the first danmaku request already meets the failure.
        m_repository.danmakuFailure = AppFailure(QStringLiteral("弹幕服务暂不可用"));
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(3));
        QVERIFY(screen);
        static_cast<FakePlayer *>(screen->player())->reportDuration(120000);
        QTRY_VERIFY(screen->danmaku()->canRetry());
        press(QStringLiteral("tv-settings"));
        QTRY_VERIFY(dialogOpen());
        QTRY_VERIFY(item(QStringLiteral("tv-danmaku-retry")));
        QVERIFY(item(QStringLiteral("tv-danmaku-retry"))->isVisible());
        QCOMPARE(item(QStringLiteral("tv-danmaku-status"))->property("text").toString(), screen->danmaku()->status());
        QVERIFY(item(QStringLiteral("tv-danmaku-status"))->isVisible());
        shot(QStringLiteral("tv-settings-danmaku-retry"));

        // Cleared before the retry so that this request can succeed, and the calls are counted
        // first so that the new one can be told apart.
        m_repository.danmakuFailure.reset();
        const qsizetype asked = m_repository.danmakuCalls.size();
        press(QStringLiteral("tv-danmaku-retry"));
        QTRY_VERIFY(m_repository.danmakuCalls.size() > asked);
        // The dialog is open already, so this gives one that wrongly closes time to do so before
        // the check.
        QTest::qWait(50);
        QVERIFY(dialogOpen());
        // Once the window loaded, the retry goes and the dialog follows.
        QTRY_VERIFY(!screen->danmaku()->canRetry());
        QTRY_VERIFY(!item(QStringLiteral("tv-danmaku-retry"))->isVisible());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
    }

    // 120 episodes with VIP ones: the grid starts at the episode playing; choosing it closes the dialog without
    // opening it again, another one plays; the focus is back on "选集" either way.
    void episodeDialog()
    {
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(120, QStringLiteral("hongguo"), 10));
        QVERIFY(screen);
        press(QStringLiteral("tv-episodes"));
        QTRY_VERIFY(dialogOpen());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-select-episode-1"));
        QCOMPARE(item(QStringLiteral("tv-episodes-title"))->property("text").toString(),
                 QStringLiteral("选集 · 共 120 集"));
        // A width of 700 gives seven columns. The height is 55 percent of the window's, rounded:
        // 440 for a window 800 high.
        QQuickItem *grid = item(QStringLiteral("tv-episode-grid"));
        QCOMPARE(grid->width(), 700.0);
        QCOMPARE(grid->property("columns").toInt(), 7);
        QCOMPARE(grid->height(), qRound(m_window.view->height() * 0.55));
        QVERIFY(item(QStringLiteral("tv-select-episode-1"))->property("current").toBool());
        QVERIFY(item(QStringLiteral("tv-select-episode-11"))->property("vip").toBool());
        shot(QStringLiteral("tv-episode-dialog"));

        // The episode already playing is chosen next. An unchanged call list proves that nothing
        // was requested again.
        const QStringList calls = m_repository.calls;
        key(Qt::Key_Select);
        QTRY_VERIFY(!dialogOpen());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-episodes"));
        QCOMPARE(m_repository.calls, calls);
        QCOMPARE(screen->index(), 0);

        press(QStringLiteral("tv-episodes"));
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-select-episode-1"));
        // Down moves by one row of seven, from episode 1 to 8, which is index 7 on the screen.
        key(Qt::Key_Down);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-select-episode-8"));
        key(Qt::Key_Select);
        QTRY_VERIFY(!dialogOpen());
        QTRY_COMPARE(screen->index(), 7);
        QTRY_VERIFY(!screen->loading());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-episodes"));
    }

    // The column types have to match those in QFETCH, qreal and int. The rows fit one column per
    // 100 of width with limits at both ends: 60 still gives 1, and 1200 gives 8 rather than 12.
    void episodeColumns_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("700") << 700.0 << 7;
        QTest::newRow("300") << 300.0 << 3;
        QTest::newRow("narrow") << 60.0 << 1;
        QTest::newRow("wide") << 1200.0 << 8;
    }

    void episodeColumns()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        // The rule is called directly, so these widths need no page or dialog.
        QCOMPARE(TelevisionDialogRules::episodeColumns(width), columns);
    }

    // Where only 300 of the 700 are available the grid has three columns.
    void narrowEpisodeDialog()
    {
        QPointer<PlayerScreen> screen = pushReady(sampleDetail(120, QStringLiteral("hongguo"), 10));
        QVERIFY(screen);
        // The dialog's padding of 24 and the window's margin of 24 on either side.
        m_window.view->rootObject()->setSize(QSizeF(396, 800));
        // The root item and the view are both resized, so that the content and the window agree on
        // the width.
        m_window.view->resize(396, 800);
        press(QStringLiteral("tv-episodes"));
        QTRY_VERIFY(dialogOpen());
        QQuickItem *grid = item(QStringLiteral("tv-episode-grid"));
        // 396 less twice 24 of margin and twice 24 of padding leaves 300. The wait covers the time
        // the layout takes to settle.
        QTRY_COMPARE(grid->width(), 300.0);
        QCOMPARE(grid->property("columns").toInt(), 3);
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
        // Later tests use the same window, so its usual size is put back.
        m_window.view->rootObject()->setSize(QSizeF(1280, 800));
        m_window.view->resize(1280, 800);
    }
};

WINDOW_TEST_MAIN(TestTelevisionPlayer)

#include "tst_television_player.moc"
