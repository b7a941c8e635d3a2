/*
 * Runs the player page in a window with a scripted player, repository and dialogs, and checks what
 * the page shows and does. A test pushes the page through the navigator, takes the screen, host
 * and menu objects from the top page's properties, acts on them by invoked signals, reported
 * player state or sent input, and then mostly waits, because loading, saving and full-screen
 * switches finish on the event loop. Store, preferences, repository and window are shared from
 * test to test. init() and cleanup() reset only part of that, so tests that store a preference,
 * hold a plan or resize the window put it back themselves.
 */
#include "core/async.h"
#include "core/failures.h"
#include "playback/engine/mpv_player.h"
#include "playback/player_interactions.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_dialogs.h"
#include "support/fake_navigator.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/local_store_access.h"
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
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include <utility>

// The player page around a scripted player: the failure panels and their ways on, back and Escape in and out of
// full screen, a full-screen switch the window manager refuses, and television mode without a title bar.
namespace {

using test::findItem;
using Held = FakePlaybackRepository::Held;

// Keeps the text of each notice in order, so a test can compare wording without finding the toast
// on screen. The base class still shows it, so the page behaves as it would without the recording.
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

// Episode i in the loop gets id "e" plus i and number i but sits at index i - 1: the default 3
// gives e1, e2 and e3 at indexes 0, 1 and 2. The tests lean on that offset when they turn an index
// into the number a hint shows. The drama's own episode count is set to the same value as the
// list's length, so titles and list agree.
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

// Qt Test runs the private slots in the order they are declared, fills a test's table from the
// slot of the same name ending in _data, and calls init() and cleanup() around every row. What one
// test writes to the store is there for the next.
class TestPlayerPageShell : public QObject
{
    Q_OBJECT

    RecordingToaster m_toaster;
    // Must stay below m_toaster: members are built from top to bottom and destroyed from bottom to
    // top, so the scope gets a finished toaster and is gone before the toaster is.
    test::InstanceScope<Toaster> m_installToaster{&m_toaster};
    // Held here as well as given to the store, so that tests can reach the storage under it: an
    // entry in `faults` makes one save fail and is used up by it, and `hold` keeps a save waiting
    // until it is resolved.
    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    // Optional because it is built in initTestCase() and not together with the test object.
    std::optional<LocalStore> m_store;
    FakePlaybackRepository m_repository;
    test::PageWindow m_window;
    // The window's mode; a test that shows another one leaves it for the next test to put back.
    QString m_mode = QStringLiteral("light");

    // Shows the window in `mode` unless it is shown so already.
    void showIn(const QString &mode)
    {
        // A window is reused while the mode stays the same. The test for a view is needed besides
        // the mode, because some tests drop the view without touching m_mode: after such a test in
        // light mode the next init() asks for light again and must still get a window.
        if (m_window.view && m_mode == mode)
            return;
        m_window.view.reset();
        m_window.show(mode);
        m_mode = mode;
    }

    // Starts from an online launch at index 0 and overrides its two flags, so local and library
    // items take the same way in. The page must be pushed from the first page, as depth 2 is taken
    // as the sign that it has arrived. Null means that it did not arrive or has no screen, so
    // callers check the result before using it.
    PlayerScreen *push(bool local = false, bool allowOnline = true, int episodes = 3)
    {
        PlayerLaunch launch = PlayerLaunch::online(sampleDetail(episodes), 0);
        launch.local = local;
        launch.allowOnline = allowOnline;
        test::openPlayerPage(launch, &m_repository, &*m_store);
        // The QTRY macros leave the function with a plain return, which a function with a result
        // cannot have. So this waits with qWaitFor() and reports a timeout as null.
        if (!QTest::qWaitFor([this] { return m_window.depth() == 2; }, 20000))
            return nullptr;
        return m_window.top()->property("screen").value<PlayerScreen *>();
    }

    // Read from the page on top at each call, so it belongs to the player page only between push()
    // and leave(). The same holds for menu().
    [[nodiscard]] QObject *host() const { return m_window.top()->property("host").value<QObject *>(); }

    // False both when the page has no item of that name and when the item or one of its parents is
    // hidden, since isVisible() takes the parents into account. It looks only inside the page;
    // items of the open menu need item() or allShown().
    [[nodiscard]] bool shown(const char *name) const
    {
        QQuickItem *item = findItem(m_window.top(), QString::fromLatin1(name));
        return item && item->isVisible();
    }

    // The shown items named so anywhere in the window, its overlay included.
    [[nodiscard]] QList<QQuickItem *> allShown(const QString &name) const
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> pending{m_window.view->contentItem()};
        while (!pending.isEmpty()) {
            // Taking from the end makes the list a stack, so later children are visited first and
            // the result is not in layout order. Callers use only its size, or its one item when
            // the size is 1. A hidden item ends its branch below, as nothing under it can be
            // visible.
            QQuickItem *item = pending.takeLast();
            if (!item->isVisible())
                continue;
            if (item->objectName() == name)
                found << item;
            pending << item->childItems();
        }
        return found;
    }

    // The one shown range list's label is whole inside its box.
    [[nodiscard]] bool rangeLabelFits() const
    {
        const QList<QQuickItem *> ranges = allShown(QStringLiteral("episode-range"));
        if (ranges.size() != 1)
            return false;
        auto *label = ranges.first()->property("contentItem").value<QQuickItem *>();
        // The text may use what the paddings leave: a label 120 wide with paddings of 10 and 30
        // has room for 80. An empty text would fit in any room, so the return below refuses it
        // first.
        const qreal room = label->width() - label->property("leftPadding").toReal()
                           - label->property("rightPadding").toReal();
        return !label->property("text").toString().isEmpty() && label->property("contentWidth").toReal() <= room;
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
        // The page is searched first, so a name found both there and in the overlay gives the
        // page's item. Null when neither has it.
        QQuickItem *found = findItem(m_window.top(), name);
        return found ? found : findItem(m_window.view->contentItem(), name);
    }

    [[nodiscard]] QObject *menu() const { return m_window.top()->property("menu").value<QObject *>(); }

    // Section 0 is the episode list, 1 the speeds and 2 the qualities, as the menu titles compared
    // in the tests show.
    void openMenu(int section)
    {
        QMetaObject::invokeMethod(m_window.top(), "openPanel", Q_ARG(QVariant, section));
        // A failed check in a helper returns from the helper only. The calling test is marked as
        // failed but runs on, so what follows a call must cope with a closed menu.
        QTRY_VERIFY(menu()->property("opened").toBool());
    }

    // The chips' labels in order and the selected one's.
    [[nodiscard]] std::pair<QStringList, QString> chips(const char *row) const
    {
        QStringList labels;
        QString selected;
        QQuickItem *flow = item(QString::fromLatin1(row));
        for (QQuickItem *chip : flow ? flow->childItems() : QList<QQuickItem *>{}) {
            // Children without a `selected` property are not chips and are passed over; a
            // Repeater, for one, is itself a child item of the item it fills. An absent row gives
            // no labels, and a row with no chip selected gives an empty second string, which
            // menuQualities() relies on.
            if (!chip->property("selected").isValid())
                continue;
            labels << chip->property("text").toString();
            if (chip->property("selected").toBool())
                selected = chip->property("text").toString();
        }
        return {labels, selected};
    }

    // Emits the signal directly instead of pressing the pointer, so it works wherever the item
    // lies. It does not test the hit area and does not move the focus;
    // everyKeyWorksAfterAClickOnATool() needs a true mouse click for that.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QMetaObject::invokeMethod(target, "clicked");
    }

    // The wait matters to whatever comes next: push() takes depth 2 as its sign of success, and a
    // page still counted on the stack would satisfy that before the new one is there.
    void leave()
    {
        PageNavigator::instance().popToFirstPage();
        QTRY_COMPARE(m_window.depth(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_store.emplace(m_preferences);
        // The tests cast screen->player() to FakePlayer with static_cast, which checks nothing at
        // run time. That cast is right only while this factory is the one installed.
        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
    }

    // The window goes first and takes any open page with it, before the hooks that page may use
    // are emptied. Both hooks are set through static functions and would otherwise stay set after
    // this object is gone.
    void cleanupTestCase()
    {
        m_window.view.reset();
        PlayerScreenHost::setPlayerFactory({});
        PlayerScreenHost::setFullscreenSwitch({});
    }

    // Runs before every row of every test. holdPlans, the recorded calls and the stored
    // preferences are left as they are, so a test that turns on holding or stores a preference has
    // to undo it, and counts of calls are compared with a count taken just before the action.
    void init()
    {
        m_repository.planFailure = {};
        m_repository.local = {};
        // aRefusedSwitchLeavesThePageAsItWas() compares the whole list, so a notice from an
        // earlier test must not be in it. dismiss() does the same for a toast still on show.
        m_toaster.shown.clear();
        m_toaster.dismiss();
        PlayerScreenHost::setFullscreenSwitch({});
        showIn(QStringLiteral("light"));
    }

    // Also runs after a test that stopped at a failed check, so a page left open does not reach
    // the next one. The view is tested first because some tests end with the window already
    // dropped.
    void cleanup()
    {
        if (m_window.view && m_window.depth() > 1)
            leave();
    }

    // The way online is offered only for a local launch that may go online, and the diagnostics
    // button only for a launch that is not local; every row keeps to this. String literals
    // streamed into a row are stored as QString, which is why the text columns have that type.
    void failurePanels_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("allowOnline");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("diagnostics");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("shot");
        QTest::newRow("download, online allowed") << true << true << "重试本地播放" << true << false << "light"
                                                  << "player-failure-download";
        QTest::newRow("media library item") << true << false << "重试本地播放" << false << false << "light"
                                            << "player-failure-library";
        QTest::newRow("online") << false << true << "重试播放" << false << true << "light"
                                << "player-failure-online";
        QTest::newRow("download, dark") << true << true << "重试本地播放" << true << false << "dark"
                                        << "player-failure-download-dark";
        QTest::newRow("online, dark") << false << true << "重试播放" << false << true << "dark"
                                      << "player-failure-online-dark";
        QTest::newRow("online, television") << false << true << "重试播放" << false << true << "television"
                                            << "player-failure-television";
        // In full screen: the row with the way out stands over the panel.
        QTest::newRow("online, full screen") << false << true << "重试播放" << false << true << "fullscreen"
                                             << "player-failure-fullscreen";
        QTest::newRow("online, full screen, dark") << false << true << "重试播放" << false << true
                                                   << "fullscreen-dark" << "player-failure-fullscreen-dark";
    }

    void failurePanels()
    {
        QFETCH(bool, local);
        QFETCH(bool, allowOnline);
        QFETCH(QString, action);
        QFETCH(bool, online);
        QFETCH(bool, diagnostics);
        QFETCH(QString, mode);
        QFETCH(QString, shot);
        const bool fullscreen = mode.startsWith(QLatin1String("fullscreen"));
        // "fullscreen-dark" ends in "dark" and gives a dark window, plain "fullscreen" a light
        // one, and "light", "dark" and "television" stand for themselves. Full screen is not a
        // mode of the window here: it is entered further down, once the panel shows.
        showIn(mode.endsWith(QLatin1String("dark")) ? QStringLiteral("dark")
               : fullscreen                         ? QStringLiteral("light")
                                                    : mode);
        // Only an online launch needs a scripted failure. The local rows expect theirs with
        // nothing but the repository's `local`, which init() has just emptied.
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
        QCOMPARE(shown("source-diagnostics"), diagnostics);
        QVERIFY(!shown("playerLoading"));
        if (fullscreen) {
            QMetaObject::invokeMethod(host(), "rotate");
            // The switch runs asynchronously, so it has arrived only when fullscreen has its new
            // value and togglingFullscreen is false again. Looking at one of them alone could
            // catch it half way.
            QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
            QTRY_VERIFY(shown("playerFullscreenBar"));
        }
        m_window.grab(shot);
        if (diagnostics) {
            // "站源诊断" opens the sources page for the drama's source.
            QQuickItem *button = findItem(m_window.top(), QStringLiteral("source-diagnostics"));
            QCOMPARE(button->property("text").toString(), QStringLiteral("站源诊断"));
            test::FakeNavigator navigator;
            {
                // The fake takes the navigator's place only for this block, so the press is
                // recorded and no page is really pushed. The wait stays inside the block because
                // the push may come after the click returns. Outside it the real navigator must be
                // back, as cleanup() pops the player page through it, while the fake itself lives
                // on for the checks on what it recorded.
                const test::InstanceScope<PageNavigator> installNavigator(&navigator);
                QMetaObject::invokeMethod(button, "clicked");
                QTRY_COMPARE(navigator.pushes.size(), qsizetype(1));
            }
            QCOMPARE(navigator.pushes.first().page, PageNavigator::page(u"Kavelin/Catalog", u"SourcesScreen.qml"));
            QCOMPARE(navigator.pushes.first().properties.value(QStringLiteral("currentSourceId")).toString(),
                     screen->parameters().detail.drama.source);
        }

        // The retry opens the episode again and succeeds once the source is back.
        m_repository.planFailure = {};
        // The list of calls grows over the whole run, so the retry shows as growth from here and
        // not as a fixed number.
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
        // In a row the video gets what the panel leaves: 900 - 312 = 588 here and 700 - 210 = 490
        // below. The `video` column is compared only where the panel lies under the video; in a
        // row the pane is as high as the page.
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
        // The sizes in the table are those of the page below its title bar, so the bar's height is
        // added to get the window's.
        resize(width, height + int(header->height()));
        QQuickItem *pane = findItem(m_window.top(), QStringLiteral("playerVideoPane"));
        QQuickItem *episodes = findItem(m_window.top(), QStringLiteral("playerEpisodePanel"));
        // Waits for the layout to settle. Side by side the pane alone fills the height; stacked,
        // pane and panel share it, as in 512 + 288 = 800.
        QTRY_COMPARE(pane->height() + (row ? 0 : episodes->height()), qreal(height));
        if (row) {
            QCOMPARE(episodes->width(), panel);
            QCOMPARE(pane->width(), width - panel);
            QCOMPARE(episodes->x(), pane->width());
        } else {
            QCOMPARE(pane->width(), qreal(width));
            // For 400 x 800 the ratio alone would give about 711, which is over the limit of 512,
            // so the limit is the height expected. The panel then starts right at that edge.
            QCOMPARE(pane->height(), video);
            QCOMPARE(episodes->y(), video);
        }
        m_window.grab(shot);
        leave();
        // The window serves the following tests too, so it gets its usual size back. The page is
        // left first and does not have to follow this change.
        resize(1280, 800);
    }

    void theDisplayStaysAwakeWhilePlaying()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        auto *player = static_cast<FakePlayer *>(screen->player());
        player->reportPlaying(true);
        // Checked without waiting, so keepsAwake has to change within the player's own report and
        // not on a later turn of the event loop.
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
        // Set only after loading is done, so that it is the save below that fails and no earlier
        // one. It holds a single entry, which is why the press on the retry further down can
        // succeed and take the banner away.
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
        // While this is set, a request for a plan is parked in heldPlans instead of being
        // answered, and the page stays loading for as long as the test needs.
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
        // Cleared before the reply, so that a later request is answered directly. Taking the
        // parked request out also leaves the list empty for the next test, which expects exactly
        // one in it.
        m_repository.holdPlans = false;
        Held held = m_repository.heldPlans.takeFirst();
        held.reply.resolve(m_repository.makePlan(sampleDetail().episodes.first()));
        QTRY_VERIFY(!shown("playerLoading"));
        QVERIFY(findItem(m_window.top(), QStringLiteral("player-volume"))->isEnabled());
        m_window.grab(QStringLiteral("player-ready"));
    }

    // A pointer press on any tool of the chrome leaves the keyboard focus on the player surface: afterwards every
    // key of the player's table does what it says (Space pauses after the full-screen button, not leaves).
    void everyKeyWorksAfterAClickOnATool_data()
    {
        QTest::addColumn<QString>("tool");
        // Each row is an object name that item() must find in the page. A tool added to the chrome
        // is covered by adding its name here.
        for (const char *tool : {"playerPlayPause", "playerNext", "player-progress", "player-speed", "player-quality",
                                 "player-volume", "player-danmaku-toggle", "player-fullscreen", "playerRotate"})
            QTest::newRow(tool) << QString::fromLatin1(tool);
    }

    void everyKeyWorksAfterAClickOnATool()
    {
        QFETCH(QString, tool);
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        auto *player = static_cast<FakePlayer *>(screen->player());
        // The position is put in the middle, 60 s of 120 s, so that a seek has room on both sides.
        // It is reported again before each seek key, so the second does not start from where the
        // first ended.
        player->reportDuration(120000);
        player->reportPosition(60000);
        QQuickItem *target = item(tool);
        QVERIFY2(target, qPrintable(tool));
        QTRY_VERIFY(target->isVisible() && target->isEnabled());
        // A real press at the item's centre, mapped to window coordinates, because what a press
        // does to the keyboard focus is the point of the test. Invoking the signal would leave the
        // focus alone.
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        // Whatever the tool opened is closed again, as a person would.
        if (menu()->property("opened").toBool() || menu()->property("visible").toBool()) {
            QMetaObject::invokeMethod(menu(), "close");
            QTRY_VERIFY(!screen->panelOpen());
        }
        // Searched as a QObject because a Qt Quick popup is not an item, so findItem() could not
        // return it.
        if (QObject *volume = m_window.top()->findChild<QObject *>(QStringLiteral("playerVolumePopup"));
            volume && volume->property("visible").toBool()) {
            QMetaObject::invokeMethod(volume, "close");
            QTRY_VERIFY(!volume->property("visible").toBool());
        }
        // The tool may have started a full-screen switch or the loading of another episode. Both
        // have to end before the mode is noted and the focus is judged.
        QTRY_VERIFY(!host()->property("togglingFullscreen").toBool());
        QTRY_VERIFY(!screen->loading());
        const bool fullscreen = host()->property("fullscreen").toBool();
        QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());

        PlayerInteractions *interactions = screen->interactions();
        // Sent as the window gets them: the test library's key clicks know no media keys.
        const auto click = [&](Qt::Key key) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(m_window.view.get(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(m_window.view.get(), &release);
        };
        // The last hint is cancelled first, otherwise the wait would end at once on the old text.
        // When no hint comes, the result is empty and the caller's comparison fails, so the
        // outcome of the wait itself is not needed.
        const auto hintAfter = [&](Qt::Key key) {
            interactions->cancel();
            click(key);
            (void)QTest::qWaitFor([&] { return !interactions->hintText().isEmpty(); }, 20000);
            return interactions->hintText();
        };
        player->reportPosition(60000);
        QVERIFY(hintAfter(Qt::Key_Left).startsWith(QStringLiteral("后退至")));
        player->reportPosition(60000);
        QVERIFY(hintAfter(Qt::Key_Right).startsWith(QStringLiteral("快进至")));
        // From 50, Up adds 5 and gives 55, and Down takes it back to 50. The first M mutes, and
        // the second must bring back 50 and not the full volume.
        player->setVolume(50);
        QCOMPARE(hintAfter(Qt::Key_Up), QStringLiteral("音量 55%"));
        QCOMPARE(hintAfter(Qt::Key_Down), QStringLiteral("音量 50%"));
        QCOMPARE(hintAfter(Qt::Key_M), QStringLiteral("已静音"));
        QCOMPARE(hintAfter(Qt::Key_M), QStringLiteral("音量 50%"));
        // The episode buttons are numbered from 1: the one before index i is number i.
        const int before = screen->index();
        // At index 1 this key goes to index 0, whose number is 1, so the hint shows the old index.
        // At index 0 there is nothing before it and the hint says so.
        QCOMPARE(hintAfter(Qt::Key_MediaPrevious),
                 before == 0 ? QStringLiteral("已经是第一集") : QStringLiteral("第 %1 集").arg(before));
        QTRY_VERIFY(!screen->loading());
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_MediaTogglePlayPause, Qt::Key_MediaPlay, Qt::Key_MediaPause}) {
            // Playing is reported anew for each key because the pause before it has changed the
            // state. All four keys, MediaPlay included, must answer a playing player with one more
            // call to pause.
            player->reportPlaying(true);
            const qsizetype pauses = player->callsOf(QStringLiteral("pause")).size();
            click(key);
            QTRY_COMPARE(player->callsOf(QStringLiteral("pause")).size(), pauses + 1);
        }
        // Still in the mode the tool left; F switches it and F11 back.
        QCOMPARE(host()->property("fullscreen").toBool(), fullscreen);
        for (const auto &[key, expected] : {std::pair{Qt::Key_F, !fullscreen}, std::pair{Qt::Key_F11, fullscreen}}) {
            click(key);
            QTRY_VERIFY(host()->property("fullscreen").toBool() == expected
                        && !host()->property("togglingFullscreen").toBool());
            QTRY_VERIFY(item(QStringLiteral("player-surface"))->hasActiveFocus());
        }
        // The last key is the one that plays the next episode.
        const int last = screen->index();
        // The episode at index i has number i + 1, so the next one has i + 2: from index 0 the
        // hint names episode 2. The key for the previous episode has been pressed above, so the
        // index is at most 1 and one of the three episodes is left to go to.
        QCOMPARE(hintAfter(Qt::Key_MediaNext), QStringLiteral("第 %1 集").arg(last + 2));
        if (fullscreen) {
            QMetaObject::invokeMethod(host(), "rotate");
            QTRY_VERIFY(!host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        }
    }

    // The page as a person meets it, saved for a look: full screen while the episode loads, the episode panel
    // of a long drama in the menu over full screen and beside the video at 700 x 500.
    void gallery_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }

    void gallery()
    {
        QFETCH(QString, mode);
        showIn(mode);
        // The light pictures have plain names and the dark ones end in "-dark", so the two rows do
        // not overwrite each other's pictures.
        const QString suffix = mode == QLatin1String("light") ? QString() : QLatin1Char('-') + mode;
        m_repository.holdPlans = true;
        // With 113 episodes the list is split into ranges, whose label is checked in both places
        // where the list is shown. The held plan keeps the page loading while it goes to full
        // screen.
        QPointer<PlayerScreen> screen = push(false, true, 113);
        QVERIFY(screen);
        QTRY_COMPARE(m_repository.heldPlans.size(), qsizetype(1));
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        QTRY_VERIFY(shown("playerFullscreenBar"));
        m_window.grab(QStringLiteral("player-fullscreen-loading") + suffix);
        m_repository.holdPlans = false;
        Held held = m_repository.heldPlans.takeFirst();
        held.reply.resolve(m_repository.makePlan(sampleDetail(113).episodes.first()));
        QTRY_VERIFY(!screen->loading());

        openMenu(0);
        // Over full screen the menu's header names the list, once.
        QCOMPARE(item(QStringLiteral("menuTitle"))->property("text").toString(),
                 QStringLiteral("选集 · 共 113 集"));
        QVERIFY(allShown(QStringLiteral("episode-heading")).isEmpty());
        QVERIFY(rangeLabelFits());
        m_window.grab(QStringLiteral("player-fullscreen-episodes") + suffix);
        QMetaObject::invokeMethod(menu(), "close");
        QTRY_VERIFY(!screen->panelOpen());
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_VERIFY(!host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());

        auto *header = m_window.top()->property("header").value<QQuickItem *>();
        resize(700, 500 + int(header->height()));
        // The same 210 as in the 700 x 500 row of layoutFollowsThePageSize(); here the narrow
        // panel has to hold the heading of a long list.
        QTRY_COMPARE(findItem(m_window.top(), QStringLiteral("playerEpisodePanel"))->width(), 210.0);
        // The panel's heading whole, and its range named in full where its arrows give way.
        QTRY_COMPARE(allShown(QStringLiteral("episode-heading")).size(), qsizetype(1));
        QQuickItem *heading = allShown(QStringLiteral("episode-heading")).first();
        QCOMPARE(heading->property("text").toString(), QStringLiteral("选集 · 113 集"));
        QVERIFY(!heading->property("truncated").toBool());
        QTRY_VERIFY(rangeLabelFits());
        QVERIFY(!shown("episode-previous-range") && !shown("episode-next-range"));
        m_window.grab(QStringLiteral("player-700x500-episodes") + suffix);
        leave();
        resize(1280, 800);
    }

    // No player can be made for the page: the failure panel shows, a hand-off waiting for the page fails with its
    // stream given back, and the retry makes the player once it can be made.
    void aPlayerThatCannotBeMadeShowsTheFailure()
    {
        PlayerScreenHost::setPlayerFactory([]() -> std::unique_ptr<Player> { throw PlayerError(QStringLiteral("create"), -1); });
        const PlaybackPlan plan = m_repository.makePlan(sampleDetail().episodes.at(1));
        // The hand-off and the launch below get the same index and the same 12, and the plan is
        // the one for that index, so both describe one start.
        LanIncomingPlayback incoming(sampleDetail(), 1, plan, m_store->profileEpoch(), 12);
        PlayerLaunch launch = PlayerLaunch::online(sampleDetail(), 1, 12);
        launch.incoming = &incoming;
        test::openPlayerPage(launch, &m_repository, &*m_store);
        QTRY_COMPARE(m_window.depth(), 2);
        QTRY_VERIFY(shown("playerFailure"));
        QCOMPARE(findItem(m_window.top(), QStringLiteral("statusMessage"))->property("text").toString(),
                 QStringLiteral("无法播放这一集，请重试或换一集。"));
        QCOMPARE(findItem(m_window.top(), QStringLiteral("statusRetry"))->property("text").toString(),
                 QStringLiteral("重试播放"));
        // Not waited for: by the time the panel shows, the hand-off must already have its answer.
        QVERIFY(incoming.hasResult());
        QVERIFY(incoming.resultValue()->value("state", std::string()) == "failed");
        QCOMPARE(QString::fromStdString(incoming.resultValue()->value("message", std::string())),
                 QStringLiteral("无法播放这一集，请重试或换一集。"));
        // The count of releases for this plan's session must be exactly 1. It is compared again
        // after the retry, which must not give the same stream back a second time.
        QTRY_COMPARE(m_repository.released.value(plan.session), 1);

        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(std::make_unique<FakePlayer>()); });
        QMetaObject::invokeMethod(findItem(m_window.top(), QStringLiteral("statusRetry")), "clicked");
        QTRY_VERIFY(m_window.top()->property("screen").value<PlayerScreen *>() != nullptr);
        QTRY_VERIFY(!shown("playerFailure"));
        QCOMPARE(m_repository.released.value(plan.session), 1);
        // The page was launched with a pointer to `incoming`, a local of this test, so it has to
        // be gone before the function ends. Leaving it to cleanup() would be too late.
        leave();
    }

    // The pane's size in pixels reaches the screen after every layout, and again after a change of mode that
    // keeps the pane's size (desktop full screen to television mode).
    void theViewportFollowsLayoutAndMode()
    {
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        QQuickItem *pane = findItem(m_window.top(), QStringLiteral("playerVideoPane"));
        // Item sizes are in device-independent units and the viewport is in pixels: a pane of 588
        // x 600 at a ratio of 1.5 is 882 x 900. It is a function because the pane changes between
        // the checks and the expected size must be taken anew each time.
        const auto pixels = [&] {
            const qreal ratio = m_window.view->devicePixelRatio();
            return QSize(qRound(pane->width() * ratio), qRound(pane->height() * ratio));
        };
        QTRY_COMPARE(screen->viewport(), pixels());
        QVERIFY(!screen->viewportTelevision());
        resize(900, 700);
        QTRY_COMPARE(screen->viewport(), pixels());
        resize(1280, 800);
        QMetaObject::invokeMethod(host(), "rotate");
        QTRY_VERIFY(host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        QTRY_COMPARE(screen->viewport(), pixels());
        // Kept to show that the next step changes the mode alone. The size stays equal, so only
        // viewportTelevision() can tell that the screen was informed again.
        const QSize fullscreen = screen->viewport();
        host()->setProperty("television", true);
        QTRY_VERIFY(screen->viewportTelevision());
        QCOMPARE(screen->viewport(), fullscreen);
        host()->setProperty("television", false);
        QTRY_VERIFY(!screen->viewportTelevision());
        QTRY_COMPARE(screen->viewport(), pixels());
        m_window.view->showNormal();
        QTRY_VERIFY(m_window.view->visibility() != QWindow::FullScreen);
        leave();
    }

    // Closing the window while an episode plays ends the player at once, while the event loop still runs, and the
    // position it reached is in the history.
    void closingTheWindowSavesWhereItPlayed()
    {
        // A drama of its own, so that no other test's history stands in.
        DramaDetail detail = sampleDetail();
        detail.drama = makeDrama(QStringLiteral("hongguo:7002"), QStringLiteral("关窗前的那一集"));
        test::openPlayerPage(PlayerLaunch::online(detail, 0), &m_repository, &*m_store);
        QTRY_COMPARE(m_window.depth(), 2);
        QPointer<PlayerScreen> screen = m_window.top()->property("screen").value<PlayerScreen *>();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        auto *player = static_cast<FakePlayer *>(screen->player());
        player->reportDuration(60000);
        player->reportPlaying(true);
        player->reportPosition(37000);
        // The screen is expected to go with the window, and the player with it, so `player` must
        // not be used from here on. The QPointer turns null by itself and can still be asked.
        m_window.view->close();
        QTRY_VERIFY(screen.isNull());
        // The next test shows a window of its own.
        m_window.view.reset();
        // The position is written through the store's queue, so the queue has to be empty before
        // the history is read.
        test::wait(m_store->waitForQueuedWork());
        std::optional<WatchEntry> saved;
        for (const auto &[id, entry] : LocalStoreTestAccess::history(*m_store)) {
            if (entry.drama.id == detail.drama.id)
                saved = entry;
        }
        QVERIFY(saved);
        // The player reports milliseconds and the history keeps seconds: 37000 becomes 37.0.
        QCOMPARE(saved->position, 37.0);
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
        // The window changes its state on its own time, after the host's properties, so it is
        // awaited separately.
        QTRY_COMPARE(m_window.view->visibility(), QWindow::FullScreen);
        QVERIFY(!shown("frameTitle"));
        QVERIFY(!shown("playerEpisodePanel"));
        QQuickItem *pane = findItem(m_window.top(), QStringLiteral("playerVideoPane"));
        QCOMPARE(pane->width(), m_window.top()->width());

        pressEscape(m_window.view.get());
        QTRY_VERIFY(!host()->property("fullscreen").toBool() && !host()->property("togglingFullscreen").toBool());
        QTRY_VERIFY(m_window.view->visibility() != QWindow::FullScreen);
        // The first Escape must be used up by leaving full screen; the page is still on the stack.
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
        // There is no rotate before this: going away must be enough for the page to bring the
        // window back.
        leave();
        QTRY_VERIFY(m_window.view->visibility() != QWindow::FullScreen);
    }

    void aRefusedSwitchLeavesThePageAsItWas()
    {
        // Stands in for the platform's switch and answers that it did not take place. It stays
        // installed until the next init() clears it.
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
        // The plan given below has no 480, which is what makes the note about the absent
        // preference appear.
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
        // The second 1080 and the 0 must not become chips, so four entries leave two, 1080P and
        // 720P, after the automatic one.
        plan.qualities = {1080, 720, 1080, 0};
        plan.quality = 1080;
        m_repository.heldPlans.takeFirst().reply.resolve(plan);
        QTRY_VERIFY(!screen->loading());
        QTRY_COMPARE(chips("menuQualities").first,
                     (QStringList{QStringLiteral("自动（优先高清）"), QStringLiteral("1080P"), QStringLiteral("720P")}));
        // Nothing is marked: the stored 480 matches neither chip, and the choice is not automatic
        // either. What really plays is told by the note.
        QCOMPARE(chips("menuQualities").second, QString());
        QCOMPARE(item(QStringLiteral("menuQualityNote"))->property("text").toString(), QStringLiteral("当前播放 1080P"));
        QCOMPARE(item(QStringLiteral("menuMissingQuality"))->property("text").toString(),
                 QStringLiteral("已保存 480P 偏好，本集暂无此画质。"));
        QCOMPARE(item(QStringLiteral("menuTitle"))->property("text").toString(), QStringLiteral("清晰度"));
        m_window.grab(QStringLiteral("player-menu-quality"));
        QMetaObject::invokeMethod(menu(), "close");
        QTRY_VERIFY(!screen->panelOpen());
        // The store is shared, so a later test would otherwise start with this preference.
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
        // Calls the model itself and not a chip, so it is the model that must refuse while busy,
        // whatever the chips allow. The stored speed ending at 1.25 and not 0.5 shows that it did.
        QMetaObject::invokeMethod(menu()->property("model").value<QObject *>(), "chooseSpeed", Q_ARG(double, 0.5));
        m_preferences->hold->resolve();
        QTRY_VERIFY(!menu()->property("model").value<QObject *>()->property("busy").toBool());
        m_preferences->hold.reset();
        QCOMPARE(m_store->playbackPreferences().speed, 1.25);

        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        click(QStringLiteral("menu-speed-3.0"));
        QTRY_COMPARE(item(QStringLiteral("menuError"))->property("text").toString(),
                     QStringLiteral("未能保存设置，请检查存储空间后重试。"));
        // The chip and the store must both still say 1.25, so the failed 3.0 is not shown as if it
        // had been saved. The menu stays open, as its error would vanish with it.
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
        // Something that must not happen cannot be waited for, so this gives a wrong reopening
        // time to show up before the calls are counted.
        QTest::qWait(100);
        QCOMPARE(m_repository.calls.size(), before);
        QCOMPARE(screen->index(), 0);

        openMenu(0);
        QTRY_VERIFY(item(QStringLiteral("menu-episode-2")));
        QMetaObject::invokeMethod(item(QStringLiteral("menu-episode-2")), "activated");
        // The item names use the episode's number, so menu-episode-2 is index 1.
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
        // The sound is already muted, so a second M that got through would have raised the volume
        // from 0. Staying at 0 shows that the open menu kept the key away.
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
        // init() has shown the window in light mode, so the dark theme can only come from full
        // screen.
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
        // Called while a dialog is open, the one moment at which the panel must be marked; after
        // each opener it is checked to be clear again. A failed check leaves only this lambda, yet
        // still fails the test.
        dialogs.whileOpen = [&] { QVERIFY(screen->panelOpen()); };

        // Each entry is the answer to one dialog, and an empty script is a dialog closed without
        // one. The openers are awaited to their end, so the store can be read right after them.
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
        // The answer asked for false, but the save failed, so the stored value must still be true.
        QVERIFY(m_store->playbackPreferences().danmaku);
        QCOMPARE(m_toaster.shown.last(), QStringLiteral("播放偏好未能保存，请重试"));

        const qsizetype before = m_repository.calls.size();
        // The answer is an index. 0 is the episode already playing and must cause no call to the
        // repository; 2 is the third one and is opened.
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

        // Set again before each of the two saves, since the first failure uses the entry up.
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

        // Both toggles work again now that no failure is scripted. They also return the shared
        // store to danmaku on and no favourite, as the test found it.
        test::wait(screen->toggleDanmaku());
        QVERIFY(screen->danmakuEnabled());
        test::wait(screen->toggleFavorite());
        QVERIFY(!screen->favorite());
    }

    // Portrait: the menu sits at the bottom centre, 72 % high; in the dark page theme outside full screen.
    void menuInPortraitAndDark()
    {
        showIn(QStringLiteral("dark"));
        QPointer<PlayerScreen> screen = push(false, true, 80);
        QVERIFY(screen);
        QTRY_VERIFY(!screen->loading());
        resize(400, 800);
        openMenu(0);
        auto *popup = menu();
        auto *layer = popup->property("parent").value<QQuickItem *>();
        // The popup is measured against the layer it lies in. For a layer of 400 x 800 it is 376
        // wide and 576 high with its top at 212, since 212 + 576 = 788 leaves 12 below. The height
        // is awaited because the layout follows the resize later; the rest is then settled.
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
        // Another mode means a new window, so the 400 x 800 one is dropped here and needs no
        // resizing.
        showIn(QStringLiteral("light"));
    }

    // Television mode is full screen without a title bar; Escape leaves at once and the rotate does nothing.
    void televisionEscapeLeavesAtOnce()
    {
        showIn(QStringLiteral("television"));
        QPointer<PlayerScreen> screen = push();
        QVERIFY(screen);
        // showFullscreen is true here while fullscreen stays false to the end of the test: the
        // first tells how the page is laid out, the second only whether the desktop switch is on.
        // That is why one Escape is enough to leave.
        QVERIFY(host()->property("showFullscreen").toBool());
        QVERIFY(!shown("frameTitle"));
        QVERIFY(!shown("playerEpisodePanel"));
        QQuickItem *surface = findItem(m_window.top(), QStringLiteral("player-surface"));
        QVERIFY(!surface->property("activeFocusOnTab").toBool());
        // The television controls go here instead of the desktop ones.
        QVERIFY(!findItem(m_window.top(), QStringLiteral("playerControls")));
        QMetaObject::invokeMethod(host(), "rotate");
        // Gives a switch that should not happen the time to begin, so the check after it means
        // something.
        QTest::qWait(50);
        QVERIFY(!host()->property("fullscreen").toBool());
        m_window.grab(QStringLiteral("player-television"));
        pressEscape(m_window.view.get());
        QTRY_COMPARE(m_window.depth(), 1);
        QTRY_VERIFY(screen.isNull());
        // Drops the television window; cleanup() then finds no view and has nothing to pop.
        m_window.view.reset();
    }
};

// The class is declared in a source file and not in a header, so the moc output for its Q_OBJECT
// has to be included here, after the class, for the program to link.
WINDOW_TEST_MAIN(TestPlayerPageShell)

#include "tst_player_page_shell.moc"
