/*
 * Puts the player controls into a real Quick window with a fake player behind them and checks how
 * they answer the mouse, a resize and changes of state. Each test builds its own Fixture and calls
 * show() before anything else, because the scene and its items exist only after that. Input goes
 * in as mouse events on the window or as direct calls on the interactions object; the outcome is
 * read from the scene's items, the controls' model or the fake player. Delays inside the controls
 * run on a manual clock that a test advances, while the scene itself moves in real time, hence the
 * mix of advance() and QTRY macros.
 */
#include "playback/player_controls_model.h"
#include "playback/player_gesture_surface.h"
#include "playback/player_interactions.h"
#include "support/fake_player.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The desktop controls in a window on the X display, over a painted stand-in for the picture.
namespace {

// The aliases make the two inner objects readable as properties of the root, which is how the C++
// side reaches them. The player and the interactions are missing here because show() sets them
// before the scene completes. The enhancement object offers just a comparison switch, and the
// controls do not get it until gallery() hands it over.
constexpr char kScene[] = R"(import QtQuick
import Kavelin.Playback
import Kavelin.Ui
ThemedLayout {
    theme: AppTheme.dark
    readonly property alias controls: controls
    readonly property alias enhancement: enhancement
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#3a6186" }
            GradientStop { position: 1; color: "#89253e" }
        }
    }
    QtObject {
        id: enhancement
        property bool canCompare: true
        property bool comparing: false
        function toggleCompare() { comparing = !comparing }
    }
    PlayerControls {
        id: controls
        anchors.fill: parent
        title: "逆袭人生 · 第 3 集"
        qualityLabel: "720P"
        hasPrevious: true
        hasNext: true
        danmakuAvailable: true
        danmakuEnabled: true
        pushGiven: true
    }
}
)";

// The order of the members matters. The clock comes first, so it is in place before the player and
// the interactions are built, and destruction runs backwards: the view with its scene goes before
// the interactions and the player that the scene points to.
struct Fixture {
    test::ManualClockScope clock;
    FakePlayer player;
    bool control = true;
    // callbacks() runs while the fixture is still being built. That works because its lambdas
    // capture only this and read the members when they are called.
    PlayerInteractions interactions{&player, callbacks()};
    QQuickView view;
    QQuickItem *root = nullptr;
    QObject *controls = nullptr;

    PlayerInteractions::Callbacks callbacks()
    {
        PlayerInteractions::Callbacks result;
        result.canControl = [this] { return control; };
        result.speed = [] { return 1.0; };
        // A seek lands at once: the fake player simply reports the target, in milliseconds, as its
        // new position.
        result.seekTo = [this](qint64 target) { player.reportPosition(target); };
        return result;
    }

    // The player gets its state before the scene exists, so the controls start at 60 s of 185 s,
    // buffered to 95 s, playing at volume 50. Returns false when the scene cannot be created or
    // the window is not exposed in time, so callers wrap it in QVERIFY.
    bool show(int width, int height, bool enabled = true)
    {
        player.reportDuration(185000);
        player.reportPosition(60000);
        player.reportBufferedPosition(95000);
        player.reportPlaying(true);
        player.setVolume(50);
        // Needed before setData(), since the scene's imports are looked up along the engine's
        // import paths.
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(view.engine());
        component.setData(kScene, QUrl());
        // beginCreate() builds the objects but leaves their bindings unevaluated until
        // completeCreate(). The properties set in between are therefore in place when the controls
        // first evaluate anything.
        root = qobject_cast<QQuickItem *>(component.beginCreate(view.engine()->rootContext()));
        if (!root) {
            qWarning("%s", qPrintable(component.errorString()));
            return false;
        }
        controls = root->property("controls").value<QObject *>();
        controls->setProperty("player", QVariant::fromValue(&player));
        controls->setProperty("interactions", QVariant::fromValue(&interactions));
        controls->setProperty("controlsEnabled", enabled);
        component.completeCreate();
        view.setContent(QUrl(), nullptr, root);
        // Ties the root's size to the window's; resize() relies on this when it waits for the root
        // to reach the new size.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(width, height);
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }

    // The window manager answers a resize in its own time; wait until the scene has the new size.
    bool resize(int width, int height)
    {
        view.resize(width, height);
        return QTest::qWaitFor([&] { return root->width() == width && root->height() == height; }, 10000);
    }

    // The second search covers items that hang under the window's content item but outside the
    // root, as the contents of a Qt Quick popup do. Returns null when neither search finds the
    // name, which tests also use to see that a tool is gone.
    [[nodiscard]] QQuickItem *item(const char *name) const
    {
        QQuickItem *found = test::findItem(root, QString::fromLatin1(name));
        return found ? found : test::findItem(view.contentItem(), QString::fromLatin1(name));
    }
    [[nodiscard]] PlayerControlsModel *model() const
    {
        return controls->property("model").value<PlayerControlsModel *>();
    }
    [[nodiscard]] PlayerGestureSurface *surface() const
    {
        return qobject_cast<PlayerGestureSurface *>(item("player-gesture-surface"));
    }
    [[nodiscard]] double chromeOpacity() const { return item("playerChrome")->opacity(); }

    // Clicks the middle of the item, mapped to scene coordinates because the mouse event goes to
    // the window. With a missing item the macro marks the test as failed but returns only from
    // click(), so the caller runs on.
    void click(const char *name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, name);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }

    // Saves the window beside the test.
    void grab(const QString &name)
    {
        // Real time, not the manual clock, so that running animations can settle before the
        // picture is taken.
        QTest::qWait(400);
        const QImage image = view.grabWindow();
        QVERIFY(!image.isNull());
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name + QStringLiteral(".png"));
        QVERIFY(image.save(path));
        qInfo("saved %s", qPrintable(path));
    }
};

} // namespace

class TestPlayerControlsView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The chrome fades away with the cursor during playback and comes back on hover.
    void hoverShowsTheChromeAndTheCursor()
    {
        Fixture f;
        QVERIFY(f.show(800, 450));
        QTRY_COMPARE(f.chromeOpacity(), 1.0);
        QVERIFY(f.surface()->cursorVisible());
        // A pointer resting over the window gets hover again after every frame: that does not keep the chrome.
        QTest::mouseMove(&f.view, QPoint(300, 200));
        // Four seconds pass on the manual clock without waiting; the fade that follows takes real
        // time, so the next check polls.
        f.clock->advance(4000);
        QTRY_VERIFY(!f.item("playerChrome")->isVisible());
        // Leaves time for further frames, and the hovers they bring, before checking that the
        // chrome is still hidden.
        QTest::qWait(300);
        QVERIFY(!f.item("playerChrome")->isVisible());
        QCOMPARE(f.surface()->cursor().shape(), Qt::BlankCursor);
        // The first move repeats the resting point; the second goes 10 pixels right and 5 down, a
        // real change of place.
        QTest::mouseMove(&f.view, QPoint(300, 200));
        QTest::mouseMove(&f.view, QPoint(310, 205));
        QTRY_COMPARE(f.chromeOpacity(), 1.0);
        QCOMPARE(f.surface()->cursor().shape(), Qt::ArrowCursor);
    }

    // From 0 the popup's mute button restores 100, whatever the volume was before.
    void popupMuteRestoresAHundred()
    {
        Fixture f;
        QVERIFY(f.show(800, 450));
        // show() left the volume at 50, so a result of 100 further down cannot be the earlier
        // volume coming back.
        f.player.setVolume(0);
        f.click("player-volume");
        QTRY_VERIFY(f.item("playerVolumeMute") && f.item("playerVolumeMute")->isVisible());
        QCOMPARE(f.item("playerVolumeMute")->property("label").toString(), QStringLiteral("恢复音量"));
        // The button counts as visible while the popup may still be opening, and click() aims at
        // where the item is at that moment.
        QTest::qWait(250);
        f.click("playerVolumeMute");
        QTRY_COMPARE(f.player.volume(), 100.0);
        QCOMPARE(f.item("playerVolumeValue")->property("text").toString(), QStringLiteral("100%"));
        QCOMPARE(f.item("playerVolumeMute")->property("label").toString(), QStringLiteral("静音"));
        f.click("playerVolumeMute");
        QTRY_COMPARE(f.player.volume(), 0.0);
    }

    // While the episode loads every tool but full screen is dimmed and the seek bar does not react.
    void loadingDimsTheTools()
    {
        Fixture f;
        QVERIFY(f.show(1280, 720, false));
        // These tools must exist and be disabled. The existence check comes first, so a renamed
        // item fails with its name instead of crashing the test.
        for (const char *name : {"player-speed", "player-quality", "player-volume", "player-progress",
                                 "player-danmaku-toggle"}) {
            QQuickItem *tool = f.item(name);
            QVERIFY2(tool, name);
            QVERIFY2(!tool->isEnabled(), name);
        }
        QVERIFY(f.item("player-fullscreen")->isEnabled());
        f.grab(QStringLiteral("controls-loading"));
    }

    // The loading mark shows while the player buffers and while the open has no picture yet, the player not
    // buffering: a segment that never answers holds the open without ever buffering.
    void theLoadingMarkShowsUntilThePicture_data()
    {
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("shown");
        // The rows raise one flag at a time, or none, so each cause has to bring up the mark on
        // its own.
        QTest::newRow("playing") << false << false << false;
        QTest::newRow("buffering") << true << false << true;
        QTest::newRow("no picture yet") << false << true << true;
    }

    void theLoadingMarkShowsUntilThePicture()
    {
        QFETCH(bool, buffering);
        QFETCH(bool, waiting);
        QFETCH(bool, shown);
        Fixture f;
        QVERIFY(f.show(800, 450));
        // The two flags travel by different routes: buffering is reported by the player, waiting
        // is a property of the controls.
        f.player.reportBuffering(buffering);
        f.controls->setProperty("waiting", waiting);
        QTRY_COMPARE(f.item("playerBuffering")->isVisible(), shown);
    }

    // The release of a drag seeks once, to the released place.
    void aDragSeeksOnRelease()
    {
        Fixture f;
        QVERIFY(f.show(800, 450));
        QQuickItem *bar = f.item("player-progress");
        QVERIFY(bar);
        QTRY_COMPARE(f.chromeOpacity(), 1.0);
        // The drag runs from 20% to 70% of the bar, which on 185 s is from 37 s to about 129.5 s.
        const QPointF from = bar->mapToScene(QPointF(bar->width() * 0.2, bar->height() / 2));
        const QPointF to = bar->mapToScene(QPointF(bar->width() * 0.7, bar->height() / 2));
        // Listening starts before the press, so a seek sent too early, during the drag, would be
        // counted as well.
        QSignalSpy seeks(f.model(), &PlayerControlsModel::seekRequested);
        QTest::mousePress(&f.view, Qt::LeftButton, {}, from.toPoint());
        // Five moves of a tenth of the bar each, passing 30, 40, 50 and 60% on the way to 70%.
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(&f.view, (from + (to - from) * step / 5).toPoint());
        QVERIFY(f.model()->dragging());
        // The drag value is in seconds, while the seek signal carries milliseconds: 129.5 here
        // becomes about 129500 there. The limits leave room for rounding to whole pixels.
        QVERIFY(f.model()->dragValue() > 120);
        // During the drag the time label follows the pointer; the player itself is still at 60 s.
        QCOMPARE(f.item("playerPosition")->property("text").toString(),
                 Widgets::formatPosition(f.model()->dragValue()));
        QCOMPARE(seeks.count(), 0);
        QTest::mouseRelease(&f.view, Qt::LeftButton, {}, to.toPoint());
        QVERIFY(!f.model()->dragging());
        QCOMPARE(seeks.count(), 1);
        const qint64 target = seeks.first().first().toLongLong();
        QVERIFY2(target > 120000 && target < 140000, qPrintable(QString::number(target)));
    }

    // A double click toggles playback through the model; a single click only after the double-click interval.
    void doubleTapTogglesPlayback()
    {
        Fixture f;
        QVERIFY(f.show(800, 450));
        int toggles = 0;
        connect(f.model(), &PlayerControlsModel::togglePlaybackRequested, [&toggles] { ++toggles; });
        QTest::mouseDClick(&f.view, Qt::LeftButton, {}, QPoint(200, 120));
        QCOMPARE(toggles, 1);
        // The first half of the double click must not have hidden the chrome as a single click
        // would.
        QVERIFY(f.model()->visible());
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, QPoint(200, 120));
        QVERIFY(f.model()->visible());
        // A second on the manual clock outlasts the double-click interval, so the waiting single
        // click takes effect and hides the chrome. The count of toggles must stay at one.
        f.clock->advance(1000);
        QVERIFY(!f.model()->visible());
        QCOMPARE(toggles, 1);
    }

    // Narrowing the row drops speed and quality; the tools that stay keep their items, and the ones that went come
    // back in their places when the row widens again.
    void toolsThatStayKeepTheirItems()
    {
        Fixture f;
        QVERIFY(f.show(620, 420));
        QTRY_VERIFY(f.item("player-speed"));
        // A QPointer turns null when its item is destroyed, so a tool that was rebuilt cannot pass
        // the comparison below, even if the new item landed at the old address.
        QPointer<QQuickItem> volume = f.item("player-volume");
        QPointer<QQuickItem> fullscreen = f.item("player-fullscreen");
        QVERIFY(volume && fullscreen);
        QVERIFY(f.resize(420, 420));
        QCOMPARE(f.model()->rightTools(), (QStringList{"volume", "fullscreen"}));
        QVERIFY(!f.item("player-speed"));
        QCOMPARE(f.item("player-volume"), volume.data());
        QCOMPARE(f.item("player-fullscreen"), fullscreen.data());
        QVERIFY(f.resize(620, 420));
        QCOMPARE(f.item("player-volume"), volume.data());
        QQuickItem *speed = f.item("player-speed");
        QQuickItem *quality = f.item("player-quality");
        QVERIFY(speed && quality);
        // Left edges are compared in the root's coordinates, so the result does not depend on
        // which parent each tool sits in.
        const auto left = [&f](QQuickItem *tool) { return tool->mapToItem(f.root, QPointF()).x(); };
        QVERIFY(left(speed) < left(quality));
        QVERIFY(left(quality) < left(volume));
        QVERIFY(left(volume) < left(fullscreen));
    }

    // The looks a person checks: widths, full screen with seven tools, the hints, the popup, the danmaku tool.
    void gallery()
    {
        Fixture f;
        QVERIFY(f.show(500, 700));
        f.grab(QStringLiteral("controls-500"));
        QVERIFY(f.resize(700, 420));
        f.controls->setProperty("pushAvailable", true);
        f.grab(QStringLiteral("controls-700"));
        QVERIFY(f.resize(1280, 720));
        f.grab(QStringLiteral("controls-1280"));

        f.controls->setProperty("fullscreen", true);
        // The enhancement is handed over only now, before the seven tools of both sides are
        // counted.
        f.controls->setProperty("enhancement", QVariant::fromValue(f.root->property("enhancement").value<QObject *>()));
        QVERIFY(f.resize(900, 560));
        QCOMPARE(f.model()->leftTools().size() + f.model()->rightTools().size(), 7);
        f.grab(QStringLiteral("controls-fullscreen-900"));

        // Goes straight to the interactions, past the window: a press held for 400 ms of manual
        // time brings up the hint, and pointerUp() ends the hold.
        f.interactions.pointerDown({1, Qt::LeftButton, {100, 100}});
        f.clock->advance(400);
        f.grab(QStringLiteral("hint-triple-speed"));
        f.interactions.pointerUp({1, Qt::NoButton, {100, 100}});
        // Back to a known place, so the seek hint starts from 60 s whatever happened before.
        f.player.reportPosition(60000);
        f.interactions.key(Qt::Key_Right, {}, false, true);
        f.interactions.key(Qt::Key_Right, {}, false, false);
        f.grab(QStringLiteral("hint-seek"));
        f.interactions.changeVolume(5);
        f.grab(QStringLiteral("hint-volume"));
        f.interactions.toggleMute();
        f.grab(QStringLiteral("hint-muted"));
        // Undoes the mute, then moves the clock on so that the last hint can pass before the popup
        // is pictured.
        f.interactions.toggleMute();
        f.clock->advance(1200);

        f.click("player-volume");
        f.grab(QStringLiteral("volume-popup"));
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, QPoint(100, 100));
        // A closed popup may have dropped its items or merely hidden them; either counts as
        // closed.
        QTRY_VERIFY(!f.item("playerVolumeMute") || !f.item("playerVolumeMute")->isVisible());

        f.controls->setProperty("fullscreen", false);
        QVERIFY(f.resize(1280, 720));
        for (const auto &[status, retry, name] :
             {std::tuple{"正在加载弹幕", false, "danmaku-loading"},
              std::tuple{"弹幕暂不可用，可重试", true, "danmaku-retry"},
              std::tuple{"已载入 18 条弹幕", false, "danmaku-loaded"}}) {
            f.controls->setProperty("danmakuStatus", QString::fromUtf8(status));
            f.controls->setProperty("canRetryDanmaku", retry);
            QQuickItem *tool = f.item("player-danmaku-toggle");
            const QPointF centre = tool->mapToScene(QPointF(tool->width() / 2, tool->height() / 2));
            // Two moves one pixel apart make sure the tool sees the pointer move, and the wait
            // then gives its hint real time to appear. The move to (100, 100) at the end of the
            // round takes the pointer off the tool, so the next round enters it afresh.
            QTest::mouseMove(&f.view, centre.toPoint() + QPoint(1, 0));
            QTest::mouseMove(&f.view, centre.toPoint());
            QTest::qWait(800);
            f.grab(QString::fromLatin1(name));
            QTest::mouseMove(&f.view, QPoint(100, 100));
        }
    }
};

QTEST_MAIN(TestPlayerControlsView)
#include "tst_player_controls_view.moc"
